// What the export run and overwrite in place share: temporaries beside the destination, laying
// a saved repair, the writer for an extension, file facts and the lanes.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>

#include "App/Export/ExportWork.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace ExportWork {

// Carries a scan's pixels from the open document or a saved repair to a finished file.
// OpenScan::of takes the document's state on one thread so that picture() can build a working copy
// on another; for other scans laySavedRepair puts the stored patch on a decoded picture.
// cutAndTurn then shapes the pixels, writePicture encodes them, and a Staged owns the temporary
// until placeNew or placeOver gives it its final name. runScans drives this for many scans, with
// runLanes holding the parallel work to a memory budget.
OpenScan OpenScan::of(const Document& doc) {
    OpenScan open;
    open.path = doc.path;
    open.rgba = doc.rgba.share();
    open.rgba16 = doc.rgba16.share();
    open.w = doc.w, open.h = doc.h;
    open.icc = doc.icc;
    open.adjust = doc.adjust;
    // Kept as fractions of the size; cutAndTurn turns them back into pixels.
    if (doc.crop) open.crop = doc.crop->normalized(doc.w, doc.h);
    open.rotation = doc.rotation;
    open.changed = !doc.rgba.equals(doc.scan8);
    open.gray = doc.sourceIsGray;
    return open;
}

PortableImage OpenScan::picture() const {
    PortableImage p;
    p.width = w, p.height = h;
    // Copies the buffers, so the picture can be cut or turned without altering the shared ones.
    p.rgba = *rgba;
    if (rgba16) p.rgba16 = *rgba16;
    p.icc = icc;
    p.sourceIsGray = gray;
    return p;
}

Staged::Staged(const fs::path& destination, const std::string& ext, unsigned mode) : destination_(destination) {
    try {
        temp_ = SafeFile::temporaryBeside(destination, ext.empty() ? ".tmp" : "." + ext, mode);
    } catch (const ::Failure& e) {
        // Rethrown as the picture writers' failure type, so callers handle one type for creating,
        // writing and placing.
        throw PortableImage::Failure(e.description());
    }
}

Staged::~Staged() {
    // Once placed, the temporary's name is gone. In every other case, a thrown failure included,
    // the leftover file is removed here.
    if (placed_ || temp_.empty()) return;
    // The form of remove that reports through an error code, because an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove(temp_, ec);
}

void Staged::write(const std::function<void()>& writer) const {
    try {
        writer();
    } catch (const std::exception& e) {
        std::string message = e.what();
        const std::string temp = temp_.filename().string(), shown = destination_.filename().string();
        // A writer knows only the temporary's name, so its message is rewritten to show the
        // destination's. The search resumes after the inserted name, so it ends even if that name
        // contains the temporary's.
        for (size_t at = message.find(temp); at != std::string::npos; at = message.find(temp, at + shown.size()))
            message.replace(at, temp.size(), shown);
        throw PortableImage::Failure(message);
    }
}

void Staged::placeNew(const fs::path& destination) {
    try {
        // Flushed before the move, so that a crash cannot leave the final name on a file whose
        // data never reached the disk.
        if (!SafeFile::sync(temp_)) throw PortableImage::Failure("could not flush " + destination.filename().string());
        if (!SafeFile::moveNoReplace(temp_, destination))
            throw PortableImage::Failure(destination.filename().string() + " already exists");
    } catch (const SafeFile::IOFailure& e) {
        throw PortableImage::Failure("could not place " + destination.filename().string() + ": " + e.reason);
    }
    // Set only after the move succeeded; any failure above leaves the temporary to the destructor.
    placed_ = true;
}

void Staged::placeOver(const fs::path& destination) {
    try {
        SafeFile::commit(temp_, destination);
    } catch (const SafeFile::IOFailure& e) {
        throw PortableImage::Failure("could not replace " + destination.filename().string() + ": " + e.reason);
    }
    placed_ = true;
}

