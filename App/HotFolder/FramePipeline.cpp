// One scan from In without a user: read, turned by faces, raw polarity, detection kept to the
// file's crop, the verifier's second opinion, the marks picture, then set aside for review or
// repaired, toned, turned, sized and written, with the original handled as the policy says.
//
// Every exit is an outcome; nothing throws out of `process`. An original is touched only after
// its output is on disk and checked, only through moves that refuse to replace, and only when
// it is a regular file inside In (never through a symbolic link).

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/App/App.h"
#include "App/Contribution/Corrections.h"
#include "App/HotFolder/HotFolder.h"
#include "App/L10n/L10n.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Viewer/Tone.h"
#include "NativeShim/ImageFiles.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

const std::string kWriting = "writing ";

std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The picture written to a hidden temporary beside `target`, with the scan's metadata carried
// over and the program's stamp; answers the temporary's path. Throws what the writer throws.
fs::path writeBeside(const fs::path& target, const std::string& ext, int64_t w, int64_t h, const std::vector<uint8_t>& rgba,
                     const std::optional<std::vector<uint16_t>>& rgba16, const std::optional<std::vector<uint8_t>>& icc,
                     const std::string& metaFrom, bool gray, std::optional<int64_t> dpi, bool turned) {
    const fs::path temp = SafeFile::temporaryBeside(target, "." + ext);
    try {
        const std::string srcExt = lowered(fs::path(metaFrom).extension().string());
        const bool uncompressed = (srcExt == ".tif" || srcExt == ".tiff") && qbimg_tiff_compression(metaFrom.c_str()) == 1;
        bool written = false;
        if (gray) written = PortableImage::writeGray(temp.string(), ext, w, h, rgba, rgba16, icc, uncompressed);
        if (!written) {
            const auto profile = gray ? std::nullopt : icc;
            if (ext == "jpg" || ext == "jpeg") PortableImage::writeJPEG(temp.string(), w, h, rgba, profile);
            else if (ext == "png") PortableImage::writePNG(temp.string(), w, h, rgba, rgba16, profile);
            else PortableImage::writeTIFF(temp.string(), w, h, rgba, rgba16, profile, uncompressed);
        }
        const PortableImage::Stamp stamp{Export::exportAppVersion, SavedEdits::currentModelVersion()};
        try {
            PortableImage::carryMetadata(metaFrom, temp.string(), turned, stamp, dpi);
        } catch (const std::exception& e) {
            dlog("hotfolder: " + fs::path(metaFrom).filename().string() + " " + e.what());
        }
    } catch (...) {
        removeQuietly(temp);
        throw;
    }
    return temp;
}

// A print size the pipeline may apply: a scan that replaces or loses its original is never
// resampled, a raw scan keeps its size, and a resize never makes more than the cap.
std::optional<PrintSize> printSizeFor(const HotFolder::Settings& s, bool raw, int64_t w, int64_t h) {
    PrintSize size = s.printSize;
    if (raw) size.mode = PrintSize::Mode::keep;
    if (size.mode == PrintSize::Mode::resize && (s.overwrite || s.removeOriginals)) size.mode = PrintSize::Mode::tag;
    if (size.mode == PrintSize::Mode::resize && w > 0 && h > 0) {
        const double shortSide = double(std::min(w, h)), longSide = double(std::max(w, h));
        const double target = double(size.targetShort());
        const double pixels = target * target * longSide / shortSide;
        if (pixels > double(HotFolder::maxResizePixels)) {
            size.shortInches *= std::sqrt(double(HotFolder::maxResizePixels) / pixels) * 0.999;
            dlog("hotfolder: print size capped to " + Text::format("%.2f", size.shortInches) + " in on the short side");
        }
    }
    return size;
}

}  // namespace

// One scan's way through `process`: the state every phase shares, the cleanup every exit runs,
// and the phases in their order. A phase that ends the scan answers its result; the others
// leave their findings in the fields for the next.
struct HotFolder::FrameRun {
    HotFolder& hot;
    const std::string& path;
    const std::string& input;
    Pipeline::Models& models;
    DetectionEngine& detector;
    const std::optional<std::string>& readAs;

