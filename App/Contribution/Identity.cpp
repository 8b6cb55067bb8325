// Who is sending: the installation identifier, the machine identifier, the computer's name, the
// locale, the version tag and the public address the download host saw, and the contact text
// the user typed, cleaned for sending.

#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>

#include "App/App/App.h"
#include "App/App/Build.h"
#include "App/Contribution/Contribution.h"
#include "App/L10n/TextUnits.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "NativeShim/System.h"
#include "Platform/Base/Paths.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace {

std::string trimmedLines(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    return text.substr(first);
}

bool isInstallID(const std::string& text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string Contribution::loadInstallID() {
    const auto file = SavedEdits::editsDir() / "install-id";
    if (const auto bytes = SafeFile::readAll(file, 4096)) {
        const std::string text = trimmedLines(lossyUtf8(*bytes));
        if (isInstallID(text)) return text;
    }
    const std::string made = Crypto::hex(Crypto::randomBytes(4));
    try {
        Paths::makeFolders(SavedEdits::editsDir());
        SafeFile::replace(file, made);
    } catch (const std::exception& error) {
        dlog(std::string("contribute: install-id not written\u2014") + error.what());
    }
    return made;
}

std::string Contribution::installID() {
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] { id = loadInstallID(); });
    return id;
}

std::string Contribution::machineID() {
    // The system's machine identifier is hashed with our own tag, so the raw value, which other
    // programs use as a key, never leaves the computer.
    static const std::string id = [] {
        std::string source;
        for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            if (const auto bytes = SafeFile::readAll(file, 4096)) source = trimmedLines(lossyUtf8(*bytes));
            if (!source.empty()) break;
        }
        if (source.empty()) source = "host:" + pcName();
        const std::string tagged = "quenby-machine:" + source;
        return Crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(tagged.data()), tagged.size())).substr(0, 16);
    }();
    return id;
}

std::string Contribution::pcName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string Contribution::versionTag() {
    std::string tag = Build::version;
    std::erase_if(tag, [](char c) { return c == ' ' || c == '-'; });
    return tag;
}

std::string Contribution::userLocale() {
    char buffer[128] = {};
    std::string name = qb_user_locale(buffer, int(sizeof buffer)) == 1 ? buffer : "";
    if (name.empty()) name = uloc_getDefault();
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::optional<std::string> Contribution::edgeSeenAddress() {
    std::string body;
    if (Http::getText(Services::downloadHost(), "/cdn-cgi/trace", 2047, body) != 200) return std::nullopt;
    std::optional<std::string> address, location;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        const std::string_view line(body.data() + start, end - start);
        if (line.starts_with("ip=")) address = std::string(line.substr(3));
        else if (line.starts_with("loc=")) location = std::string(line.substr(4));
        start = end + 1;
    }
    if (!address) return std::nullopt;
    return location ? *address + " (" + *location + ")" : *address;
}

bool Contribution::isOwnWriter(const std::optional<std::string>& writer) {
    if (!writer) return false;
    return *writer == installID() || *writer == machineID();
}

std::string Contribution::cleanedContact(std::string_view contact) {
    // Control and format characters go wherever they stand.
    std::string kept;
    const auto length = int32_t(std::min<size_t>(contact.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(contact.data(), i, length, c);
        if (c < 0) {
            kept += "\uFFFD";
            continue;
        }
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
        kept.append(contact.data() + start, size_t(i - start));
    }
    // Then space separators at both ends (tabs are control characters, gone already).
    const auto characters = TextUnits::characters(kept);
    auto spaceAt = [&](size_t k) { return u_charType(TextUnits::firstScalar(characters[k])) == U_SPACE_SEPARATOR; };
    size_t first = 0, last = characters.size();
    while (first < last && spaceAt(first)) ++first;
    while (last > first && spaceAt(last - 1)) --last;
    last = std::min(last, first + 120);
    std::string out;
    for (size_t k = first; k < last; ++k) out += characters[k];
    return out;
}
