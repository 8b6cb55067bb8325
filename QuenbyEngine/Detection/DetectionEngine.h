#pragma once

// The dust probability map of a scan: one float per pixel, width x height, row-major, nominally
// 0 (clean film) to 1 (dust), 0.5 being where a pixel counts as marked.
//
// The detector runs on square tiles of `tile` pixels laid every `tileStride` pixels and the
// overlapping tiles are blended with a separable Hann window. A scan whose long edge is at most
// `nativeEdge` gets one pass at its own size; a larger one gets a base pass at `baseEdge`, an
// optional middle pass at `nativeEdge` and an optional fine pass, combined by the larger value.
// The finished map has its frame cleared (marks running off it are carried to the edge) and, on
// request, marks along strong picture edges removed.
//
// Pictures are 8-bit RGBA in sRGB (only R, G and B are read). Everything is validated once at
// the entry; `probabilityMapSRGB` throws `Failure` for a bad size, `DetectionEngine::Cancelled`
// when `shouldContinue` answers false, and whatever the detector throws, unchanged. Row loops
// run on `Dispatch::forEachBand`; tiles run on as many lanes as the detector allows and are
// blended in tile order, so the map never depends on the number of lanes or threads.
// `shouldContinue` and `progress` are called on the caller's thread only.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Base/Parked.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

// The detection's tuning for one map; today's values are the defaults.
struct DetectionParams {
    bool midPass = true;           // the 4400 px pass between the 3600 px and the fine pass; finds mid-sized marks
    std::optional<bool> fine;      // forces the fine pass on or off; absent: `fineAuto` decides
    bool fineAuto = true;          // the fine pass for scans whose long edge is over `fineAutoEdge`
    int64_t fineDim = 0;           // >= 1: the fine pass's long edge; 0 (or the scan's own or more): full resolution
    float fineGain = 1;            // finite; the fine pass's weight in the merge; 0 lets it find nothing
    bool edgeVeto = false;         // the edge veto on every map (camera scans have it regardless)
    double lanczosOrder = 2;       // > 0; the downscale's order; larger keeps sharper marks with more ringing
    bool borderCarry = true;       // marks running off the picture are carried into the cleared frame
};

class DetectionEngine {
public:
    static constexpr int tile = 1024;
    static constexpr int tileStride = 896;
    static constexpr int64_t nativeEdge = 4400;
    static constexpr int64_t baseEdge = 3600;
    static constexpr int64_t fineAutoEdge = 8000;

    // Pixels that only the fine pass raised above 0.5, and the size of their largest 4-connected
    // group; both 0 when no fine pass ran or it raised nothing.
    struct FineOnly {
        int64_t px = 0;
        int64_t largest = 0;
        bool operator==(const FineOnly&) const = default;
    };

    // Thrown when `shouldContinue` answers false; deliberately not a `Failure`, so a job that
    // reports failures never shows a cancellation as one.
    struct Cancelled : std::exception {
        const char* what() const noexcept override { return "detection: cancelled"; }
    };

    using Progress = std::function<void(double)>;

    DetectionEngine(std::shared_ptr<DetectorNet> net, std::filesystem::path modelURL);

    const std::shared_ptr<DetectorNet>& net() const { return net_; }
    // The file the detector was loaded from; kept for the application, never read here.
    const std::filesystem::path& modelURL() const { return modelURL_; }

    // Set by every `probabilityMapSRGB` (first to zeros). Read it after your own call and before
    // starting another on the same engine; each hot-folder lane has its own engine.
    FineOnly lastFineOnly() const;

    // What one map is asked for beyond the picture. `tuning` is required (the caller reads it
    // where its work starts, `params()`). `fine`: absent decides by `tuning` (forced, else the
    // automatic rule), true forces and false forbids the fine pass (only pictures over
    // `nativeEdge` have one). `cameraScan` turns the edge veto on for this map. `shouldContinue`
    // is asked before each tile; `progress` gets the fraction done after each tile and reaches 1
    // at the end of the last pass. `maxLanes` > 0 runs at most that many tiles at once (fewer
    // lanes hold fewer of the network's working sets), 0 as many as the network runs; the map is
    // the same.
    struct MapRequest {
        const DetectionParams& tuning;
        std::optional<bool> fine = {};
        bool cameraScan = false;
        ShouldContinue shouldContinue = {};
        Progress progress = {};
        int maxLanes = 0;
    };