    // One snapshot of the settings for the whole file: a change made meanwhile applies to the next.
    const std::shared_ptr<const Settings> settingsNow = hot.settings();
    const Settings& s = *settingsNow;
    std::shared_ptr<CancelFlag> token;
    ShouldContinue keepGoing;

    FrameResult r;
    const std::string name = fs::path(path).filename().string();
    const bool isRaw = DNGRepair::isRaw(path);
    std::optional<std::string> reservedDest;
    std::optional<fs::path> temporary;
    std::optional<std::string> journal;  // the processed key that says an output is being placed

    // Found on the way.
    std::optional<PortableImage> pic;
    int degrees = 0;
    std::string turnText;
    int64_t w = 0, h = 0;
    bool cameraScan = false;
    FloatPlane prob;
    std::string cropText;
    float coverage = 0;
    std::vector<VetoedMark> vetoedMarks;
    Thumb thumb;
    std::optional<Pipeline::Repaired> repaired;
    std::optional<PortableImage::Applied> applied;
    std::string srcExt, outExt;

    FrameRun(HotFolder& hot, const std::string& path, const std::string& input, Pipeline::Models& models,
             DetectionEngine& detector, const std::optional<std::string>& readAs)
        : hot(hot), path(path), input(input), models(models), detector(detector), readAs(readAs) {
        {
            std::lock_guard guard(hot.lock);
            token = hot.cancel;
        }
        keepGoing = [token = token] { return !token->isSet(); };
    }

    bool stopAsked() const { return token->isSet(); }

    // Every exit: the reserved output name let go, the temporary removed, the journal entry of an
    // output that was never placed taken back.
    void cleanUp() {
        if (reservedDest) hot.release(*reservedDest);
        reservedDest.reset();
        if (temporary) removeQuietly(*temporary);
        temporary.reset();
        if (journal) {
            std::lock_guard guard(hot.lock);
            if (hot.lists.processed[*journal].rfind(kWriting, 0) == 0) hot.lists.processed.erase(*journal);
        }
        journal.reset();
    }
    FrameResult ended(Outcome outcome) {
        r.outcome = outcome;
        return r;
    }
    FrameResult failed(const std::string& qcText, const std::optional<std::string>& reason) {
        cleanUp();
        hot.qc(path, coverage, qcText);
        r.outcome = Outcome::failed;
        r.reason = reason;
        return r;
    }
    FrameResult deferred() {
        cleanUp();
        return ended(Outcome::deferred);
    }

    std::optional<FrameResult> turnByFaces();
    void rawPolarity();
    void readAndDetect();
    std::optional<FrameResult> setAsideForReview();
    void repairToneTurnSize();
    void keep(const std::string& original);
    void saveRawTo(const fs::path& to);
    FrameResult overTheScan();
    FrameResult intoOut();
    void letTheOriginalGo(const std::string& dest);
    FrameResult run();
};

// Reads the faces once per file version (remembered) and asks the roll what to do with them.
// Without a face network no frame could ever vote, so none is held for its roll. A frame the
// roll has not decided yet is deferred.
std::optional<HotFolder::FrameResult> HotFolder::FrameRun::turnByFaces() {
    if (s.autoRotate && !isRaw && !models.faces()) {
        turnText = " \u00b7 rotate: no face network installed, as scanned";
        return std::nullopt;
    }
    if (!s.autoRotate || isRaw) return std::nullopt;
    const std::string key = path + "|" + hot.fingerprint(path).value_or("");
    bool known;
    {
        std::lock_guard guard(hot.memoLock);
        known = hot.faceMemo.count(key) > 0;
    }
    if (!known) {
        pic = PortableImage::load(path, true);
        FaceMemo reading;
        if (pic->orientation == 3 || pic->orientation == 6 || pic->orientation == 8) {
            reading.flagged = true;
        } else if (models.faces()) {
            const double scale = std::min(1.0, 1024.0 / double(std::max(pic->width, pic->height)));
            const int64_t sw = std::max<int64_t>(1, std::llround(double(pic->width) * scale));
            const int64_t sh = std::max<int64_t>(1, std::llround(double(pic->height) * scale));
            const auto small = scale < 1 ? Corrections::boxDownscale(pic->rgba, pic->width, pic->height, sw, sh) : pic->rgba;
            reading.guess = Orientation::guess(small, sw, sh, Orientation::finder(models.faces()));
        }
        std::lock_guard guard(hot.memoLock);
        if (hot.faceMemo.size() > 2000) hot.faceMemo.clear();
        hot.faceMemo[key] = reading;
    }
    std::lock_guard guard(hot.memoLock);
    const auto found = hot.faceMemo.find(key);
    if (found == hot.faceMemo.end()) return std::nullopt;
    if (found->second.flagged) {
        turnText = " \u00b7 rotate: left alone, carries an orientation flag";
        return std::nullopt;
    }
    const auto decision = hot.turnDecision(path, found->second.guess);
    if (!decision) return ended(Outcome::deferred);
    degrees = ((decision->first % 360) + 360) % 360;
    turnText = degrees == 0 ? " \u00b7 upright " + decision->second
                            : " \u00b7 turned " + std::to_string(degrees) + "\u00b0 " + decision->second;
    return std::nullopt;
}

