// Capturing a correction after each Repair of the open scan, and the marks fingerprints that
// keep the same marks from being sent twice.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "App/App/App.h"
#include "App/Contribution/Contribution.h"
#include "App/Contribution/DocumentMarks.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "Platform/Base/Format.h"

namespace {

// One generator serves the whole process, seeded on the first call. Drawing changes its state, so
// the lock keeps two threads from drawing at once. The result is at least 0 and below 1.
double processDraw() {
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard guard(lock);
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

// Added and erased marks both count, since any nonzero value is a mark. An empty mask has none.
bool DocumentMarks::anyMark(const std::vector<uint8_t>& user) {
    return std::any_of(user.begin(), user.end(), [](uint8_t v) { return v != 0; });
}

// Returns the levelled pixels whose colour now differs from the loaded scan, sorted and without
// repeats. Both buffers must hold at least four bytes for each of the pixels.
std::set<int64_t> DocumentMarks::changedLevelled(const std::vector<uint8_t>& now, const std::vector<uint8_t>& loaded,
                                                const std::vector<int64_t>& leveled, int64_t pixels) {
    std::set<int64_t> out;
    for (int64_t p : leveled) {
        // Tested before indexing, so a stale or negative index is dropped instead of reading
        // outside the buffers.
        if (p < 0 || p >= pixels) continue;
        // Four bytes a pixel: pixel 5 starts at byte 20, so bytes 20, 21 and 22 are compared and
        // the fourth, byte 23, is ignored.
        const size_t i = size_t(p) * 4;
        if (now[i] != loaded[i] || now[i + 1] != loaded[i + 1] || now[i + 2] != loaded[i + 2]) out.insert(p);
    }
    return out;
}

std::set<int64_t> DocumentMarks::changedLevelled(const Document& doc) {
    return changedLevelled(*doc.rgba, *doc.scan8, std::vector<int64_t>(doc.leveled.begin(), doc.leveled.end()),
                           doc.pixels());
}

std::string Contribution::fingerprint(std::span<const uint8_t> data) { return Crypto::sha256(data); }

// Loads the path to fingerprint map on first use and hands out the member itself.
const std::map<std::string, std::string>& Contribution::committed() {
    if (!committed_) {
        // Set before the read, so a missing file leaves an empty map and the disk is not tried
        // again on each call.
        committed_.emplace();
        if (const auto bytes = SafeFile::readAll(SavedEdits::editsDir() / "committed.json", uint64_t(1) << 28)) {
            // With exceptions off, bad JSON yields a discarded value, which is not an object, so
            // the map stays empty.
            const auto object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
            if (object.is_object())
                for (const auto& [path, value] : object.items())
                    if (value.is_string()) (*committed_)[path] = value.get<std::string>();
        }
    }
    return *committed_;
}

void Contribution::noteCommitted(const std::string& path, const std::string& fingerprint) {
    // Loads the earlier entries first. Without this the optional could be empty on the next line,
    // and the rewrite below needs the old entries to keep them in the file.
    committed();
    (*committed_)[path] = fingerprint;
    try {
        // The whole map is written each time. The replace handler keeps a path that is not valid
        // UTF-8 from making dump throw.
        SafeFile::replace(SavedEdits::editsDir() / "committed.json",
                          nlohmann::json(*committed_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& error) {
        // The entry stays in memory after a failed write, so it still holds for the rest of this
        // run.
        dlog(std::string("contribute: committed.json not written\u2014") + error.what());
    }
}

std::optional<std::string> Contribution::marksFingerprint(const std::string& path) {
    // The open image answers from its live marks, which may be newer than its saved mask.
    if (const auto& doc = needs.doc; doc && doc->path == path) {
        if (!DocumentMarks::anyMark(*doc->user)) return std::nullopt;
        return fingerprint(EditsPayload::rleEncode(*doc->user));
    }
    // A closed image is hashed from its stored bytes without decoding. The two ways agree only
    // while the stored mask is exactly what rleEncode gives for the same marks.
    const auto bytes = SavedEdits::readPayload(path, "mask", uint64_t(1) << 32);
    if (!bytes) return std::nullopt;
    return fingerprint(*bytes);
}

std::string Contribution::modelName(const std::string& path, bool hasMap) {
    if (const auto saved = SavedEdits::detectModel(path, hasMap); saved && !saved->empty()) return *saved;
    return SavedEdits::currentModelVersion();
}

void Contribution::captureCorrection(const Document& document, float threshold) {
    if (!needs.prefs.contribute) return;
    // What is counted over the frame (the marks, the map near the threshold, the marks'
    // fingerprint) is counted on the worker, from snapshots of the document as it is now; the
    // draw is taken here, one a capture.
    const double draw = confirmationDraw ? confirmationDraw() : processDraw();
    const auto now = document.rgba.share();
    std::vector<int64_t> leveled(document.leveled.begin(), document.leveled.end());
    Corrections::Record record;
    record.path = document.path;
    record.scan = document.scan8.share();
    record.width = document.w;
    record.height = document.h;
    record.prob = document.prob.share();
    record.user = document.user.share();
    record.threshold = threshold;
    record.seen = document.seen.share();
    record.sweeps = document.sweeps;
    record.bitDepth = document.scan16 ? 16 : 8;
    record.icc = document.icc;
    const std::string name = std::filesystem::path(document.path).filename().string();

    // A weak pointer, so queued work does not keep the object alive. The record is still saved if
    // the object goes first; only the messages, the noting and the upload are dropped.
    std::weak_ptr<Contribution> weak = needs.self();
    Dispatch::global(Dispatch::QoS::utility).async([weak, record = std::move(record), now, leveled = std::move(leveled),
                                                    draw, name, threshold]() mutable {
        record.leveled = DocumentMarks::changedLevelled(*now, *record.scan, leveled, record.width * record.height);
        const bool marked = record.user && DocumentMarks::anyMark(*record.user);
        const bool edited = marked || !record.leveled.empty();
        const FloatPlane* prob = record.prob ? record.prob.get() : nullptr;
        recordSignal(threshold, edited, prob);
        std::string kind = "correction";
        if (!edited) {
            if (!prob || prob->empty()) return;
            // Counts pixels the detection was unsure of: at threshold 0.5, those between 0.35 and
            // 0.65.
            const auto near =
                std::count_if(prob->begin(), prob->end(), [&](float p) { return std::fabs(p - threshold) < 0.15f; });
            // In a map of 10,000,000 pixels, 3,000 near ones or fewer are not borderline enough.
            if (double(near) / double(prob->size()) <= 0.0003) return;
            // Of the borderline images left untouched, about one in twenty goes on.
            if (draw >= 0.05) return;
            kind = "confirmation";
            record.seen.reset();
        }
        record.kind = kind;
        record.model = modelName(record.path, record.prob != nullptr);
        std::optional<std::string> marks;
        // Encoded and hashed as marksFingerprint does for the open image, so a later commit
        // recognises these marks. A correction made only by levelling has no fingerprint and is
        // not noted.
        if (kind == "correction" && marked) marks = fingerprint(EditsPayload::rleEncode(*record.user));
        const Corrections::SaveResult result = Corrections::save(record);
        dlog("contribute: " + name + " " + kind + " \u2192 " + result.text());
        auto self = weak.lock();
        if (!self) return;
        // The committed map and the upload flag have no lock of their own, so they are touched in
        // the posted step and not on this worker.
        self->needs.post([weak, result, marks, name, path = record.path] {
            auto self = weak.lock();
            if (!self) return;
            using Kind = Corrections::SaveResult::Kind;
            switch (result.kind) {
                case Kind::skippedTooLarge: {
                    self->needs.say(Text::format("Not saved for training: %.0f%% of %s was brushed, too much to be dust.",
                                          result.share * 100, name.c_str()));
                    break;
                }
                case Kind::skippedLowDisk: self->needs.say("Low disk\u2014correction not saved for training."); break;
                case Kind::noSignal:
                case Kind::failed: break;
                case Kind::saved:
                    // Noted only once saved. After a failed or skipped save the marks still count
                    // as uncommitted and can be committed by hand.
                    if (marks) self->noteCommitted(path, *marks);
                    self->uploadCorrections(false);
                    break;
            }
        });
    });
}
