// The detection entry: pass plan, merges of the passes, border and edge steps.
//
// The passes below full resolution keep their maps at their own size until they are merged, and
// the merge writes into the fine pass's buffer when it has one, so a run never holds more than
// about two float maps of the scan (the picture itself aside).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Detection/DetectionDetail.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/PackedMap.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

// The map of one pass at its own size.
struct PassMap {
    FloatPlane map;
    int width = 0;
    int height = 0;
};

// One pass's map at full resolution, a row at a time: the map's own rows when the sizes agree,
// else bilinear samples. The taps are shared; each band makes its own rows.
class PassReader {
public:
    PassReader(const PassMap& pass, int width, int height) : pass_(pass) {
        direct_ = pass.width == width && pass.height == height;
        if (!direct_) {
            xs_ = detail::bilinearTaps(pass.width, width);
            ys_ = detail::bilinearTaps(pass.height, height);
        }
    }
    class Band {
    public:
        explicit Band(const PassReader& reader) : reader_(reader) {
            if (!reader.direct_) rows_.emplace(reader.pass_.map, reader.pass_.width, reader.xs_, reader.ys_);
        }
        const float* row(int y) {
            if (rows_) return rows_->row(y);
            return reader_.pass_.map.data() + static_cast<size_t>(y) * reader_.pass_.width;
        }

    private:
        const PassReader& reader_;
        std::optional<detail::BilinearRows> rows_;
    };

private:
    const PassMap& pass_;
    bool direct_ = true;
    std::vector<detail::BilinearTap> xs_;
    std::vector<detail::BilinearTap> ys_;
};

// What a merge found: pixels the middle pass alone raised over 0.5, and those the fine pass
// alone raised (ascending).
struct MergeCounts {
    int64_t midNew = 0;
    PixelList fineNew;
};

// The full-resolution map max(base, middle, gain * fine) with the counts of each merge, in the
// order the passes are merged. With `out` null only the counts are made.
MergeCounts mergePasses(const PassMap& base, const PassMap* mid, const PassMap* fine, float gain, int width,
                        int height, float* out) {
    const PassReader b(base, width, height);
    std::optional<PassReader> m, f;
    if (mid) m.emplace(*mid, width, height);
    if (fine) f.emplace(*fine, width, height);
    const auto edges = Dispatch::bands(height, 16);
    std::vector<MergeCounts> perBand(edges.size());
    Dispatch::concurrentPerform(edges.size(), [&](size_t band) {
        MergeCounts& counts = perBand[band];
        PassReader::Band baseRows(b);
        std::optional<PassReader::Band> midRows, fineRows;
        if (m) midRows.emplace(*m);
        if (f) fineRows.emplace(*f);
        for (int y = edges[band].first; y < edges[band].second; ++y) {
            const float* br = baseRows.row(y);
            const float* mr = midRows ? midRows->row(y) : nullptr;
            const float* fr = fineRows ? fineRows->row(y) : nullptr;
            const size_t rowStart = static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                float value = br[x];
                if (mr) {
                    const float v = mr[x];
                    if (v > value) {
                        if (v > 0.5f && value <= 0.5f) ++counts.midNew;
                        value = v;
                    }
                }
                if (fr) {
                    const float v = gain * fr[x];
                    if (v > 0.5f && value <= 0.5f) counts.fineNew.push_back(static_cast<PixelIndex>(rowStart + x));
                    if (v > value) value = v;
                }
                if (out) out[rowStart + x] = value;
            }
        }
    });
    MergeCounts total;
    for (auto& counts : perBand) {
        total.midNew += counts.midNew;
        total.fineNew.insert(total.fineNew.end(), counts.fineNew.begin(), counts.fineNew.end());
    }
    return total;
}

