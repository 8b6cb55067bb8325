// Putting the hot folder's files on disk: output names mirrored into Out and reserved, the
// archive moves into "_completed" and "_needs_review", raw saved edits that follow a moved scan,
// and the QC pictures (marks overlay, its reduction, the rings, the overlay JPEG in "_qc").

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/App/App.h"
#include "App/HotFolder/HotFolder.h"
#include "App/PictureModel/PortableImage.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Makes the keys of `reserved`, so names differing only in case count as one. The unsigned char
// matters: tolower is undefined for negative values, which bytes above 127 would become where char
// is signed.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The scan's folders under In, as path components.
fs::path subfolders(const std::string& scan, const std::string& input) {
    const std::string rel = HotFolder::relDir(scan, input);
    return rel.empty() ? fs::path() : fs::path(rel);
}

// equivalent() compares the real folders, links included, but fails when one does not exist. Then
// the normalised absolute paths decide, so "/in/./a" still equals "/in/a".
bool sameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

}  // namespace

// Picks a free output name and reserves it until release() is called. In/roll/a.tif with the
// suffix "_x" becomes Out/roll/a_x.tif, then a_x-1.tif. The folder is not created here.
std::string HotFolder::mirrored(const std::string& scan, const std::string& input, const std::string& ext) {
    const auto s = settings();
    const fs::path folder = fs::path(s->output.value_or(input)) / subfolders(scan, input);
    std::string suffix = s->suffix;
    // Results that land in In itself need a suffix to be told from the scans, so an empty one is
    // replaced here. With a separate Out, an empty suffix stays empty.
    if (suffix.empty() && (!s->output || sameFolder(*s->output, input))) suffix = "_cleaned";
    const std::string stem = fs::path(scan).stem().string();
    std::lock_guard guard(fileLock);
    // The plain name, then -1 … -999, then on until a free name turns up: no existing file is named.
    for (int64_t n = 0;; ++n) {
        const std::string name = stem + suffix + (n == 0 ? "" : "-" + std::to_string(n)) + "." + ext;
        const fs::path candidate = (folder / name).lexically_normal();
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // a taken name.
        if (fs::exists(fs::symlink_status(candidate, ec))) continue;
        // Another lane may hold this name without having written its file yet, which the disk
        // check cannot show. Check and insert share one hold of `fileLock`, so two lanes cannot
        // both get it.
        if (reserved.count(lowered(candidate.string()))) continue;
        reserved.insert(lowered(candidate.string()));
        return candidate.string();
    }
}

// Takes the path as mirrored() returned it; the same lowering finds the entry again. After this,
// only a file on disk keeps the name taken.
void HotFolder::release(const std::string& reservedPath) {
    std::lock_guard guard(fileLock);
    reserved.erase(lowered(reservedPath));
}

// Moves a scan into `subdir` under In, keeping its subfolders, and returns the new path, or
// nothing when the scan is refused or the move fails.
std::optional<std::string> HotFolder::archive(const std::string& scan, const std::string& input, const std::string& subdir) {
    if (!insideIn(scan, input)) {
        dlog("hotfolder: archive refused for " + scan + ": not a file inside In");
        return std::nullopt;
    }
    const fs::path folder = fs::path(input) / subdir / subfolders(scan, input);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path source(scan);
    fs::path target = folder / source.filename();
    const std::string seconds = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count());
    // Never over an earlier archive: the plain name, the name with the time, then numbered tries.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        try {
            // A false result means the name is taken and the next one is tried; an exception ends
            // the attempts, as another name would not help.
            if (SafeFile::moveNoReplace(source, target)) return target.string();
        } catch (const std::exception& e) {
            dlog("hotfolder: archive move failed " + scan + " -> " + target.string() + ": " + e.what());
            return std::nullopt;
        }
        // The tries run a.tif, a-SECONDS.tif, a-SECONDS-1.tif and so on; the time is read once, so
        // they share it.
        target = folder / (source.stem().string() + "-" + seconds + (attempt == 0 ? "" : "-" + std::to_string(attempt)) +
                           source.extension().string());
    }
    dlog("hotfolder: archive move failed " + scan + " -> " + target.string() + ": no free name");
    return std::nullopt;
}

// Lets saved edits follow a scan to its new path. A kind without a file at `from` is skipped,
// leaving whatever `to` has. Errors land in `ec`, so one failed kind does not stop the rest.
void HotFolder::moveRawPayloads(const std::string& from, const std::string& to) {
    std::error_code ec;
    for (const char* kind : {"rawview", "rawpolarity", "renderview"}) {
        const fs::path old = SavedEdits::payloadURL(from, kind);
        if (!fs::exists(old, ec)) continue;
        const fs::path fresh = SavedEdits::payloadURL(to, kind);
        fs::remove(fresh, ec);
        fs::rename(old, fresh, ec);
    }
    // This kind is dropped and not carried along.
    fs::remove(SavedEdits::payloadURL(from, "rawpolarityhot"), ec);
}

