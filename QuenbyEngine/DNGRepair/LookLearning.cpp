// Learning the host's look of a raw scan: fit the soft positive to the host's render, or to the
// file's own preview, inside the crop box.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Platform/Base/Format.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

using Text::format;

}  // namespace

// Finds a look by trying sources in falling order of precision, returning at the first fit. A host
// render large enough is registered to the sensor and fitted through that map; failing that, the
// preview is fitted to the crop box with the crop's angle. If a host render fails both ways, the
// function calls itself once with the file's own preview and crop. That second call has no host
// render, so it cannot recurse again.
std::optional<RawLook> learnLook(const DNGFile& file, const RawNegative& neg, const DNGFile::Calibration& cal,
                                 const std::optional<Crop>& crop, const std::optional<std::vector<uint8_t>>& xmp,
                                 int64_t orientation, const std::string& name,
                                 const std::optional<std::vector<uint8_t>>& hostPreview, MapBox* mapOut) {
    const std::string text = xmp ? lossyUtf8(*xmp) : std::string();
    if (!hostPreview && !hasCameraRawSettings(text)) {
        dlog("dng: " + name + " has no Camera Raw settings; neutral view");
        return std::nullopt;
    }
    const auto decodeJPEG = RawLook::decodeJPEG();
    std::optional<RawLook::RGB8> preview;
    if (decodeJPEG) {
        // Host bytes replace the file's preview entirely. If they do not decode, the function ends
        // below without turning to the file's own.
        const auto bytes = hostPreview ? hostPreview : file.previewJPEG();
        if (bytes) preview = decodeJPEG(*bytes);
    }
    // Dividing the byte count gives the number of complete rows: 15000 bytes at width 100 make 50
    // rows. The width test comes first and keeps the division from zero.
    if (!preview || preview->width < 1 || preview->height < 1 ||
        int64_t(preview->rgb.size()) / 3 / preview->width < preview->height) {
        dlog("dng: " + name + " carries no preview to learn Camera Raw's look from");
        return std::nullopt;
    }
    const int64_t pw = preview->width, ph = preview->height;

    const Crop frame = crop.value_or(Crop{});
    const bool turned = frame.angle != 0;
    // A turned crop keeps its unclamped size around the moved centre, since the box fit receives
    // the angle separately. An unturned one is clamped to the active area.
    const Crop::Box b = turned ? frame.turnedBox(cal) : frame.box(cal, false);
    const int64_t boxW = b.x1 - b.x0, boxH = b.y1 - b.y0;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    // A full render of the host's is first registered to the sensor, so the fit compares the same
    // pixels however the host cropped, turned or warped it.
    const auto decodeFull = hostPreview ? RawLook::decodeFullRender() : RawLook::Decoder{};
    std::optional<RawLook::RGB8> full;
    if (decodeFull) full = decodeFull(*hostPreview);
    // A render under 256 pixels on either side, or with too few bytes for its size, skips
    // registration and goes straight to the box fit.
    if (full && full->width >= 256 && full->height >= 256 &&
        int64_t(full->rgb.size()) / 3 / full->width >= full->height) {
        const int64_t W = full->width, H = full->height;
        const RenderMap::Lum render = RenderMap::Lum::fromRGB(full->rgb, W, H);
        const RenderMap::Lum positive = RenderMap::Lum::fromNegative(neg);
        std::optional<RenderMap> map;
        int64_t o = orientation;
        // The first orientation that registers is kept in o, and the look is then fitted with that
        // same one.
        for (int64_t candidate : mapOrientations(orientation, boxW, boxH, W, H)) {
            map = RenderMap::fit(render, positive, frame.renderStart(cal, candidate, W, H), [] { return true; });
            if (map) {
                o = candidate;
                break;
            }
        }
        if (!map) {
            dlog("dng: " + name + " the host's render could not be lined up with the sensor; trying the box");
        } else {
            // Stored before the look is fitted, so the caller keeps the registration even when the
            // look comes from the box or the file's own preview.
            if (mapOut) mapOut->map = map;
            if (o != orientation) {
                if (mapOut) mapOut->orientation = o;
                dlog("dng: " + name + " the host's render is turned from the file (Orientation " +
                     std::to_string(orientation) + "); shown as the host has it (" + std::to_string(o) + ")");
            }
            RawLook::Box fitBox{b.x0, b.y0, b.x1, b.y1};
            // Bounds that are not finite fall back to the crop box.
            if (const auto bounds = map->renderBounds();
                bounds && std::isfinite(bounds->x0) && std::isfinite(bounds->y0) && std::isfinite(bounds->x1) &&
                std::isfinite(bounds->y1)) {
                // Clamped before the cast, because a double beyond the integer's range is
                // undefined to convert.
                auto whole = [](double v) { return int64_t(std::clamp(v, -1e15, 1e15)); };
                fitBox = {whole(std::max(bounds->x0, 0.0)), whole(std::max(bounds->y0, 0.0)),
                          whole(std::min(bounds->x1, double(neg.width))), whole(std::min(bounds->y1, double(neg.height)))};
            }
            const RenderMap m = *map;
            // The callback takes fractions of the render, scales them to the full render's pixels
            // and maps them to the sensor: (0.5, 0.5) of 6000 x 4000 is looked up at (3000, 2000).
            // The preview may therefore differ in size from the full render. The angle is 0
            // because the map already carries any turn.
            const auto fit = RawLook::fit(neg, fitBox, o, *preview, 0, [m, W, H](std::pair<double, double> uv) {
                return m.toSensor({uv.first * double(W), uv.second * double(H)});
            });
            if (fit) {
                dlog(format("dng: %s takes Camera Raw's look from the host's render through its map (%s, %.1f s)",
                            name.c_str(), m.summary().c_str(), seconds()));
                return fit->look;
            }
            dlog("dng: " + name + " the host's render lined up (" + m.summary() +
                 ") but its look did not fit; trying the box");
        }
    }

    // An angle that is not finite is passed to the fit as 0.
    const double angle = std::isfinite(frame.angle) ? frame.angle : 0.0;
    std::optional<RawLook::Fit> fit;
    int64_t used = orientation;
    for (int64_t o : boxOrientations(orientation, pw, ph, boxW, boxH, lookParams())) {
        fit = RawLook::fit(neg, {b.x0, b.y0, b.x1, b.y1}, o, *preview, angle, nullptr);
        if (fit) {
            // Remembered for the log line, which mentions an orientation other than the file's.
            used = o;
            break;
        }
    }
    const std::string source = hostPreview ? "the host's render" : "its preview";
    if (fit) {
        dlog("dng: " + name + " " +
             format("takes Camera Raw's look from %s (%dx%d, %.1f s%s%s)", source.c_str(), int(pw), int(ph), seconds(),
                    used != orientation ? ", preview read unrotated" : "",
                    turned ? format(", straightened %.2f deg", frame.straighten()).c_str() : ""));
        return fit->look;
    }
    dlog("dng: " + name + " Camera Raw's look could not be learned from " + source + " (" + std::to_string(pw) + "x" +
         std::to_string(ph) + "); neutral view");
    if (!hostPreview) return std::nullopt;

    if (usesUpright(text))
        dlog("dng: " + name + " uses Upright in Lightroom: the render is warped past what the fit follows");
    // The host's crop belongs to the host's render, so the retry takes the crop from the file's
    // XMP, or the whole frame when there is none. Passing no map leaves what was already stored in
    // mapOut, and a file without Camera Raw settings ends there with no look.
    const std::optional<Crop> own = xmp ? Crop::fromXMP(*xmp) : std::nullopt;
    return learnLook(file, neg, cal, own, xmp, orientation, name, std::nullopt, nullptr);
}

}  // namespace DNGRepair
