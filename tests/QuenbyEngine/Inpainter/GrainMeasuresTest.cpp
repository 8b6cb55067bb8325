// Grain measures on synthetic film whose grain is known: strength, correlation, channel
// balance, chroma noise and chroma offsets, and the donor residuals.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;

namespace {

using Rgb = std::array<double, 3>;

Picture colour(int width, int height, const std::function<Rgb(int, int)>& value) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb v = value(x, y);
            for (int c = 0; c < 3; ++c) p.at(x, y, c) = uint8_t(std::lround(std::clamp(v[size_t(c)], 0.0, 255.0)));
        }
    return p;
}

// Colour film whose three channels carry grain of their own, `sigma` about `level(x, y)`.
Picture colourGrain(int width, int height, uint32_t seed, double sigma, const std::function<double(int, int)>& level) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> unit(0, 1);
    return colour(width, height, [&](int x, int y) {
        const double l = level(x, y);
        return Rgb{l + sigma * unit(rng), l + sigma * unit(rng), l + sigma * unit(rng)};
    });
}

// Grey film with correlated grain: seeded noise blurred with `blur`, scaled to `spread`.
Picture correlatedFilm(int width, int height, double level, double spread, float blur, uint64_t seed = 9) {
    Inpainter::SeededRNG rng(seed);
    const FloatPlane field = Inpainter::correlatedNoise(width, height, blur, rng);
    return picture(width, height, [&](int x, int y) { return level + spread * field[size_t(y * width + x)]; });
}

struct Hole {
    BoolMask mask;
    PixelList indices;
};

Hole disc(const Picture& p, double cx, double cy, double radius) {
    Hole h{emptyMask(p), {}};
    addDisc(h.mask, p.width, p.height, cx, cy, radius);
    for (size_t i = 0; i < h.mask.size(); ++i)
        if (h.mask[i]) h.indices.push_back(PixelIndex(i));
    return h;
}

std::vector<float> sigmas(const Picture& p, const Hole& h, bool fineOnly,
                          const Inpainter::GrainParams& params = Inpainter::grainParams()) {
    const Inpainter::Slot slot(h.indices);
    return Inpainter::grainSigmaPerPixel(p.rgba, p.width, p.height, h.mask, h.indices, slot, fineOnly, params);
}

}  // namespace

TEST(GrainMeasures, StrengthOfWhiteGrainWithinTenPercent) {
    Picture p = noisy(160, 160, 120, 6);
    const Hole h = disc(p, 80, 80, 8);
    paintDust(p, h.mask);  // the bright dust under the hole must not pass for grain
    for (bool fineOnly : {false, true}) {
        const std::vector<float> s = sigmas(p, h, fineOnly);
        ASSERT_EQ(s.size(), h.indices.size());
        EXPECT_NEAR(s[0], 6.0, 0.6) << fineOnly;
        for (float v : s) EXPECT_EQ(v, s[0]);
        Inpainter::GrainParams whole = Inpainter::grainParams();
        whole.fullFrameSigma = true;
        EXPECT_EQ(sigmas(p, h, fineOnly, whole)[0], s[0]) << fineOnly;  // the crop gives the frame's own values
    }
    // Uniform film has no grain; a ring of 16 film pixels or fewer is not measured.
    const Picture flatFilm = flat(60, 60, 90);
    EXPECT_EQ(sigmas(flatFilm, disc(flatFilm, 30, 30, 5), false)[0], 0.0f);
    const Picture tiny = noisy(6, 4, 100, 5);
    Hole most{BoolMask(24, 1), {}};
    for (int i = 0; i < 24; ++i) most.mask[size_t(i)] = i >= 8;  // 8 film pixels
    for (int i = 8; i < 24; ++i) most.indices.push_back(i);
    EXPECT_EQ(sigmas(tiny, most, false)[0], 0.0f);
    EXPECT_EQ(sigmas(tiny, most, true)[0], 0.0f);
    // Both measures at once give each one's own values, measured or not.
    using Case = std::pair<const Picture*, const Hole*>;
    for (const auto& [picture, hole] : {Case{&p, &h}, Case{&tiny, &most}}) {
        const Inpainter::Slot slot(hole->indices);
        const Inpainter::GrainSigmas both = Inpainter::grainSigmasPerPixel(picture->rgba, picture->width, picture->height,
                                                                           hole->mask, hole->indices, slot, Inpainter::grainParams());
        EXPECT_EQ(both.plain, sigmas(*picture, *hole, false));
        EXPECT_EQ(both.fine, sigmas(*picture, *hole, true));
    }
}