// Reduces the picture and paints the marks in one pass. Sizes below 1 or buffers too short for w x
// h give back the empty Thumb, which saveOverlay skips.
Thumb HotFolder::overlay(std::span<const uint8_t> rgba, int64_t w, int64_t h, std::span<const float> prob, float threshold,
                         int64_t maxDim) {
    Thumb t;
    if (w < 1 || h < 1 || maxDim < 1 || rgba.size() < size_t(w * h * 4) || prob.size() < size_t(w * h)) return t;
    // The whole-number step is rounded up so the longer side stays within maxDim: 6000 x 4000 at
    // 1600 gives step 4 and 1500 x 1000.
    const int64_t e = std::max<int64_t>(1, (std::max(w, h) + maxDim - 1) / maxDim);
    t.w = std::max<int64_t>(1, w / e);
    t.h = std::max<int64_t>(1, h / e);
    t.bgra.assign(size_t(t.w * t.h * 4), 255);
    for (int64_t i = 0; i < t.h; ++i) {
        for (int64_t j = 0; j < t.w; ++j) {
            bool marked = false;
            // One pixel above the threshold marks the whole cell, so a thin scratch survives the
            // reduction. The min() keeps reads inside pictures narrower than one step, such as
            // 10000 x 2 at step 10.
            for (int64_t y = i * e; y < std::min(h, i * e + e) && !marked; ++y)
                for (int64_t x = j * e; x < std::min(w, j * e + e); ++x)
                    if (prob[size_t(y * w + x)] > threshold) {
                        marked = true;
                        break;
                    }
            uint8_t* out = t.bgra.data() + (i * t.w + j) * 4;
            if (marked) {
                out[0] = 0, out[1] = 63, out[2] = 190;
            } else {
                // An unmarked cell takes its top left pixel, turned from RGBA to BGRA; alpha keeps
                // the 255 it was filled with.
                const uint8_t* in = rgba.data() + ((i * e) * w + j * e) * 4;
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
            }
        }
    }
    return t;
}

// Brings the longer side to `side` by picking single pixels, without averaging: 1500 x 1000 at 300
// gives d = 5 and 300 x 200. Empty pictures or a side below 1 come back unchanged.
Thumb HotFolder::shrink(const Thumb& t, int64_t side) {
    if (t.w < 1 || t.h < 1 || side < 1) return t;
    const double d = double(std::max(t.w, t.h)) / double(side);
    Thumb out;
    out.w = std::max<int64_t>(1, int64_t(double(t.w) / d));
    out.h = std::max<int64_t>(1, int64_t(double(t.h) / d));
    out.bgra.assign(size_t(out.w * out.h * 4), 255);
    for (int64_t y = 0; y < out.h; ++y)
        for (int64_t x = 0; x < out.w; ++x) {
            const int64_t sx = std::min(t.w - 1, int64_t(double(x) * d)), sy = std::min(t.h - 1, int64_t(double(y) * d));
            const uint8_t* in = t.bgra.data() + (sy * t.w + sx) * 4;
            uint8_t* o = out.bgra.data() + (y * out.w + x) * 4;
            o[0] = in[0], o[1] = in[1], o[2] = in[2];
        }
    return out;
}

// Draws on a copy, so `t` can be ringed again with another highlight. `highlight` counts positions
// in `boxes`, including skipped entries that lack four values.
Thumb HotFolder::ringed(const Thumb& t, const std::vector<std::vector<int64_t>>& boxes, std::optional<size_t> highlight) {
    Thumb out = t;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const auto& b = boxes[k];
        if (b.size() != 4) continue;
        const double cx = double(b[0] + b[2]) / 2, cy = double(b[1] + b[3]) / 2;
        const double longer = double(std::max(b[2] - b[0], b[3] - b[1]));
        // The ring stands clear of the box: a longer side of 20 gives radius 21, and up to 4 the
        // minimum of 9 holds.
        const double r = std::max(9.0, 0.75 * longer + 6);
        const double width = highlight == k ? 3.0 : 1.5;
        // Only the ring's own square is walked, cut to the picture; a ring fully outside leaves
        // the loops empty.
        const int64_t x0 = std::max<int64_t>(0, int64_t(cx - r - width)), x1 = std::min(out.w - 1, int64_t(cx + r + width));
        const int64_t y0 = std::max<int64_t>(0, int64_t(cy - r - width)), y1 = std::min(out.h - 1, int64_t(cy + r + width));
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
                const double dist = std::hypot(double(x) - cx, double(y) - cy);
                // Pixels within 1.25 of the radius are painted, or 2.0 for the highlighted ring.
                if (std::abs(dist - r) > width / 2 + 0.5) continue;
                uint8_t* o = out.bgra.data() + (y * out.w + x) * 4;
                o[0] = 10, o[1] = 214, o[2] = 255, o[3] = 255;
            }
    }
    return out;
}

// Writes In/_qc/roll/a_qc.jpg for In/roll/a.tif, turning BGRA into the RGBA order handed to the
// writer.
void HotFolder::saveOverlay(const Thumb& t, const std::string& input, const std::string& source) {
    if (t.w < 1 || t.h < 1) return;
    makeQC(input);
    const fs::path folder = fs::path(input) / "_qc" / subfolders(source, input);
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::vector<uint8_t> rgba(t.bgra.size());
    for (size_t i = 0; i + 3 < t.bgra.size(); i += 4) {
        rgba[i] = t.bgra[i + 2];
        rgba[i + 1] = t.bgra[i + 1];
        rgba[i + 2] = t.bgra[i];
        rgba[i + 3] = 255;
    }
    const fs::path target = folder / (fs::path(source).stem().string() + "_qc.jpg");
    try {
        // The JPEG is written under a temporary name first, so a failed write leaves no partial
        // picture under the final name; the inner catch then removes the temporary file.
        const fs::path temp = SafeFile::temporaryBeside(target, ".jpg");
        try {
            PortableImage::writeJPEG(temp.string(), t.w, t.h, rgba, std::nullopt);
            SafeFile::commit(temp, target);
        } catch (const std::exception&) {
            fs::remove(temp, ec);
        }
    } catch (const std::exception&) {
        // A QC picture that cannot be written is left out.
    }
}
