// The Clone tool's stroke: a soft brush of weights from the stamps, an optional tone shift per
// stamp so the copied film meets the level of its new surround, and one blend read wholly from
// the picture as it was before the stroke. Every written pixel joins the hand work, as a heal's
// do, so that a later Repair leaves the clone alone.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace {

using Shift = std::array<double, 3>;

double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

}  // namespace

void App::cloneResolve(const std::vector<Document::Stamp>& stamps) {
    if (!doc) return;
    Document& d = *doc;
    if (busy || !cloneSource || stamps.empty()) {
        clearStroke(d);
        return;
    }
    const int64_t W = d.w, H = d.h;
    if (!cloneOffset) cloneOffset = std::make_pair(stamps[0].x - cloneSource->first, stamps[0].y - cloneSource->second);
    const double dx = cloneOffset->first, dy = cloneOffset->second;
    const auto sourceOf = [&](int64_t x, int64_t y) {
        return std::make_pair(int64_t(roundHalfAway(double(x) - dx)), int64_t(roundHalfAway(double(y) - dy)));
    };
    const auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < W && y < H; };

    const double hard = cloneSoftness <= 0 ? 1.0 : 1.0 - std::min(1.0, cloneSoftness);
    const double soft = 1.0 - hard;
    const double o = cloneOpacity <= 0.05 ? 0.05 : std::min(1.0, cloneOpacity);

    // Brush weights: each pixel keeps the largest weight a stamp gives it.
    std::unordered_map<int64_t, double> weight;
    Bounds box;
    const auto stampBox = [&](const Document::Stamp& s, double R, auto&& visit) {
        const int64_t x0 = std::max<int64_t>(int64_t(s.x - R), 0), x1 = std::min<int64_t>(int64_t(s.x + R), W - 1);
        const int64_t y0 = std::max<int64_t>(int64_t(s.y - R), 0), y1 = std::min<int64_t>(int64_t(s.y + R), H - 1);
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) visit(x, y, std::hypot(double(x) - s.x, double(y) - s.y));
    };
    for (const auto& s : stamps) {
        const double R = std::max(s.radius, 1.0);
        stampBox(s, R, [&](int64_t x, int64_t y, double dist) {
            if (dist > R) return;
            double f = 1;
            if (!(hard >= 1 || dist / R < hard)) {
                const double u = std::clamp((dist / R - hard) / soft, 0.0, 1.0);
                f = 1 - u * u * (3 - 2 * u);
            }
            const double wgt = f * o;
            if (wgt <= 0) return;
            double& kept = weight[y * W + x];
            kept = std::max(kept, wgt);
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        });
    }

    // Every read is of the picture before the stroke.
    const auto before8 = d.rgba.share();
    const auto before16 = d.rgba16.share();
    const auto userBefore = d.user.share();
    const auto touchBefore = d.touch8.share();
    const bool deep = before16 != nullptr;
    const double L = deep ? 257.0 : 1.0;
    const auto sample = [&](int64_t x, int64_t y, size_t c) {
        const size_t o4 = size_t(4 * (y * W + x)) + c;
        return deep ? double((*before16)[o4]) : double((*before8)[o4]);
    };

    std::optional<Shift> uniform;
    std::unordered_map<int64_t, std::array<double, 4>> field;  // sum g, sum g shift per channel
    if (cloneMatchTone) {
        std::vector<std::optional<Shift>> shifts(stamps.size());
        int64_t skipped = 0, capped = 0;
        for (size_t k = 0; k < stamps.size(); ++k) {
            const auto& s = stamps[k];
            const double R = std::max(s.radius, 1.0), inner = R + 1, outer = 1.5 * R + 2;
            const int64_t step = std::max<int64_t>(1, int64_t(R / 12));
            std::array<std::vector<double>, 3> destRing, srcRing;
            for (int64_t y = int64_t(std::floor(s.y - outer)); y <= int64_t(std::ceil(s.y + outer)); y += step)
                for (int64_t x = int64_t(std::floor(s.x - outer)); x <= int64_t(std::ceil(s.x + outer)); x += step) {
                    const double dist = std::hypot(double(x) - s.x, double(y) - s.y);
                    if (!(inner < dist && dist <= outer) || !inside(x, y)) continue;
                    if (weight.contains(y * W + x)) continue;
                    for (size_t c = 0; c < 3; ++c) destRing[c].push_back(sample(x, y, c));
                    const auto [sx, sy] = sourceOf(x, y);
                    if (inside(sx, sy) && !weight.contains(sy * W + sx))
                        for (size_t c = 0; c < 3; ++c) srcRing[c].push_back(sample(sx, sy, c));
                }
            if (destRing[0].size() < 8 || srcRing[0].size() < 8) continue;
            double spread = 0;
            for (size_t c = 0; c < 3; ++c) {
                std::sort(destRing[c].begin(), destRing[c].end());
                std::sort(srcRing[c].begin(), srcRing[c].end());
                const size_t n = destRing[c].size();
                spread = std::max(spread, destRing[c][9 * n / 10] - destRing[c][n / 10]);
            }
            if (spread > 40 * L) {
                ++skipped;
                continue;
            }
            Shift shift{};
            for (size_t c = 0; c < 3; ++c) {
                double v = destRing[c][destRing[c].size() / 2] - srcRing[c][srcRing[c].size() / 2];
                if (std::fabs(v) > 12 * L) {
                    ++capped;
                    v = std::clamp(v, -12 * L, 12 * L);
                }
                shift[c] = v;
            }
            shifts[k] = shift;
        }
        if (skipped || capped)
            dlog("clone: tone match, " + std::to_string(skipped) + " stamp(s) across an edge skipped, " +
                 std::to_string(capped) + " shift(s) capped at 12 levels");
        std::vector<std::optional<Shift>> filled = shifts;
        for (size_t k = 0; k < stamps.size(); ++k) {
            if (shifts[k]) continue;
            double best = INFINITY;
            for (size_t j = 0; j < stamps.size(); ++j) {
                if (!shifts[j]) continue;
                const double dist = std::hypot(stamps[j].x - stamps[k].x, stamps[j].y - stamps[k].y);
                if (dist < best) {
                    best = dist;
                    filled[k] = shifts[j];
                }
            }
        }
        const bool all = std::all_of(filled.begin(), filled.end(), [](const auto& s) { return s.has_value(); });
        bool same = all;
        for (size_t k = 0; all && k < filled.size(); ++k)
            for (size_t c = 0; c < 3; ++c)
                if (std::fabs((*filled[k])[c] - (*filled[0])[c]) > L) same = false;
        if (same) {
            uniform = filled[0];
        } else {
            for (size_t k = 0; k < stamps.size(); ++k) {
                if (!filled[k]) continue;
                const double R = std::max(stamps[k].radius, 1.0);
                stampBox(stamps[k], R, [&](int64_t x, int64_t y, double dist) {
                    const double q = dist * dist / (R * R);
                    if (q > 1) return;
                    const double g = std::exp(-2 * q);
                    auto& sums = field[y * W + x];
                    sums[0] += g;
                    for (size_t c = 0; c < 3; ++c) sums[c + 1] += g * (*filled[k])[c];
                });
            }
        }
    }

    int64_t written = 0, outside = 0;
    std::vector<uint8_t>* rgba = nullptr;
    std::vector<uint16_t>* rgba16 = nullptr;
    TouchLayer* touch = nullptr;
    for (const auto& [i, wgt] : weight) {
        const int64_t x = i % W, y = i / W;
        const auto [sx, sy] = sourceOf(x, y);
        if (!inside(sx, sy)) {
            ++outside;
            continue;
        }
        Shift s{};
        if (uniform) {
            s = *uniform;
        } else if (const auto f = field.find(i); f != field.end() && f->second[0] > 0) {
            for (size_t c = 0; c < 3; ++c) s[c] = f->second[c + 1] / f->second[0];
        }
        if (!rgba) {
            rgba = &d.rgba.edit();
            if (deep) rgba16 = &d.rgba16.edit();
            touch = &d.touch8.edit();
        }
        RGB8 out{};
        for (size_t c = 0; c < 3; ++c) {
            const size_t o4 = size_t(4 * i) + c;
            const double v = sample(x, y, c) * (1 - wgt) + (sample(sx, sy, c) + s[c]) * wgt;
            if (deep) {
                const uint16_t v16 = v <= 0 ? 0 : uint16_t(std::lround(std::min(v, 65535.0)));
                (*rgba16)[o4] = v16;
                (*rgba)[o4] = uint8_t((uint64_t(v16) + 128) * 16711936ull >> 32);
            } else {
                (*rgba)[o4] = v <= 0 ? 0 : uint8_t(std::lround(std::min(v, 255.0)));
            }
            out[c] = (*rgba)[o4];
        }
        (*touch)[i] = out;
        ++written;
    }

    clearStroke(d);
    if (written > 0) {
        d.record("Clone", before8, before16, userBefore, touchBefore);
        edits.persist();
        if (host.showRegion) host.showRegion(box);
        say("Clone: wrote " + std::to_string(written) + " px" + (cloneMatchTone ? ", tone matched" : "") +
            ". Ctrl+Z undoes.");
    } else if (outside > 0) {
        say("Clone: the source lands outside the image. Alt-click a new source closer in.");
    } else {
        say("Clone: nothing painted.");
    }
}