// A raw scan nobody has open is read as the Hot Folder's polarity setting says, unless the user
// chose one; a reading the Hot Folder set earlier goes when the setting is back to Automatic.
void HotFolder::FrameRun::rawPolarity() {
    if (!isRaw || hot.isOpen(path)) return;
    const fs::path marker = SavedEdits::payloadURL(path, "rawpolarityhot");
    const auto choice = App::polarityChoice(path);
    std::error_code ec;
    const bool markerThere = fs::exists(marker, ec);
    if (choice && !markerThere) return;
    const auto wanted = DNGRepair::polarityFromRawValue(s.rawPolarity);
    if (wanted) {
        const std::string word = DNGRepair::rawValue(*wanted);
        if (choice != wanted) {
            SavedEdits::putPayload(path, "rawview", std::nullopt);
            SavedEdits::putPayload(path, "rawpolarity", bytesOf(word));
        }
        SavedEdits::putPayload(path, "rawpolarityhot", std::span<const uint8_t>());
        dlog("hotfolder: " + name + " read as " + word + " (the Hot Folder's setting)");
    } else if (markerThere) {
        for (const char* kind : {"rawview", "rawpolarity", "rawpolarityhot"}) SavedEdits::putPayload(path, kind, std::nullopt);
        dlog("hotfolder: " + name + " back to Automatic (an earlier Hot Folder reading removed)");
    }
}

// The picture, its marks (kept to the file's crop), their coverage, the verifier's vetoes and
// the marks picture the monitor shows.
void HotFolder::FrameRun::readAndDetect() {
    if (!pic) pic = PortableImage::load(path, true);
    w = pic->width, h = pic->height;
    const size_t n = size_t(w) * size_t(h);
    r.pixels = w * h;
    cameraScan = isRaw || hot.cameraScan(path);
    Pipeline::DetectOptions look;
    look.cameraScan = cameraScan;
    look.icc = pic->icc;
    look.gate = false;
    look.shouldContinue = keepGoing;
    prob = Pipeline::detect(detector, pic->rgba, w, h, look).map;

    int64_t total = int64_t(n);
    if (pic->raw && pic->raw->cameraRawCrop && !pic->raw->cameraRawCrop->isWholeFrame()) {
        const auto region = pic->raw->cameraRawCrop->region(pic->raw->calibration);
        int64_t inside = 0, dropped = 0;
        for (size_t i = 0; i < n; ++i) {
            if (region.contains(int64_t(i) % w, int64_t(i) / w)) {
                ++inside;
                continue;
            }
            if (prob[i] > s.threshold) ++dropped;
            prob[i] = 0;
        }
        total = inside > 0 ? inside : int64_t(n);
        cropText = " \u00b7 inside the file's crop";
        dlog("hotfolder: " + name + ": detection kept to the crop in the file, " + std::to_string(dropped) +
             " marked px outside it dropped");
    }
    const int64_t marked = std::count_if(prob.begin(), prob.end(), [&](float p) { return p > s.threshold; });
    coverage = float(double(marked) / double(std::max<int64_t>(1, total)));

    if (s.secondLook) {
        if (const auto stats = Verifier::gate(prob, pic->rgba, w, h, true, ShouldContinue([] { return true; }))) {
            r.vetoed = stats->vetoed;
            for (const auto& b : stats->vetoedBoxes) r.boxes.push_back({b[0], b[1], b[2], b[3]});
            vetoedMarks = VetoedMark::from(*stats);
        }
    }
    thumb = overlay(pic->rgba, w, h, prob, s.threshold, 1200);
    if (!r.boxes.empty()) {
        std::vector<std::vector<int64_t>> scaled;
        for (const auto& b : r.boxes)
            scaled.push_back({b[0] * thumb.w / std::max<int64_t>(1, w), b[1] * thumb.h / std::max<int64_t>(1, h),
                              b[2] * thumb.w / std::max<int64_t>(1, w), b[3] * thumb.h / std::max<int64_t>(1, h)});
        thumb = ringed(thumb, scaled, std::nullopt);
    }
    {
        std::lock_guard guard(hot.lock);
        hot.lastPreview = thumb;
    }
    r.marks = thumb.w >= 901 || thumb.h >= 901 ? shrink(thumb, 900) : thumb;
    r.srcW = w;
    r.srcH = h;
}

