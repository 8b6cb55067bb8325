// The switches that decide routes and post-fill passes of the repair core.

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// A stored object that is a number (or a Boolean, which the store keeps apart): its truth.
std::optional<bool> storedNumberTruth(std::string_view key) {
    // An empty answer means nothing is stored, which lets the caller apply its own default; a
    // stored text answers false instead.
    auto stored = Switches::store().object(key);
    if (!stored) return std::nullopt;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) return stored->get<double>() != 0;
    return false;  // any other kind of object counts as "0"
}

}  // namespace

bool coreRouting() {
    static Switches::Once<bool> once([] { return Switches::envFlagOn("QUENBY_CORE_ROUTE"); });
    return once.get();
}

// The environment comes first, and any value there except "0", even an empty one, turns this on. A
// stored object that is neither Boolean nor number is passed over, and the default is on.
bool straddleRouting() {
    if (auto value = Switches::env("QUENBY_STRADDLE")) return *value != "0";
    auto stored = Switches::store().object("QUENBY_STRADDLE");
    if (stored && stored->is_boolean()) return stored->get<bool>();
    if (stored && stored->is_number()) return stored->get<double>() != 0;
    return true;
}

bool straddleSkipsPost() { return Switches::flagOn("QUENBY_STRADDLE_POST"); }

bool straddleSoftOnly() { return Switches::envFlagNotOff("QUENBY_STRADDLE_SOFTONLY"); }

// The set is empty unless straddleSkipsPost holds. Otherwise names are split at commas and
// trimmed, so "tone, tv" gives "tone" and "tv".
std::set<std::string> straddleSkipSet() {
    std::set<std::string> out;
    if (!straddleSkipsPost()) return out;
    const std::string list = Switches::env("QUENBY_STRADDLE_SKIP").value_or("tone,tv,level,grain");
    size_t start = 0;
    // The last piece ends at list.size(), which moves start one past it and ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string piece = list.substr(start, end - start);
        if (!piece.empty()) {
            const size_t first = piece.find_first_not_of(" \t");
            const size_t last = piece.find_last_not_of(" \t");
            // An empty piece is dropped above, but one made only of blanks enters the set as an
            // empty string.
            out.insert(first == std::string::npos ? std::string() : piece.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return out;
}

bool tvFallbackEnabled() { return Switches::flagNotOff("QUENBY_TV", "quenbyTVFallback"); }

bool segmentMatchEnabled() { return Switches::flagOn("QUENBY_SEGMATCH"); }

std::optional<int64_t> levelMatchMaxPx() {
    static Switches::Once<std::optional<int64_t>> once(
        [] { return Switches::resolveInt("QUENBY_LEVEL_MAXPX", 500); });
    return once.get();
}

std::optional<int64_t> tvHandStrokeMaxPx() {
    static Switches::Once<std::optional<int64_t>> once(
        [] { return Switches::resolveInt("QUENBY_TV_HANDSTROKE_MAXPX", 500); });
    return once.get();
}

// Environment text other than "1" or "0" answers handStroke at once, without asking the store. The
// store is asked only when the variable is absent, and handStroke is again the last resort.
bool small2xEnabled(bool handStroke) {
    if (auto value = Switches::env("QUENBY_SMALL2X")) {
        if (*value == "1") return true;
        if (*value == "0") return false;
        return handStroke;
    }
    if (auto stored = storedNumberTruth("QUENBY_SMALL2X")) return *stored;
    return handStroke;
}

}  // namespace Inpainter
