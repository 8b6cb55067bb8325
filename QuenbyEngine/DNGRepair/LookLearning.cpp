// Learning the host's look of a raw scan: fit the soft positive to the host's render, or to the
// file's own preview, inside the crop box.

#include <chrono>
#include <cmath>
#include <cstdio>

#include "Platform/Base/Utf8.h"
#include "QuenbyEngine/Base/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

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
        const auto bytes = hostPreview ? hostPreview : file.previewJPEG();
        if (bytes) preview = decodeJPEG(*bytes);
    }
    if (!preview || preview->width < 1 || preview->height < 1 ||
        int64_t(preview->rgb.size()) / 3 / preview->width < preview->height) {
        dlog("dng: " + name + " carries no preview to learn Camera Raw's look from");
        return std::nullopt;
    }
    const int64_t pw = preview->width, ph = preview->height;

    const Crop frame = crop.value_or(Crop{});
    const bool turned = frame.angle != 0;
    const Crop::Box b = turned ? frame.turnedBox(cal) : frame.box(cal, false);
    const int64_t boxW = b.x1 - b.x0, boxH = b.y1 - b.y0;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    (void)mapOut;  // the host's render is lined up with the box; no registration is made here

    const double angle = std::isfinite(frame.angle) ? frame.angle : 0.0;
    std::optional<RawLook::Fit> fit;
    int64_t used = orientation;
    for (int64_t o : boxOrientations(orientation, pw, ph, boxW, boxH)) {
        fit = RawLook::fit(neg, {b.x0, b.y0, b.x1, b.y1}, o, *preview, angle, nullptr);
        if (fit) {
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
    const std::optional<Crop> own = xmp ? Crop::fromXMP(*xmp) : std::nullopt;
    return learnLook(file, neg, cal, own, xmp, orientation, name, std::nullopt, nullptr);
}

}  // namespace DNGRepair