TEST(GrainMeasures, MarksFarApartAreMeasuredOnTheirOwnFilm) {
    // Left half grain 3, right half grain 9.
    std::mt19937 rng(5);
    std::normal_distribution<double> unit(0, 1);
    const Picture p = picture(240, 100, [&](int x, int) { return 120 + (x < 120 ? 3 : 9) * unit(rng); });
    Hole h{emptyMask(p), {}};
    addDisc(h.mask, p.width, p.height, 50, 50, 6);
    addDisc(h.mask, p.width, p.height, 190, 50, 6);
    for (size_t i = 0; i < h.mask.size(); ++i)
        if (h.mask[i]) h.indices.push_back(PixelIndex(i));
    const std::vector<float> s = sigmas(p, h, true);
    for (size_t k = 0; k < h.indices.size(); ++k)
        EXPECT_NEAR(s[k], h.indices[k] % 240 < 120 ? 3.0 : 9.0, 0.9) << k;
}

namespace {

// Both grain measures by their definition, over the whole frame: each film pixel's luma less its
// 7 x 7 and 25 x 25 film means (windows clamped to the frame, the frame's edge repeated), summed
// over the film of each mark's box grown by 16 whose 7 x 7 window is all film and inside the
// frame, or over all that film when 16 or fewer are; the fine measure also as the robust spread
// of the residuals within 25 levels of the ring's median mean.
// `fallbacks` counts the marks measured on all their ring's film.
Inpainter::GrainSigmas definedSigmas(const Picture& p, const BoolMask& mask, const PixelList& indices,
                                     int& fallbacks) {
    const int w = p.width, h = p.height;
    const auto lumaAt = [&](int x, int y) { return GrainSupport::lumaF(p.rgba.data() + 4 * (size_t(y) * w + x)); };
    const auto mean = [&](int x, int y, int r, double& n) {
        double sum = 0;
        n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                if (mask[size_t(yy) * w + xx]) continue;
                sum += double(lumaAt(xx, yy));
                n += 1;
            }
        return n > 0 ? float(sum / n) : lumaAt(x, y);
    };
    const Inpainter::Slot slot(indices);
    const Inpainter::Labels labels = Inpainter::labelComponents(indices, slot, w, mask);
    std::vector<float> plainOf(labels.boxes.size(), 0.0f), fineOf(labels.boxes.size(), 0.0f);
    for (size_t c = 0; c < labels.boxes.size(); ++c) {
        const Inpainter::Box& b = labels.boxes[c];
        struct Pixel {
            float luma, m3, m12;
            bool clean;
        };
        std::vector<Pixel> ring;
        for (int y = std::max<int>(0, b.y0 - 16); y <= std::min<int>(h - 1, b.y1 + 16); ++y)
            for (int x = std::max<int>(0, b.x0 - 16); x <= std::min<int>(w - 1, b.x1 + 16); ++x) {
                if (mask[size_t(y) * w + x]) continue;
                double n3 = 0, n12 = 0;
                const float m3 = mean(x, y, 3, n3), m12 = mean(x, y, 12, n12);
                const bool inside = x >= 3 && y >= 3 && x + 3 < w && y + 3 < h;
                ring.push_back({lumaAt(x, y), m3, m12, inside && n3 == 49});
            }
        const int64_t clean = std::count_if(ring.begin(), ring.end(), [](const Pixel& q) { return q.clean; });
        const bool cleanOnly = clean > 16;
        fallbacks += !cleanOnly;
        int64_t n = 0;
        double s3 = 0, q3 = 0, s12 = 0, q12 = 0;
        std::vector<float> tones;
        for (const Pixel& q : ring) {
            if (cleanOnly && !q.clean) continue;
            const float d3 = q.luma - q.m3, d12 = q.luma - q.m12;
            ++n;
            s3 += d3, q3 += double(d3) * d3, s12 += d12, q12 += double(d12) * d12;
            tones.push_back(q.m3);
        }
        if (n <= 16) continue;
        const auto moments = [n](double sum, double squares) {
            const double m = sum / double(n);
            return float(std::sqrt(std::max(0.0, squares / double(n) - m * m)));
        };
        fineOf[c] = moments(s3, q3);
        plainOf[c] = std::min(2.2f * fineOf[c], moments(s12, q12));
        std::sort(tones.begin(), tones.end());
        const float tone = tones[tones.size() / 2];
        std::vector<float> residuals;
        for (const Pixel& q : ring)
            if ((!cleanOnly || q.clean) && std::fabs(q.m3 - tone) <= 25.0f) residuals.push_back(q.luma - q.m3);
        if (residuals.size() < 17) continue;
        std::sort(residuals.begin(), residuals.end());
        const float centre = residuals[residuals.size() / 2];
        for (float& v : residuals) v = std::fabs(v - centre);
        std::sort(residuals.begin(), residuals.end());
        fineOf[c] = 1.4826f * residuals[residuals.size() / 2];
    }
    Inpainter::GrainSigmas out{std::vector<float>(indices.size()), std::vector<float>(indices.size())};
    for (size_t k = 0; k < indices.size(); ++k) {
        out.plain[k] = plainOf[size_t(labels.componentOf[k])];
        out.fine[k] = fineOf[size_t(labels.componentOf[k])];
    }
    return out;
}

