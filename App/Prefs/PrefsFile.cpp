#include "App/Prefs/Prefs.h"

#include <sys/stat.h>

#include <atomic>
#include <system_error>

#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Far above any real record; a larger file is treated as unreadable.
constexpr uint64_t kMaxFileBytes = 16ull << 20;

// A failing save is logged once, not on every change, until a save succeeds again.
std::atomic<bool> saveFailureLogged{false};

void noteSaveFailure(const std::string& why) {
    if (!saveFailureLogged.exchange(true)) dlog("prefs: not saved: " + why);
}

void storeIfChanged(Defaults& store, std::string_view key, const json& value) {
    // Most saves change none of the six; skipping equal values spares the store six rewrites.
    if (store.object(key) == value) return;
    if (value.is_boolean()) store.setBoolean(key, value.get<bool>());
    else store.setInteger(key, value.get<int64_t>());
}

// A file whose owner may not write it was made read-only on purpose: leave it alone.
bool markedReadOnly(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

}  // namespace

fs::path Prefs::fileURL() { return Paths::dataDir() / "prefs.json"; }

Prefs Prefs::load() { return load(fileURL()); }

Prefs Prefs::load(const fs::path& file) {
    Prefs prefs;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto bytes = SafeFile::readAll(file, kMaxFileBytes);
        if (!bytes) {
            dlog("prefs: couldn't read " + file.string() + " (unreadable or larger than 16 MB); using the defaults");
        } else {
            try {
                prefs = decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            } catch (const Failure& failure) {
                dlog("prefs: couldn't read " + file.string() + " (" + failure.description() + "); using the defaults");
            }
        }
    }
    prefs.writeMirror();
    return prefs;
}

void Prefs::writeMirror() const {
    Defaults& store = Defaults::standard();
    storeIfChanged(store, "healFeather", json(healFeather));
    storeIfChanged(store, "rehealLongMarks", json(rehealLongMarks));
    storeIfChanged(store, "verifierEnabled", json(verifierEnabled));
    storeIfChanged(store, "midPassDetect", json(midPassDetect));
    storeIfChanged(store, "fineDetect", json(fineDetect));
    storeIfChanged(store, "fineAutoDetect", json(fineAutoDetect));
}

void Prefs::save() const { save(fileURL()); }

void Prefs::save(const fs::path& file) const {
    writeMirror();
    try {
        std::string text = encodedText();
        if (markedReadOnly(file)) {
            noteSaveFailure(file.string() + " is read-only");
            return;
        }
        SafeFile::replace(file, text, 0600);
        saveFailureLogged = false;
    } catch (const Failure& failure) {
        noteSaveFailure(failure.description());
    } catch (const std::exception& error) {
        noteSaveFailure(error.what());
    }
}
