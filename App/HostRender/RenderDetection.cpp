// Detection of a raw frame that a host editor rendered: once on the host's render and once on
// the raw positive, one map laid onto the other's pixel grid and the two joined by the larger
// value, keeping the skipped marks that stand after the join. On the host's render the frame in
// memory is the positive and the render comes from its file; on a kept render view the frame
// in memory is the render and the positive is decoded from the DNG.

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "App/Runs/RunsSide.h"
#include "App/Pipeline/Models.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reports a cancel instead of throwing, because detectOnRender answers one with an empty result.
// An empty callback means go on.
bool goesOn(const ShouldContinue& shouldContinue) { return !shouldContinue || shouldContinue(); }

// `into` keeps its size; the loop ends with the shorter plane, and any pixels beyond it stay as
// they were.
void joinInto(FloatPlane& into, const FloatPlane& other) {
    for (size_t i = 0; i < into.size() && i < other.size(); ++i) into[i] = std::max(into[i], other[i]);
}

}  // namespace

// The result lies on the positive's w by h grid. An empty result stands for both a cancel and a
// render that cannot be used, so the caller has to ask `shouldContinue` to tell them apart.
std::optional<RunsSide::FrameDetection> RunsSide::detectOnRender(const Pipeline::Models& models, const fs::path& renderURL,
                                                       const std::string& path, std::span<const uint8_t> rgba,
                                                       int64_t w, int64_t h, std::optional<bool> fine,
                                                       const PortableImage::RawInfo& raw,
                                                       const ShouldContinue& shouldContinue, const Progress& progress) {
    const auto start = std::chrono::steady_clock::now();
    const std::string name = fs::path(path).filename().string();
    std::optional<PortableImage> render;
    try {
        render = PortableImage::load(renderURL.string(), true);
    } catch (const std::exception&) {
        dlog("rendermap: " + name + ": the host's render " + renderURL.filename().string() +
             " could not be read; detecting on the positive");
        return std::nullopt;
    }
    // The render's pixels are used as they are stored, so one that asks to be turned is not lined
    // up at all.
    if (render->orientation > 1) {
        dlog("rendermap: " + name + ": the host's render carries orientation " + std::to_string(render->orientation) +
             "; detecting on the positive");
        return std::nullopt;
    }
    const int64_t rw = render->width, rh = render->height;
    // The host's crop comes first, then the one kept with the raw, then a default one. It only
    // gives the fit its starting point.
    std::optional<DNGRepair::Crop> crop = PortableImage::hostCrop ? PortableImage::hostCrop(path) : std::nullopt;
    if (!crop) crop = raw.cameraRawCrop;
    if (!crop) crop = DNGRepair::Crop{};
    const RenderMap::Affine startMap = crop->renderStart(raw.calibration, raw.orientation, rw, rh);
    // A map remembered for this path and render size saves the fit; the starting map above then
    // goes unused.
    std::optional<RenderMap> map = RenderMap::remembered(path, rw, rh);
    if (map) {
        dlog("rendermap: " + name + ": the map from the open is used");
    } else {
        map = RenderMap::fit(RenderMap::Lum::fromRGBA(render->rgba, rw, rh), RenderMap::Lum::fromRGBA(rgba, w, h),
                             startMap, shouldContinue);
        // The fit returns nothing on a cancel as well as on a failure, and only a real failure is
        // logged.
        if (!map) {
            if (goesOn(shouldContinue))
                dlog("rendermap: " + name + ": the host's render could not be lined up with the sensor; detecting on the positive");
            return std::nullopt;
        }
    }
    if (!goesOn(shouldContinue)) return std::nullopt;
    std::vector<VetoedMark> renderMarks, positiveMarks;
    // A view into `render`, which therefore has to outlive the detection below.
    const std::optional<std::span<const uint8_t>> renderICC =
        render->icc ? std::optional<std::span<const uint8_t>>(*render->icc) : std::nullopt;
    // Mode 0, so the render is read as it stands and not inverted. This look takes the first 0.55
    // of the progress.
    const FloatPlane onRender = detectPicture(models, path, render->rgba, rw, rh, renderICC, fine, true, 0,
                                              shouldContinue, [&](double p) {
                                                  if (progress) progress(0.55 * p);
                                              },
                                              [&](std::vector<VetoedMark> v) { renderMarks = std::move(v); });
    if (!goesOn(shouldContinue)) return std::nullopt;
    // Laid onto the positive's grid before the join, since joinInto pairs pixels by index.
    FloatPlane joined = map->resample(onRender, w, h);
    // Already on the target grid, so it needs no resampling. Its progress continues from 0.55: p =
    // 0.5 shows as 0.775.
    const FloatPlane onPositive = detectPicture(models, path, rgba, w, h, std::nullopt, fine, true, 0, shouldContinue,
                                                [&](double p) {
                                                    if (progress) progress(0.55 + 0.45 * p);
                                                },
                                                [&](std::vector<VetoedMark> v) { positiveMarks = std::move(v); });
    if (!goesOn(shouldContinue)) return std::nullopt;
    joinInto(joined, onPositive);
    dlog(Text::format("rendermap: %s detected on the host's render %lldx%lld, laid onto the sensor (%s) and joined with "
                      "the positive's own, %.1f s",
                      name.c_str(), (long long)rw, (long long)rh, map->summary().c_str(), since(start)));
    FrameDetection out;
    // Left, top, width and height as fractions of the positive's size: with w = 6000, x from 600
    // to 5400 gives 0.1 and 0.8.
    if (const auto b = map->renderBounds())
        out.renderBounds = std::vector<double>{b->x0 / double(w), b->y0 / double(h), (b->x1 - b->x0) / double(w),
                                               (b->y1 - b->y0) / double(h)};
    std::optional<FloatPlane> there;
    // The render's marks have pixel indices on its own grid, so they travel as a score plane that
    // can be resampled; the positive's marks go in as they are.
    if (const auto scores = vetoScores(renderMarks, size_t(rw * rh))) there = map->resample(*scores, w, h);
    out.vetoes = standingVetoes(joined, w, h, positiveMarks, there, name);
    out.prob = std::move(joined);
    return out;
}