bool layPatch(const RepairPixelPatch& patch, int64_t w, int64_t h, std::vector<uint8_t>& rgba,
              std::optional<std::vector<uint16_t>>& rgba16) {
    // Negative sizes count as zero pixels, so any patch entry is then refused.
    const uint64_t pixels = uint64_t(std::max<int64_t>(w, 0)) * uint64_t(std::max<int64_t>(h, 0));
    // Divides the buffer sizes instead of multiplying the pixel count, which could overflow.
    if (rgba.size() / 4 < pixels || (rgba16 && rgba16->size() / 4 < pixels)) return false;
    const auto inside = [pixels](const auto& e) { return e.index >= 0 && uint64_t(e.index) < pixels; };
    // Every index is checked before the first pixel is written, so a refused patch leaves both
    // buffers as they were.
    if (!std::all_of(patch.p8.begin(), patch.p8.end(), inside) || !std::all_of(patch.p16.begin(), patch.p16.end(), inside))
        return false;
    for (const auto& e : patch.p8) {
        // The index counts pixels, four values each; alpha is left alone.
        const size_t at = size_t(4 * e.index);
        rgba[at] = e.red, rgba[at + 1] = e.green, rgba[at + 2] = e.blue;
    }
    for (const auto& e : patch.p16) {
        const size_t at = size_t(4 * e.index);
        const uint16_t v[3] = {e.red, e.green, e.blue};
        for (size_t c = 0; c < 3; ++c) {
            if (rgba16) (*rgba16)[at + c] = v[c];
            // Rounds 16 bits to 8, since 65535 = 255 * 257: 128 gives 0, 129 gives 1 and 65535
            // gives 255. This runs without a 16-bit buffer too, so the 8-bit pixels always get the
            // repair.
            rgba[at + c] = uint8_t((uint32_t(v[c]) + 128) / 257);
        }
    }
    return true;
}

bool laySavedRepair(const std::string& scan, PortableImage& picture) {
    const uint64_t pixels = uint64_t(std::max<int64_t>(picture.width, 0)) * uint64_t(std::max<int64_t>(picture.height, 0));
    const auto bytes = SafeFile::readAll(SavedEdits::payloadURL(scan, "repair"), 9 + 10 * pixels);
    if (!bytes) return false;
    const auto decoded = EditsPayload::decodePatch(*bytes);
    // Patch indices run row by row, so a patch for another width would land on the wrong pixels.
    if (!decoded || decoded->width != picture.width || decoded->height != picture.height) return false;
    return layPatch(decoded->patch, picture.width, picture.height, picture.rgba, picture.rgba16);
}

void writePicture(const std::string& file, const std::string& ext, bool gray, int64_t w, int64_t h,
                  const std::vector<uint8_t>& rgba, const std::optional<std::vector<uint16_t>>& rgba16,
                  const std::optional<std::vector<uint8_t>>& icc, bool uncompressed) {
    // When writeGray returns false the picture goes on to the colour writers below.
    if (gray && PortableImage::writeGray(file, ext, w, h, rgba, rgba16, icc, uncompressed)) return;
    // A gray profile does not describe the colour pixels written from here on, so it is left out.
    const std::optional<std::vector<uint8_t>> profile = gray ? std::nullopt : icc;
    // `ext` must be lower case without the dot, as lowerExt gives it. JPEG takes only the 8-bit
    // pixels, and any unlisted extension is written as TIFF.
    if (ext == "jpg" || ext == "jpeg") PortableImage::writeJPEG(file, w, h, rgba, profile);
    else if (ext == "png") PortableImage::writePNG(file, w, h, rgba, rgba16, profile);
    else PortableImage::writeTIFF(file, w, h, rgba, rgba16, profile, uncompressed);
}

std::string lowerExt(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // Goes through unsigned char because tolower is undefined for negative values, which bytes of
    // non-ASCII names can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool uncompressedTIFF(const std::string& scan) {
    const std::string ext = lowerExt(scan);
    // Compression 1 is TIFF's value for none. The extension is tested first, so other files are
    // not opened.
    return (ext == "tif" || ext == "tiff") && qbimg_tiff_compression(scan.c_str()) == 1;
}

int64_t quarterTurn(int orientation) {
    // Exif orientation values. The mirrored ones (2, 4, 5, 7) give 0, the same as upright.
    switch (orientation) {
    case 3: return 180;
    case 6: return 90;
    case 8: return 270;
    default: return 0;
    }
}

bool hasRenderView(const std::string& scan) {
    return PortableImage::renderViewFile && PortableImage::RenderView::read(scan).has_value();
}

