// Reopen records: the saved edits of a processed scan (map, skipped marks, repair patch, ledger
// and the "auto" record), so that opening it later shows its detection and repair in place, and
// the byte budget that drops the oldest of them.

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "App/App/App.h"
#include "App/HotFolder/HotFolder.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace {

constexpr double k2001 = 978307200.0;  // 2001-01-01 in seconds since 1970

// Counts seconds from that reference, so a clock at 978307260 gives 60; earlier times come out
// negative.
double sinceReference(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - k2001;
}

// These three throttle capAuto across calls and are plain variables, so calls to keepForReopening
// must not overlap.
int capCount = 0;
std::chrono::steady_clock::time_point capLast{};
bool capEverRan = false;
// Written by the window's thread, read by the lanes under keepLock.
std::atomic<int64_t> budgetBytes{Prefs{}.recordKeepGB * Settings::recordHalfBytes};
// Raised by setRecordBudget and taken down by the next save, which then applies the new budget
// without waiting its turn.
std::atomic<bool> budgetChanged{false};

// A view, not a copy: the string has to outlive the call that uses it. A temporary passed directly
// does, as it lives to the end of the full expression.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// Saves one scan's payloads, then now and then lets capAuto trim the store. `prob` has w * h
// values; the buffers in `repair` need four samples per pixel for the same size.
void HotFolder::keepForReopening(std::span<const float> prob, int64_t w, int64_t h, const std::string& original,
                                 float threshold, const KeepRepair* repair, const std::vector<VetoedMark>& vetoed) {
    const std::string name = fs::path(original).filename().string();
    std::error_code ec;
    for (const char* kind : {"mask", "ledger", "repair", "seen"}) {
        if (!fs::exists(SavedEdits::payloadURL(original, kind), ec)) continue;
        // Edits without an "auto" record were not stored by this function, so nothing is
        // overwritten. With the record they come from an earlier run and may be replaced; the
        // answer is the same for each kind, so one hit is enough.
        if (!fs::exists(SavedEdits::payloadURL(original, "auto"), ec)) {
            dlog("hotfolder: " + name + " has edits on file\u2014its detection was not kept");
            return;
        }
        break;
    }
    const auto map = EditsPayload::probEncode(prob, w, h);
    SavedEdits::putPayload(original, "prob", std::span<const uint8_t>(map));
    if (!vetoed.empty()) {
        try {
            const std::string text = VetoedFile{w, h, vetoed}.encode();
            SavedEdits::putPayload(original, "vetoed", bytes(text));
        } catch (const std::exception&) {
            // Marks that cannot be encoded are left out without giving up the rest; the detection
            // and repair are still kept.
            SavedEdits::putPayload(original, "vetoed", std::nullopt);
        }
    } else {
        SavedEdits::putPayload(original, "vetoed", std::nullopt);
    }
    size_t patched = 0;
    if (repair) {
        RepairPixelPatch patch;
        // The 16-bit comparison needs both the scan and the result at that depth; with either one
        // absent the 8-bit pair is used.
        const bool deep = repair->scan16 && repair->rgba16;
        const size_t n = size_t(w) * size_t(h);
        for (size_t i = 0; i < n; ++i) {
            if (deep) {
                const uint16_t* a = repair->rgba16->data() + i * 4;
                const uint16_t* b = repair->scan16->data() + i * 4;
                // Only pixels whose red, green or blue changed are stored, with their index and
                // new values; alpha is ignored. In an image 100 wide, the pixel at x 5, y 2 has
                // index 205 and its samples start at 820.
                if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) patch.p16.push_back({int64_t(i), a[0], a[1], a[2]});
            } else {
                const uint8_t* a = repair->rgba.data() + i * 4;
                const uint8_t* b = repair->scan8.data() + i * 4;
                if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) patch.p8.push_back({int64_t(i), a[0], a[1], a[2]});
            }
        }
        patched = patch.p8.size() + patch.p16.size();
        if (patched > 0) {
            const auto encoded = EditsPayload::encodePatch(patch, deep, w, h);
            SavedEdits::putPayload(original, "repair", std::span<const uint8_t>(encoded));
            // The ledger stored beside a repair holds one zero per pixel, run-length encoded.
            const std::vector<uint8_t> zeros(n, 0);
            const auto ledger = EditsPayload::rleEncode(zeros);
            SavedEdits::putPayload(original, "ledger", std::span<const uint8_t>(ledger));
        } else {
            // A repair that changed no pixel gets neither payload, so an earlier run's patch is
            // not paired with the new map.
            SavedEdits::putPayload(original, "repair", std::nullopt);
            SavedEdits::putPayload(original, "ledger", std::nullopt);
        }
    }
    AutoRecord record;
    record.path = original;
    const auto facts = App::fingerprint(original);
    record.fileSize = facts.size;
    // Without a modification time the record keeps its default for that field.
    if (facts.modified) record.fileModified = sinceReference(*facts.modified);
    record.threshold = threshold;
    record.savedAt = sinceReference(std::chrono::system_clock::now());
    // Written after the other payloads, because capAuto finds a record through its "auto" file and
    // takes age and size from there.
    SavedEdits::putPayload(original, "auto", bytes(record.encode().dump()));
    dlog("hotfolder: " + name + " kept for reopening\u2014detection at " + SavedEdits::thresholdText(threshold) +
         (repair ? ", repair " + std::to_string(patched) + " px" : ""));

    capCount += 1;
    const auto now = std::chrono::steady_clock::now();
    if (budgetChanged.exchange(false)) capEverRan = false;
    // Listing the whole store at each save would be slow, so the cap runs on the first save, on
    // the 25th since the last run, or once more than a minute has passed.
    if (capEverRan && capCount < 25 && now - capLast <= std::chrono::seconds(60)) return;
    capCount = 0;
    capLast = now;
    capEverRan = true;
    capAuto(recordBudget());
}

