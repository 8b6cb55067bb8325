// Membrane clone: a mark is filled with film copied from one or two donors, plus a smooth
// correction (the membrane) that makes the copy meet the film at the seam. The correction is
// the seam's luma offset interpolated harmonically across the mark, optionally shaped by the
// median background of the film (the guide); a constant per-channel offset keeps the colour
// balance of the seam, and chroma localisation mends pixels still off in colour.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Inpainter/FilmMedian.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

float lumaF(const uint8_t* p) { return (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]); }

struct Guide {
    FloatPlane plane;
    int64_t x0 = 0, y0 = 0, w = 0, h = 0;
    // The guide at pixel (x, y), or 0 outside it (and without one).
    float at(int64_t x, int64_t y) const {
        if (plane.empty() || x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return 0.0f;
        return plane[size_t((y - y0) * w + (x - x0))];
    }
};

// The median background of the luma around a thin mark: radius 9 up to thickness 2, 2t + 3 up
// to 8, 25 up to 20; no guide for thicker marks. It is read at the mark and its seam alone, so the
// median is taken in those rows' spans only.
Guide makeGuide(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask, const Box& b,
                const PixelList& members) {
    Guide g;
    const int64_t t = b.area / std::max(b.width(), b.height());
    if (t > 20) return g;
    const int64_t r = t <= 2 ? 9 : (t <= 8 ? 2 * t + 3 : 25);
    const InpaintSupport::Window w = InpaintSupport::grown(b, r + 2, width, height);
    g.x0 = w.x0;
    g.y0 = w.y0;
    g.w = w.width();
    g.h = w.height();
    std::vector<uint8_t> read(size_t(g.w * g.h), 0);
    for (PixelIndex p : members) {
        const int64_t x = p % width - g.x0, y = p / width - g.y0;
        constexpr std::array<std::pair<int64_t, int64_t>, 5> kCross{{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
        for (const auto& [dx, dy] : kCross)
            if (x + dx >= 0 && y + dy >= 0 && x + dx < g.w && y + dy < g.h) read[size_t((y + dy) * g.w + x + dx)] = 1;
    }
    g.plane = InpaintSupport::filmMedianSpans(
        [&](int64_t p) { return InpaintSupport::medianLevel(lumaF(rgba.data() + 4 * p)); }, mask, width, g.x0, g.y0,
        g.w, g.h, r, read);
    return g;
}

// One mark's clone.
class MarkClone {
public:
    MarkClone(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width, int height,
              const PixelList& members, std::vector<DonorOffset> donors)
        : into_(into), out16_(out16), rgba_(rgba), width_(width), height_(height), members_(members),
          donors_(std::move(donors)), slot_(members) {}

    void run(const Guide& guide) {
        const size_t n = members_.size();
        // Seam colour offsets, per channel.
        double seam[3] = {0, 0, 0};
        int64_t seamCount = 0;
        // Per member: up to four equation entries, a member neighbour (>= 0) or a fixed value.
        std::vector<MembraneRow> rows(n);
        std::vector<float> u(n, 0.0f);
        std::vector<uint8_t> known(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const PixelIndex p = members_[i];
            const int64_t x = p % width_, y = p / width_;
            float boundarySum = 0;
            int boundaryCount = 0;
            auto visit = [&](int64_t qx, int64_t qy) {
                const int64_t q = qy * width_ + qx;
                MembraneRow& row = rows[i];
                if (const int32_t m = slot_.find(PixelIndex(q)); m >= 0) {
                    row.member[row.count++] = m;
                    return;
                }
                double mean[3];
                float donorLuma = 0;
                const int covered = donorMean(qx, qy, mean, donorLuma);
                if (covered == 0) return;
                const uint8_t* at = into_.data() + 4 * q;
                if (donorPixel(qx, qy, donors_[0]) >= 0) {
                    for (int c = 0; c < 3; ++c) seam[c] += double(at[c]) - mean[c];
                    ++seamCount;
                }
                const float b = lumaF(at) - donorLuma - guide.at(qx, qy);
                row.fixed[row.count++] = b;
                boundarySum += b;
                ++boundaryCount;
            };
            if (x > 0) visit(x - 1, y);
            if (x < width_ - 1) visit(x + 1, y);
            if (y > 0) visit(x, y - 1);
            if (y < height_ - 1) visit(x, y + 1);
            if (boundaryCount > 0) {
                u[i] = boundarySum / float(boundaryCount);
                known[i] = 1;
            }
        }
        if (seamCount > 0)
            for (double& s : seam) s /= double(seamCount);
        const double grey = (seam[0] + seam[1] + seam[2]) / 3;

        // Start values: the seam's values carried inwards breadth first.
        std::vector<int32_t> work;
        for (size_t i = 0; i < n; ++i)
            if (known[i]) work.push_back(int32_t(i));
        for (size_t k = 0; k < work.size(); ++k) {
            const int32_t i = work[k];
            for (int e = 0; e < rows[size_t(i)].count; ++e) {
                const int32_t m = rows[size_t(i)].member[size_t(e)];
                if (m < 0 || known[size_t(m)]) continue;
                u[size_t(m)] = u[size_t(i)];
                known[size_t(m)] = 1;
                work.push_back(m);
            }
        }

        relaxMembrane(rows, u);

        for (size_t i = 0; i < n; ++i) {
            const PixelIndex p = members_[i];
            const int64_t x = p % width_, y = p / width_;
            double mean[3];
            float unused;
            donorMean(x, y, mean, unused);
            const float v = u[i] + guide.at(x, y);
            for (int c = 0; c < 3; ++c)
                InpaintSupport::writeChannel(into_, out16_, size_t(p) * 4 + size_t(c),
                                             mean[c] + double(v) + (seam[c] - grey));
        }
    }

private:
    // The donor of (x, y) under `d`, or -1 when it falls outside the picture.
    int64_t donorPixel(int64_t x, int64_t y, DonorOffset d) const {
        const int64_t dx = x + d.first, dy = y + d.second;
        if (dx < 0 || dy < 0 || dx >= width_ || dy >= height_) return -1;
        return dy * width_ + dx;
    }

    // The mean R, G, B and luma of the donors of (x, y) inside the picture; answers their count.
    int donorMean(int64_t x, int64_t y, double (&mean)[3], float& meanLuma) const {
        int count = 0;
        double sum[3] = {0, 0, 0};
        float lumaSum = 0;
        for (const DonorOffset& d : donors_) {
            const int64_t q = donorPixel(x, y, d);
            if (q < 0) continue;
            const uint8_t* at = rgba_.data() + 4 * q;
            for (int c = 0; c < 3; ++c) sum[c] += at[c];
            lumaSum += lumaF(at);
            ++count;
        }
        for (int c = 0; c < 3; ++c) mean[c] = count > 0 ? sum[c] / count : 0.0;
        meanLuma = count > 0 ? lumaSum / float(count) : 0.0f;
        return count;
    }

    std::span<uint8_t> into_;
    std::span<uint16_t> out16_;
    std::span<const uint8_t> rgba_;
    int width_;
    int height_;
    const PixelList& members_;
    std::vector<DonorOffset> donors_;
    Slot slot_;
};

}  // namespace

void relaxMembrane(std::span<const MembraneRow> rows, std::vector<float>& u) {
    // The fixed values sit after the rows' values and the slots a row leaves unused read the 0
    // after them, so a sweep adds four slots a row without a branch on what each holds: an unused
    // slot adds +0, which leaves the sum as it was (a sum from +0 is never -0).
    const size_t n = rows.size();
    size_t fixedCount = 0;
    for (const MembraneRow& row : rows)
        for (size_t e = 0; e < row.count; ++e) fixedCount += row.member[e] < 0;
    const auto zero = int32_t(n + fixedCount);
    std::vector<int32_t> slots(4 * n, zero);
    std::vector<float> current(n + fixedCount + 1, 0.0f);
    std::copy_n(u.begin(), n, current.begin());
    for (size_t i = 0, k = n; i < n; ++i)
        for (size_t e = 0; e < rows[i].count; ++e) {
            if (rows[i].member[e] >= 0) {
                slots[4 * i + e] = rows[i].member[e];
            } else {
                current[k] = rows[i].fixed[e];
                slots[4 * i + e] = int32_t(k++);
            }
        }
    // A row without neighbours sums to +0, and +0 over 1 is its 0.
    std::vector<float> divisor(n);
    for (size_t i = 0; i < n; ++i) divisor[i] = float(std::max<int>(rows[i].count, 1));
    std::vector<float> next = current;
    for (int sweep = 0; sweep < 400; ++sweep) {
        // Four rows at a time, a lane each doing the scalar arithmetic; the largest move is the
        // same whichever order the maxima are taken in.
        Lanes::Float4 largest4{};
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const int32_t* s = slots.data() + 4 * i;
            Lanes::Float4 sum{};
            for (size_t e = 0; e < 4; ++e)
                sum += Lanes::Float4{current[size_t(s[e])], current[size_t(s[4 + e])], current[size_t(s[8 + e])],
                                     current[size_t(s[12 + e])]};
            Lanes::Float4 d, was;
            std::memcpy(&d, divisor.data() + i, sizeof d);
            std::memcpy(&was, current.data() + i, sizeof was);
            const Lanes::Float4 value = sum / d, move = value - was;
            const Lanes::Float4 size = move < 0 ? -move : move;
            largest4 = size > largest4 ? size : largest4;
            std::memcpy(next.data() + i, &value, sizeof value);
        }
        float largest = std::max(std::max(largest4[0], largest4[1]), std::max(largest4[2], largest4[3]));
        for (; i < n; ++i) {
            const int32_t* s = slots.data() + 4 * i;
            float sum = 0;
            sum += current[size_t(s[0])];
            sum += current[size_t(s[1])];
            sum += current[size_t(s[2])];
            sum += current[size_t(s[3])];
            const float value = sum / divisor[i];
            largest = std::max(largest, std::fabs(value - current[i]));
            next[i] = value;
        }
        current.swap(next);
        if (largest < 0.02f) break;
    }
    std::copy_n(current.begin(), n, u.begin());
}

PixelList membraneClone(const StageImage& image, const Holes& holes, const MarkSet& skip,
                        const Progress& progress, int64_t attempt, const CloneParams& params) {
    PixelList written;
    const auto offsets =
        donorOffsets(image.rgba, image.width, image.height, image.mask, holes.boxes, attempt, false, params);
    if (std::all_of(offsets.begin(), offsets.end(), [](const auto& list) { return list.empty(); })) return written;
    const size_t count = holes.boxes.size();
    std::vector<PixelList> members(count);
    for (size_t i = 0; i < holes.indices.size(); ++i) {
        const int32_t c = holes.componentOf[i];
        if (c >= 0 && size_t(c) < count) members[size_t(c)].push_back(holes.indices[i]);
    }
    const int64_t pixels = int64_t(image.width) * image.height;
    // Every pixel of the mark has a film donor in the picture on the same row shift.
    auto usable = [&](const PixelList& list, DonorOffset d) {
        for (PixelIndex p : list) {
            const int64_t x = p % image.width + d.first, y = p / image.width + d.second;
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
            const int64_t q = y * image.width + x;
            if (q < 0 || q >= pixels || image.mask[size_t(q)]) return false;
        }
        return true;
    };
    const double limit = params.chromaLimit;
    const bool noGuide = !params.guide;
    struct Outcome {
        bool written = false;
        std::string log;
    };
    std::vector<Outcome> outcomes(count);
    auto cloneMark = [&](size_t k) {
        const PixelList& list = members[k];
        if (!usable(list, offsets[k][0])) return;
        std::vector<DonorOffset> donors{offsets[k][0]};
        for (size_t j = 1; j < offsets[k].size(); ++j)
            if (usable(list, offsets[k][j])) {
                donors.push_back(offsets[k][j]);
                break;
            }
        const Guide guide =
            noGuide ? Guide{} : makeGuide(image.rgba, image.width, image.height, image.mask, holes.boxes[k], list);
        MarkClone(image.into, image.out16, image.rgba, image.width, image.height, list, std::move(donors)).run(guide);
        outcomes[k].written = true;
        if (limit > 0) {
            const int64_t recoloured = localizeChroma(
                list, {image.into, image.out16, image.rgba, image.width, image.height, image.mask}, {}, params);
            if (recoloured >= 1)
                outcomes[k].log = "clone: " + std::to_string(recoloured) + " of " + std::to_string(list.size()) +
                                  " px took the local film's color (donor chroma off by > " +
                                  InpaintSupport::plainDecimal(limit) + ")";
        }
    };
    // A mark writes only its own pixels and reads the output only at its 4-neighbours, so marks
    // that touch no other mark run side by side, all at once. Marks that do (only with labels that
    // are not 4-connected components) touch only each other and run afterwards one by one, in
    // order: the same bytes as one mark after another.
    auto touchesOther = [&](size_t k) {
        for (PixelIndex p : members[k]) {
            const int64_t x = p % image.width, y = p / image.width;
            for (const auto& [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
                if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
                const int32_t at = holes.slot.find(PixelIndex(ny * image.width + nx));
                if (at >= 0 && holes.componentOf[size_t(at)] != int32_t(k)) return true;
            }
        }
        return false;
    };
    std::vector<uint8_t> wanted(count, 0), touching(count, 0);
    Dispatch::concurrentPerform(count, [&](size_t k) {
        wanted[k] = !members[k].empty() && !skip.count(int32_t(k)) && !offsets[k].empty();
        touching[k] = wanted[k] && touchesOther(k);
    });
    std::vector<size_t> alone, linked;
    for (size_t k = 0; k < count; ++k)
        if (wanted[k]) (touching[k] ? linked : alone).push_back(k);
    // Progress goes out mark by mark, 0.1 (0.15 + 0.7 k / n) for each k in order, on the caller's
    // thread as the share of marks done passes k.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<size_t> done{0};
    size_t reported = 0;
    auto report = [&](size_t upTo) {
        if (!progress) return;
        for (; reported < upTo; ++reported) progress(0.1 * (0.15 + 0.7 * double(reported) / double(count)));
    };
    const size_t total = alone.size() + linked.size();
    auto finished = [&] {
        const size_t now = done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (std::this_thread::get_id() == caller) report(count * now / std::max<size_t>(total, 1));
    };
    Dispatch::concurrentPerform(alone.size(), [&](size_t i) {
        cloneMark(alone[i]);
        finished();
    });
    for (size_t k : linked) {
        cloneMark(k);
        finished();
    }
    report(count);
    for (size_t k = 0; k < count; ++k) {
        if (!outcomes[k].written) continue;
        written.insert(written.end(), members[k].begin(), members[k].end());
        if (!outcomes[k].log.empty()) dlog(outcomes[k].log);
    }
    return written;
}

}  // namespace Inpainter