    // The finished map of a picture (width x height x 4 bytes at least). A picture without
    // pixels gives an empty map without a network call.
    FloatPlane probabilityMapSRGB(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                  const MapRequest& request);
    // The same with the picture in its caller's holder: it waits (`Parked::park`) while a pass
    // reads only its scaled copy (a picture at or under `nativeEdge` has none), and the middle
    // pass then runs first, so that the base pass's copy and map lie beside the middle pass's map
    // alone. The map is the same; the picture comes back restored (after a throw it may still
    // wait: `view` brings it back).
    FloatPlane probabilityMapSRGB(Parked<uint8_t>& picture, int64_t width, int64_t height, const MapRequest& request);

    // One pass at the picture's own size: tiles, Hann blending, normalisation. Row 0 and column
    // 0 come out 0 (the window's first weight is 0). Sizes are trusted (see the entry). With
    // `packRows` the finished rows wait deflated while the tiles below them run, for a caller
    // short of memory (it costs some time); the map is the same.
    FloatPlane probabilityMapNative(std::span<const uint8_t> rgba, int width, int height,
                                    const ShouldContinue& shouldContinue, const Progress& progress, int maxLanes = 0,
                                    bool packRows = false);

    // ---- Steps of the map, public so that tests can reach them ----

    // The window weights w[i] = (1 - cos(i * 6.283185 / 1023)) * 0.5 in single precision.
    static const std::vector<float>& hannWindow();
    // Tile origins along one axis: 0, tileStride, ... below `extent`.
    static std::vector<int> tileOrigins(int extent);
    // The size of a pass at long edge `edge` for a scan of width x height: each side scaled by
    // edge / max(width, height), rounded half away from zero, at least 1.
    static std::pair<int, int> scaledSize(int64_t edge, int width, int height);

    // Lanczos downscale of RGBA to dw x dh (dw <= width, dh <= height), alpha 255, of the given
    // order (`DetectionParams::lanczosOrder`). An output sample whose taps all weigh 0 (a tiny
    // order) takes its nearest source sample.
    static std::vector<uint8_t> lanczosDownscaleRGBA(std::span<const uint8_t> rgba, int width, int height, int dw,
                                                     int dh, double order);
    // Bilinear scaling of a dw x dh map to width x height (a copy when the sizes agree).
    static FloatPlane upscaleProb(std::span<const float> map, int dw, int dh, int width, int height);

    // Clears the 6-pixel frame of a map, carrying marks that run off the picture into it (unless
    // `carry`, `DetectionParams::borderCarry`, is false). Maps under 13 pixels a side are left alone.
    static void suppressBorder(std::span<float> map, int width, int height, bool carry);
    // The edge veto: erases thin, medium-sized marks lying mostly along the strongest picture
    // edges. Pictures under 36 pixels a side are left alone.
    static void suppressEdges(std::span<float> map, std::span<const uint8_t> rgba, int width, int height);

    // ---- Switches, read afresh at each call; a caller reads them all once, where its work
    // starts, and hands the record to its maps ----
    static DetectionParams params();
    static bool midPassEnabled();            // QUENBY_MIDPASS / "midPassDetect", default on
    static bool fineAutoEnabled();           // QUENBY_FINE_AUTO / "fineAutoDetect", default on
    static int64_t fineDim();                // QUENBY_FINE_DIM, default 0 (full resolution)
    static float fineGain();                 // QUENBY_FINE_GAIN, default 1
    static bool edgeVetoEnabled();           // QUENBY_EDGEVETO, default off
    static double lanczosOrder();            // QUENBY_LANCZOS_A, default 2 (also when not finite or not positive)
    static bool borderCarry();               // QUENBY_BORDER_CARRY, off only for "0"

private:
    FloatPlane mapOf(std::span<const uint8_t> rgba, int64_t width, int64_t height, const MapRequest& request,
                     Parked<uint8_t>* park);
    FloatPlane scaledPasses(std::span<const uint8_t>& rgba, int width, int height, const MapRequest& request,
                            const std::function<void(const char*)>& logStep, Parked<uint8_t>* park);
    void setLastFineOnly(FineOnly value);

    std::shared_ptr<DetectorNet> net_;
    std::filesystem::path modelURL_;
    mutable std::mutex fineOnlyMutex_;
    FineOnly lastFineOnly_;
};
