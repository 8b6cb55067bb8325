// Loading a scan into a PortableImage: TIFF, JPEG and PNG through the shim, raw scans through the
// raw loader.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/PictureLimit.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace {

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Owns the shim's record for one load, so its memory is released on every way out, thrown failures
// included. Pointers into the record die with the guard, which is why `load` copies samples and
// profile into vectors.
struct RecordGuard {
    qbimg_image image{};
    ~RecordGuard() { qbimg_free(&image); }
};

// Gray samples to R, G, B: through the gray profile when the shim can convert with it, else the
// value itself in all three (no profile, or a profile that is not gray).
template <typename Sample>
void grayToRGB(const Sample* gray, size_t count, int bits, const std::optional<std::vector<uint8_t>>& icc, Sample* rgba) {
    if (icc && !icc->empty()) {
        // The shim returns three packed samples per pixel while the target has four, so the result
        // goes through a buffer. Alpha is never written here; the caller must have filled it.
        std::vector<Sample> rgb(count * 3);
        // The shim counts pixels in an int. A larger picture, or a conversion the shim refuses,
        // falls through to plain replication with `rgba` still untouched.
        if (count <= size_t(INT32_MAX) &&
            qbimg_gray_to_srgb(gray, rgb.data(), int(count), bits, icc->data(), uint32_t(icc->size())) == 0) {
            for (size_t p = 0; p < count; ++p) std::copy_n(&rgb[p * 3], 3, &rgba[p * 4]);
            return;
        }
    }
    for (size_t p = 0; p < count; ++p) rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = gray[p];
}

// Colour samples into RGBA rows [y0, y1); alpha is already set. The 8-bit copy of a 16-bit
// picture is made in the same pass.
template <typename Sample>
void copyColour(const Sample* pixels, int64_t width, int y0, int y1, int channels, Sample* rgba, uint8_t* narrow) {
    // Widened before multiplying: 50000 x 50000 pixels is 2.5 billion, more than a 32-bit int
    // holds.
    const size_t begin = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width);
    for (size_t p = begin; p < end; ++p) {
        // Steps by the source's own channel count, 3 or 4. A fourth source sample is skipped,
        // never copied, so the picture stays opaque.
        const Sample* in = pixels + p * size_t(channels);
        Sample* out = rgba + p * 4;
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
        // Callers with 8-bit samples pass a null `narrow`; the compile-time test keeps this block
        // out of their instantiation.
        if constexpr (sizeof(Sample) == 2) {
            uint8_t* n = narrow + p * 4;
            // Rounds to the nearest 8-bit value, since 65535 = 255 x 257: 65535 gives 255, 129
            // gives 1 and 128 gives 0.
            n[0] = uint8_t((uint32_t(in[0]) + 128) / 257);
            n[1] = uint8_t((uint32_t(in[1]) + 128) / 257);
            n[2] = uint8_t((uint32_t(in[2]) + 128) / 257);
        }
    }
}

}  // namespace

bool PortableImage::isRaw(const std::string& path) { return DNGRepair::isRaw(path); }