// A scan marked over the review limit is moved to "_needs_review" unrepaired.
std::optional<HotFolder::FrameResult> HotFolder::FrameRun::setAsideForReview() {
    if (!(coverage > s.flagLimit())) return std::nullopt;
    if (s.saveQC) hot.saveOverlay(thumb, input, path);
    hot.qc(path, coverage, "FLAGGED");
    const auto dest = archive(path, input, "_needs_review");
    if (dest && isRaw) moveRawPayloads(path, *dest);
    {
        std::lock_guard guard(hot.keepLock);
        hot.keepForReopening(prob, w, h, dest.value_or(path), s.threshold, nullptr, vetoedMarks);
    }
    r.outcome = Outcome::flagged;
    r.flagged = dest;
    r.turn = 0;
    return r;
}

// The repair, then (not for raw scans) desaturation and auto levels, the turn, and the print size.
void HotFolder::FrameRun::repairToneTurnSize() {
    Pipeline::RepairInput in;
    in.rgba = pic->rgba;
    if (pic->rgba16) in.rgba16 = std::span<const uint16_t>(*pic->rgba16);
    in.width = w;
    in.height = h;
    in.prob = prob;
    in.threshold = s.threshold;
    in.destripe = false;
    in.lama = models.lama();
    in.tuning = Inpainter::sharedParams();
    in.secondPass = false;
    in.cameraScan = cameraScan;
    repaired = Pipeline::repair(detector, in, [](const std::string&) {}, keepGoing);

    std::vector<uint8_t> out8 = repaired->rgba;
    std::optional<std::vector<uint16_t>> out16 = repaired->rgba16;
    if (!isRaw) {
        AdjustmentState tone;
        if (s.desaturate) tone.saturation = 0;
        if (s.autoLevels)
            if (const auto bounds = Tone::autoLevelsBounds(out8, w, h, s.autoLevelsClip)) {
                tone.blackPoint = float(bounds->first);
                tone.whitePoint = float(bounds->second);
            }
        if (!(tone == AdjustmentState{})) {
            Adjustments::apply(tone, out8, int(w), int(h));
            if (out16) Adjustments::apply16(tone, *out16, int(w), int(h));
        }
    }
    const int quarters = degrees / 90;
    int64_t ow = w, oh = h;
    if (degrees != 0) {
        auto turnedPicture = Orientation::turned(out8, w, h, quarters);
        out8 = std::move(turnedPicture.rgba);
        ow = turnedPicture.width;
        oh = turnedPicture.height;
        if (out16) out16 = turned16(*out16, w, h, quarters);
    }
    applied = PortableImage::applying(printSizeFor(s, isRaw, ow, oh), ow, oh, std::move(out8), std::move(out16));

    srcExt = lowered(fs::path(path).extension().string());
    if (!srcExt.empty()) srcExt.erase(0, 1);
    if (!exts().count(srcExt)) srcExt = "tif";
    outExt = s.format == "jpeg" ? "jpg" : s.format == "tiff" ? "tif" : srcExt;
    if (isRaw) outExt = "dng";
    r.turn = quarters;
    r.losslessDNG = isRaw && pic->rawJPEGXL;
}

