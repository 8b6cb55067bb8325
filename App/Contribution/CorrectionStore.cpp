// The correction store: saving one record, counting, discarding and clearing, and what a record
// says about its scan.

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "App/App/App.h"
#include "App/Contribution/StoreFiles.h"
#include "App/L10n/TextUnits.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;

namespace Corrections {

namespace {

// The files of one save, written under temporary names beside their targets and moved into place
// together; whatever was not moved is removed when the value goes.
class Staged {
public:
    explicit Staged(fs::path folder) : folder_(std::move(folder)) {}
    ~Staged() {
        std::error_code ec;
        for (const auto& [temp, target] : files_) fs::remove(temp, ec);
    }
    // A fresh temporary file for `name` (relative to the store folder).
    fs::path add(const std::string& name) {
        // The target's folder must exist by now, because the temporary file is written beside it:
        // `saveRecord` makes "sweeps" before it stages a file there.
        const fs::path target = folder_ / name;
        files_.emplace_back(SafeFile::temporaryBeside(target), target);
        return files_.back().first;
    }
    // Moves every staged file into place, `last` after the others; `stale` (names relative to
    // the store folder) are removed first, with the old `last`, so that no record is ever read
    // from a mix of an old and a new save.
    void commit(const std::string& last, const std::vector<std::string>& stale) {
        // `discard` and `clearAll` hold the same lock, so neither can remove files halfway through
        // the moves below.
        std::lock_guard guard(StoreFiles::lock());
        std::error_code ec;
        fs::remove(folder_ / last, ec);
        for (const auto& name : stale) fs::remove(folder_ / name, ec);
        const fs::path lastTarget = folder_ / last;
        // The position of `last` is found by comparing whole target paths, so `last` has to be the
        // same relative name that was given to `add`.
        std::optional<size_t> lastAt;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].second == lastTarget) {
                lastAt = i;
                continue;
            }
            SafeFile::commit(files_[i].first, files_[i].second);
        }
        if (lastAt) SafeFile::commit(files_[*lastAt].first, files_[*lastAt].second);
        // Once the list is empty the destructor has nothing to remove. If a move throws before
        // this line, the destructor still clears the temporary files that are left.
        files_.clear();
    }

private:
    fs::path folder_;
    std::vector<std::pair<fs::path, fs::path>> files_;
};

// Pixel tallies of one record at full scan size. `erased` counts every erased pixel,
// `significantErases` only those the detector scored above the floor, and `leveledOnly` the
// levelled pixels without a mark of their own in the user layer.
struct Counts {
    int64_t added = 0, erased = 0, significantErases = 0, leveledOnly = 0;
};

// The answered skipped marks of the scan's "vetoed" saved edit, when it is of this size.
std::vector<VetoedMark> answeredMarks(const std::string& path, int64_t width, int64_t height) {
    // No payload, an undecodable one or one made for another size all give an empty list, so the
    // record is then built from the user layer alone. The pixel indices are only meaningful for
    // the same width and height.
    const auto bytes = SavedEdits::readPayload(path, "vetoed", uint64_t(1) << 30);
    if (!bytes) return {};
    auto file = VetoedFile::decode(*bytes);
    if (!file || file->w != width || file->h != height) return {};
    std::vector<VetoedMark> out;
    for (auto& mark : file->marks)
        if (mark.confirmed) out.push_back(std::move(mark));
    return out;
}

// Trims blanks at both ends and gives none for a text that is empty or all blanks, so callers can
// tell a missing tag from a real one. The limit of 80 counts entries of `TextUnits::characters`,
// not bytes.
std::optional<std::string> cleanedTag(const char* text) {
    std::string s = text;
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank((unsigned char)s.back())) s.pop_back();
    size_t first = 0;
    while (first < s.size() && blank((unsigned char)s[first])) ++first;
    s.erase(0, first);
    if (s.empty()) return std::nullopt;
    const auto characters = TextUnits::characters(s);
    if (characters.size() <= 80) return s;
    std::string out;
    for (size_t i = 0; i < 80; ++i) out += characters[i];
    return out;
}

std::string writerMessage(const char* message) { return message[0] ? message : "unknown error"; }

}  // namespace