namespace {

// One lock per raw file (by its path with forward slashes, lower-cased), so that loads that may
// write the file's view do not race; never pruned.
std::mutex& rawLoadLock(const std::string& path) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    // `C:\Scans\A.dng` and `c:/scans/a.dng` end up with the same key and so share a lock. Two
    // files whose names differ only in case share one too, which costs waiting but nothing else.
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    // The lambda takes unsigned char because `tolower` is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Covers the map lookup only. The caller locks the returned mutex after this guard is
    // released, so a long load of one file does not block lookups for others. Entries are never
    // erased, so the reference stays valid.
    std::lock_guard lock(guard);
    auto& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// The first-open crop in fractions of the W x H picture: [left, top, width, height], with the
// straightening angle as a fifth value for a turned crop (the rectangle then lies in the
// straightened picture).
std::vector<double> firstOpenCrop(const DNGRepair::Crop& crop, const DNGFile::Calibration& cal, double W, double H,
                                  const std::string& name) {
    // An unturned crop needs no trigonometry and returns four values, the missing fifth meaning no
    // angle. With W = 1000, box edges 100 and 900 give left 0.1 and width 0.8. W and H must be
    // above zero, which `loadRaw` checks.
    if (crop.angle == 0) {
        const auto b = crop.box(cal, false);
        return {double(b.x0) / W, double(b.y0) / H, double(b.x1 - b.x0) / W, double(b.y1 - b.y0) / H};
    }
    const auto& [dx, dy, dw, dh] = cal.defaultCrop;
    const double Dx = dx + dw / 2, Dy = dy + dh / 2;
    // Crop edges are fractions of the default crop, not of the whole picture: with dx = 10, dw =
    // 1000 and left = 0.2, the edge lies at pixel 210.
    const double tlx = dx + crop.left * dw, tly = dy + crop.top * dh;
    const double brx = dx + crop.right * dw, bry = dy + crop.bottom * dh;
    const double sx = brx - tlx, sy = bry - tly, cx = (tlx + brx) / 2, cy = (tly + bry) / 2;
    const double th = -crop.angle * M_PI / 180, c = std::cos(th), s = std::sin(th);
    // The default crop's centre is turned about the picture's centre. When the two centres
    // coincide, ex and ey are 0 and the turn moves nothing.
    const double ex = Dx - W / 2, ey = Dy - H / 2;
    const double rx = W / 2 + c * ex - s * ey, ry = H / 2 + s * ex + c * ey;
    // Keeps the crop's offset from the default crop's centre, applies it to the turned centre,
    // then steps back half the size to the top left corner. For W = 1000, a default crop spanning
    // the full width and edges 0.2 and 0.6: cx = 400, Dx = rx = 500, sx = 400, so x = 400 - 500 +
    // 500 - 200 = 200, or 0.2 of the width.
    const double x = cx - Dx + rx - sx / 2, y = cy - Dy + ry - sy / 2;
    char line[256];
    std::snprintf(line, sizeof line, "dng: %s opens straightened %.2f deg, the host's crop", name.c_str(), -crop.angle);
    dlog(line);
    return {x / W, y / H, sx / W, sy / H, -crop.angle};
}

}  // namespace

