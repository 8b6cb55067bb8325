// The saved-edit files in the data folder as the Storage tab accounts for them: cached
// detections (an image's detection with none of the user's work), saved repairs, the launch
// pruning that keeps the cache within its budget, and Forget All.

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "App/App/App.h"
#include "Platform/Base/PictureLimit.h"
#include "App/HotFolder/HotFolder.h"
#include "App/Settings/Settings.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"

namespace fs = std::filesystem;

namespace {

// One file of these kinds beside a key makes the image count as worked on, so its detection is
// never pruned as mere cache. "vetoed" is missing because there the content decides, see
// handAnswered().
const std::vector<std::string> handWorkKinds{"mask", "seen", "repair", "ledger", "auto"};
// The kinds whose bytes savedRepairs() adds up and which Forget All deletes. A kind outside this
// list is neither counted nor deleted there.
const std::vector<std::string> savedEditKinds{"repair", "repairthr", "mask", "prob", "seen", "quiet", "model", "ledger"};

bool among(const std::vector<std::string>& list, const std::string& kind) {
    return std::find(list.begin(), list.end(), kind) != list.end();
}

// Key -> kinds, from one listing of the data folder (an unreadable folder lists nothing).
std::map<std::string, std::set<std::string>> editFiles(const fs::path& folder) {
    std::map<std::string, std::set<std::string>> out;
    std::error_code ec;
    // The error_code forms keep a failing folder from throwing; a listing that breaks off midway
    // still gives the keys read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto file = Settings::editFile(it->path().filename().string())) out[file->key].insert(file->kind);
    }
    return out;
}

int64_t sizeOf(const fs::path& file) {
    struct stat info {};
    // Anything but a regular file counts as 0 bytes, as does a file that has gone since the
    // listing, so the sums need no error path.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : 0;
}

// Seconds since 1970 of the file's last change; the distant past when it cannot be read.
double modifiedAt(const fs::path& file) {
    struct stat info {};
    // So small a value sorts before every real time and passes the one-day test in
    // capDetections(), so such an entry is among the first to go.
    if (::stat(file.c_str(), &info) != 0) return -1e300;
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9;
}

// A verdict the user gave by hand stands in the "vetoed" file under the key "confirmed".
bool handAnswered(const fs::path& vetoed) {
    const auto bytes = SafeFile::readAll(vetoed, 256u << 20);
    if (!bytes) return false;
    // The bytes are searched without parsing, so the word counts wherever it stands in quotes. The
    // opening quote keeps a longer word such as "unconfirmed" from matching.
    static const std::string word = "\"confirmed\"";
    return std::search(bytes->begin(), bytes->end(), word.begin(), word.end()) != bytes->end();
}

}  // namespace

// The files that make up one cached detection. detectionOnlyKeys() sums their sizes and
// capDetections() deletes by the same list, so a kind added here is both counted and pruned.
const std::vector<std::string>& Settings::detectionKinds() {
    static const std::vector<std::string> kinds{"prob", "quiet", "model", "vetoed"};
    return kinds;
}

// A key with "prob" and "quiet" is listed; one with "prob" and "mask" is not, nor is one with
// "quiet" alone.
std::vector<Settings::CachedDetection> Settings::detectionOnlyKeys() {
    const fs::path folder = SavedEdits::editsDir();
    std::vector<CachedDetection> out;
    for (const auto& [key, kinds] : editFiles(folder)) {
        if (!kinds.count("prob")) continue;
        if (std::any_of(kinds.begin(), kinds.end(), [](const std::string& k) { return among(handWorkKinds, k); }))
            continue;
        // Tested last because it reads a whole file, which the two tests on names spare for most
        // keys that fail them.
        if (kinds.count("vetoed") && handAnswered(folder / (key + ".vetoed"))) continue;
        CachedDetection item{key, 0, modifiedAt(folder / (key + ".prob"))};
        for (const std::string& kind : detectionKinds())
            if (kinds.count(kind)) item.bytes += sizeOf(folder / (key + "." + kind));
        out.push_back(std::move(item));
    }
    return out;
}

Settings::Tally Settings::cachedDetections() {
    Tally t;
    for (const CachedDetection& item : detectionOnlyKeys()) {
        ++t.count;
        t.bytes += item.bytes;
    }
    return t;
}

// Keys that cachedDetections() counts are left out first, so the two tallies never share a file's
// bytes within one state of the folder.
Settings::Tally Settings::savedRepairs() {
    std::set<std::string> cached;
    for (const CachedDetection& item : detectionOnlyKeys()) cached.insert(item.key);
    const fs::path folder = SavedEdits::editsDir();
    std::set<std::string> images;
    Tally t;
    for (const auto& [key, kinds] : editFiles(folder)) {
        if (cached.count(key)) continue;
        for (const std::string& kind : kinds) {
            if (!among(savedEditKinds, kind)) continue;
            t.bytes += sizeOf(folder / (key + "." + kind));
            // The bytes cover more than the count does. An image with a 4,000-byte "repair" and a
            // 1,000-byte "prob" adds 1 image and 5,000 bytes; a key with just "prob" and "seen"
            // adds bytes but no image.
            if (kind == "repair" || kind == "mask") images.insert(key);
        }
    }
    t.count = int64_t(images.size());
    return t;
}

