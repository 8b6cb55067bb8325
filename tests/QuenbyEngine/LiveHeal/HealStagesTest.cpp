// The heal driver's middle stages, seen through their log lines and the patches they answer:
// the stroke's extension along a defect and its caps, what the heal tool writes, fresh context
// from earlier fills, the edge guard, and the same-side analysis when a stroke grazes an edge.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace LiveHeal;

namespace {

uint8_t clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// A grey picture of `level(x, y)` with seeded grain.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    Picture(int width, int height, const std::function<double(int, int)>& level, double grain = 2, int seed = 5)
        : w(width), h(height), rgba(size_t(4 * width * height), 255) {
        std::mt19937 rng{uint32_t(seed)};
        std::normal_distribution<double> noise(0, grain);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double v = level(x, y) + noise(rng);
                for (int c = 0; c < 3; ++c) rgba[size_t(4 * (y * w + x) + c)] = clamp8(v);
            }
    }
    uint8_t at(int x, int y) const { return rgba[size_t(4 * (y * w + x))]; }
};

struct Rect {
    int x0, y0, x1, y1;  // inclusive
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

std::vector<int64_t> strokeOf(const Picture& p, const std::function<bool(int, int)>& painted) {
    std::vector<int64_t> out;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (painted(x, y)) out.push_back(int64_t(y) * p.w + x);
    return out;
}
std::vector<int64_t> rects(const Picture& p, const std::vector<Rect>& parts) {
    return strokeOf(p, [&](int x, int y) {
        return std::any_of(parts.begin(), parts.end(), [&](const Rect& r) { return r.holds(x, y); });
    });
}
std::vector<int64_t> disk(const Picture& p, int cx, int cy, int r) {
    return strokeOf(p, [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

struct Heal {
    FillResult result;
    std::vector<std::string> lines;
    std::optional<std::string> status;

    // The log line that begins with `start`; empty when there is none.
    std::string line(std::string_view start) const {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0) return l;
        return {};
    }
    bool has(std::string_view start) const { return !line(start).empty(); }
    std::string all() const {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
    int64_t rows(bool top) const {
        int64_t v = top ? INT64_MAX : INT64_MIN;
        for (const Patch8& p : result.rgba) v = top ? std::min(v, p.index / w) : std::max(v, p.index / w);
        return v;
    }
    int w = 0;
};

Heal heal(const Picture& p, const std::vector<int64_t>& stroke, bool traceConnected = false,
          const Inpainter::CleanedSource* cleaned = nullptr, std::optional<HealParams> params = std::nullopt) {
    TestSupport::LogCapture log;
    Heal out;
    out.w = p.w;
    FillInput in;
    in.cleaned = cleaned;
    in.cw = in.w = p.w;
    in.ch = in.h = p.h;
    in.rgba = p.rgba;
    in.idxs = stroke;
    in.traceConnected = traceConnected;
    in.cancelToken = std::make_shared<Cancel>();
    in.status = [&](const std::string& text) { out.status = text; };
    in.params = std::move(params);
    in.tuning = tuned().params;
    out.result = fill(in);
    out.lines = log.lines();
    return out;
}

// The extension's first line: "+added on holeCount px".
std::pair<int64_t, int64_t> extension(const Heal& h) {
    int64_t added = -1, holeCount = -1;
    std::sscanf(h.line("strokeextend: +").c_str(), "strokeextend: +%" SCNd64 " on %" SCNd64 " px", &added, &holeCount);
    return {added, holeCount};
}
// The near rescue's count, from "runaway capped to near rescue: +R px ...".
int64_t rescued(const Heal& h) {
    int64_t r = -1;
    std::sscanf(h.line("strokeextend: runaway capped").c_str(),
                "strokeextend: runaway capped to near rescue: +%" SCNd64, &r);
    return r;
}

// Grainy film (120) with a faint dark hair (x 99..101, rows 10..149), 20 levels deep.
Picture hairFilm() {
    return Picture(200, 160, [](int x, int y) { return 120.0 - (x >= 99 && x <= 101 && y >= 10 && y < 150 ? 20 : 0); });
}
// A deeper hair (40) on 240 x 160 film, for strokes that cover only a little of it.
Picture deepHair() {
    return Picture(
        240, 160, [](int x, int y) { return 128.0 - (x >= 119 && x <= 121 && y >= 20 && y < 140 ? 40 : 0); }, 3, 3);
}

}  // namespace

TEST(HealExtension, FollowsTheDefectPastTheStroke) {
    const Picture p = hairFilm();
    const std::vector<int64_t> stroke = rects(p, {{99, 30, 101, 110}});

    // The brush fills the hair beyond the stroke as context but writes the stroke only, and
    // says so.
    const Heal brush = heal(p, stroke);
    ASSERT_EQ(brush.result.kind, FillResult::Kind::patches);
    const auto [added, holeCount] = extension(brush);
    ASSERT_GT(added, 200) << brush.all();
    ASSERT_LT(holeCount, added);
    EXPECT_TRUE(brush.has("strokeextend: +" + std::to_string(added) + " px along the connected defect"));
    ASSERT_TRUE(brush.status);
    EXPECT_EQ(*brush.status, "This speck runs past your stroke\u2014about " + std::to_string(added) +
                                 " px of it. B repairs only what you paint; heal (W) traces the whole thing.");
    EXPECT_EQ(int64_t(brush.result.rgba.size()), holeCount);
    EXPECT_GE(brush.rows(true), 28);
    EXPECT_LE(brush.rows(false), 112);

    // The heal tool writes all of it, and has nothing to say.
    const Heal traced = heal(p, stroke, true);
    ASSERT_EQ(traced.result.kind, FillResult::Kind::patches);
    EXPECT_EQ(extension(traced), extension(brush));
    EXPECT_FALSE(traced.status);
    EXPECT_EQ(int64_t(traced.result.rgba.size()), holeCount + added);
    EXPECT_LE(traced.rows(true), 12);
    EXPECT_GE(traced.rows(false), 130);
    std::vector<uint8_t> out = p.rgba;
    for (const Patch8& e : traced.result.rgba) std::copy(e.rgb.begin(), e.rgb.end(), out.begin() + 4 * e.index);
    for (int y : {15, 125}) EXPECT_NEAR(int(out[size_t(4 * (y * p.w + 100))]), 120, 8) << "row " << y;
}

TEST(HealExtension, RunawaysAreCappedToTheStrokesSurround) {
    // Grey film in a black field: the extension walks into the black.
    const Picture inBlack(
        200, 160, [](int x, int y) { return std::abs(x - 105) <= 32 && std::abs(y - 80) <= 32 ? 128.0 : 15.0; });
    const Picture small(30, 30, [](int, int) { return 128.0; });
    const Picture hair = deepHair();
    struct Case {
        const char* what;
        const Picture& picture;
        std::vector<int64_t> stroke;
        bool rescue;  // capped to a near rescue (else skipped)
    };
    const std::vector<Case> cases{
        {"more than three times the stroke", hair, disk(hair, 120, 80, 6), true},
        {"into the black", inBlack, disk(inBlack, 105, 80, 24), true},
        {"a near rescue too large for the stroke", hair, disk(hair, 120, 80, 2), false},
        {"a stroke over more than a third of the crop", small, rects(small, {{0, 0, 29, 29}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Heal h = heal(c.picture, c.stroke);
        ASSERT_EQ(h.result.kind, FillResult::Kind::patches) << h.all();
        const auto [added, holeCount] = extension(h);
        const int64_t n = int64_t(c.picture.w) * c.picture.h;
        if (added > 0) {
            ASSERT_GT(holeCount, 0) << h.all();
        } else {
            EXPECT_FALSE(h.has("strokeextend: +"));  // nothing added: no share line
        }
        const bool black =
            h.line("strokeextend: +").find("walked into the black, treated as a runaway") != std::string::npos;
        EXPECT_EQ(black, std::string(c.what) == "into the black") << h.all();
        if (black) {
            // Only the black made it a runaway: the other caps would have let it through.
            EXPECT_LE(added, 3 * holeCount);
            EXPECT_LE(holeCount + added, n / 3);
        }
        if (c.rescue) {
            const int64_t r = rescued(h);
            EXPECT_GT(r, 0) << h.all();
            EXPECT_LE(r, 3 * holeCount);
            EXPECT_TRUE(h.has("strokeextend: runaway capped to near rescue: +" + std::to_string(r) +
                              " px within 8 of the stroke (refine wanted " + std::to_string(added) + ")"));
        } else {
            const int64_t stroke = std::max<int64_t>(holeCount, int64_t(c.stroke.size()));
            const std::string skipped = h.line("strokeextend: skipped\u2014would mask ");
            EXPECT_FALSE(skipped.empty()) << h.all();
            if (added <= 0) {
                EXPECT_EQ(skipped, "strokeextend: skipped\u2014would mask " + std::to_string(stroke) + " of " +
                                       std::to_string(n) + " px (0 added on a " + std::to_string(stroke) +
                                       " px stroke)");
            } else {
                EXPECT_EQ(skipped, "strokeextend: skipped\u2014would mask " + std::to_string(holeCount + added) +
                                       " of " + std::to_string(n) + " px (" + std::to_string(added) + " added on a " +
                                       std::to_string(holeCount) + " px stroke)");
            }
        }
        EXPECT_FALSE(h.has("strokeextend: +" + std::to_string(added) + " px along"));
        EXPECT_FALSE(h.status);
        // Whatever the cap, the brush writes what it painted.
        if (added > 0) {
            EXPECT_EQ(int64_t(h.result.rgba.size()), holeCount);
        }
    }
}

TEST(HealExtension, ANearRescueIsFilledButWrittenOnlyWhenAsked) {
    const Picture p = deepHair();
    const std::vector<int64_t> stroke = disk(p, 120, 80, 6);
    const Heal traced = heal(p, stroke, true);
    ASSERT_EQ(traced.result.kind, FillResult::Kind::patches);
    const auto [added, holeCount] = extension(traced);
    const int64_t r = rescued(traced);
    ASSERT_GT(r, 0) << traced.all();
    EXPECT_TRUE(traced.has("strokeextend: near-rescue band kept as context only, not written"));
    EXPECT_EQ(int64_t(traced.result.rgba.size()), holeCount);

    HealParams write;
    write.rescueWrite = true;
    const Heal written = heal(p, stroke, true, nullptr, write);
    EXPECT_FALSE(written.has("strokeextend: near-rescue band kept"));
    EXPECT_EQ(int64_t(written.result.rgba.size()), holeCount + r);
    // The brush never writes the band, whatever the switch says.
    EXPECT_EQ(int64_t(heal(p, stroke, false, nullptr, write).result.rgba.size()), holeCount);
}

TEST(HealContext, EarlierFillsBesideTheStrokeAreFilledAgain) {
    HealParams noExtend;
    noExtend.extend = false;
    const Picture film(200, 160, [](int, int) { return 128.0; });
    const std::vector<int64_t> stroke = rects(film, {{90, 65, 107, 85}});
    // The cleaned picture holds an earlier fill of 10 x 10 px just beside the stroke, 10 levels
    // off the picture; and, in a second picture, one over most of the crop.
    auto lifted = [&](const Rect& r) {
        auto out = std::make_shared<std::vector<uint8_t>>(film.rgba);
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x)
                for (int c = 0; c < 3; ++c) (*out)[size_t(4 * (y * film.w + x) + c)] += 10;
        return out;
    };
    const Inpainter::PixelSource beside(film.w, film.h, lifted({110, 70, 119, 79}));
    const Heal h = heal(film, stroke, false, &beside, noExtend);
    EXPECT_TRUE(h.has("healcrop: source=cleaned"));
    EXPECT_TRUE(h.has("freshcontext: 100 previously filled px moved from context into the hole")) << h.all();
    // Written are the stroke's pixels only.
    EXPECT_EQ(h.result.rgba.size(), heal(film, stroke, false, nullptr, noExtend).result.rgba.size());
    HealParams stale = noExtend;
    stale.freshContext = false;
    EXPECT_FALSE(heal(film, stroke, false, &beside, stale).has("freshcontext:"));
    const Inpainter::PixelSource most(film.w, film.h, lifted({108, 0, 199, 159}));
    const std::string skipped = heal(film, stroke, false, &most, noExtend).line("freshcontext: ");
    EXPECT_TRUE(skipped.starts_with("freshcontext: skipped\u2014would have masked ")) << skipped;
    EXPECT_TRUE(skipped.ends_with(" of 32000 px in the crop")) << skipped;
    int64_t c = 0;
    std::sscanf(skipped.c_str(), "freshcontext: skipped\u2014would have masked %" SCNd64, &c);
    EXPECT_GT(c, 32000 / 3);
    // Without a cleaned source nothing tells earlier fills apart.
    EXPECT_FALSE(heal(film, stroke, false, nullptr, noExtend).has("freshcontext:"));
}

TEST(HealContext, NearAToneBoundaryOnlyTheStrokeIsFilled) {
    // A deep hair is a tonal boundary: the extension along it is handed back as context.
    const Picture p = deepHair();
    const std::vector<int64_t> stroke = rects(p, {{115, 75, 125, 85}});
    const Heal guarded = heal(p, stroke);
    const auto [added, holeCount] = extension(guarded);
    const int64_t r = rescued(guarded);
    ASSERT_GT(r, 0) << guarded.all();
    EXPECT_TRUE(guarded.line("edgecontext: ").find(" px on a tonal boundary, ") != std::string::npos);
    EXPECT_TRUE(guarded.has("edgecontext: " + std::to_string(r) + " px near the boundary handed back as context, of " +
                            std::to_string(holeCount + r) + " in the hole"))
        << guarded.all();
    EXPECT_FALSE(guarded.has("holetofootprint:"));  // nothing beyond the stroke is left to return

    {
        HealParams unguarded;
        unguarded.edgeContext = false;
        const Heal open = heal(p, stroke, false, nullptr, unguarded);
        EXPECT_FALSE(open.has("edgecontext:"));
        EXPECT_TRUE(open.has("holetofootprint: "));
        EXPECT_EQ(open.result.rgba.size(), guarded.result.rgba.size());
    }

    // Flat film has no boundary: nothing is handed back.
    const Picture flat = hairFilm();
    const Heal plain = heal(flat, rects(flat, {{99, 30, 101, 110}}));
    EXPECT_TRUE(plain.has("edgecontext: 0 px on a tonal boundary, 0 px within reach of one")) << plain.all();
    EXPECT_EQ(std::count_if(plain.lines.begin(), plain.lines.end(),
                            [](const std::string& l) { return l.starts_with("edgecontext:"); }),
              1);
}

TEST(HealSameSide, AStrokeThatGrazesAnEdgeLeavesTheFarSideAsPicture) {
    // Own side 150 left of x = 120, the far side 60 beyond it. The hole is the footprint of the
    // stroke, which pokes a few pixels over the edge; what lies inside the hole decides.
    HealParams asDrawn;
    asDrawn.refine = false;
    asDrawn.extend = false;
    const auto side = [](int x, int) { return x < 120 ? 150.0 : 60.0; };
    const Rect poke{106, 56, 121, 61}, hairArm{100, 56, 105, 100}, blob{98, 50, 115, 69}, link{116, 58, 121, 58};
    struct Case {
        const char* what;
        Picture picture;
        std::vector<Rect> stroke;
        std::vector<std::string> expected;  // log line starts, in order
        bool grazes;
        std::optional<std::pair<int, int>> filled = std::nullopt;  // a far-side pixel the fill still writes
    };
    // The picture with the far side's level also on `dark`.
    const auto darkOn = [&](std::vector<Rect> dark, int height) {
        return Picture(
            200, height,
            [dark, side](int x, int y) {
                const bool far = std::any_of(dark.begin(), dark.end(), [&](const Rect& r) { return r.holds(x, y); });
                return far ? 60.0 : side(x, y);
            },
            1);
    };
    std::vector<Case> cases;
    cases.push_back({"a plain graze", darkOn({}, 120), {{50, 30, 105, 89}, poke},
                     {"sameside: the stroke grazes an edge ("}, true});
    cases.push_back({"a hair runs from the edge into the hole", darkOn({poke, hairArm}, 120),
                     {{50, 30, 105, 105}, poke},
                     {"sameside: the far-side flood ran ", "sameside: the far-side flood ran ",
                      "sameside: the stroke grazes an edge ("},
                     true, std::pair{102, 95}});
    cases.push_back({"the far side fills a fifth of the hole", darkOn({blob, link}, 120), {{80, 40, 115, 79}, link},
                     {"sameside: not a graze\u2014", "sameside: hole crosses the boundary ("}, false});
    cases.push_back({"the far side joins the hole's two halves", darkOn({}, 200),
                     {{40, 20, 105, 90}, {40, 106, 105, 176}, {106, 84, 125, 89}, {106, 106, 125, 111},
                      {122, 84, 125, 111}},
                     {"sameside: not a graze\u2014without the ", "sameside: hole crosses the boundary ("}, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Heal h = heal(c.picture, rects(c.picture, c.stroke), false, nullptr, asDrawn);
        ASSERT_EQ(h.result.kind, FillResult::Kind::patches);
        std::vector<std::string> sameside;
        for (const std::string& l : h.lines)
            if (l.starts_with("sameside: ") && !l.starts_with("sameside: judging") &&
                l.find(" replaced in ") == std::string::npos)
                sameside.push_back(l);
        ASSERT_EQ(sameside.size(), c.expected.size()) << h.all();
        for (size_t k = 0; k < sameside.size(); ++k) EXPECT_TRUE(sameside[k].starts_with(c.expected[k])) << sameside[k];
        int64_t holePx = 0;
        std::sscanf(h.line("sameside: judging ").c_str(), "sameside: judging %" SCNd64, &holePx);
        ASSERT_GT(holePx, 0);
        int64_t farPatches = 0;
        for (const Patch8& e : h.result.rgba) farPatches += e.index % c.picture.w >= 120;
        if (c.grazes) {
            // The far side's pixels in the hole are left as they are; the rest is filled from the
            // own side, whose donors replace the far side in the fill's context.
            int64_t kept = 0;
            const std::string graze = h.line("sameside: the stroke grazes an edge (");
            std::sscanf(graze.substr(graze.find("own side 150)") + std::string("own side 150)").size()).c_str(),
                        "\u2014%" SCNd64, &kept);
            EXPECT_GT(kept, 0) << graze;
            EXPECT_EQ(int64_t(h.result.rgba.size()), holePx - kept);
            EXPECT_EQ(farPatches, 0);
            if (c.filled) {
                const int64_t g = int64_t(c.filled->second) * c.picture.w + c.filled->first;
                EXPECT_TRUE(std::any_of(h.result.rgba.begin(), h.result.rgba.end(),
                                        [&](const Patch8& e) { return e.index == g; }));
            }
            EXPECT_TRUE(std::any_of(h.lines.begin(), h.lines.end(), [](const std::string& l) {
                return l.find(" same-side donors; hole ") != std::string::npos;
            }));
        } else {
            EXPECT_EQ(int64_t(h.result.rgba.size()), holePx);
            EXPECT_GT(farPatches, 0);
        }
    }
}