PortableImage PortableImage::loadRaw(const std::string& path, bool keepView) {
    // Declared at function scope so the lock lasts through the decode and the sidecar write
    // further down. It stays empty, locking nothing, when the view is not kept.
    std::unique_lock<std::mutex> held;
    if (keepView) held = std::unique_lock(rawLoadLock(path));
    const std::string name = fileName(path);
    // The path of the scan's view and a flag that is true when saved work depends on it. The flag
    // decides below whether a missing render is refused or replaced, and it bars adopting a new
    // render.
    std::optional<std::pair<std::filesystem::path, bool>> view;
    if (rawView) view = rawView(path);

    // A host's render adopted earlier is the picture, as long as it is there.
    if (renderViewFile) {
        if (const std::optional<RenderView> stored = RenderView::read(path)) {
            // A stored render that still opens ends the load here, without decoding the sensor
            // data.
            if (auto picture = RenderView::picture(*stored)) return std::move(*picture);
            // Saved work was made on the render's own pixels, so falling back to another picture
            // would put it on the wrong base. Throwing before the removal below keeps the sidecar.
            if (view && view->second) {
                dlog("dng: " + name + " had a render view with work on it, and its render (" + stored->render +
                     ") is gone; not opened, sidecar and work kept");
                throw Failure("Couldn't open " + name +
                              ": its work was made on the picture Lightroom handed over, and that picture is gone. "
                              "Reset Image starts it over.");
            }
            dlog("dng: " + name + " had a render view but its render is gone; the look's view instead");
            std::error_code ec;
            // Without work the stale sidecar goes, so the next load does not look for the lost
            // render again. The error code keeps a failed removal from stopping the load.
            std::filesystem::remove(renderViewFile(path), ec);
        }
    }
    // Must come before `decode`, which may call the preview decoders.
    installPreviewDecoder();
    const std::optional<DNGRepair::Crop> crop = hostCrop ? hostCrop(path) : std::nullopt;
    // An unset hook counts as no answer; calling an empty `std::function` would throw. The look is
    // asked for only when the view is kept.
    const std::optional<std::vector<uint8_t>> look = keepView && hostLook ? hostLook(path) : std::nullopt;
    const std::optional<DNGRepair::Polarity> polarity = hostPolarity ? hostPolarity(path) : std::nullopt;

    // Declared outside the try block because the render, crop and calibration steps below still
    // need the decoded file.
    std::optional<DNGRepair::Decoded> decoded;
    try {
        decoded = DNGRepair::decode(path, view ? std::optional(view->first) : std::nullopt, view && view->second,
                                    keepView, look, crop, polarity);
    } catch (const ::Failure& f) {
        // A refusal over the pixel limit stays a plain `Failure`: `Unreadable` promises that
        // reading again gives the same answer, and this limit can change. The handler names
        // `::Failure` because inside this member plain `Failure` means the nested type, which
        // would not catch the engine's base type.
        if (PictureLimit::isRefusal(f.description())) throw Failure(name + ": " + f.description());
        throw Unreadable(name + ": " + f.description());
    } catch (const std::bad_alloc&) {
        throw Failure(name + ": not enough memory to decode the raw image");
    }

    // The host's render, registered to the sensor in this decode, becomes the picture to edit.
    if (view && !view->second && keepView && decoded->freshView && decoded->look && decoded->renderMap && hostRender &&
        looksDir) {
        if (const auto render = hostRender(path)) {
            // Brings two spellings of one path to a common form: absolute, dot segments resolved
            // as text, forward slashes, lower case.
            auto standard = [](const std::filesystem::path& p) {
                std::string s = std::filesystem::absolute(p).lexically_normal().string();
                std::replace(s.begin(), s.end(), '\\', '/');
                std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                return s;
            };
            // Accepts a render only when it lies directly in `looksDir`, because the sidecar keeps
            // just its file name. For `looksDir/sub/a.tif` the right side becomes
            // `looksDir/a.tif`, the two differ, and the render is not adopted.
            if (standard(*render) == standard(*looksDir / render->filename())) {
                const RenderView adopted{render->filename().string(), *decoded->renderMap, 1, false};
                // The render is opened before the sidecar is written, so one that cannot be opened
                // is never recorded; the load then goes on to the raw positive.
                if (auto picture = RenderView::picture(adopted)) {
                    RenderView::write(adopted, path);
                    if (renderViewMade) renderViewMade(path);
                    char line[512];
                    std::snprintf(line, sizeof line, "dng: %s opens as the host's render %dx%d (%s)", name.c_str(),
                                  int(adopted.map.renderW), int(adopted.map.renderH), adopted.map.summary().c_str());
                    dlog(line);
                    // Tells the caller that this very load adopted the render, rather than finding
                    // it in a stored sidecar.
                    picture->renderViewFresh = true;
                    return std::move(*picture);
                }
            }
        }
    }
    // From here on the picture is the engine's own positive, and the rest gathers the crop and
    // facts that go with it.
    RawNegative::Positive picture = decoded->positive();

    PortableImage image;
    image.width = decoded->neg.width;
    image.height = decoded->neg.height;
    image.rgba = std::move(picture.rgba);
    image.rgba16 = std::move(picture.rgba16);
    image.orientation = decoded->orientation;
    image.rawPreviewChanged = decoded->previewChanged;
    image.rawJPEGXL = decoded->layout.compression == 52546;
    // Calibration is optional: if the file's cannot be read, the picture still opens, but without
    // a crop computed from it and without `raw`.
    std::optional<DNGFile::Calibration> cal;
    try {
        cal = decoded->file.calibration(decoded->layout);
    } catch (const ::Failure&) {
    }
    // The host's crop wins when the view is kept. The crop stored in the scan counts only for a
    // fresh view, so reopening an existing one does not bring it back.
    std::optional<DNGRepair::Crop> first;
    if (keepView && crop) {
        first = crop;
        image.rawCropIsFromHost = true;
    } else if (decoded->freshView && decoded->cameraRawCrop) {
        first = decoded->cameraRawCrop;
    }
    if (first && cal && image.width > 0 && image.height > 0)
        image.rawCropOnFirstOpen = firstOpenCrop(*first, *cal, double(image.width), double(image.height), name);
    // A registered render shows where the host's crop really lies on the sensor, so it overrides
    // the crop computed above. When `renderCrop` finds none, the earlier one stands.
    if (keepView && decoded->renderMap)
        if (auto fromRender = renderCrop(*decoded->renderMap, image.width, image.height)) {
            image.rawCropOnFirstOpen = fromRender;
            image.rawCropIsFromHost = image.rawCropFromRender = true;
            const auto& c = *fromRender;
            char line[512];
            std::snprintf(line, sizeof line,
                          "dng: %s crop from the host's render on the sensor: straightened %.2f deg, x %.1f-%.1f%% y "
                          "%.1f-%.1f%%",
                          name.c_str(), c.size() > 4 ? c[4] : 0.0, 100 * c[0], 100 * (c[0] + c[2]), 100 * c[1],
                          100 * (c[1] + c[3]));
            dlog(line);
        }
    if (cal)
        image.raw = RawInfo{*cal, decoded->orientation, decoded->cameraRawCrop, decoded->neg.positiveCapture};
    return image;
}

