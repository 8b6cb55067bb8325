// The membrane clone: donor film bent to meet the film around the mark.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/MembraneRows.h"
#include "tests/QuenbyEngine/Inpainter/RefineFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using RefineFixtures::holesOf;

namespace {

// A texture of period 4 along both axes with a little grain. The fan's distances for a mark of
// side 8 (24, 20 and 40) are whole periods, so every donor lies in phase.
double texture(int x, int y) {
    // Both sines repeat every 4 px and the value stays within 90 to 110, so added grain is never
    // clipped and the film stays well away from the dust's 250. For example, texture(0, 0) and
    // texture(4, 0) are both about 106.4.
    return 100 + 5 * std::sin(M_PI * x / 2 + 0.4) + 5 * std::sin(M_PI * y / 2 + 1.1);
}

// The seed is fixed, so two calls of one size give the same film. Two patches in phase still
// differ by their independent grain, about 1.5 x sqrt(2) = 2.1 levels rms; a clone cannot be
// expected to get much nearer to the truth than that.
Picture textured(int width, int height, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0, 1.5);
    return picture(width, height, [&](int x, int y) { return texture(x, y) + grain(rng); });
}

// Root mean square error over the masked pixels alone, read from the first channel. An empty mask
// gives 0 / 0, a NaN, which fails every EXPECT_LT on it.
double rmsError(const std::vector<uint8_t>& rgba, const Picture& truth, const BoolMask& mask) {
    double sum = 0;
    int64_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            const double d = double(rgba[4 * i]) - double(truth.rgba[4 * i]);
            sum += d * d;
            ++n;
        }
    return std::sqrt(sum / double(n));
}

// The switches are reset on both sides of each test, so that the outcome does not hang on the
// order in which tests run.
class MembraneClone : public ::testing::Test {
protected:
    void SetUp() override { Switches::resetOnceForTesting(); }
    void TearDown() override { Switches::resetOnceForTesting(); }
};

}  // namespace

TEST_F(MembraneClone, AHoleInAPeriodicTextureIsFilledFromAMatchingDonor) {
    const Picture truth = textured(160, 160);
    Picture p = truth;
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 76, 76, 8, 8);
    paintDust(p, mask);
    const Inpainter::Holes holes = holesOf(mask, p.width);

    // The clone writes into this copy while p.rgba stays the damaged input, which the diffusion
    // fill starts from and the last loop compares against.
    std::vector<uint8_t> cloned = p.rgba;
    const PixelList written =
        Inpainter::membraneClone({cloned, {}, p.rgba, p.width, p.height, mask}, holes, {}, {}, 0, Inpainter::cloneParams());
    // Equality with all hole pixels shows that the mark really was cloned; a skipped mark would
    // otherwise show up only as a large error.
    EXPECT_EQ(Inpainter::PixelSet(written.begin(), written.end()), holes.indices);

    std::vector<uint8_t> diffused = p.rgba;
    ASSERT_TRUE(Inpainter::diffusionFill({diffused, {}, p.rgba, p.width, p.height, mask}, holes.indices, 400,
                                         std::nullopt, {}, {}, {}, Inpainter::resolvedParams()));
    const double cloneError = rmsError(cloned, truth, mask), diffusionError = rmsError(diffused, truth, mask);
    // The diffusion fill's grain is the same donors' fine detail on a smooth fill, so it follows
    // the texture in part; the clone follows it closely.
    EXPECT_LT(cloneError, 3.0);
    EXPECT_LT(cloneError, 0.8 * diffusionError) << cloneError << " against " << diffusionError;
    // Only the mark changed, and never alpha.
    for (size_t i = 0; i < mask.size(); ++i)
        if (!mask[i])
            for (size_t c = 0; c < 4; ++c) { ASSERT_EQ(cloned[4 * i + c], p.rgba[4 * i + c]); }
}