// What reopening `original` in the program shows: its marks and the repair.
void HotFolder::FrameRun::keep(const std::string& original) {
    const KeepRepair keepRepair{pic->rgba,
                                pic->rgba16 ? std::optional(std::span<const uint16_t>(*pic->rgba16)) : std::nullopt,
                                repaired->rgba,
                                repaired->rgba16 ? std::optional(std::span<const uint16_t>(*repaired->rgba16)) : std::nullopt};
    std::lock_guard guard(hot.keepLock);
    hot.keepForReopening(prob, w, h, original, s.threshold, &keepRepair, vetoedMarks);
}

// The repaired raw scan written as a DNG at `to`.
void HotFolder::FrameRun::saveRawTo(const fs::path& to) {
    PortableImage::saveRaw(path, path, *repaired->rgba16, w, h, to, std::nullopt, SavedEdits::payloadURL(path, "rawview"), {});
}

// Written over the scan in place: a checked temporary beside it, then one rename.
HotFolder::FrameResult HotFolder::FrameRun::overTheScan() {
    if (!insideIn(path, input))
        return failed("ERROR not a file inside In; left as it was", "The scan is not a file inside In, so it was left as it was.");
    if (isRaw) {
        temporary = SafeFile::temporaryBeside(path, ".dng");
        saveRawTo(*temporary);
        if (!DNGRepair::readsBack(*temporary, path))
            return failed("ERROR repaired DNG did not read back; original left as it was",
                          "The repaired DNG did not read back, so the original was left as it was.");
        if (!DNGRepair::undoSurvivesLightroom(*temporary))
            return failed("SKIPPED undo record would not survive Lightroom; original left as it was",
                          "This DNG's maker keeps its own data where Lightroom saves Quenby's undo record, so the "
                          "original was left as it was.");
    } else {
        temporary = writeBeside(path, srcExt, applied->w, applied->h, applied->rgba, applied->rgba16, pic->icc, path,
                                pic->sourceIsGray, applied->dpi, degrees != 0);
    }
    const auto now = hot.fingerprint(path);
    if (!now || (readAs && *readAs != *now) || hot.isOpen(path)) return deferred();
    // The rename keeps the temporary's size and time, so the rewritten file's key is known
    // before it exists: saved first, a stop right after the rename never repairs it twice.
    if (const auto fp = hot.fingerprint(temporary->string())) {
        {
            std::lock_guard guard(hot.lock);
            hot.lists.processed[*fp + "|" + path] = "ow";
        }
        hot.saveLists();
    }
    // One rename: the path holds the old file or the new one at every moment.
    PortableImage::replace(path, temporary->string());
    temporary.reset();
    if (s.saveQC) hot.saveOverlay(thumb, input, path);
    hot.qc(path, coverage, "OVERWROTE original" + turnText);
    r.written = path;
    return ended(Outcome::repaired);
}

// Written into Out under the scan's mirrored name, synced before it takes that name; then the
// original is let go as the policy says.
HotFolder::FrameResult HotFolder::FrameRun::intoOut() {
    const std::string dest = hot.mirrored(path, input, outExt);
    reservedDest = dest;
    // Written down before the output takes its name: after a stop the poll finds the output
    // and does not repair the scan a second time (see `pruneRecords`).
    if (readAs) {
        journal = *readAs + "|" + path;
        {
            std::lock_guard guard(hot.lock);
            hot.lists.processed[*journal] = kWriting + dest;
        }
        hot.saveLists();
    }
    fs::create_directories(fs::path(dest).parent_path());
    if (isRaw) {
        temporary = SafeFile::temporaryBeside(dest, ".dng");
        saveRawTo(*temporary);
    } else {
        temporary = writeBeside(dest, outExt, applied->w, applied->h, applied->rgba, applied->rgba16, pic->icc, path,
                                pic->sourceIsGray, applied->dpi, degrees != 0);
    }
    // On disk before it takes its name, so that an original is never let go for a file a crash could lose.
    SafeFile::sync(*temporary);
    if (!SafeFile::moveNoReplace(*temporary, dest))
        return failed("ERROR output name taken while writing", "Another file took the output's name while it was written.");
    temporary.reset();
    SafeFile::sync(fs::path(dest).parent_path());
    std::error_code ec;
    const auto written = fs::file_size(dest, ec);
    if (ec || written == 0) return failed("ERROR output missing after write", "The repaired file was missing after it was written.");
    if (s.saveQC) hot.saveOverlay(thumb, input, path);
    const std::string outName = fs::path(dest).filename().string();
    hot.qc(path, coverage, "repaired \u2192 " + outName + turnText + (isRaw ? " \u00b7 raw DNG" : "") + cropText);

    r.written = dest;
    if (s.removeOriginals) {
        if (readAs && hot.fingerprint(path) != readAs) {
            dlog("hotfolder: " + name + " changed while it was being repaired; left in In for another pass");
            return deferred();
        }
        letTheOriginalGo(dest);
    } else {
        const auto moved = archive(path, input, "_completed");
        if (moved && isRaw) moveRawPayloads(path, *moved);
        keep(moved.value_or(path));
        r.original = moved;
    }
    dlog("hotfolder: " + name + " repaired, " + Text::format("%.3f", double(coverage) * 100.0) + "% masked -> " + dest);
    journal.reset();  // `finish` books the outcome under the same key
    cleanUp();
    return ended(Outcome::repaired);
}