namespace {

// The shim's preview in the picture's own samples to RGBA 8-bit, by the rules `load` follows for
// the whole picture. A preview that cannot be turned is not handed on.
void takePreview(void* context, const qbimg_image* r, int32_t width, uint32_t height, uint32_t rows) {
    // `context` is the caller's `std::function`, passed through the C interface as a plain pointer
    // by `load`.
    const auto& sink = *static_cast<const std::function<void(PortableImage::Preview)>*>(context);
    // A null record is ruled out before its fields are read. The rest requires a preview no larger
    // than the scan, covering at least its own height in rows and at most the scan's. A preview
    // that fails is dropped silently and the full load carries on.
    if (!r || r->width <= 0 || r->height == 0 || !r->pixels || (r->bits != 8 && r->bits != 16) ||
        (r->channels != 1 && r->channels != 3 && r->channels != 4) || width < r->width || height < r->height ||
        rows < r->height || rows > height)
        return;
    PortableImage::Preview p;
    p.w = r->width;
    p.h = int64_t(r->height);
    p.width = width;
    p.height = int64_t(height);
    p.rows = int64_t(rows);
    p.orientation = r->orientation;
    const size_t count = size_t(p.w) * size_t(p.h);
    // Alpha is set in advance, since neither `grayToRGB` nor `copyColour` writes it.
    p.rgba.assign(count * 4, 255);
    std::optional<std::vector<uint8_t>> icc;
    if (r->icc_len > 0 && r->icc) icc = std::vector<uint8_t>(r->icc, r->icc + r->icc_len);
    if (r->bits == 16) {
        // Gray goes through its profile at 16 bits and is narrowed afterwards, which loses less
        // than converting 8-bit samples. For colour, `copyColour` fills the 8-bit preview in the
        // same pass and this buffer is thrown away.
        std::vector<uint16_t> wide(count * 4, 65535);
        const auto* in = reinterpret_cast<const uint16_t*>(r->pixels);
        if (r->channels == 1) grayToRGB(in, count, 16, icc, wide.data());
        else copyColour(in, p.w, 0, int(p.h), r->channels, wide.data(), p.rgba.data());
        // Indices 3, 7, 11 and so on are alpha and already hold 255, so the mask leaves them
        // alone.
        if (r->channels == 1)
            for (size_t k = 0; k < count * 4; ++k)
                if ((k & 3) != 3) p.rgba[k] = uint8_t((uint32_t(wide[k]) + 128) / 257);
    } else if (r->channels == 1) {
        grayToRGB(r->pixels, count, 8, icc, p.rgba.data());
    } else {
        copyColour(r->pixels, p.w, 0, int(p.h), r->channels, p.rgba.data(), nullptr);
    }
    sink(std::move(p));
}

}  // namespace