// With a budget of 5.0 GB and 5.3 GB cached in entries of 0.2 GB, two go: 5.1 GB is still over,
// 4.9 GB fits and ends the loop. The cache can stay over budget when what is left is spared or too
// recent.
void Settings::capDetections(int64_t budget, const std::set<std::string>& keep) {
    std::vector<CachedDetection> items = detectionOnlyKeys();
    int64_t total = 0;
    for (const CachedDetection& item : items) total += item.bytes;
    if (budget >= total) return;
    const double cutoff = double(std::time(nullptr)) - 86400;
    // Oldest first; entries with equal times stay in key order, so the choice does not vary
    // between runs.
    std::stable_sort(items.begin(), items.end(),
                     [](const CachedDetection& a, const CachedDetection& b) { return a.modified < b.modified; });
    const fs::path folder = SavedEdits::editsDir();
    int64_t dropped = 0;
    for (const CachedDetection& item : items) {
        if (total <= budget) break;
        if (keep.count(item.key) || !(item.modified < cutoff)) continue;
        for (const std::string& kind : detectionKinds()) {
            // Most images lack some of the kinds, and removing an absent file is no error. The
            // error_code also keeps a real failure from throwing out of the background work.
            std::error_code ec;
            fs::remove(folder / (item.key + "." + kind), ec);
        }
        total -= item.bytes;
        ++dropped;
    }
    dlog("storage: detections over " + std::to_string(budget / 1000000000) + " GB\u2014dropped the oldest " +
         std::to_string(dropped) + ", " + Settings::byteCount(total) + " kept");
}

void Settings::pruneDetectionCache() {
    // The keys to spare are taken here, on this thread, before the work is queued.
    std::set<std::string> keep;
    for (const StripEntry& e : needs.strip) keep.insert(SavedEdits::payloadKey(e.path));
    if (needs.doc) keep.insert(SavedEdits::payloadKey(needs.doc->path));
    const int64_t budget = needs.prefs.recordKeepGB * recordHalfBytes;
    // The work gets copies and calls a static function, so it touches neither this object nor the
    // strip, which may change or be gone by the time it runs.
    Dispatch::global(Dispatch::QoS::utility).async([budget, keep] { capDetections(budget, keep); });
}

// The Hot Folder half gets its new budget at once. The detection half is not pruned here:
// pruneDetectionCache() reads the preference when it is next called.
void Settings::setRecordKeep(int64_t gigabytes) {
    needs.prefs.recordKeepGB = gigabytes;
    needs.prefs.save();
    HotFolder::setRecordBudget(gigabytes * recordHalfBytes);
    dlog("storage: cache size " + std::to_string(gigabytes) + " GB (half to detections, half to Hot Folder records)");
}

// The setting lives in the user-defaults store beside the other switches, not in the
// preferences record, whose fields are fixed.
int64_t Settings::largestPicture() {
    const int64_t stored = Switches::resolveInt(kLargestPictureSwitch, PictureLimit::kDefaultMegapixels)
                               .value_or(PictureLimit::kDefaultMegapixels);
    // The switch can hold any integer, so it is brought into range at reading: 0 or -5 gives 1,
    // and a number above the maximum gives the maximum.
    return std::clamp<int64_t>(stored, 1, PictureLimit::kMaxMegapixels);
}

void Settings::setLargestPicture(int64_t megapixels) {
    Switches::store().setInteger(kLargestPictureSwitch, megapixels);
    PictureLimit::setMaxMegapixels(megapixels);
    dlog("settings: pictures up to " + std::to_string(megapixels) + " megapixels open");
}

// Returns before the question is answered. `done` runs after a deletion only, not when an
// operation is running or the user cancels.
void Settings::forgetAllSavedRepairs(std::function<void()> done) {
    if (needs.busy) {
        needs.say("Finish or cancel the running operation first.");
        return;
    }
    const int64_t n = savedRepairs().count;
    Question q{"Forget all saved repairs?",
               "The repairs and marks kept for " + std::to_string(n) + " image" + (n == 1 ? "" : "s") +
                   " are deleted. The image files are not touched. This cannot be undone.",
               {"Forget Repairs", "Cancel"}};
    // The answer can come after this object is gone, so the callback holds it weakly and then does
    // nothing. Index 0 is "Forget Repairs", the first button above.
    needs.ask(q, [weak = needs.self(), done = std::move(done)](int chosen) {
        const auto self = weak.lock();
        if (!self || chosen != 0) return;
        self->forgetAllSavedRepairsConfirmed();
        if (done) done();
    });
}

// The order matters: pending saves are dealt with first, then the files go, and then the strip's
// flags are cleared and the session is saved.
void Settings::forgetAllSavedRepairsConfirmed() {
    needs.supersedeSaves();
    // Saves queued for the images in view would write their files back after the deletion.
    std::vector<std::string> inView;
    for (const StripEntry& e : needs.strip) inView.push_back(e.path);
    if (needs.doc) inView.push_back(needs.doc->path);
    for (const std::string& path : inView) SavedEdits::claimEdits(path);
    for (const std::string& path : inView) SavedEdits::settleEdits(path);
    const fs::path folder = SavedEdits::editsDir();
    // The folder is listed only now, since a file that appeared after the listing would be missed.
    // Every key is covered, also images outside the strip and cached detections, which the number
    // in the question leaves out.
    for (const auto& [key, kinds] : editFiles(folder)) {
        for (const std::string& kind : kinds) {
            if (!among(savedEditKinds, kind)) continue;
            std::error_code ec;
            fs::remove(folder / (key + "." + kind), ec);
        }
    }
    // Cleared before saveSession(), so that the strip no longer claims files that were just
    // deleted when the session is saved.
    for (StripEntry& e : needs.strip) {
        e.hasDetection = false;
        e.hasEdits = false;
    }
    needs.saveSession();
    if (needs.rebuildStrip) needs.rebuildStrip();
    needs.say("Saved repairs forgotten. The image on screen keeps what it shows until you leave it.");
}