TEST_F(MembraneClone, TheCoreClonesTexturedMarksAndReportsThem) {
    const Picture truth = textured(160, 160);
    Picture p = truth;
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 76, 76, 8, 8);
    // This mark starts at column 30, so a donor 40 px to its left would start at column -10, off
    // the picture: the clone has to do with fewer candidates here.
    addRect(mask, p.width, 30, 110, 8, 8);
    paintDust(p, mask);
    Inpainter::PixelSet reported;
    Inpainter::Options o;
    o.params = sharedParams([](auto& t) { t.routing.bleed = false; });
    // Each call replaces `reported`, and the one-thread run below uses the same options, so the
    // check on it has to come before that run.
    o.clonedOut = [&](const Inpainter::PixelSet& set) { reported = set; };
    const std::vector<uint16_t> deep(p.rgba.begin(), p.rgba.end());
    std::vector<uint16_t> deep257(deep.size());
    // 257 = 65535 / 255, so 255 maps exactly to 65535 and no product overflows 16 bits.
    for (size_t i = 0; i < deep.size(); ++i) deep257[i] = uint16_t(deep[i] * 257);
    const auto result = Inpainter::inpaint(p.rgba, deep257, p.width, p.height, mask, tuned(o));
    ASSERT_TRUE(result);
    EXPECT_EQ(reported, holesOf(mask, p.width).indices);
    for (const char* stage : {"membrane clone", "skirt clone", "boundary bleed"})
        EXPECT_FALSE(fallback(result->stats, stage)) << stage;
    // The bound is looser than the 3.0 for the bare clone because the matching passes also move
    // these pixels.
    EXPECT_LT(rmsError(result->rgba, truth, mask), 3.5);
    // The 16-bit copy holds the same values x 257 (before rounding to 8 bits), within two levels:
    // each matching pass moves it by the exact shift and rounds the 8-bit picture; alpha stays.
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            // For an 8-bit value of 104 the 16-bit one must lie within 26728 +/- 514.
            for (size_t c = 0; c < 3; ++c)
                ASSERT_LE(std::abs(int((*result->rgba16)[4 * i + c]) - int(result->rgba[4 * i + c]) * 257), 2 * 257);
            ASSERT_EQ((*result->rgba16)[4 * i + 3], 255 * 257);
        }
    // One thread or many: the same bytes.
    Dispatch::ParallelismLimit one(1);
    // The limit above holds to the end of the test, so the run without it has to come first.
    const auto single = Inpainter::inpaint(p.rgba, deep257, p.width, p.height, mask, tuned(o));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->rgba, result->rgba);
    EXPECT_EQ(single->rgba16, result->rgba16);
}

TEST_F(MembraneClone, SkipsMarksItIsToldToAndReportsProgress) {
    const Picture truth = textured(200, 160);
    Picture p = truth;
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 60, 76, 8, 8);
    addRect(mask, p.width, 130, 76, 8, 8);
    paintDust(p, mask);
    const Inpainter::Holes holes = holesOf(mask, p.width);
    // Two separate components are needed: the checks below take the mark at column 60 to be number
    // 0 and the one at column 130 to be number 1.
    ASSERT_EQ(holes.boxes.size(), 2u);
    std::vector<double> seen;
    std::vector<uint8_t> out = p.rgba;
    const PixelList written = Inpainter::membraneClone({out, {}, p.rgba, p.width, p.height, mask}, holes, {0},
                                                       [&](double f) { seen.push_back(f); }, 0, Inpainter::cloneParams());
    // Before each mark: 0.1 (0.15 + 0.7 k / n).
    ASSERT_EQ(seen.size(), 2u);
    // With n = 2, k = 0 gives 0.1 x 0.15 = 0.015 and k = 1 gives 0.1 x (0.15 + 0.35) = 0.05. Mark
    // 0 is skipped, yet it still counts in n and still reports.
    EXPECT_DOUBLE_EQ(seen[0], 0.015);
    EXPECT_DOUBLE_EQ(seen[1], 0.085 - 0.07 / 2);
    ASSERT_EQ(written.size(), 64u);
    // componentOf runs parallel to holes.indices, so a pixel index must first be turned into its
    // slot.
    for (PixelIndex q : written) EXPECT_EQ(holes.componentOf[size_t(holes.slot.find(q))], 1);
    // The skipped mark keeps the dust's 250.
    for (int y = 76; y < 84; ++y)
        for (int x = 60; x < 68; ++x) EXPECT_EQ(out[size_t(y * p.width + x) * 4], 250);
}