// The empty function tests false in the overload below, which then uses the shim's plain loader.
PortableImage PortableImage::load(const std::string& path, bool keepView) { return load(path, keepView, {}); }

PortableImage PortableImage::load(const std::string& path, bool keepView,
                                  const std::function<void(Preview)>& preview) {
    if (isRaw(path)) return loadRaw(path, keepView);
    RecordGuard record;
    // Zeroed so that it reads as an empty string if the shim leaves it unwritten.
    char err[256] = {};
    const int failed = preview ? qbimg_load_previewed(path.c_str(), &record.image, takePreview,
                                                      const_cast<std::function<void(Preview)>*>(&preview), err, sizeof err)
                               : qbimg_load(path.c_str(), &record.image, err, sizeof err);
    if (failed != 0) {
        const std::string why = err;
        // Out of memory, or over the pixel limit the user can raise in Settings: a later read may succeed.
        if (why.find("memory") != std::string::npos || PictureLimit::isRefusal(why))
            throw Failure(fileName(path) + ": " + why);
        throw Unreadable(fileName(path) + ": " + why);
    }
    const qbimg_image& r = record.image;
    // The branches below rely on this check: they take any depth but 16 as 8 bits and any channel
    // count but 1 as colour.
    if (r.width <= 0 || r.height == 0 || !r.pixels || (r.bits != 8 && r.bits != 16) ||
        (r.channels != 1 && r.channels != 3 && r.channels != 4))
        throw Failure(fileName(path) + ": picture record out of range");

    PortableImage image;
    image.width = r.width;
    image.height = int64_t(r.height);
    if (r.icc_len > 0 && r.icc) image.icc = std::vector<uint8_t>(r.icc, r.icc + r.icc_len);
    const size_t count = size_t(image.width) * size_t(image.height);
    // The two pictures are filled side by side: each fill is one thread's pass over its pages.
    Dispatch::concurrentPerform(r.bits == 16 ? 2 : 1, [&](size_t k) {
        // The two tasks assign different members, so they need no lock. For 8-bit sources only
        // task 0 runs and `rgba16` stays empty. Both fills must finish before samples are copied,
        // because they set the alpha.
        if (k == 0) image.rgba = Dispatch::freshVector<uint8_t>(count * 4, 255);
        else image.rgba16 = Dispatch::freshVector<uint16_t>(count * 4, 65535);
    });
    if (r.channels == 1) {
        if (r.bits != 16) {
            grayToRGB(r.pixels, count, 8, image.icc, image.rgba.data());
        } else {
            // The 16-bit picture is made first and the 8-bit one derived from it, so both show the
            // same converted tones.
            grayToRGB(reinterpret_cast<const uint16_t*>(r.pixels), count, 16, image.icc, image.rgba16->data());
            const uint16_t* wide = image.rgba16->data();
            uint8_t* narrow = image.rgba.data();
            for (size_t k = 0; k < count * 4; ++k)
                if ((k & 3) != 3) narrow[k] = uint8_t((uint32_t(wide[k]) + 128) / 257);
        }
    } else {
        // Bands can run side by side because `copyColour` writes nothing outside its rows [y0,
        // y1).
        Dispatch::forEachBand(int(r.height), 64, [&](int y0, int y1) {
            if (r.bits == 16)
                copyColour(reinterpret_cast<const uint16_t*>(r.pixels), image.width, y0, y1, r.channels,
                           image.rgba16->data(), image.rgba.data());
            else
                copyColour(r.pixels, image.width, y0, y1, r.channels, image.rgba.data(), nullptr);
        });
    }
    // The buffers now hold three channels, so this flag is what remembers a gray source. `icc`
    // still holds the source's profile, which `writeGray` can be given to convert back.
    image.sourceIsGray = r.channels == 1;
    // Carried along, not applied: width, height and samples stay in stored order.
    image.orientation = r.orientation;
    return image;
}