class StepClock {
public:
    void log(const char* label) {
        const auto now = std::chrono::steady_clock::now();
        char line[128];
        std::snprintf(line, sizeof line, "detecttime: %s %.1f s", label,
                      std::chrono::duration<double>(now - start_).count());
        dlog(line);
        start_ = std::chrono::steady_clock::now();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

DetectionEngine::DetectionEngine(std::shared_ptr<DetectorNet> net, std::filesystem::path modelURL)
    : net_(std::move(net)), modelURL_(std::move(modelURL)) {
    if (!net_) throw Failure("DetectionEngine: no detector network");
}

DetectionEngine::FineOnly DetectionEngine::lastFineOnly() const {
    std::lock_guard lock(fineOnlyMutex_);
    return lastFineOnly_;
}

void DetectionEngine::setLastFineOnly(FineOnly value) {
    std::lock_guard lock(fineOnlyMutex_);
    lastFineOnly_ = value;
}

std::pair<int, int> DetectionEngine::scaledSize(int64_t edge, int width, int height) {
    const double s = static_cast<double>(edge) / std::max(width, height);
    return {std::max(1, static_cast<int>(std::round(width * s))), std::max(1, static_cast<int>(std::round(height * s)))};
}

FloatPlane DetectionEngine::probabilityMapSRGB(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                               const MapRequest& request) {
    return mapOf(rgba, width, height, request, nullptr);
}

FloatPlane DetectionEngine::probabilityMapSRGB(Parked<uint8_t>& picture, int64_t width, int64_t height,
                                               const MapRequest& request) {
    return mapOf(picture.view(), width, height, request, &picture);
}

FloatPlane DetectionEngine::mapOf(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                  const MapRequest& request, Parked<uint8_t>* park) {
    setLastFineOnly({});
    const size_t pixels = static_cast<size_t>(PixelCount::checked("probabilityMapSRGB", width, height));
    PixelCount::require("probabilityMapSRGB", "picture", rgba.size(), static_cast<int64_t>(pixels) * 4);
    if (pixels == 0) return {};

    const DetectionParams& params = request.tuning;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    StepClock clock;
    auto logStep = [&clock](const char* label) { clock.log(label); };
    FloatPlane map;
    if (std::max(w, h) <= nativeEdge) {
        map = probabilityMapNative(rgba, w, h, request.shouldContinue, request.progress, request.maxLanes);
        logStep("native pass");
    } else {
        map = scaledPasses(rgba, w, h, request, logStep, park);
    }

    suppressBorder(map, w, h, params.borderCarry);
    logStep("border");
    if (params.edgeVeto || request.cameraScan) {
        if (!params.edgeVeto) dlog("edgeveto: on for this frame\u2014it is a camera scan");
        suppressEdges(map, rgba, w, h);
        logStep("edge veto");
    }
    return map;
}

FloatPlane DetectionEngine::scaledPasses(std::span<const uint8_t>& rgba, int width, int height,
                                         const MapRequest& request,
                                         const std::function<void(const char*)>& logStep, Parked<uint8_t>* park) {
    const DetectionParams& params = request.tuning;
    const std::optional<bool>& fine = request.fine;
    const ShouldContinue& shouldContinue = request.shouldContinue;
    const Progress& progress = request.progress;
    const int maxLanes = request.maxLanes;
    const int64_t longEdge = std::max(width, height);
    const bool fineOn = fine          ? *fine
                        : params.fine ? *params.fine
                                      : params.fineAuto && longEdge > fineAutoEdge;
    const bool midOn = params.midPass;
    const int64_t fd = params.fineDim;
    // Weights in doubles: a configured fine size can be far beyond any picture.
    const double fineEdge = fd >= 1 ? static_cast<double>(fd) : static_cast<double>(longEdge);
    const double baseWeight = static_cast<double>(baseEdge * baseEdge);
    const double midWeight = midOn ? static_cast<double>(nativeEdge * nativeEdge) : 0.0;
    const double fineWeight = fineOn ? fineEdge * fineEdge : 0.0;
    const double total = baseWeight + midWeight + fineWeight;

    // The size of a pass at long edge `edge` (its map still empty), and the copy of the picture
    // it reads.
    auto sizeAt = [&](int64_t edge) {
        const auto [dw, dh] = scaledSize(edge, width, height);
        return PassMap{{}, dw, dh};
    };
    std::vector<uint8_t> baseCopy, midCopy;
    const PassMap baseSize = sizeAt(baseEdge), midSize = sizeAt(nativeEdge);
    auto downscaled = [&](const PassMap& size) {
        return lanczosDownscaleRGBA(rgba, width, height, size.width, size.height, params.lanczosOrder);
    };
    // One pass at full resolution (`small` null) or on the copy of `size` in `small` (made when
    // empty, freed after), its progress mapped into the whole.
    auto runPass = [&](std::vector<uint8_t>* small, const PassMap& size, double before, double weight) {
        Progress passProgress;
        if (progress) passProgress = [&](double f) { progress((before + f * weight) / total); };
        PassMap pass;
        if (!small) {
            pass = {probabilityMapNative(rgba, width, height, shouldContinue, passProgress, maxLanes), width, height};
        } else {
            if (small->empty()) *small = downscaled(size);
            pass = {probabilityMapNative(*small, size.width, size.height, shouldContinue, passProgress, maxLanes,
                                         park != nullptr),
                    size.width, size.height};
            std::vector<uint8_t>().swap(*small);
        }
        return pass;
    };
    // With a place to park the picture, the picture waits while a pass reads only its scaled
    // copy, and the middle pass runs first: the base pass's copy and map then lie beside the
    // middle pass's map alone, not beside its copy and map as they grow (each pass's map is the
    // same in either order).
    // A throw leaves the picture parked; its holder restores it when it reads it again.
    bool away = false;
    auto parkWith = [&](std::vector<uint8_t>& copy, const PassMap& size) {
        copy = downscaled(size);
        park->park();
        away = true;
    };
    auto unpark = [&] {
        if (!away) return;
        away = false;
        rgba = park->view();
    };
    const bool midFirst = park && midOn;
    std::optional<PassMap> mid;
    // The middle map waits deflated while the base pass runs, beside its copy, map and tiles.
    std::optional<detail::PackedMap> packedMid;
    if (midFirst) {
        parkWith(midCopy, midSize);
        mid = runPass(&midCopy, midSize, 0.0, midWeight);
        logStep("4400 px pass");
        unpark();
        packedMid.emplace(std::move(mid->map));
        dlog("midpass: map held in " + std::to_string(packedMid->packedBytes() >> 10) + " KiB");
    }
    if (park) parkWith(baseCopy, baseSize);
    PassMap base = runPass(&baseCopy, baseSize, midFirst ? midWeight : 0.0, baseWeight);
    logStep("3600 px pass");

    FloatPlane map;
    if (packedMid) {
        mid->map = packedMid->unpack();
        packedMid.reset();
    }
    if (midOn) {
        if (!midFirst) mid = runPass(&midCopy, midSize, baseWeight, midWeight);
        int64_t count = 0;
        if (fineOn) {
            // Counted now for the log; merged with the fine pass, so the full-size map and
            // the fine pass's map never live side by side.
            count = mergePasses(base, &*mid, nullptr, 1.0f, width, height, nullptr).midNew;
        } else {
            map.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
            count = mergePasses(base, &*mid, nullptr, 1.0f, width, height, map.data()).midNew;
        }
        dlog("midpass: " + std::to_string(count) + " px over 0.5 from the " + std::to_string(nativeEdge) +
             " px pass alone");
        if (!midFirst) logStep("4400 px pass");
    }
    unpark();

    if (!fineOn) {
        if (!midOn) map = upscaleProb(base.map, base.width, base.height, width, height);
        return map;
    }

    std::vector<uint8_t> fineCopy;
    const bool fullFine = fd <= 0 || fd >= longEdge;
    PassMap finePassMap = runPass(fullFine ? nullptr : &fineCopy, fullFine ? PassMap{} : sizeAt(fd),
                                  baseWeight + midWeight, fineWeight);
    const bool fullSize = finePassMap.width == width && finePassMap.height == height;
    if (!fullSize) map.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // At full size the merge reads each fine value before writing the pixel, so it works in place.
    float* out = fullSize ? finePassMap.map.data() : map.data();
    MergeCounts counts = mergePasses(base, mid ? &*mid : nullptr, &finePassMap, params.fineGain, width, height, out);
    if (fullSize) map = std::move(finePassMap.map);
    finePassMap = {};
    base = {};
    mid.reset();

    if (!counts.fineNew.empty()) {
        BoolMask mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        for (PixelIndex p : counts.fineNew) mask[static_cast<size_t>(p)] = 1;
        int64_t largest = 0;
        for (const auto& component : Imaging::components(mask, width, height, shouldContinue)) {
            largest = std::max<int64_t>(largest, static_cast<int64_t>(component.size()));
        }
        setLastFineOnly({static_cast<int64_t>(counts.fineNew.size()), largest});
    }
    logStep("full-resolution pass");
    return map;
}