TEST_F(MembraneClone, AMarkWithoutAFittingDonorIsLeftAlone) {
    // Flat film has no texture to match; a mark filling the picture's middle has no room.
    for (const Picture& p : {flat(120, 120, 100), textured(40, 40)}) {
        BoolMask mask = emptyMask(p);
        // In the 40 px picture the mark covers 16..23. A shift of 20 along an axis would start at
        // -4 or end at 43, past the last column, 39.
        addRect(mask, p.width, 16, 16, 8, 8);
        const Inpainter::Holes holes = holesOf(mask, p.width);
        std::vector<uint8_t> out = p.rgba;
        // The empty list is the telling check for the flat film: a donor of 100 copied over 100
        // would leave the bytes equal anyway.
        EXPECT_TRUE(Inpainter::membraneClone({out, {}, p.rgba, p.width, p.height, mask}, holes, {}, {}, 0, Inpainter::cloneParams()).empty());
        EXPECT_EQ(out, p.rgba);
    }
}

TEST_F(MembraneClone, MarksTogetherGiveTheBytesOfMarksOneAfterAnother) {
    // Four 8 x 8 marks apart, and a 16 x 8 one labelled as two marks that touch: those read each
    // other's fill at their seam, so the lower number must be filled first.
    const Picture p = textured(260, 260);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 70, 70, 16, 8);
    for (const auto& [x, y] : {std::pair{170, 70}, {70, 170}, {170, 170}, {120, 120}}) addRect(mask, p.width, x, y, 8, 8);
    // holesOf sees the 16 x 8 rectangle as one component, so it is split by hand. Its label keeps
    // columns 70..77, and a new label, one past the last, takes 78..85. Boxes have inclusive
    // corners and a pixel count. The boxes and componentOf must change together, while indices and
    // slot stay valid because the pixels are the same.
    Inpainter::Holes holes = holesOf(mask, p.width);
    const int32_t split = holes.componentOf[size_t(holes.slot.find(70 * p.width + 70))];
    // Read before the push_back, so it is the index the new box will get; being the highest
    // number, it makes the right half the later of the touching pair.
    const int32_t added = int32_t(holes.boxes.size());
    holes.boxes[size_t(split)] = Inpainter::Box{70, 70, 77, 77, 64};
    holes.boxes.push_back(Inpainter::Box{78, 70, 85, 77, 64});
    for (size_t k = 0; k < holes.indices.size(); ++k)
        if (holes.componentOf[k] == split && holes.indices[k] % p.width >= 78) holes.componentOf[k] = added;

    std::vector<uint8_t> together = p.rgba;
    const PixelList written = Inpainter::membraneClone({together, {}, p.rgba, p.width, p.height, mask}, holes, {}, {}, 0, Inpainter::cloneParams());
    ASSERT_EQ(written.size(), size_t(6 * 64));

    std::vector<uint8_t> alone = p.rgba;
    PixelList writtenAlone;
    // Each call skips all marks but k, and `alone` carries over from call to call. That lets the
    // right half read the left half's finished fill at the seam; a fresh copy for each mark would
    // lose it.
    for (int32_t k = 0; k <= added; ++k) {
        Inpainter::MarkSet others;
        for (int32_t j = 0; j <= added; ++j)
            if (j != k) others.insert(j);
        const PixelList one =
            Inpainter::membraneClone({alone, {}, p.rgba, p.width, p.height, mask}, holes, others, {}, 0, Inpainter::cloneParams());
        writtenAlone.insert(writtenAlone.end(), one.begin(), one.end());
    }
    // These are lists, so the order counts too: the joint run must return its pixels mark by mark
    // in rising number.
    EXPECT_EQ(written, writtenAlone);
    EXPECT_EQ(together, alone);
}