// Both measures of every mark of `mask`, from crops and from the whole frame's means, against
// their definition; answers how many marks the definition measured on all their ring's film.
int expectTheDefinition(const Picture& p, const BoolMask& mask) {
    PixelList indices;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) indices.push_back(PixelIndex(i));
    int fallbacks = 0;
    const Inpainter::GrainSigmas defined = definedSigmas(p, mask, indices, fallbacks);
    EXPECT_GT(*std::min_element(defined.fine.begin(), defined.fine.end()), 0.0f);
    const Inpainter::Slot slot(indices);
    Inpainter::GrainParams params = Inpainter::grainParams();
    for (bool wholeFrame : {false, true}) {
        params.fullFrameSigma = wholeFrame;
        const Inpainter::GrainSigmas both =
            Inpainter::grainSigmasPerPixel(p.rgba, p.width, p.height, mask, indices, slot, params);
        EXPECT_EQ(both.plain, defined.plain) << wholeFrame;
        EXPECT_EQ(both.fine, defined.fine) << wholeFrame;
        const Inpainter::Labels labels = Inpainter::labelComponents(indices, slot, p.width, mask);
        EXPECT_EQ(Inpainter::grainSigmasPerPixel(p.rgba, p.width, p.height, mask, indices, labels, params).fine,
                  defined.fine)
            << wholeFrame;
        EXPECT_EQ(Inpainter::grainSigmaPerPixel(p.rgba, p.width, p.height, mask, indices, slot, false, params),
                  defined.plain)
            << wholeFrame;
    }
    return fallbacks;
}

}  // namespace

TEST(GrainMeasures, BothMeasuresFollowTheirDefinitionOnCropsOrTheWholeFrame) {
    // Graded grainy film with a disc, a disc clipped by the frame's corner, a long diagonal hair,
    // a speck beside it, and a lattice of stripes at the right edge whose rings hold no clean window.
    std::mt19937 rng(11);
    std::normal_distribution<double> unit(0, 1);
    Picture p = picture(300, 170, [&](int x, int y) { return 60 + 0.5 * x + 0.2 * y + 7 * unit(rng); });
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.at(x, y, 0) = uint8_t(std::min(255, p.at(x, y, 0) + (x * y) % 23));
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 60, 50, 7);
    addDisc(mask, p.width, p.height, 3, 166, 9);
    for (int t = 0; t < 150; ++t) {
        const int x = 40 + t, y = 150 - int(0.8 * t);
        mask[size_t(y) * p.width + x] = mask[size_t(y) * p.width + x + 1] = 1;
    }
    addDisc(mask, p.width, p.height, 150, 120, 2);
    for (int x = 240; x < p.width; ++x)
        if ((x - 240) % 3 != 2) addRect(mask, p.width, x, 0, 1, p.height);
    EXPECT_GT(expectTheDefinition(p, mask), 0);
}

TEST(GrainMeasures, ALongMarksRingMeasuresAsItsDefinition) {
    // A hair across most of a wider frame, touching its top edge, with specks in its ring: a ring of
    // some 350,000 pixels, whose means are made in strips of columns and whose medians are counted
    // in blocks. Colour grain makes the lumas, and so the medians' neighbours, nearly all distinct.
    const Picture p = colourGrain(900, 420, 12, 6, [](int x, int y) { return 70 + 0.1 * x - 0.1 * y; });
    BoolMask mask = emptyMask(p);
    for (int t = 0; t < 830; ++t) {
        const int x = 30 + t, y = 400 - int(0.48 * t);
        mask[size_t(y) * p.width + x] = mask[size_t(y) * p.width + x + 1] = 1;
    }
    for (int x = 300; x < 306; ++x) addRect(mask, p.width, x, 0, 1, 3);
    addDisc(mask, p.width, p.height, 500, 150, 3);
    addDisc(mask, p.width, p.height, 520, 330, 2);
    expectTheDefinition(p, mask);
}

TEST(GrainMeasures, ATallMarksRingMeasuresAsItsDefinitionInBands) {
    // A steep hair down a tall, narrow frame: a ring of some 540,000 pixels in two strips of
    // columns, whose kept lists are made in two bands of rows, the second beside the first's sums.
    const Picture p = colourGrain(280, 2000, 13, 5, [](int x, int y) { return 80 + 0.05 * x - 0.01 * y; });
    BoolMask mask = emptyMask(p);
    for (int y = 10; y < 1990; ++y) {
        const int x = 20 + (y - 10) * 240 / 1980;
        mask[size_t(y) * p.width + x] = mask[size_t(y) * p.width + x + 1] = 1;
    }
    addDisc(mask, p.width, p.height, 200, 600, 3);
    expectTheDefinition(p, mask);
}