void cutAndTurn(std::vector<uint8_t>& rgba, std::optional<std::vector<uint16_t>>& rgba16, int64_t& w, int64_t& h,
                const std::optional<std::vector<double>>& crop, int64_t turn) {
    // The crop is measured on the unturned picture, so it has to come before the turn.
    if (crop)
        if (const auto rect = CropRect::fromNormalized(*crop, w, h)) {
            auto cut = App::straightenCropped(std::move(rgba), w, h, *rect, 255.0);
            // The 16-bit buffer is cut while `w` and `h` still hold the old size; the next line
            // replaces them.
            if (rgba16) rgba16 = App::straightenCropped(std::move(*rgba16), w, h, *rect, 65535.0).buf;
            rgba = std::move(cut.buf), w = cut.w, h = cut.h;
        }
    if (turn != 0) {
        auto turned = App::turn(std::move(rgba), w, h, turn);
        // Same order as for the cut: a 600 x 400 picture turned by 90 becomes 400 x 600, and both
        // buffers must be read at the old size.
        if (rgba16) rgba16 = App::turn(std::move(*rgba16), w, h, turn).buf;
        rgba = std::move(turned.buf), w = turned.w, h = turned.h;
    }
}

Outlet outlet(const Export::Needs& needs, std::shared_ptr<App::Flag> cancel) {
    Outlet o;
    o.cancel = std::move(cancel);
    o.toWindow = needs.toWindow ? needs.toWindow : [](Dispatch::Block block) { Dispatch::main().async(std::move(block)); };
    o.recordHandExport = needs.recordHandExport;
    return o;
}

PortableImage::Stamp stamp(const std::shared_ptr<Document>& open, const std::string& path) {
    // For the open scan the map in memory decides, as the saved payload may not match it.
    const bool hasMap = open && open->path == path ? open->prob.has() : SavedEdits::hasPayload(path, "prob");
    return PortableImage::Stamp{Export::exportAppVersion, SavedEdits::detectModel(path, hasMap)};
}

std::vector<char> runScans(const std::vector<std::string>& paths, const Outlet& outlet,
                           const std::function<void(size_t, size_t)>& started, const std::function<void(size_t)>& scan) {
    const size_t n = paths.size();
    std::vector<uint64_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = workingBytes(paths[i]);
    // Chars, not vector<bool>: lanes write neighbouring elements at once, and packed bits would
    // share a byte. A scan never started stays 0.
    std::vector<char> ran(n, 0);
    std::atomic<size_t> finished{0};
    runLanes(n, *outlet.cancel, bytes, [&](size_t i) {
        ran[i] = 1;
        started(i, finished.load());
        scan(i);
        // Not reached when `scan` throws, so the count passed to `started` covers only scans that
        // returned normally.
        finished.fetch_add(1);
    });
    return ran;
}

uint64_t workingBytes(const std::string& scan) {
    // A picture in hand holds its 8- and 16-bit buffers about three times over (loaded, cut and
    // turned, packed for the writer): 12 bytes a pixel, thrice.
    constexpr uint64_t perPixel = 36;
    const auto size = Export::headerSize(scan);
    // An unreadable header is taken as 24 million pixels, which at 36 bytes each comes to 864 MB.
    const uint64_t pixels = size && size->first > 0 && size->second > 0 ? uint64_t(size->first) * uint64_t(size->second)
                                                                       : uint64_t(24'000'000);
    return pixels * perPixel;
}

namespace {

uint64_t memoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; 4 GiB is assumed then. Otherwise a third of the
    // physical memory is used, 8 GiB of 24.
    if (pages <= 0 || pageSize <= 0) return uint64_t(4) << 30;
    return uint64_t(pages) * uint64_t(pageSize) / 3;
}

}  // namespace

void runLanes(size_t n, const App::Flag& cancel, const std::vector<uint64_t>& bytes, const std::function<void(size_t)>& body) {
    // hardware_concurrency may return 0, which clamps to 1. The upper bound is kept at 1 or more
    // because clamp needs its bounds in order even when `n` is 0.
    const size_t lanes = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(n, 1));
    // Sizes are capped here before the cast to int64_t, where a larger one would turn negative.
    constexpr uint64_t kMaxSize = uint64_t(std::numeric_limits<int64_t>::max());
    Dispatch::withinBudget(
        n, lanes, int64_t(std::min<uint64_t>(memoryBudget(), kMaxSize)),
        [&](size_t i) { return int64_t(std::min<uint64_t>(i < bytes.size() ? bytes[i] : 0, kMaxSize)); },
        [&](size_t i) {
            try {
                body(i);
            } catch (...) {
                // A body reports its own failures; the other scans go on.
            }
        },
        [&] { return !cancel.isSet(); }, Dispatch::QoS::userInitiated);
}

}  // namespace ExportWork