// The original is removed from In only once `dest` reads back whole; it goes to the recycle
// bin, or is deleted where there is none; otherwise it stays, and reopens with its repair.
void HotFolder::FrameRun::letTheOriginalGo(const std::string& dest) {
    const std::string outName = fs::path(dest).filename().string();
    bool good;
    if (isRaw) {
        good = DNGRepair::readsBack(dest, path) && DNGRepair::undoSurvivesLightroom(dest);
    } else {
        try {
            const auto back = PortableImage::load(dest, true);
            good = back.width == applied->w && back.height == applied->h;
        } catch (const std::exception&) {
            good = false;
        }
    }
    if (!good || hot.isOpen(path) || !insideIn(path, input)) {
        dlog("hotfolder: " + outName + " did not read back; " + name + " stays in In");
        keep(path);
        return;
    }
    std::error_code ec;
    const bool trashed = hot.recycle ? hot.recycle(path) : qb_recycle(path.c_str()) == 1;
    bool removed = trashed;
    if (!trashed) {
        removed = fs::remove(path, ec) && !ec;
        if (removed) dlog("hotfolder: " + name + " deleted (no Recycle Bin on this volume)");
        else dlog("hotfolder: " + name + " could not be removed from In; left there");
    }
    if (!removed) {
        keep(path);
        return;
    }
    hot.qc(path, coverage, "original removed from In");
    {
        std::lock_guard guard(hot.lock);
        hot.emptiedByUs.insert(fs::path(path).parent_path().string());
    }
    if (isRaw)
        for (const char* kind : {"rawview", "rawpolarity", "rawpolarityhot", "renderview"}) SavedEdits::putPayload(path, kind, std::nullopt);
}

HotFolder::FrameResult HotFolder::FrameRun::run() {
    if (auto held = turnByFaces()) return *held;
    hot.report(L10n::mark("Hot Folder: cleaning " + name + "\u2026"));
    rawPolarity();
    readAndDetect();
    if (auto flagged = setAsideForReview()) return *flagged;
    repairToneTurnSize();
    if (isRaw && !repaired->rgba16)
        return failed("ERROR raw image has no 16-bit picture", "The raw repair had no 16-bit picture to save.");
    return s.overwrite ? overTheScan() : intoOut();
}

HotFolder::FrameResult HotFolder::process(const std::string& path, const std::string& input, Pipeline::Models& models,
                                          DetectionEngine& detector, const std::optional<std::string>& readAs) {
    FrameRun frame(*this, path, input, models, detector, readAs);
    try {
        return frame.run();
    } catch (const std::exception& e) {
        frame.cleanUp();
        if (frame.stopAsked()) {
            FrameResult canceled;
            canceled.outcome = Outcome::canceled;
            return canceled;
        }
        const std::string message = e.what();
        qc(path, std::nullopt, "ERROR " + message);
        FrameResult out;
        out.outcome = Outcome::failed;
        out.reason = message;
        out.pixels = frame.r.pixels;
        return out;
    }
}