TEST(GrainMeasures, CorrelationOfTheRingWithinTenPercent) {
    const Picture correlated = correlatedFilm(200, 200, 120, 8, 0.8f);
    const Hole h = disc(correlated, 100, 100, 10);
    const auto ring = Inpainter::ringGrainSigma(correlated.rgba, 200, 200, h.mask, h.indices, Inpainter::grainParams());
    ASSERT_TRUE(ring);
    ASSERT_TRUE(ring->sigma);
    EXPECT_NEAR(*ring->sigma, 0.8, 0.08);
    EXPECT_LT(Inpainter::grainCorrelation(correlated.rgba, 200, 200, h.mask, h.indices), 0.9);

    const Picture white = noisy(200, 200, 120, 8);
    const auto whiteRing = Inpainter::ringGrainSigma(white.rgba, 200, 200, h.mask, h.indices, Inpainter::grainParams());
    ASSERT_TRUE(whiteRing);
    EXPECT_FALSE(whiteRing->sigma);
    EXPECT_NEAR(whiteRing->rho, Inpainter::grainRhoTable(Inpainter::GrainParams{}.robustRho)[0].rho, 0.03);
    EXPECT_GT(Inpainter::grainCorrelation(white.rgba, 200, 200, h.mask, h.indices), 0.9);

    // The table grows with the blur; white noise measures slightly below 0.
    const auto& table = Inpainter::grainRhoTable(Inpainter::GrainParams{}.robustRho);
    EXPECT_LT(table[0].rho, 0.0f);
    EXPECT_GT(table[0].rho, -0.1f);
    EXPECT_GT(table[30].rho, table[16].rho);
    EXPECT_GT(table[16].rho, table[8].rho);
    EXPECT_FLOAT_EQ(table[16].sigma, 0.8f);

    // Nothing to measure: an empty hole, or a ring under 400 px; tiny pictures answer 1.
    EXPECT_FALSE(Inpainter::ringGrainSigma(white.rgba, 200, 200, h.mask, {}, Inpainter::grainParams()));
    const Picture small = noisy(20, 20, 120, 8);
    const Hole smallHole = disc(small, 10, 10, 2);
    EXPECT_FALSE(Inpainter::ringGrainSigma(small.rgba, 20, 20, smallHole.mask, smallHole.indices, Inpainter::grainParams()));
    const Picture narrow = noisy(5, 40, 120, 8);
    const Hole narrowHole = disc(narrow, 2, 20, 1);
    EXPECT_EQ(Inpainter::grainCorrelation(narrow.rgba, 5, 40, narrowHole.mask, narrowHole.indices), 1.0);
}

TEST(GrainMeasures, TheRingOfALongMarkCorrelatesAlikeOnOneThreadOrMany) {
    // A ring of over a million pixels, whose planes are made in bands of rows side by side.
    const Picture p = correlatedFilm(1300, 1000, 120, 8, 0.7f);
    Hole h{emptyMask(p), {}};
    for (int t = 0; t < 1150; ++t)
        for (int d = 0; d < 3; ++d) h.mask[size_t(40 + int(0.8 * t)) * p.width + 60 + t + d] = 1;
    addDisc(h.mask, p.width, p.height, 700, 300, 4);
    for (size_t i = 0; i < h.mask.size(); ++i)
        if (h.mask[i]) h.indices.push_back(PixelIndex(i));
    const auto ring = [&](size_t threads) {
        Dispatch::ParallelismLimit limit(threads);
        return Inpainter::ringGrainSigma(p.rgba, p.width, p.height, h.mask, h.indices, Inpainter::grainParams());
    };
    const auto one = ring(1), many = ring(8);
    ASSERT_TRUE(one && many);
    EXPECT_GT(one->rho, 0.2f);
    EXPECT_EQ(many->rho, one->rho);
    EXPECT_EQ(many->sigma, one->sigma);
}

