// Committing corrections: records of the current marks of chosen images, so that marks edited
// after the last Repair, or on images no longer open, are kept for training too, and never the
// same marks of an image twice.

#include <algorithm>

#include "App/App/App.h"
#include "App/Contribution/Contribution.h"
#include "App/Contribution/DocumentMarks.h"
#include "App/L10n/L10n.h"
#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace {

// The open image as the job saves it, taken on the window's thread.
struct OpenSnapshot {
    Corrections::Record record;
    // Taken together with the record, so what is later noted as committed matches the marks that
    // were saved, even if the user brushes on meanwhile.
    std::optional<std::string> fingerprint;
};

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// The full path must match too, so a user's own file of the same name in another folder is treated
// as an ordinary image.
bool isSampleScan(const std::string& path) {
    return fileName(path) == "SampleScan.jpg" && path == (Paths::executableDir() / "SampleScan.jpg").string();
}

// The separator goes before each part but the first: "a" and "b" with "; " give "a; b", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

}  // namespace

// Walks the strip in its order and keeps the images whose marks differ from the last fingerprint
// noted for them. Images without marks are left out.
std::vector<std::string> Contribution::uncommittedPaths() {
    std::vector<std::string> out;
    for (const auto& e : needs.strip) {
        const auto marks = marksFingerprint(e.path);
        if (!marks) continue;
        const auto kept = committed().find(e.path);
        // The map holds one fingerprint a path, the latest, so marks changed since then count as
        // uncommitted again.
        if (kept == committed().end() || kept->second != *marks) out.push_back(e.path);
    }
    return out;
}

// Sorts the images into uncommitted and already committed, then either starts the job or asks
// first. A given list is used as it is; without one, the current selection is taken.
void Contribution::commitSelected(const std::optional<std::vector<std::string>>& paths, std::function<void()> done) {
    const auto finish = [&] {
        if (done) done();
    };
    if (!needs.prefs.contribute) {
        needs.say("Turn on Contribute Corrections in Settings first.");
        finish();
        return;
    }
    std::vector<std::string> kept = paths ? *paths : needs.selected();
    // Removed before the counting, so the sample appears neither in the job nor in the numbers of
    // the question.
    std::erase_if(kept, isSampleScan);
    std::vector<std::string> uncommitted;
    int64_t already = 0;
    for (const auto& path : kept) {
        const auto marks = marksFingerprint(path);
        // An image without marks joins neither group, so the two counts can add up to less than
        // the number chosen.
        if (!marks) continue;
        const auto entry = committed().find(path);
        if (entry != committed().end() && entry->second == *marks) ++already;
        else uncommitted.push_back(path);
    }
    const int64_t u = int64_t(uncommitted.size());
    dlog("commit: " + std::to_string(u) + " of " + std::to_string(kept.size()) + " have uncommitted marks, " +
         std::to_string(already) + " already committed");
    // Nothing to do has two causes, told apart by the count: every marked image was committed
    // before, or none was marked.
    if (u == 0) {
        needs.say(already > 0 ? "Those corrections were already sent for training."
                        : "No hand-marked images in the selection\u2014corrections are your added and erased marks.");
        finish();
        return;
    }
    // An explicit list, even a long one, and a single image start without a question. Only a
    // selection with two or more uncommitted images is confirmed.
    if (paths || u == 1) {
        runCommit(std::move(uncommitted), std::move(done));
        return;
    }
    Question question;
    question.title = "Commit " + std::to_string(u) + " images for training?";
    // With three uncommitted images and one committed before, the text names 3 images and adds
    // that 1 will be skipped. With none committed before, the bracket is left out.
    question.message = "This sends the corrections from " + std::to_string(u) + " selected images" +
                       (already == 0   ? std::string()
                        : already == 1 ? std::string(" (1 already-committed image will be skipped)")
                                       : " (" + std::to_string(already) + " already-committed images will be skipped)") +
                       ". Only the current image is committed if you select just it.";
    question.buttons = {"Commit " + std::to_string(u), "Cancel"};
    needs.ask(question, [weak = needs.self(), uncommitted = std::move(uncommitted), done](int chosen) {
        const auto self = weak.lock();
        if (!self) return;
        // The answer is the index of the button, so 0 is the commit button and any other value
        // commits nothing.
        if (chosen == 0) {
            self->runCommit(uncommitted, done);
            return;
        }
        self->needs.say("Nothing committed.");
        if (done) done();
    });
}

