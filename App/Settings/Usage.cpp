/*
 * Keeps named integer counters in one process-wide map guarded by a mutex, filled from usage.json
 * by the first call that needs it. `bump` changes the map and queues at most one delayed `write`,
 * which copies the map under the lock and does the file work outside it, so callers don't wait on
 * the disk write. `value` and `days` look counters up in the same map. `reload` waits until no
 * write is owed and then empties the map.
 */
#include "App/Settings/Usage.h"

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "Platform/Base/Paths.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Far above any real file; a larger one is treated as damaged.
constexpr uint64_t kMaxFileBytes = 4u << 20;
const char* const kFirstDay = "meta.firstDay";

struct State {
    std::mutex lock;  // guards everything below
    std::optional<std::map<std::string, int64_t>> counters;
    bool dirty = false;
    bool scheduled = false;
    int writesOwed = 0;  // scheduled or running writes, for `reload`
    std::condition_variable settled;
};

State& state() {
    static State s;
    return s;
}

fs::path fileURL() { return Paths::dataDir() / "usage.json"; }

int64_t today() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Whole days by integer division: 1728000000 seconds give day 20000, and the number steps up
    // at midnight UTC.
    return seconds / 86400;
}

// Every key holding an integer that fits; the rest of a readable object is dropped key by key.
std::optional<std::map<std::string, int64_t>> decode(const std::vector<uint8_t>& bytes) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and ends
    // in the same nullopt as an array or a bare number.
    const nlohmann::json object = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    std::map<std::string, int64_t> out;
    for (const auto& [key, value] : object.items()) {
        // Unsigned comes first because the library's integer test also accepts unsigned values.
        // 9223372036854775808 is thus dropped here and not turned into a negative count; 2.5
        // matches neither branch.
        if (value.is_number_unsigned()) {
            if (value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) out[key] = int64_t(value.get<uint64_t>());
        } else if (value.is_number_integer()) {
            out[key] = value.get<int64_t>();
        }
    }
    return out;
}

// Lock held.
std::map<std::string, int64_t>& loaded(State& s) {
    if (s.counters) return *s.counters;
    std::map<std::string, int64_t> counters;
    const fs::path file = fileURL();
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::optional<std::map<std::string, int64_t>> read;
        if (auto bytes = SafeFile::readAll(file, kMaxFileBytes)) read = decode(*bytes);
        if (read) {
            counters = std::move(*read);
        } else {
            // Counting starts again; the old file is kept, not overwritten by the next write.
            fs::path aside = file;
            aside += ".damaged";
            fs::rename(file, aside, ec);
            dlog("usage: usage.json could not be read; counting starts again" +
                 std::string(ec ? "" : " (the old file is kept as usage.json.damaged)"));
        }
    }
    if (!counters.count(kFirstDay)) {
        counters[kFirstDay] = today();
        s.dirty = true;
    }
    s.counters = std::move(counters);
    return *s.counters;
}

void write() {
    State& s = state();
    std::map<std::string, int64_t> copy;
    bool wanted = false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.counters && s.dirty) {
            copy = *s.counters;
            wanted = true;
        }
        s.dirty = false;
        s.scheduled = false;
    }
    if (wanted) {
        try {
            SafeFile::replace(fileURL(), nlohmann::json(copy).dump(), 0600);
        } catch (const std::exception&) {
            // The counts stay in memory and go out with the next write.
        }
    }
    // The count falls only after the file work, failed or not, so `reload` keeps waiting while the
    // file is being replaced.
    std::lock_guard<std::mutex> hold(s.lock);
    --s.writesOwed;
    s.settled.notify_all();
}

}  // namespace

namespace Usage {

void bump(const std::string& key, int64_t by) {
    if (by == 0) return;
    State& s = state();
    bool already;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        int64_t& counter = loaded(s)[key];
        // Callers add only non-negative amounts; a counter stops at the largest value it holds.
        if (by > 0 && counter > std::numeric_limits<int64_t>::max() - by) counter = std::numeric_limits<int64_t>::max();
        else counter += by;
        s.dirty = true;
        already = s.scheduled;
        s.scheduled = true;
        // Raised under the same lock as `scheduled`, before the dispatch, so `reload` sees the
        // write even if it hasn't been queued yet. With the default delay, bumps at 0, 1 and 2
        // seconds owe one write, at 3.
        if (!already) ++s.writesOwed;
        delay = writeDelay;
    }
    if (!already) Dispatch::global(Dispatch::QoS::utility).asyncAfter(delay, [] { write(); });
}

int64_t value(const std::string& key) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto& counters = loaded(s);
    const auto found = counters.find(key);
    return found == counters.end() ? 0 : found->second;
}

int64_t days() {
    const int64_t first = value(kFirstDay);
    const int64_t now = today();
    // First day 20000 and today 20002 give 3. A stored 0 counts as today, and a clock set back
    // before the first day gives a value below 1, raised to 1 on return.
    const int64_t n = now - (first == 0 ? now : first) + 1;
    return n < 1 ? 1 : n;
}

void reload() {
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    // Waiting releases the lock, which `write` needs to finish.
    s.settled.wait(hold, [&] { return s.writesOwed == 0; });
    s.counters.reset();
    s.dirty = false;
}

}  // namespace Usage