// The reverse of detectOnRender: the result lies on the render's grid, which is the frame's own.
// There is no route to fall back to, so a cancel throws, and a positive that cannot be decoded
// only costs the second look.
RunsSide::FrameDetection RunsSide::detectOnRenderView(const Pipeline::Models& models, const PortableImage::RenderView& view,
                                            const std::string& path, std::span<const uint8_t> rgba, int64_t w,
                                            int64_t h, std::optional<std::span<const uint8_t>> icc,
                                            std::optional<bool> fine, const ShouldContinue& shouldContinue,
                                            const Progress& progress) {
    const auto start = std::chrono::steady_clock::now();
    const std::string name = fs::path(path).filename().string();
    std::optional<DNGRepair::Decoded> decoded;
    try {
        // Stays empty unless a kept view is named and present on disk; the decode is then called
        // without one.
        std::optional<fs::path> viewFile;
        if (PortableImage::rawView) {
            const fs::path kept = PortableImage::rawView(path).first;
            std::error_code ec;
            if (!kept.empty() && fs::exists(kept, ec)) viewFile = kept;
        }
        PortableImage::installPreviewDecoder();
        decoded = DNGRepair::decode(path, viewFile, true, false, std::nullopt, std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        decoded.reset();  // detected on the render alone
    }
    if (!goesOn(shouldContinue)) throw DetectionEngine::Cancelled();
    // The slide mode applies only to a capture that is itself a positive, and then to both
    // pictures. Otherwise each is read once, as it is.
    const int mode = decoded && decoded->neg.positiveCapture ? slideDetectMode() : 0;
    std::vector<VetoedMark> renderMarks, positiveMarks;
    // Without a decoded positive there is no second look, so the first one has to fill the whole
    // progress range.
    const double share = decoded ? 0.55 : 1.0;
    FloatPlane onRender = detectPicture(models, path, rgba, w, h, icc, fine, true, mode, shouldContinue,
                                        [&](double p) {
                                            if (progress) progress(share * p);
                                        },
                                        [&](std::vector<VetoedMark> v) { renderMarks = std::move(v); });
    if (!goesOn(shouldContinue)) throw DetectionEngine::Cancelled();
    FrameDetection out;
    if (!decoded) {
        dlog("rendermap: " + name + " detected on the render as the picture; the positive could not be decoded for its own");
        // The render's marks are checked against its own map, so they pass the same size and share
        // tests as after a join.
        out.vetoes = standingVetoes(onRender, w, h, renderMarks, std::nullopt, name);
        out.prob = std::move(onRender);
        return out;
    }
    // Kept in a local because the detection below only views its pixels. They have the decoder's
    // size, nw by nh, not the frame's.
    const RawNegative::Positive positive = decoded->positive();
    const int64_t nw = decoded->neg.width, nh = decoded->neg.height;
    const FloatPlane onPositive = detectPicture(models, path, positive.rgba, nw, nh, std::nullopt, fine, true, mode,
                                                shouldContinue, [&](double p) {
                                                    if (progress) progress(0.55 + 0.45 * p);
                                                },
                                                [&](std::vector<VetoedMark> v) { positiveMarks = std::move(v); });
    if (!goesOn(shouldContinue)) throw DetectionEngine::Cancelled();
    std::optional<FloatPlane> there;
    if (const auto scores = vetoScores(positiveMarks, size_t(nw * nh)))
        there = view.map.resampleToRender(*scores, nw, nh);
    const FloatPlane laid = view.map.resampleToRender(onPositive, nw, nh);
    int64_t onlyPositive = 0;
    // If the resampled map is empty or of another size, the join is skipped and the render's map
    // stands alone.
    if (!laid.empty() && laid.size() == onRender.size()) {
        for (size_t i = 0; i < laid.size(); ++i) {
            if (laid[i] <= onRender[i]) continue;
            // Counts pixels that pass 0.5 only through the positive: 0.3 against 0.6 counts, 0.6
            // against 0.8 is raised but not counted. It must come before the assignment, which
            // overwrites the render's value.
            if (onRender[i] < 0.5f && laid[i] >= 0.5f) ++onlyPositive;
            onRender[i] = laid[i];
        }
    }
    dlog(Text::format("rendermap: %s detected on the render as the picture %lldx%lld, joined with the positive's own "
                      "(%lld px only it saw), %.1f s",
                      name.c_str(), (long long)w, (long long)h, (long long)onlyPositive, since(start)));
    // standingVetoes returns nothing when a plane has the wrong size, which would lose the
    // render's own marks too; without the plane they are still judged.
    if (there && there->size() != onRender.size()) there.reset();
    out.vetoes = standingVetoes(onRender, w, h, renderMarks, there, name);
    out.prob = std::move(onRender);
    return out;
}
