// The matching passes give the same bytes and the same log on one thread or many, with marks
// close enough for their windows to overlap.

#include <gtest/gtest.h>

#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;
using TestSupport::ScopedEnv;

TEST(MatchingThreads, OneThreadOrManyGiveTheSamePicture) {
    ScopedEnv chroma("QUENBY_CHROMA_TONE", "1");
    ScopedEnv segments("QUENBY_SEGMATCH", "1");
    // A gradient with grain and a white barrier; 40 marks of all sizes, many of them neighbours.
    Picture film = picture(240, 180, [](int x, int y) { return x >= 220 ? 250.0 : 60 + 0.5 * x + 0.3 * y; });
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 3);
    for (size_t i = 0; i < film.rgba.size(); i += 4)
        if (film.rgba[i] < 240)
            for (size_t c = 0; c < 3; ++c) film.rgba[i + c] = uint8_t(std::clamp(film.rgba[i + c] + g(rng), 0.0, 255.0));
    BoolMask mask = emptyMask(film);
    std::uniform_int_distribution<int> px(5, 225), py(5, 170), size(2, 12);
    for (int k = 0; k < 40; ++k) addDisc(mask, 240, 180, px(rng), py(rng), size(rng));
    addRect(mask, 240, 20, 150, 60, 28);  // a large one, for the chroma match
    Picture into = filled(film, mask, [&](int x, int y) { return 70 + 0.5 * x + 0.3 * y + g(rng); });

    auto run = [&](size_t threads) {
        Dispatch::ParallelismLimit limit(threads);
        Picture out = into;
        std::vector<uint16_t> out16 = wide(into);
        const Inpainter::Holes holes = holesOf(mask, 240);
        LogCapture log;
        Inpainter::toneMatch(out.rgba, out16, film.rgba, 240, 180, mask, holes, {}, {});
        Inpainter::levelMatch(out.rgba, out16, film.rgba, 240, 180, mask, holes, {}, std::nullopt, std::nullopt, true,
                              false);
        Inpainter::segmentMatch(out.rgba, out16, film.rgba, 240, 180, mask, holes);
        Inpainter::matchGrainDistribution(out.rgba, out16, film.rgba, 240, 180, mask, holes, {}, std::nullopt, false);
        Inpainter::matchChromaToTone(out.rgba, out16, film.rgba, 240, 180, mask, holes, {}, std::nullopt);
        Inpainter::guidedTone(out.rgba, out16, film.rgba, 240, 180, mask);
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (line.rfind("guidedtone:", 0) != 0) lines.push_back(line);  // its line carries a time
        return std::make_tuple(out.rgba, out16, lines);
    };
    const auto one = run(1);
    const auto many = run(8);
    EXPECT_EQ(std::get<0>(one), std::get<0>(many));
    EXPECT_EQ(std::get<1>(one), std::get<1>(many));
    EXPECT_EQ(std::get<2>(one), std::get<2>(many));
    EXPECT_NE(std::get<0>(one), into.rgba);
    EXPECT_EQ(changedOutside(std::get<0>(one), into.rgba, mask), 0);
}
