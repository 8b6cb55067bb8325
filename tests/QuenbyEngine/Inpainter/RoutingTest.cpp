// Routing: which marks the core sends to the network fill, and what the passes after the fills
// are given.

#include <gtest/gtest.h>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;

namespace {

// Film with structure at 8 px and more: coarse contrasts beat pixel-to-pixel ones (not flat).
Picture structured(int width, int height) {
    return picture(width, height, [](int x, int y) {
        return 120 + 30 * std::sin(x * 0.35) * std::cos(y * 0.3) + ((x * 7 + y * 13) % 5) - 2;
    });
}

struct Routed {
    int64_t toLama = -1;
    bool reachedModel = false;
};

// The switches' values of the moment, but with the boundary bleed off: it would grow the marks
// past the sizes the rules test. `force`: every mark to the network; `straddle` off: marks across
// a tonal edge are not sent to the network for it.
Routed route(const Picture& p, const BoolMask& mask, bool withModel, int64_t attempt = 0, bool force = false,
             bool straddle = true) {
    auto params = std::make_shared<Inpainter::InpaintParams>(Inpainter::resolvedParams());
    params->routing.bleed = false;
    if (force) params->routing.forceNetwork = true;
    if (!straddle) params->routing.straddle = false;
    Inpainter::Options o;
    o.params = params;
    auto model = std::make_shared<FakeModel>();
    if (withModel) o.lama = model;
    o.attempt = attempt;
    const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
    if (!result) return {};
    EXPECT_FALSE(fallback(result->stats, "network fill"));
    return {result->stats.toLama, model->calls > 0};
}

}  // namespace

TEST(Routing, RuleTable) {
    const Picture busy = structured(160, 120);
    const Picture flatFilm = flat(160, 120, 100);
    const Picture grain = noisy(160, 120, 100, 12);
    // Two flat halves, 40 and 200, meeting at x = 80.
    const Picture edge = picture(160, 120, [](int x, int) { return x < 80 ? 40 : 200; });
    auto rect = [](const Picture& p, int x0, int y0, int w, int h) {
        BoolMask m = emptyMask(p);
        addRect(m, p.width, x0, y0, w, h);
        return m;
    };
    struct Case {
        const char* name;
        const Picture* film;
        BoolMask mask;
        bool model;
        int64_t attempt;
        int64_t toLama;
        bool toNetwork;  // the mark reaches the model
    };
    const std::vector<Case> cases = {
        {"no model: nothing to the network", &busy, rect(busy, 40, 40, 60, 40), false, 0, 0, false},
        {"flat film is never routed there", &flatFilm, rect(flatFilm, 40, 40, 50, 40), true, 0, 0, false},
        // ...though a retry hands every remaining pixel to the network fill after routing.
        {"flat film on a retry", &flatFilm, rect(flatFilm, 40, 40, 50, 40), true, 1, 0, true},
        {"600 px in a 40x15 box stays small", &busy, rect(busy, 40, 40, 40, 15), true, 0, 0, false},
        {"a 49 px side on structured film goes", &busy, rect(busy, 40, 40, 49, 12), true, 0, 1, true},
        {"a 49 px side on plain grain stays", &grain, rect(grain, 40, 40, 49, 12), true, 0, 0, false},
        {"a retry sends a small mark", &busy, rect(busy, 40, 40, 10, 10), true, 1, 1, true},
        {"a small mark across a tonal edge goes", &edge, rect(edge, 75, 40, 10, 10), true, 0, 1, true},
    };
    for (const auto& c : cases) {
        const Routed r = route(*c.film, c.mask, c.model, c.attempt);
        EXPECT_EQ(r.toLama, c.toLama) << c.name;
        EXPECT_EQ(r.reachedModel, c.toNetwork) << c.name;
    }
}

TEST(Routing, SwitchesChangeTheRoute) {
    const Picture edge = picture(160, 120, [](int x, int) { return x < 80 ? 40 : 200; });
    BoolMask mark = emptyMask(edge);
    addRect(mark, edge.width, 75, 40, 10, 10);
    EXPECT_EQ(route(edge, mark, true, 0, false, false).toLama, 0);
    {
        ScopedEnv word("QUENBY_STRADDLE", "false");
        EXPECT_EQ(route(edge, mark, true).toLama, 1);
    }
    const Picture grain = noisy(160, 120, 100, 12);
    BoolMask two = emptyMask(grain);
    addRect(two, grain.width, 20, 20, 5, 5);
    addRect(two, grain.width, 100, 60, 8, 8);
    EXPECT_EQ(route(grain, two, true, 0, true).toLama, 2);
    EXPECT_EQ(route(grain, two, false, 0, true).toLama, 0);
}

TEST(Routing, HandStrokeSizeLimitKeepsBigBrushedMarksOutOfLevelMatching) {
    const Picture p = noisy(120, 90, 100, 5);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 10, 10, 21, 24);  // 504 px, over the 500 limit
    addRect(mask, p.width, 60, 60, 10, 10);  // 100 px
    // The level match writes a candidate trace line for every mark of 400 px or more it takes up
    // (here only the stroke, however far the boundary bleed grew it).
    auto levelled = [&](bool allowPrepass) {
        Inpainter::Options o;
        o.params = sharedParams([](auto& t) { t.level.trace = t.grain.trace = true; });
        o.handStroke = true;
        o.allowPrepass = allowPrepass;
        testing::internal::CaptureStderr();
        const auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(result);
        return err.find("side: candidate area=") != std::string::npos;
    };
    EXPECT_FALSE(levelled(true));  // the 504 px stroke skips level matching
    EXPECT_TRUE(levelled(false));  // without the prepass the limit is 2,000 px
}