uint64_t minFreeBytes() {
    // When the switch resolves to no number the limit is 0, and the free-space test in
    // `saveRecord` can then never refuse a save.
    return uint64_t(Switches::resolveInt("QUENBY_CONTRIBUTE_MIN_FREE", int64_t(2'000'000'000)).value_or(0));
}

fs::path folder() {
    const fs::path store = SavedEdits::editsDir() / "corrections";
    Paths::makeFolders(store);
    return store;
}

// The name depends on the path alone, so saving the same scan again replaces its earlier record,
// and `discard` finds the files without any index.
std::string recordName(const std::string& path) {
    return EditsPayload::key(path) + "_" + fs::path(path).stem().string();
}

// The name and "sweeps.json" are joined without a separator. `saveRecord` and `discard` build the
// same name themselves, so a change here has to be made there too.
fs::path sweepURL(const std::string& name) { return folder() / "sweeps" / (name + "sweeps.json"); }

namespace {

// Works in stages: check space and buffers, merge the answered marks into a copy of the user
// layer, classify each pixel, refuse records with too little or too much in them, shrink, then
// stage all files and commit them together. Nothing in the store changes before the commit.
SaveResult saveRecord(const Record& record) {
    const fs::path store = folder();
    struct statvfs volume {};
    // If the volume cannot be queried the test is passed over and the save goes on.
    if (::statvfs(store.c_str(), &volume) == 0 &&
        uint64_t(volume.f_bavail) * uint64_t(volume.f_frsize) < minFreeBytes())
        return {SaveResult::Kind::skippedLowDisk};

    const int64_t w = record.width, h = record.height;
    const std::string name = recordName(record.path);
    // The scan holds four bytes per pixel. Dividing its size instead of multiplying w by h keeps
    // the test free of overflow, and once it has passed, `w * h` is known to fit for the
    // comparison with the user layer.
    if (w < 1 || h < 1 || !record.scan || record.scan->size() / 4 / size_t(w) < size_t(h) || !record.user ||
        record.user->size() != size_t(w * h)) {
        dlog("contribute: " + name + " not saved\u2014its buffers do not hold " + std::to_string(w) + "x" +
             std::to_string(h) + " pixels");
        return {SaveResult::Kind::failed};
    }
    const size_t n = size_t(w * h);

    // Marks the user answered as not dust become erased pixels with the detector's own scores.
    const std::vector<VetoedMark> answered = answeredMarks(record.path, w, h);
    const std::set<int64_t> rim = repairThisMarkRim(answered, w, h);
    // A copy, because the answers are written into it while the caller's layer must stay as it is.
    // The sweep tallies further down read the original on purpose of counting hand marks only.
    std::vector<uint8_t> user = *record.user;
    std::optional<FloatPlane> raisedProb;
    for (const auto& mark : answered) {
        if (!*mark.confirmed) continue;
        for (size_t i = 0; i < mark.px.size(); ++i) {
            const int64_t p = mark.px[i];
            // Only pixels without a hand mark are changed, so an explicit 1 or 2 from the user
            // outranks the answer.
            if (p < 0 || size_t(p) >= user.size() || user[size_t(p)] != 0) continue;
            user[size_t(p)] = 2;
            if (record.prob && i < mark.sc.size() && size_t(p) < record.prob->size()) {
                if (!raisedProb) raisedProb = *record.prob;
                float& v = (*raisedProb)[size_t(p)];
                // Scores are bytes, so 204 becomes 0.8. Taking the larger value lets the erasure
                // pass the floor below even where the map itself is low. The map is copied only
                // when a first pixel needs this.
                v = std::max(v, float(mark.sc[i]) / 255.0f);
            }
        }
    }
    const FloatPlane* prob = raisedProb ? &*raisedProb : record.prob.get();

    // Levelled and rim pixels as one flag plane, so the pass over the pixels looks nothing up.
    constexpr uint8_t levelledFlag = 1, rimFlag = 2;
    std::vector<uint8_t> flags(n, 0);
    for (int64_t p : record.leveled)
        if (p >= 0 && size_t(p) < n) flags[size_t(p)] |= levelledFlag;
    for (int64_t p : rim)
        if (p >= 0 && size_t(p) < n) flags[size_t(p)] |= rimFlag;

    const float t = record.threshold;
    // The score above which an erasure counts as a correction of the detector. It is 0.35 of the
    // threshold held within 0.02 and 0.1, but never above the threshold: 0.2 gives 0.07, 0.5 gives
    // 0.1 (from 0.175), and 0.01 gives 0.01.
    const float floor = std::min(t, std::clamp(0.35f * t, 0.02f, 0.1f));
    Counts counts;
    std::vector<uint8_t> mask(n, maskClean);
    // The user layer is asked first, then levelling, then the detector. With a threshold of 0.5,
    // an erased pixel scored 0.3 becomes `maskFalse`, while one scored 0.05 is counted as erased
    // but stays `maskClean`. Without a map every score is 0, so unmarked pixels are clean unless
    // levelled.
    for (size_t i = 0; i < n; ++i) {
        const float p = prob && i < prob->size() ? (*prob)[i] : 0.0f;
        const uint8_t u = user[i];
        const bool levelled = flags[i] & levelledFlag;
        if (u == 2) {
            ++counts.erased;
            if (p > floor) {
                mask[i] = maskFalse;
                ++counts.significantErases;
            }
        } else if (u == 1) {
            ++counts.added;
            mask[i] = maskDust;
            // A mark of 1 that the detector did not find and that lies on the rim of a confirmed
            // dust mark came with that repair. It gets its own mask value and is taken out of the
            // added count again.
            if (!levelled && p <= t && (flags[i] & rimFlag)) {
                mask[i] = maskRim;
                --counts.added;
            }
        } else if (levelled) {
            ++counts.leveledOnly;
            mask[i] = maskDust;
        } else {
            mask[i] = p > t ? maskDust : maskClean;
        }
    }

    // Rim pixels and erasures at or below the floor do not count as signal. Records of any other
    // kind pass even when nothing was corrected.
    if (record.kind == "correction" && counts.added + counts.significantErases + counts.leveledOnly == 0)
        return {SaveResult::Kind::noSignal};
    // Both shares are taken at full size, before shrinking. In a scan of 1,000,000 pixels, 50,000
    // added or levelled pixels still pass and 50,001 do not; for significant erasures the limit is
    // 250,000.
    const double marked = double(counts.added + counts.leveledOnly) / double(n);
    if (marked > 0.05) return {SaveResult::Kind::skippedTooLarge, marked};
    const double erasedShare = double(counts.significantErases) / double(n);
    if (erasedShare > 0.25) return {SaveResult::Kind::skippedTooLarge, erasedShare};

    const int64_t longest = std::max(w, h);
    // Scans whose longer side is at most `storedSide` keep their size, and nothing is ever
    // enlarged. The lower bound of 1 below keeps a very narrow scan from rounding to a side of 0.
    const double scale = longest < storedSide + 1 ? 1.0 : double(storedSide) / double(longest);
    const int64_t sw = std::max<int64_t>(1, int64_t(std::llround(scale * double(w))));
    const int64_t sh = std::max<int64_t>(1, int64_t(std::llround(scale * double(h))));
    std::vector<uint8_t> reduced;
    if (scale < 1) {
        reduced = boxDownscale(*record.scan, w, h, sw, sh);
        // The mask takes the strongest value of each cell instead of an average, so a speck one
        // pixel wide survives the shrinking.
        mask = maxPool(mask, w, h, sw, sh);
    }
    const std::vector<uint8_t>& picture = scale < 1 ? reduced : *record.scan;
    std::vector<uint8_t> rgb(size_t(sw * sh) * 3);
    for (size_t i = 0; i < size_t(sw * sh); ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + size_t(c)] = picture[4 * i + size_t(c)];

    try {
        // Every return or exception from here to the commit destroys this value and with it the
        // temporary files, which leaves an earlier record of the scan intact.
        Staged staged(store);
        char message[256] = {};
        if (qbimg_write_tiff(staged.add(name + ".tif").c_str(), int(sw), int(sh), 8, 3, rgb.data(), nullptr, 0, message,
                             int(sizeof message)) != 0) {
            dlog("contribute: write failed\u2014" + writerMessage(message));
            return {SaveResult::Kind::failed};
        }
        if (qbimg_write_png(staged.add(name + "_mask.png").c_str(), int(sw), int(sh), 8, 1, mask.data(), nullptr, 0,
                            message, int(sizeof message)) != 0) {
            dlog("contribute: write failed\u2014" + writerMessage(message));
            return {SaveResult::Kind::failed};
        }

        // Names that an earlier save of this scan may have left and that this save does not renew.
        // The commit removes them, so an old "_seen.png" or sweeps file is not taken for part of
        // the new record.
        std::vector<std::string> stale;
        double seenFraction = 0;
        if (record.seen && record.seen->size() == n) {
            std::vector<uint8_t> sampled(size_t(sw * sh));
            size_t examined = 0;
            for (int64_t y = 0; y < sh; ++y) {
                // Picks one source row for each stored row: with h = 3000 and sh = 1000, row 10
                // reads row 30. `seenFraction` is therefore the share of the samples, not of all
                // source pixels.
                const int64_t sy = std::min(y * h / sh, h - 1);
                for (int64_t x = 0; x < sw; ++x) {
                    const int64_t sx = std::min(x * w / sw, w - 1);
                    const bool on = (*record.seen)[size_t(sy * w + sx)] != 0;
                    sampled[size_t(y * sw + x)] = on ? 255 : 0;
                    examined += on;
                }
            }
            seenFraction = double(examined) / double(sampled.size());
            try {
                if (qbimg_write_png(staged.add(name + "_seen.png").c_str(), int(sw), int(sh), 8, 1, sampled.data(),
                                    nullptr, 0, message, int(sizeof message)) != 0)
                    stale.push_back(name + "_seen.png");
            } catch (const Failure&) {
                stale.push_back(name + "_seen.png");
            }
        } else {
            stale.push_back(name + "_seen.png");
        }

        const ScanInfo info = scanInfo(record.path, record.icc);
        Meta meta;
        // Only the file name goes into the record, without its folders.
        meta.sourcePath = fs::path(record.path).filename().string();
        meta.threshold = t;
        // The pixel counts refer to the full-size scan, whereas `width` and `height` give the
        // stored size. Compare the counts with `sourceWidth` times `sourceHeight`.
        meta.addedPixels = counts.added;
        meta.erasedPixels = counts.erased;
        // Left unset when the record has no levelled pixels at all; 0 means that there were some
        // but hand marks covered them.
        if (!record.leveled.empty()) meta.leveledPixels = counts.leveledOnly;
        meta.width = sw;
        meta.height = sh;
        meta.savedAt = Text::isoNowUTC();
        meta.writer = Contribution::installID();
        meta.app = std::string(App::version) + " (Linux)";
        meta.model = record.model;
        meta.kind = record.kind;
        meta.seenFraction = seenFraction;
        meta.scanner = info.scanner;
        if (const std::string pc = Contribution::pcName(); !pc.empty()) meta.machine = pc;
        meta.software = info.software;
        meta.dpi = info.dpi;
        meta.sourceWidth = w;
        meta.sourceHeight = h;
        meta.bitDepth = record.bitDepth;
        meta.colorSpace = info.colorSpace;
        std::vector<SecondLookVerdict> verdicts;
        for (const auto& mark : answered) {
            if (mark.box.size() != 4) continue;
            SecondLookVerdict v;
            // Boxes are scaled to the stored picture, so at a scale of 0.5 an edge at 101 becomes
            // 51. The `pixels` value below stays a full-size count.
            for (int64_t b : mark.box) v.box.push_back(int64_t(std::llround(double(b) * scale)));
            v.verdict = *mark.confirmed ? "not_dust" : "dust";
            v.pixels = int64_t(mark.px.size());
            verdicts.push_back(std::move(v));
        }
        if (!verdicts.empty()) meta.secondLook = std::move(verdicts);

        // The sweeps go with the record; a failure to write them loses only them.
        std::vector<Sweep> sweeps = record.sweeps;
        int64_t kept = 0, erased = 0, dropped = 0;
        const std::string sweepsName = "sweeps/" + name + "sweeps.json";
        if (!sweeps.empty()) {
            for (auto& sweep : sweeps) {
                for (int32_t p : sweep.pixels) {
                    if (p < 0 || size_t(p) >= n) continue;
                    // Each pixel a sweep touched is sorted by what the user layer says now: 1 is
                    // kept, 2 is erased and anything else dropped. Indices outside the scan are
                    // ignored.
                    const uint8_t u = (*record.user)[size_t(p)];
                    ++(u == 1 ? sweep.keptPixels : u == 2 ? sweep.erasedPixels : sweep.droppedPixels);
                }
                kept += sweep.keptPixels, erased += sweep.erasedPixels, dropped += sweep.droppedPixels;
            }
            try {
                Paths::makeFolders(store / "sweeps");
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (const auto& sweep : sweeps) list.push_back(sweep.toJSON());
                SafeFile::replace(staged.add(sweepsName), list.dump());
            } catch (const std::exception& error) {
                dlog(std::string("sweep: not written\u2014") + error.what());
                stale.push_back(sweepsName);
                sweeps.clear();
            }
        } else {
            stale.push_back(sweepsName);
        }

        try {
            // The ".json" is what makes the files a record, so failing to write it fails the whole
            // save, and it is the one handed to `commit` as the last to move.
            SafeFile::replace(staged.add(name + ".json"), meta.encode());
        } catch (const std::exception& error) {
            dlog(std::string("contribute: metadata not written\u2014") + error.what());
            return {SaveResult::Kind::failed};
        }
        staged.commit(name + ".json", stale);
        if (!sweeps.empty())
            dlog("sweep: wrote " + std::to_string(sweeps.size()) + " to sweeps/" + name + "sweeps.json\u2014kept " +
                 std::to_string(kept) + "px, erased " + std::to_string(erased) + "px, dropped " +
                 std::to_string(dropped) + "px");
    } catch (const std::exception& error) {
        dlog(std::string("contribute: write failed\u2014") + error.what());
        return {SaveResult::Kind::failed};
    }
    return {SaveResult::Kind::saved};
}

}  // namespace

SaveResult save(const Record& record) {
    // A scan too large for the memory a record needs is a failed save, never a lost job.
    try {
        // `saveRecord` catches exceptions itself only once it starts writing; the large planes are
        // allocated before that, and their failure ends up here.
        return saveRecord(record);
    } catch (const std::exception& error) {
        dlog(std::string("contribute: write failed\u2014") + error.what());
        return {SaveResult::Kind::failed};
    }
}

int64_t count() {
    std::error_code ec;
    int64_t records = 0;
    // The walk does not enter subfolders, so the files under "sweeps" are not counted. An
    // unreadable folder gives 0.
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() > 5 && file.ends_with(".json") && file[0] != '.' && it->is_regular_file(ec)) ++records;
    }
    return records;
}

void discard(const std::string& path, const Recycle& recycle) {
    const std::string name = recordName(path);
    const fs::path store = folder();
    std::lock_guard guard(StoreFiles::lock());
    // The ".json" first: from then on the rest is no record.
    for (const fs::path& file : {store / (name + ".json"), store / (name + ".tif"), store / (name + "_mask.png"),
                                 store / (name + "_seen.png"), store / "sweeps" / (name + "sweeps.json")})
        StoreFiles::removeOne(file, recycle);
}

void clearAll(const Recycle& recycle) {
    const fs::path store = folder();
    std::lock_guard guard(StoreFiles::lock());
    std::error_code ec;
    std::vector<fs::path> entries;
    // The entries are collected before any is removed, so the folder does not change under the
    // iterator. "sweeps" is handed over as a single entry, after the records.
    for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Records by their ".json" first, as `discard` does.
    std::stable_partition(entries.begin(), entries.end(), [](const fs::path& p) { return p.extension() == ".json"; });
    for (const auto& entry : entries) StoreFiles::removeOne(entry, recycle);
}

ScanInfo scanInfo(const std::string& path, const std::optional<std::vector<uint8_t>>& icc) {
    char make[96] = {}, model[96] = {}, software[96] = {};
    int dpi = 0;
    // The buffers start zeroed, so a tag that is not filled in reads as empty and `cleanedTag`
    // turns it into none.
    qbimg_scan_tags(path.c_str(), make, model, software, 96, &dpi);
    ScanInfo info;
    const auto maker = cleanedTag(make), camera = cleanedTag(model);
    if (maker && camera) info.scanner = *maker + " " + *camera;
    else info.scanner = maker ? maker : camera;
    info.software = cleanedTag(software);
    if (icc && !icc->empty()) {
        char description[96] = {};
        qbimg_icc_name(icc->data(), uint32_t(std::min<size_t>(icc->size(), UINT32_MAX)), description, 96);
        info.colorSpace = cleanedTag(description);
    }
    // A resolution of 0 or 1 is treated as unknown and left unset.
    if (dpi >= 2) info.dpi = dpi;
    return info;
}

std::vector<uint8_t> maxPool(std::span<const uint8_t> mask, int64_t w, int64_t h, int64_t dw, int64_t dh) {
    if (w < 1 || h < 1 || dw < 1 || dh < 1 || mask.size() / size_t(w) < size_t(h)) return {};
    std::vector<uint8_t> out(size_t(dw * dh), 0);
    // The half-open range of source positions behind one output position. Shrinking 10 to 4 gives
    // 0-2, 2-5, 5-7 and 7-10, without gaps. The `first + 1` keeps a range from being empty when
    // the output is larger than the source.
    const auto cover = [](int64_t i, int64_t source, int64_t output) {
        const int64_t first = i * source / output;
        return std::pair{first, std::max(first + 1, std::min(source, (i + 1) * source / output))};
    };
    for (int64_t y = 0; y < dh; ++y) {
        const auto [y0, y1] = cover(y, h, dh);
        for (int64_t x = 0; x < dw; ++x) {
            const auto [x0, x1] = cover(x, w, dw);
            uint8_t strongest = 0;
            for (int64_t sy = y0; sy < y1 && strongest < 255; ++sy)
                for (int64_t sx = x0; sx < x1; ++sx) {
                    const uint8_t v = mask[size_t(sy * w + sx)];
                    // Values are put into four levels, so 200 gives 255, 30 gives 64 and 7 gives
                    // 4. The output holds no other values, and a cell that has reached 255 needs
                    // no further rows.
                    const uint8_t level = v >= 128 ? 255 : v > 10 ? 64 : v != 0 ? 4 : 0;
                    strongest = std::max(strongest, level);
                }
            out[size_t(y * dw + x)] = strongest;
        }
    }
    return out;
}

std::set<int64_t> repairThisMarkRim(const std::vector<VetoedMark>& marks, int64_t width, int64_t height) {
    std::set<int64_t> rim;
    const int64_t n = width * height;
    if (width < 1 || height < 1) return rim;
    for (const auto& mark : marks) {
        // Only marks answered as dust have a rim; those answered as not dust are turned into
        // erasures by `saveRecord`.
        if (!mark.confirmed || *mark.confirmed) continue;
        if (mark.laidRim) {
            for (int64_t p : *mark.laidRim)
                if (p >= 0 && p < n) rim.insert(p);
            continue;
        }
        // The box starts inverted, so `x1` is still -1 when no pixel of the mark lies inside the
        // scan. Indices run row by row: with a width of 100, 250 is column 50 of row 2.
        int64_t x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (int64_t p : mark.px) {
            if (p < 0 || p >= n) continue;
            x0 = std::min(x0, p % width), x1 = std::max(x1, p % width);
            y0 = std::min(y0, p / width), y1 = std::max(y1, p / width);
        }
        if (x1 < 0) continue;
        // The margin of 5 is one more than the 4 passed to `dilate`, which leaves the growth room,
        // and working in this small window avoids a plane the size of the scan.
        x0 = std::max<int64_t>(0, x0 - 5), y0 = std::max<int64_t>(0, y0 - 5);
        x1 = std::min(width - 1, x1 + 5), y1 = std::min(height - 1, y1 + 5);
        const int64_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        std::vector<uint8_t> local(size_t(bw * bh), 0);
        for (int64_t p : mark.px)
            if (p >= 0 && p < n) local[size_t((p / width - y0) * bw + (p % width - x0))] = 1;
        const BoolMask grown = Imaging::dilate(local, int(bw), int(bh), 4);
        for (int64_t i = 0; i < bw * bh; ++i)
            if (grown[size_t(i)] && !local[size_t(i)]) rim.insert((y0 + i / bw) * width + x0 + i % bw);
    }
    // A second pass, because the rim of one mark can run over the pixels of another. Removing them
    // inside the first loop would let a later mark add them again.
    for (const auto& mark : marks) {
        if (!mark.confirmed || *mark.confirmed) continue;
        for (int64_t p : mark.px) rim.erase(p);
    }
    return rim;
}

}  // namespace Corrections
