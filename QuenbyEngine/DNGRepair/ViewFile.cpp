// The per-scan view file, the preview stamp that tells when it went stale, and the choice the
// decode makes about a stored view.

#include <cmath>
#include <cstdio>

#include "Platform/Base/Utf8.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Turns a scan's view into JSON and back, and decides at the next opening whether the stored one
// still holds. previewStamp condenses the file's preview date and settings digest into one string,
// which is kept in the view; chooseView compares it with the current stamp. Work done by hand
// shifts that choice towards keeping the stored view, since changing the picture underneath would
// disturb it.
constexpr int64_t kPreviewDateTime = 50971, kPreviewSettingsDigest = 50969;

// Spaces, control characters and DEL; this includes the zero byte that ends a TIFF string.
bool isTrimmed(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

std::string rawValue(Polarity polarity) { return polarity == Polarity::positive ? "positive" : "negative"; }

std::optional<Polarity> polarityFromRawValue(std::string_view text) {
    if (text == "negative") return Polarity::negative;
    if (text == "positive") return Polarity::positive;
    return std::nullopt;
}

// Optional fields are written only when they hold something. A false positive flag is left out and
// reads back as absent, which the readers here treat alike.
std::string encodeView(const View& view) {
    nlohmann::json j = nlohmann::json::object();
    j["window"] = view.window;
    if (view.look) j["look"] = *view.look;
    if (view.positive == true) j["positive"] = true;
    if (view.version) j["version"] = *view.version;
    if (view.stamp) j["stamp"] = *view.stamp;
    return j.dump();
}

std::optional<View> decodeView(std::span<const uint8_t> bytes) {
    // The final false turns parse exceptions off: broken text gives a discarded value, which fails
    // the object test.
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    View view;
    // The window is the one required field, and its length is judged later by chooseView. The
    // others may be absent or null, but a wrong type in one rejects the whole view.
    const auto window = j.find("window");
    if (window == j.end() || !window->is_array()) return std::nullopt;
    for (const auto& v : *window) {
        if (!v.is_number()) return std::nullopt;
        view.window.push_back(v.get<double>());
    }
    auto present = [&](const char* key) {
        const auto it = j.find(key);
        return it == j.end() || it->is_null() ? nullptr : &*it;
    };
    if (const auto* look = present("look")) {
        if (!look->is_object()) return std::nullopt;
        view.look = *look;
    }
    if (const auto* positive = present("positive")) {
        if (!positive->is_boolean()) return std::nullopt;
        view.positive = positive->get<bool>();
    }
    if (const auto* version = present("version")) {
        if (version->is_number_integer()) {
            view.version = version->get<int64_t>();
        } else if (version->is_number_float() && version->get<double>() == std::trunc(version->get<double>()) &&
                   std::fabs(version->get<double>()) < 9e15) {
            view.version = int64_t(version->get<double>());
        } else {
            return std::nullopt;
        }
    }
    if (const auto* stamp = present("stamp")) {
        if (!stamp->is_string()) return std::nullopt;
        view.stamp = stamp->get<std::string>();
    }
    return view;
}

void saveView(const View& view, const std::filesystem::path& file) {
    try {
        SafeFile::replace(file, encodeView(view));
    } catch (const std::exception&) {
        // The view only spares the next opening some work.
    }
}

ViewChoice chooseView(const std::optional<View>& stored, bool hostPreview, bool priorWork, bool save,
                      const std::optional<std::string>& currentStamp, std::optional<Polarity> polarity,
                      const std::string& name) {
    // Starts out as "make the view afresh"; each early return leaves useStored off.
    ViewChoice choice;
    if (!stored) return choice;
    // Without a stamp on both sides nothing can be called stale, so an unstamped view goes on to
    // the other tests.
    const bool bothStamps = stored->stamp && currentStamp;
    const bool stale = bothStamps && *stored->stamp != *currentStamp;
    const std::string changedLine = "dng: " + name +
                                    " the file's preview changed since its view was made (Update DNG Preview in the "
                                    "raw editor): view made again, with the file's crop";
    // A host's render outranks a stored view, even a current one, unless there is prior work.
    if (hostPreview && !priorWork) {
        if (stale) {
            choice.previewChanged = true;
            dlog(changedLine);
        }
        return choice;
    }
    if (stale && !priorWork) {
        choice.previewChanged = true;
        dlog(changedLine);
        return choice;
    }
    if (stale)
        dlog("dng: " + name + " keeps its view under hand work, although the file's preview changed since it was made");

    const size_t n = stored->window.size();
    // Prior work accepts either window length whatever the version or polarity. Otherwise a
    // missing version or one of 2 or less is refused, and so is a view that contradicts a known
    // polarity.
    bool accepted = n == 9 || n == 6;
    if (accepted && !priorWork) {
        const bool agrees = !polarity || (stored->positive == true) == (*polarity == Polarity::positive);
        accepted = stored->version && *stored->version > 2 && agrees;
    }
    if (!accepted) {
        // Reached only with prior work, as a stale view without it has already returned: the
        // window has a wrong length and can't be kept after all.
        if (stale) {
            choice.previewChanged = true;
            dlog(changedLine);
        }
        return choice;
    }
    choice.useStored = true;
    if (hostPreview) dlog("dng: " + name + " keeps its view under hand work; the host's render is not used");
    // An unstamped view gets today's stamp, provided there is one and saving is allowed.
    choice.addStamp = !stored->stamp && currentStamp && save;
    return choice;
}

// Either part may be missing: digest bytes 0a ff without a date give "|0aff". With neither there
// is no stamp, and chooseView then can't find a view stale.
std::optional<std::string> previewStamp(const DNGFile& file) {
    std::string date;
    if (const DNGFile::Entry* e = file.ifd0[kPreviewDateTime]) {
        date = lossyUtf8(file.bytes(*e));
        size_t a = 0, b = date.size();
        while (a < b && isTrimmed(static_cast<unsigned char>(date[a]))) ++a;
        while (b > a && isTrimmed(static_cast<unsigned char>(date[b - 1]))) --b;
        date = date.substr(a, b - a);
    }
    std::string digest;
    if (const DNGFile::Entry* e = file.ifd0[kPreviewSettingsDigest])
        for (uint8_t byte : file.bytes(*e)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            digest += hex;
        }
    if (date.empty() && digest.empty()) return std::nullopt;
    return date + "|" + digest;
}

}  // namespace DNGRepair