void HotFolder::setRecordBudget(int64_t bytes) {
    // The value is stored before the flag is raised, so a save that sees the flag also reads the
    // new budget. Setting the same budget again raises nothing.
    if (budgetBytes.exchange(bytes) != bytes) budgetChanged = true;
}

int64_t HotFolder::recordBudget() { return budgetBytes; }

void HotFolder::capAuto(int64_t budget) {
    const fs::path folder = SavedEdits::editsDir();
    std::error_code ec;
    struct Kept {
        std::string key;
        double savedAt;
        int64_t size;
    };
    std::vector<Kept> records;
    int64_t total = 0;
    const auto sizeOf = [&](const std::string& key, const char* kind) -> int64_t {
        // Its own error code keeps an absent payload, which counts as 0 bytes, from looking like a
        // failed listing in `ec`.
        std::error_code e;
        const auto s = fs::file_size(folder / (key + "." + kind), e);
        return e ? 0 : int64_t(s);
    };
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        // A file called just ".auto" has no key and is passed over.
        if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".auto") != 0) continue;
        const std::string key = file.substr(0, file.size() - 5);
        const auto content = SafeFile::readAll(entry.path(), 1 << 20);
        if (!content) continue;
        // With exceptions switched off, broken JSON gives a discarded value instead of a throw. A
        // record that cannot be decoded is neither counted nor dropped.
        const auto j = nlohmann::json::parse(content->begin(), content->end(), nullptr, false);
        const auto record = AutoRecord::decode(j);
        if (!record) continue;
        const int64_t size = sizeOf(key, "prob") + sizeOf(key, "repair") + sizeOf(key, "ledger") + sizeOf(key, "auto");
        records.push_back({key, record->savedAt, size});
        total += size;
    }
    if (ec || total <= budget) return;
    std::stable_sort(records.begin(), records.end(), [](const Kept& a, const Kept& b) { return a.savedAt < b.savedAt; });
    int dropped = 0;
    // Drops from the oldest until the total fits: with a budget of 10 GB and three records of 4
    // GB, the first goes and the remaining 8 GB stay.
    for (const Kept& r : records) {
        if (total <= budget) break;
        for (const char* kind : {"prob", "repair", "ledger", "auto", "quiet"}) fs::remove(folder / (r.key + "." + kind), ec);
        total -= r.size;
        ++dropped;
    }
    // Whole division by a billion, so a budget of 2.5 GB is logged as 2.
    dlog("hotfolder: records over " + std::to_string(budget / 1'000'000'000) + " GB\u2014dropped the oldest " +
         std::to_string(dropped));
}