// The ring measure made at the ring's pixels is the lag correlation of the whole crop's planes,
// bit for bit, with its structure count: a long hair whose box is mostly far from its ring, a mark
// clipped by the frame's corner (the blur repeats the crop's edge), bright specks in a ring (the
// robust step clears their windows) and the robust step off.
TEST(GrainMeasures, TheRingMeasureIsTheLagCorrelationOfItsCrop) {
    struct Case {
        const char* name;
        bool specks, robust;
        std::function<void(BoolMask&, int, int)> marks;
    };
    const Case cases[] = {
        {"hair", false, true,
         [](BoolMask& m, int w, int) {
             for (int t = 0; t < 520; ++t)
                 for (int d = 0; d < 3; ++d) m[size_t(30 + int(0.6 * t)) * w + 40 + t + d] = 1;
         }},
        {"corner", false, true, [](BoolMask& m, int w, int h) { addDisc(m, w, h, 3, 4, 14); }},
        {"specks", true, true, [](BoolMask& m, int w, int h) { addDisc(m, w, h, 300, 200, 14); }},
        {"plain", true, false, [](BoolMask& m, int w, int h) { addDisc(m, w, h, 300, 200, 14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p = correlatedFilm(620, 400, 120, 8, 0.7f);
        if (c.specks)
            for (int y = 180; y < 225; y += 9)
                for (int x = 280; x < 325; x += 11)
                    for (int dy = 0; dy < 3; ++dy)
                        for (int dx = 0; dx < 3; ++dx)
                            for (int ch = 0; ch < 3; ++ch) p.at(x + dx, y + dy, ch) = 235;
        Hole h{emptyMask(p), {}};
        c.marks(h.mask, p.width, p.height);
        for (size_t i = 0; i < h.mask.size(); ++i)
            if (h.mask[i]) h.indices.push_back(PixelIndex(i));
        Inpainter::GrainParams params = Inpainter::grainParams();
        params.robustRho = c.robust;
        // The robust step's note of what it cleared, from the log.
        const auto structure = [](const LogCapture& log) {
            for (const std::string& line : log.lines())
                if (line.find("sit on structure") != std::string::npos) return line.substr(line.find("regrain:"));
            return std::string();
        };
        std::optional<Inpainter::RingGrain> ring;
        std::string note;
        {
            LogCapture log;
            ring = Inpainter::ringGrainSigma(p.rgba, p.width, p.height, h.mask, h.indices, params);
            note = structure(log);
        }
        ASSERT_TRUE(ring);

        // The crop (the mark's bounds grown by 12 in the frame), its lumas, and its ring: city-block
        // distance 1 to 12 from the crop's mask pixels.
        int x0 = p.width, y0 = p.height, x1 = 0, y1 = 0;
        for (PixelIndex i : h.indices) {
            const int x = int(i % p.width), y = int(i / p.width);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        x0 = std::max(0, x0 - 12), y0 = std::max(0, y0 - 12);
        x1 = std::min(p.width - 1, x1 + 12), y1 = std::min(p.height - 1, y1 + 12);
        const int w = x1 - x0 + 1, ht = y1 - y0 + 1;
        FloatPlane luma(size_t(w * ht));
        std::vector<uint8_t> masked(size_t(w * ht));
        for (int y = 0; y < ht; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t q = size_t((y0 + y) * p.width + x0 + x);
                luma[size_t(y * w + x)] = GrainSupport::lumaF(p.rgba.data() + 4 * q);
                masked[size_t(y * w + x)] = h.mask[q];
            }
        BoolMask use(masked.size(), 0);
        const std::vector<uint8_t> distance = Imaging::cityBlockDistance(masked, w, ht, 13);
        for (size_t i = 0; i < use.size(); ++i) use[i] = distance[i] >= 1 && distance[i] <= 12;
        LogCapture log;
        EXPECT_EQ(ring->rho, Inpainter::lag1Rho(luma, w, ht, use, 1, true, c.robust));
        EXPECT_EQ(note, structure(log));
        if (c.specks) EXPECT_EQ(note.empty(), !c.robust);
    }
}

TEST(GrainMeasures, StructureIsLeftOutOfTheCorrelation) {
    // White grain with bright 3 x 3 specks: clusters of outliers the robust step removes.
    Picture p = noisy(120, 120, 120, 5);
    for (int y = 10; y < 114; y += 25)
        for (int x = 10; x < 114; x += 25)
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    for (int c = 0; c < 3; ++c) p.at(x + dx, y + dy, c) = 230;
    FloatPlane luma(120 * 120);
    for (int i = 0; i < 120 * 120; ++i) luma[size_t(i)] = float(p.rgba[size_t(4 * i)]);
    const BoolMask all(120 * 120, 1);
    LogCapture log;
    const float robust = Inpainter::lag1Rho(luma, 120, 120, all, 1, true, Inpainter::grainParams().robustRho);
    EXPECT_NEAR(robust, Inpainter::grainRhoTable(Inpainter::GrainParams{}.robustRho)[0].rho, 0.05);
    // The 25 clusters and the 7 x 7 windows around their outliers (a count the raster clearing gave).
    EXPECT_TRUE(log.has("regrain: 3133 of 14400 ring px sit on structure and are left out of the grain measure"));
    EXPECT_GT(Inpainter::lag1Rho(luma, 120, 120, all, 1, false, false), robust + 0.1);
    // 200 measurable pixels or fewer give 0.
    BoolMask few(120 * 120, 0);
    std::fill(few.begin(), few.begin() + 200, 1);
    EXPECT_EQ(Inpainter::lag1Rho(luma, 120, 120, few, 1, false, Inpainter::grainParams().robustRho), 0.0f);
}

TEST(GrainMeasures, ChannelSharesAndChromaNoiseWithinTenPercent) {
    std::mt19937 rng(3);
    std::normal_distribution<double> unit(0, 1);
    // A hair along the columns: every hole pixel has film 6 and 7 columns to its left.
    const int w = 60, ht = 420;
    const Picture channels =
        colour(w, ht, [&](int, int) { return Rgb{120 + 4 * unit(rng), 120 + 6 * unit(rng), 120 + 8 * unit(rng)}; });
    Hole h{emptyMask(channels), {}};
    addRect(h.mask, w, 30, 10, 1, 400);
    for (size_t i = 0; i < h.mask.size(); ++i)
        if (h.mask[i]) h.indices.push_back(PixelIndex(i));
    const auto shares = Inpainter::channelNoiseShares(channels.rgba, w, ht, h.mask, h.indices);
    EXPECT_NEAR(shares[0], 4.0 / 6, 0.067);
    EXPECT_NEAR(shares[1], 1.0, 0.1);
    EXPECT_NEAR(shares[2], 8.0 / 6, 0.133);

    // Shared luma grain 5 plus chroma noise 3 on R and B: the chroma noise is found as 3.
    const Picture chroma = colour(w, ht, [&](int, int) {
        const double n = 5 * unit(rng);
        return Rgb{120 + n + 3 * unit(rng), 120 + n, 120 + n + 3 * unit(rng)};
    });
    EXPECT_NEAR(Inpainter::chromaNoiseSigma(chroma.rgba, w, ht, h.mask, h.indices), 3.0, 0.3);
    const Picture grey = noisy(w, ht, 120, 6);
    EXPECT_EQ(Inpainter::chromaNoiseSigma(grey.rgba, w, ht, h.mask, h.indices), 0.0f);
    for (float s : Inpainter::channelNoiseShares(grey.rgba, w, ht, h.mask, h.indices)) EXPECT_EQ(s, 1.0f);

    // A blue grain far stronger than red is held at share 2; a hole at the left edge has no pairs.
    const Picture blue =
        colour(w, ht, [&](int, int) { return Rgb{120 + unit(rng), 120 + unit(rng), 120 + 10 * unit(rng)}; });
    const auto clamped = Inpainter::channelNoiseShares(blue.rgba, w, ht, h.mask, h.indices);
    EXPECT_EQ(clamped[0], 0.5f);
    EXPECT_EQ(clamped[2], 2.0f);
    const Hole edge = disc(channels, 0, 200, 6);
    for (float s : Inpainter::channelNoiseShares(channels.rgba, w, ht, edge.mask, edge.indices)) EXPECT_EQ(s, 1.0f);
    EXPECT_EQ(Inpainter::chromaNoiseSigma(chroma.rgba, w, ht, edge.mask, edge.indices), 0.0f);
}

TEST(GrainMeasures, ExistingTextureInsideTheFill) {
    Picture p = flat(100, 100, 100);
    const Hole h = disc(p, 50, 50, 10);
    std::mt19937 rng(8);
    std::normal_distribution<double> grain(0, 5);
    for (PixelIndex i : h.indices) {
        const auto v = uint8_t(std::lround(100 + grain(rng)));
        for (int c = 0; c < 3; ++c) p.rgba[size_t(4 * i + c)] = v;
    }
    const Inpainter::Slot slot(h.indices);
    const auto existing = Inpainter::existingGrainPerComponent(p.rgba, 100, 100, h.mask, h.indices, slot);
    EXPECT_NEAR(existing[0], 5.0, 0.5);
    const PixelList sixteen(h.indices.begin(), h.indices.begin() + 16);
    const Inpainter::Slot small(sixteen);
    BoolMask row = emptyMask(p);
    for (PixelIndex i : sixteen) row[size_t(i)] = 1;
    EXPECT_EQ(Inpainter::existingGrainPerComponent(p.rgba, 100, 100, row, sixteen, small)[0], 0.0f);
}

TEST(GrainMeasures, ChromaOffsetsAroundTheHole) {
    // Dark film (luma bin 3) with a red cast on the left, light film (bin 9) with a blue cast.
    const Picture p = colour(120, 60, [](int x, int) { return x < 60 ? Rgb{66, 54, 50} : Rgb{140, 150, 170}; });
    const Hole h = disc(p, 60, 30, 6);
    const auto bands = Inpainter::ringChromaByLuma(p.rgba, 120, 60, h.mask, h.indices);
    ASSERT_TRUE(bands);
    ASSERT_TRUE((*bands)[3] && (*bands)[9]);
    EXPECT_GT((*(*bands)[3])[0], 5.0);
    EXPECT_GT((*(*bands)[9])[2], 15.0);
    for (size_t b = 0; b < 16; ++b) {
        ASSERT_TRUE((*bands)[b]) << b;
        EXPECT_EQ(*(*bands)[b], *(*bands)[b < 9 ? 3 : 9]) << b;
    }
    const auto local = Inpainter::localRingChroma(p.rgba, 120, 60, h.mask, h.indices);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->size(), h.indices.size());

    // A hole pixel with no film within reach of the blur drops the whole map.
    const Picture grey = flat(100, 100, 100);
    Hole wide{emptyMask(grey), {}};
    addRect(wide.mask, 100, 20, 20, 60, 60);
    for (size_t i = 0; i < wide.mask.size(); ++i)
        if (wide.mask[i]) wide.indices.push_back(PixelIndex(i));
    EXPECT_FALSE(Inpainter::localRingChroma(grey.rgba, 100, 100, wide.mask, wide.indices));
    EXPECT_FALSE(Inpainter::ringChromaByLuma(grey.rgba, 100, 100, wide.mask, {}));
}

// Blocks of holes are measured side by side: a mark of several blocks' holes and small marks
// after it take the one-thread residuals and centring on many threads.
TEST(GrainMeasures, DonorResidualsAreTheSameOnOneThreadOrMany) {
    const Picture p = noisy(260, 200, 120, 6);
    Hole h{emptyMask(p), {}};
    addRect(h.mask, 260, 20, 20, 100, 90);  // 9,000 holes
    addRect(h.mask, 260, 150, 30, 5, 5);
    addRect(h.mask, 260, 200, 150, 7, 3);
    for (size_t i = 0; i < h.mask.size(); ++i)
        if (h.mask[i]) h.indices.push_back(PixelIndex(i));
    const Inpainter::Slot slot(h.indices);
    const Inpainter::Labels labels = Inpainter::labelComponents(h.indices, slot, 260, h.mask);
    ASSERT_EQ(labels.boxes.size(), 3u);
    const std::vector<std::vector<std::pair<int, int>>> donors{{{110, 5}}, {{-30, 20}}, {{-40, -10}}};
    const auto residuals = [&](size_t threads) {
        Dispatch::ParallelismLimit limit(threads);
        return Inpainter::transplantResiduals(p.rgba, 260, 200, h.mask, h.indices, labels, donors);
    };
    const auto serial = residuals(1);
    EXPECT_GT(std::count_if(serial.begin(), serial.end(), [](const auto& r) { return r.has_value(); }), 8000);
    EXPECT_EQ(residuals(8), serial);
}

TEST(GrainMeasures, DonorResidualsAreCentredPerMark) {
    const Picture p = noisy(120, 80, 120, 6);
    Hole h{emptyMask(p), {}};
    addRect(h.mask, 120, 20, 20, 4, 4);    // mark 0: donor 30 px to the right
    addRect(h.mask, 120, 60, 40, 3, 3);    // mark 1: no donor
    addRect(h.mask, 120, 100, 60, 2, 1);   // mark 2: one donor pixel inside the 12 px border
    for (size_t i = 0; i < h.mask.size(); ++i)
        if (h.mask[i]) h.indices.push_back(PixelIndex(i));
    const Inpainter::Slot slot(h.indices);
    const Inpainter::Labels labels = Inpainter::labelComponents(h.indices, slot, 120, h.mask);
    ASSERT_EQ(labels.boxes.size(), 3u);
    const std::vector<std::vector<std::pair<int, int>>> donors{{{30, 0}}, {}, {{7, 0}}};
    const auto r = Inpainter::transplantResiduals(p.rgba, 120, 80, h.mask, h.indices, labels, donors);
    ASSERT_EQ(r.size(), h.indices.size());
    std::array<double, 3> sum{0, 0, 0};
    auto detail = [&](int64_t u, int64_t v, int c) {  // donor minus its lattice mean
        double s = 0;
        int n = 0;
        for (int64_t yy = v - 12; yy <= v + 12; yy += 3)
            for (int64_t xx = u - 12; xx <= u + 12; xx += 3)
                if (!h.mask[size_t(yy * 120 + xx)]) s += p.at(int(xx), int(yy), c), ++n;
        return p.at(int(u), int(v), c) - s / n;
    };
    std::vector<size_t> first;
    for (size_t k = 0; k < r.size(); ++k) {
        const int32_t c = labels.componentOf[k];
        if (c == 1) {
            EXPECT_FALSE(r[k]);
        } else if (c == 0) {
            ASSERT_TRUE(r[k]);
            for (size_t ch = 0; ch < 3; ++ch) sum[ch] += (*r[k])[ch];
            first.push_back(k);
        } else {
            // The donor of x = 101 lies at 108, within 12 px of the right edge; the other
            // pixel is the mark's only residual, which centring makes 0.
            if (h.indices[k] % 120 == 101) {
                EXPECT_FALSE(r[k]);
            } else {
                ASSERT_TRUE(r[k]);
                EXPECT_EQ(*r[k], (Inpainter::Residual{0, 0, 0}));
            }
        }
    }
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-3);
    // Centring keeps the differences of the donors' detail.
    const int64_t a = h.indices[first[0]], b = h.indices[first[5]];
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR((*r[first[0]])[size_t(c)] - (*r[first[5]])[size_t(c)],
                    detail(a % 120 + 30, a / 120, c) - detail(b % 120 + 30, b / 120, c), 1e-3);
}

TEST(PlaneFilters, BoxSumsAndTheSevenTapBlur) {
    EXPECT_EQ(Imaging::boxSum(std::vector<double>{2.0}, 1, 1, 12), std::vector<double>{1250.0});
    const std::vector<double> constant(7 * 5, 3.0);
    for (double v : Imaging::boxSum(constant, 7, 5, 12)) EXPECT_DOUBLE_EQ(v, 625 * 3.0);
    // A clamped edge counts once for every window position clamped onto it.
    const std::vector<double> ramp{1, 2, 3, 4};
    EXPECT_EQ(Imaging::boxSum(ramp, 4, 1, 1), (std::vector<double>{3 * (1 + 1 + 2), 3 * 6.0, 3 * 9.0, 3 * 11.0}));

    std::vector<double> plane(6 * 4 * 3, 100.0);
    Imaging::blurSeparable(plane, 6, 4);
    for (double v : plane) EXPECT_NEAR(v, 100 * 0.99980001, 1e-9);
    std::vector<double> shortPlane(10, 5.0);
    Imaging::blurSeparable(shortPlane, 6, 4);
    EXPECT_EQ(shortPlane, std::vector<double>(10, 5.0));
    // One channel blurs bit for bit as each channel of three alike does, on a plane large enough
    // to be blurred in bands side by side.
    std::vector<double> one(300 * 240), three(3 * one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        one[i] = double((i * 7919) % 255) / 3;
        for (size_t c = 0; c < 3; ++c) three[3 * i + c] = one[i];
    }
    std::vector<double> threeScratched = three, scratch(three.size(), -1.0);
    Imaging::blurSeparable(one, 300, 240, 1);
    Imaging::blurSeparable(three, 300, 240);
    Imaging::blurSeparable(threeScratched, 300, 240, 3, scratch);
    for (size_t i = 0; i < one.size(); ++i)
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(one[i], three[3 * i + c]) << i;
    EXPECT_EQ(threeScratched, three);

    // Bit for bit the clamped two-pass sums, taps added -3 .. +3, for widths that leave the
    // vector loops a tail and none.
    for (const auto& [w, h, channels] : {std::tuple<int64_t, int64_t, int64_t>{1, 1, 3}, {2, 9, 1}, {5, 3, 3},
                                          {9, 7, 1}, {13, 11, 3}, {8, 2, 1}}) {
        std::vector<double> v(size_t(w * h * channels));
        for (size_t i = 0; i < v.size(); ++i) v[i] = double((i * 2654435761u) % 1000) / 7 - 60;
        std::vector<double> across(v.size()), expected(v.size());
        auto at = [&](const std::vector<double>& p, int64_t x, int64_t y, int64_t c) {
            return p[size_t((std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1)) * channels + c)];
        };
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                for (int64_t c = 0; c < channels; ++c) {
                    double sum = 0;
                    for (int64_t o = 0; o < 7; ++o) sum += Imaging::kBlurTaps[o] * at(v, x + o - 3, y, c);
                    across[size_t((y * w + x) * channels + c)] = sum;
                }
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                for (int64_t c = 0; c < channels; ++c) {
                    double sum = 0;
                    for (int64_t o = 0; o < 7; ++o) sum += Imaging::kBlurTaps[o] * at(across, x, y + o - 3, c);
                    expected[size_t((y * w + x) * channels + c)] = sum;
                }
        // A scratch plane of leftovers (NaN) is overwritten before it is read; one too short is
        // not used.
        std::vector<double> scratched = v, short1 = v;
        std::vector<double> scratch(v.size() + 5, std::nan("")), tooShort(v.size() - 1, std::nan(""));
        Imaging::blurSeparable(v, w, h, channels);
        Imaging::blurSeparable(scratched, w, h, channels, scratch);
        Imaging::blurSeparable(short1, w, h, channels, tooShort);
        for (size_t i = 0; i < v.size(); ++i) {
            ASSERT_EQ(v[i], expected[i]) << w << "x" << h << "x" << channels << " at " << i;
            ASSERT_EQ(scratched[i], expected[i]) << w << "x" << h << "x" << channels << " at " << i;
            ASSERT_EQ(short1[i], expected[i]) << w << "x" << h << "x" << channels << " at " << i;
        }
    }

    // The box blur does nothing when its window would not fit.
    std::vector<double> box(20 * 30 * 3);
    for (size_t i = 0; i < box.size(); ++i) box[i] = double(i % 17);
    const std::vector<double> before = box;
    Imaging::boxBlurRGB(box, 20, 30, 10);
    EXPECT_EQ(box, before);
    Imaging::boxBlurRGB(box, 20, 30, 0);
    EXPECT_EQ(box, before);
    std::vector<double> even(21 * 21 * 3, 7.0);
    Imaging::boxBlurRGB(even, 21, 21, 10);
    for (double v : even) EXPECT_NEAR(v, 7.0, 1e-12);
}