namespace {

// The membrane's equations over the members of `inside`, their seam values random, one in ten
// missing.
std::vector<Inpainter::MembraneRow> membraneRows(int w, int h, const std::function<bool(int, int)>& inside,
                                                 std::mt19937& rng) {
    std::uniform_real_distribution<float> seam(-40.0f, 40.0f);
    std::bernoulli_distribution covered(0.9);
    // The leading :: is needed, since this function's own name hides the header's here. A missing
    // seam value adds no entry, so the row's count, and with it the divisor of its mean, shrinks.
    return ::membraneRows(w, h, inside, [&]() -> std::optional<float> {
        if (!covered(rng)) return std::nullopt;
        return seam(rng);
    });
}

// The relaxation as plain Jacobi sweeps, each entry read through a branch.
std::vector<float> plainRelax(const std::vector<Inpainter::MembraneRow>& rows, std::vector<float> u) {
    // Every new value goes to `next` and every read comes from `u`, so a sweep sees only the sweep
    // before it and the order of rows does not matter.
    std::vector<float> next(rows.size());
    for (int sweep = 0; sweep < 400; ++sweep) {
        float largest = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            float sum = 0;
            for (size_t e = 0; e < rows[i].count; ++e)
                sum += rows[i].member[e] >= 0 ? u[size_t(rows[i].member[e])] : rows[i].fixed[e];
            // Members of 10 and 20 with a seam value of 6 give 36 / 3 = 12. A row with no entries
            // becomes 0, not a division by zero.
            next[i] = rows[i].count > 0 ? sum / float(rows[i].count) : 0.0f;
            largest = std::max(largest, std::fabs(next[i] - u[i]));
        }
        // The swap comes before the stopping test, so the sweep that settles is the one returned.
        u.swap(next);
        if (largest < 0.02f) break;
    }
    return u;
}

}  // namespace

TEST(MembraneRelaxation, GivesThePlainSweepsBitForBit) {
    struct Case {
        const char* name;
        int w, h;
        std::function<bool(int, int)> inside;
    };
    std::mt19937 shapes(11);
    std::bernoulli_distribution speck(0.35);
    // The specks are drawn once and stored because membraneRows asks `inside` twice for each cell.
    // A predicate that drew afresh could answer differently the second time and index a row by -1.
    std::vector<uint8_t> specks(size_t(40 * 40));
    for (uint8_t& s : specks) s = speck(shapes);
    const std::vector<Case> cases{
        {"hair 5 px wide", 120, 40, [](int x, int y) { return std::abs(y - 20 - x / 8) <= 2; }},
        {"line 1 px wide, past 400 sweeps", 400, 3, [](int, int y) { return y == 1; }},
        {"disc", 41, 41, [](int x, int y) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 300; }},
        {"scattered specks, some alone", 40, 40, [&](int x, int y) { return specks[size_t(y * 40 + x)] != 0; }},
        {"whole grid, no seam", 16, 16, [](int, int) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new generator for each case keeps its numbers independent of the cases before it.
        std::mt19937 rng(5);
        const std::vector<Inpainter::MembraneRow> rows = membraneRows(c.w, c.h, c.inside, rng);
        ASSERT_GT(rows.size(), 0u);
        std::uniform_real_distribution<float> start(-30.0f, 30.0f);
        std::vector<float> u(rows.size());
        for (float& v : u) v = start(rng);
        // plainRelax works on its own copy and must run first, because relaxMembrane overwrites
        // `u` with its result.
        const std::vector<float> expected = plainRelax(rows, u);
        Inpainter::relaxMembrane(rows, u);
        ASSERT_EQ(u.size(), expected.size());
        // The bytes are compared, so even 0.0 against -0.0 fails. Float sums depend on their
        // order, so relaxMembrane has to match the plain sweeps in rounding as well as in where it
        // stops.
        EXPECT_EQ(0, std::memcmp(u.data(), expected.data(), u.size() * sizeof(float)));
    }
}
