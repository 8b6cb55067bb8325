// Guided tone: the last, optional pass over a finished repair. For every healed mark the low-
// frequency luma the film around it would have is estimated pixel by pixel (a joint bilateral
// estimate: near film and film of similar tone count more), and the repaired pixel's R, G and B
// move together by that estimate minus the repair's own low-frequency luma. Grain and detail stay.

#include <charconv>
#include <chrono>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// A number as the log writes it: shortest round-trip form, always with a fractional part.
std::string decimal(float v) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    std::string s(buffer, end);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

struct Knobs {
    float sg, sd, lp;
};

// Re-tones one mark; answers the pixels shifted.
int64_t toneOne(const PixelList& comp, std::span<uint8_t> into, std::span<uint16_t> out16,
                std::span<const uint8_t> rgba, int width, std::span<const uint8_t> hole,
                const InpaintSupport::Window& w, const Knobs& k) {
    const int64_t rw = w.width(), rh = w.height();
    const size_t n = size_t(rw * rh);
    FloatPlane known(n), weight(n), fill(n);
    auto lumaF = [](const uint8_t* p) { return 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]); };
    for (int64_t y = 0; y < rh; ++y)
        for (int64_t x = 0; x < rw; ++x) {
            const size_t i = size_t(y * rw + x);
            const int64_t p = (w.y0 + y) * width + w.x0 + x;
            const float K = hole[size_t(p)] ? 0.0f : 1.0f;
            weight[i] = K;
            known[i] = K * lumaF(rgba.data() + 4 * p);
            fill[i] = lumaF(into.data() + 4 * p);
        }
    const FloatPlane bk = Imaging::gaussBlur(known, rw, rh, k.lp), bw = Imaging::gaussBlur(weight, rw, rh, k.lp),
                     bf = Imaging::gaussBlur(fill, rw, rh, k.lp);
    struct Sample {
        float x, y, m;
    };
    std::vector<Sample> all;
    for (int64_t y = 0; y < rh; ++y)
        for (int64_t x = 0; x < rw; ++x) {
            const size_t i = size_t(y * rw + x);
            if (weight[i] == 1.0f && (w.x0 + x) % 2 == 0 && (w.y0 + y) % 2 == 0)
                all.push_back({float(x), float(y), bk[i] / std::max(bw[i], 0.000001f)});
        }
    std::vector<Sample> samples;
    if (all.size() > 6000) {
        const int64_t N = int64_t(all.size());
        samples.reserve(6000);
        for (int64_t l = 0; l < 6000; ++l) samples.push_back(all[size_t(l * (N - 1) / 5999)]);
    } else {
        samples = std::move(all);
    }
    if (samples.size() < 8) return 0;
    const float sd2 = 2 * k.sd * k.sd, sg2 = 2 * k.sg * k.sg;
    // Every target depends only on the planes above, so the pixels are independent.
    constexpr size_t kChunk = 256;
    const size_t chunks = (comp.size() + kChunk - 1) / kChunk;
    std::vector<int64_t> shifted(chunks, 0);
    Dispatch::concurrentPerform(chunks, [&](size_t c) {
        for (size_t at = c * kChunk; at < std::min(comp.size(), (c + 1) * kChunk); ++at) {
            const int64_t p = comp[at];
            const int64_t x = p % width - w.x0, y = p / width - w.y0;
            const float px = float(x), py = float(y), g = bf[size_t(y * rw + x)];
            double sumW = 0, sumWM = 0;
            for (const Sample& s : samples) {
                const float dx = px - s.x, dy = py - s.y, dm = g - s.m;
                const float wt = std::exp(-(dx * dx + dy * dy) / sd2 - dm * dm / sg2);
                sumW += wt;
                sumWM += double(wt) * double(s.m);
            }
            const double target = sumW < 0.001 ? double(g) : sumWM / sumW;
            const double shift = target - double(g);
            if (!(std::fabs(shift) >= 0.01)) continue;
            MatchSupport::shift(into, out16, p, shift);
            ++shifted[c];
        }
    });
    int64_t total = 0;
    for (int64_t v : shifted) total += v;
    return total;
}

}  // namespace

void guidedTone(const StageImage& image, const LevelParams& params) {
    const Knobs k{params.guidedToneSigma, params.guidedDistSigma, params.guidedBlurSigma};
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PixelList> comps = Imaging::components(image.mask, image.width, image.height);
    std::vector<size_t> jobs;
    std::vector<InpaintSupport::Window> windows;
    for (size_t c = 0; c < comps.size(); ++c) {
        if (comps[c].size() < 12) continue;
        jobs.push_back(c);
        const InpaintSupport::Window b = InpaintSupport::boundsOf(comps[c], image.width);
        windows.push_back(InpaintSupport::grown(Box{b.x0, b.y0, b.x1, b.y1, int64_t(comps[c].size())}, 40, image.width,
                                                image.height));
    }
    std::vector<int64_t> shifted(jobs.size(), 0);
    MatchSupport::afterOverlaps(windows, [&](size_t j, MatchSupport::Notes&) {
        shifted[j] =
            toneOne(comps[jobs[j]], image.into, image.out16, image.rgba, image.width, image.mask, windows[j], k);
    });
    int64_t changed = 0, pixels = 0;
    for (int64_t s : shifted) {
        changed += s > 0;
        pixels += s;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    dlog("guidedtone: " + std::to_string(changed) + " components, " + std::to_string(pixels) + " px re-toned in " +
         std::to_string(ms.count()) + " ms (sg " + decimal(k.sg) + ", sd " + decimal(k.sd) + ", lp " + decimal(k.lp) +
         ")");
}

}  // namespace Inpainter