// Gathers what belongs to the window first, then loads, saves and reports on a worker. One image
// that fails adds a problem and does not stop the others.
void Contribution::runCommit(std::vector<std::string> paths, std::function<void()> done) {
    std::optional<OpenSnapshot> open;
    const double sensitivity =
        (needs.sensitivity ? needs.sensitivity() : std::nullopt).value_or(needs.prefs.defaultSensitivity * 100.0);
    // Sensitivity is a percentage and runs against the threshold: 70 gives 0.3, so a higher
    // sensitivity lets weaker detections through.
    const float sliderThreshold = float(1.0 - sensitivity / 100.0);
    // Only the open image needs a snapshot, as its marks live in memory. The other paths are read
    // from disk by the job.
    if (const auto& doc = needs.doc; doc && std::find(paths.begin(), paths.end(), doc->path) != paths.end()) {
        needs.persist();
        Corrections::Record r;
        r.path = doc->path;
        r.scan = doc->scan8.share();
        r.width = doc->w;
        r.height = doc->h;
        r.prob = doc->prob.share();
        r.user = doc->user.share();
        r.threshold = sliderThreshold;
        r.seen = doc->seen.share();
        r.model = modelName(doc->path, doc->prob.has());
        r.sweeps = doc->sweeps;
        r.leveled = DocumentMarks::changedLevelled(*doc);
        r.bitDepth = doc->scan16 ? 16 : 8;
        r.icc = doc->icc;
        open = OpenSnapshot{std::move(r), marksFingerprint(doc->path)};
    }
    // Copied from the strip here, so that the worker never reads the strip while the window
    // changes it.
    std::map<std::string, float> thresholds;
    std::set<std::string> detected;
    for (const auto& e : needs.strip) {
        // An image's own threshold wins; the slider's value stands in where it has none.
        thresholds[e.path] = e.threshold.value_or(sliderThreshold);
        // Lets the job tell an image that never had a detection from one whose saved detection
        // cannot be read.
        if (e.hasDetection) detected.insert(e.path);
    }
    needs.say("Committing corrections\u2026");

    std::weak_ptr<Contribution> weak = needs.self();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, paths = std::move(paths), open = std::move(open),
                                                          thresholds = std::move(thresholds),
                                                          detected = std::move(detected), done = std::move(done)] {
        std::vector<std::pair<std::string, std::string>> committedNow;
        std::vector<std::string> problems;
        // Said before the image is worked on: with three images, index 0 shows 1/3. The numbers
        // are copied into the posted step, since the loop may have moved on when it runs.
        auto progress = [&](size_t i) {
            if (auto self = weak.lock())
                self->needs.post([weak, done = i + 1, all = paths.size()] {
                    if (auto self = weak.lock())
                        self->needs.say("Committing corrections\u2026 " + std::to_string(done) + "/" + std::to_string(all));
                });
        };
        for (size_t i = 0; i < paths.size(); ++i) {
            progress(i);
            const std::string& path = paths[i];
            const std::string name = fileName(path);
            Corrections::Record record;
            std::optional<std::string> marks;
            // The open image uses its snapshot, so nothing of it is read again from disk.
            if (open && open->record.path == path) {
                record = open->record;
                marks = open->fingerprint;
            } else {
                std::optional<PortableImage> picture;
                // A load that throws leaves the picture empty, and the lines below turn that into
                // a problem instead of ending the job.
                try {
                    picture = PortableImage::load(path, true);
                } catch (const std::exception&) {
                }
                const auto maskBytes = picture ? SavedEdits::readPayload(path, "mask", uint64_t(1) << 32) : std::nullopt;
                const int64_t n = picture ? picture->width * picture->height : 0;
                auto user = maskBytes ? EditsPayload::rleDecode(*maskBytes, n) : std::nullopt;
                // A picture that did not load, a mask that is missing and a mask that does not
                // decode all end here with the same message.
                if (!user) {
                    problems.push_back(name + ": the file could not be reopened");
                    continue;
                }
                std::optional<FloatPlane> prob;
                if (const auto bytes = SavedEdits::readPayload(path, "prob", uint64_t(1) << 33))
                    prob = EditsPayload::probDecode(*bytes, picture->width, picture->height);
                // Without this test, an image that has a detection would be recorded as if it had
                // none. Where no detection was ever made, the record goes on with a null map.
                if (!prob && detected.count(path)) {
                    problems.push_back(name + ": its detection could not be read");
                    continue;
                }
                // Optional: if it is missing or does not decode, the record is saved without it.
                std::optional<BoolMask> seen;
                if (const auto bytes = SavedEdits::readPayload(path, "seen", uint64_t(1) << 32)) seen = EditsPayload::rleDecode(*bytes, n);
                // Hashes the stored bytes as marksFingerprint does for a closed image, so the
                // noted value matches the next comparison.
                marks = fingerprint(*maskBytes);
                record.path = path;
                record.width = picture->width;
                record.height = picture->height;
                record.prob = prob ? std::make_shared<const FloatPlane>(std::move(*prob)) : nullptr;
                record.user = std::make_shared<const std::vector<uint8_t>>(std::move(*user));
                const auto t = thresholds.find(path);
                // The 0.5 is for a path that is not in the strip, as an explicit list may contain.
                record.threshold = t == thresholds.end() ? 0.5f : t->second;
                record.seen = seen ? std::make_shared<const std::vector<uint8_t>>(std::move(*seen)) : nullptr;
                record.model = modelName(path, record.prob != nullptr);
                record.bitDepth = picture->rgba16 ? 16 : 8;
                record.icc = picture->icc;
                // The pixels are moved, not copied, so picture->rgba must not be read after this.
                // The record's leveled and sweeps keep their defaults, as nothing is read for them
                // here.
                record.scan = std::make_shared<const std::vector<uint8_t>>(std::move(picture->rgba));
            }
            // Set for both branches, since the open image's snapshot leaves it unset. Images
            // chosen for a commit are never confirmations.
            record.kind = "correction";
            const Corrections::SaveResult result = Corrections::save(record);
            dlog("commit: " + name + " \u2192 " + result.text());
            using Kind = Corrections::SaveResult::Kind;
            switch (result.kind) {
                case Kind::saved:
                    // Only collected here; the committed map is changed later in the posted step.
                    if (marks) committedNow.emplace_back(path, *marks);
                    break;
                case Kind::skippedTooLarge: {
                    // Each problem is translated here; the summary puts them in its placeholder as they are.
                    problems.push_back(
                        L10n::tr(Text::format("%s: %.0f%% brushed, too much to be dust", name.c_str(), result.share * 100)));
                    break;
                }
                case Kind::skippedLowDisk: problems.push_back(L10n::tr(name + ": low disk")); break;
                case Kind::noSignal:
                    problems.push_back(L10n::tr(Text::format("%s: not saved (no change from the detection)", name.c_str())));
                    break;
                case Kind::failed:
                    problems.push_back(L10n::tr(Text::format("%s: not saved (could not be written)", name.c_str())));
                    break;
            }
        }
        // Checked after the loop, so every image has been tried even if the object went away in
        // the middle.
        auto self = weak.lock();
        if (!self) {
            // Nothing is remembered, but whoever waits hears the end.
            Dispatch::main().async([done] {
                if (done) done();
            });
            return;
        }
        self->needs.post([weak, committedNow, problems, done] {
            auto self = weak.lock();
            if (self) {
                // Noted before the upload starts. Each call rewrites the whole file, so a stop
                // halfway keeps the entries already written.
                for (const auto& [path, marks] : committedNow) self->noteCommitted(path, marks);
                // Whole sentences, one for each combination, so that each is translated as one.
                const long long n = (long long)committedNow.size();
                // Problems are joined into one sentence. If all images failed, the count is 0 and
                // the message still lists why.
                const std::string notSaved = joined(problems, "; ");
                if (problems.empty())
                    self->needs.say(n == 1 ? std::string("Committed 1 correction for training.")
                                    : Text::format("Committed %lld corrections for training.", n));
                else
                    self->needs.say(n == 1 ? Text::format("Committed 1 correction for training. Not saved: %s.", notSaved.c_str())
                                    : Text::format("Committed %lld corrections for training. Not saved: %s.", n,
                                                   notSaved.c_str()));
                // One upload after the whole batch, instead of one for each image.
                if (!committedNow.empty()) self->uploadCorrections(false);
            }
            // Outside the test of self, so the caller hears the end even if the object is gone by
            // now.
            if (done) done();
        });
    });
}

// Moves the kept corrections away after a yes. It does not touch the committed map, so marks noted
// there are still taken as committed afterwards.
void Contribution::clearCorrections(std::function<void()> done) {
    const int64_t n = Corrections::count();
    if (n < 1) {
        needs.say("No training corrections to clear.");
        return;
    }
    Question question;
    question.title = n == 1 ? "Clear 1 training correction?" : "Clear " + std::to_string(n) + " training corrections?";
    question.message =
        "Moves the saved brush-correction examples to the Trash. Your scans and repairs are untouched. Corrections "
        "already retrained into a model are unaffected.";
    question.buttons = {"Move to Trash", "Cancel"};
    needs.ask(question, [weak = needs.self(), done = std::move(done)](int chosen) {
        const auto self = weak.lock();
        // Only the first button, index 0, clears; any other answer leaves the records as they are.
        if (!self || chosen != 0) return;
        Corrections::clearAll(self->needs.recycle);
        self->needs.say("Cleared training corrections.");
        if (done) done();
    });
}
