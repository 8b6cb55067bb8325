// The heal driver end to end: dust on grainy film is healed, cancellation writes nothing, a
// stroke on the film rebate keeps the edge, and bad input is refused with an error.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace LiveHeal;

namespace {

struct Scene {
    int w = 0, h = 0;
    std::vector<uint8_t> clean, dusty;
    std::vector<int64_t> stroke;
};

uint8_t clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Grainy mid-grey film (sd 5) with a dark speck of radius 4 at (cx, cy) and a round stroke of
// radius 7 over it.
Scene dustScene() {
    Scene s;
    s.w = 160, s.h = 120;
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0, 5);
    s.clean.assign(size_t(4 * s.w * s.h), 255);
    for (int i = 0; i < s.w * s.h; ++i) {
        const double g = 128 + 20 * std::sin(i % s.w / 25.0) + grain(rng);
        for (int c = 0; c < 3; ++c) s.clean[size_t(4 * i + c)] = clamp8(g);
    }
    s.dusty = s.clean;
    const int cx = 80, cy = 60;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 <= 16)
                for (int c = 0; c < 3; ++c) s.dusty[size_t(4 * (y * s.w + x) + c)] = 30;
            if (d2 <= 49) s.stroke.push_back(y * s.w + x);
        }
    return s;
}

FillInput inputFor(const Scene& s, std::shared_ptr<Cancel> token) {
    FillInput in;
    in.x0 = 40, in.y0 = 20, in.cw = 80, in.ch = 80, in.w = s.w, in.h = s.h;
    in.rgba = s.dusty;
    in.idxs = s.stroke;
    in.cancelToken = std::move(token);
    in.tuning = tuned().params;
    return in;
}

std::vector<uint8_t> applied(const std::vector<uint8_t>& picture, const FillResult& r) {
    std::vector<uint8_t> out = picture;
    for (const Patch8& p : r.rgba)
        for (int c = 0; c < 3; ++c) out[size_t(4 * p.index + c)] = p.rgb[size_t(c)];
    return out;
}

// Mean absolute difference from the clean picture over the stroke.
double strokeError(const Scene& s, const std::vector<uint8_t>& picture) {
    double sum = 0;
    for (int64_t g : s.stroke)
        for (int c = 0; c < 3; ++c) sum += std::abs(int(picture[size_t(4 * g + c)]) - int(s.clean[size_t(4 * g + c)]));
    return sum / double(3 * s.stroke.size());
}

// Sets its token when the driver asks for its crop, i.e. after the heal has started.
class CancellingSource : public Inpainter::CleanedSource {
public:
    explicit CancellingSource(std::shared_ptr<Cancel> token) : token_(std::move(token)) {}
    std::optional<Inpainter::CleanedCrop> cleanedPixels(int64_t, int64_t, int64_t, int64_t, bool) const override {
        token_->set();
        return std::nullopt;
    }

private:
    std::shared_ptr<Cancel> token_;
};

bool hasLine(const std::vector<std::string>& lines, std::string_view start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

}  // namespace

TEST(HealFill, BrushOverDustOnGrainyFilmHealsIt) {
    const Scene s = dustScene();
    TestSupport::LogCapture log;
    const FillResult r = fill(inputFor(s, std::make_shared<Cancel>()));
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    EXPECT_FALSE(r.rgba.empty());
    EXPECT_TRUE(r.rgba16.empty());
    for (const Patch8& p : r.rgba) {
        const int64_t x = p.index % s.w, y = p.index / s.w;
        EXPECT_TRUE(x >= 40 && x < 120 && y >= 20 && y < 100) << p.index;
    }
    const double before = strokeError(s, s.dusty), after = strokeError(s, applied(s.dusty, r));
    EXPECT_GT(before, 20);
    EXPECT_LT(after, before / 4) << "before " << before << ", after " << after;
    EXPECT_TRUE(hasLine(log.lines(), "healcrop: source=original"));

    // The same heal with the 16-bit copy answers both lists over the same pixels.
    std::vector<uint16_t> deep16(s.dusty.size());
    for (size_t i = 0; i < deep16.size(); ++i) deep16[i] = uint16_t(s.dusty[i] * 257);
    FillInput in = inputFor(s, std::make_shared<Cancel>());
    in.rgba16 = std::span<const uint16_t>(deep16);
    in.deep = true;
    const FillResult deep = fill(in);
    ASSERT_EQ(deep.kind, FillResult::Kind::patches);
    ASSERT_EQ(deep.rgba16.size(), deep.rgba.size());
    for (size_t i = 0; i < deep.rgba.size(); ++i) EXPECT_EQ(deep.rgba16[i].index, deep.rgba[i].index);
}

TEST(HealFill, FeatherBlendsTheStrokesEdgeOnly) {
    const Scene s = dustScene();
    const FillResult plain = fill(inputFor(s, std::make_shared<Cancel>()));
    FillInput feathered = inputFor(s, std::make_shared<Cancel>());
    feathered.params.emplace();
    feathered.params->feather = 2;
    const FillResult soft = fill(feathered);
    ASSERT_EQ(plain.kind, FillResult::Kind::patches);
    ASSERT_EQ(soft.kind, FillResult::Kind::patches);
    ASSERT_EQ(plain.rgba.size(), soft.rgba.size());
    int64_t blended = 0;
    for (size_t i = 0; i < soft.rgba.size(); ++i) {
        const int64_t g = soft.rgba[i].index;
        ASSERT_EQ(g, plain.rgba[i].index);
        for (int c = 0; c < 3; ++c) {
            const int o = s.dusty[size_t(4 * g + c)], full = plain.rgba[i].rgb[size_t(c)], v = soft.rgba[i].rgb[size_t(c)];
            EXPECT_GE(v, std::min(o, full) - 1);
            EXPECT_LE(v, std::max(o, full) + 1);
            if (v != full) ++blended;
        }
        if (g == 60 * s.w + 80) {
            EXPECT_EQ(soft.rgba[i].rgb, plain.rgba[i].rgb);  // deep inside: the fill unblended
        }
    }
    EXPECT_GT(blended, 0);
}

TEST(HealFill, CancelWritesNothing) {
    const Scene s = dustScene();
    TestSupport::LogCapture log;
    auto before = std::make_shared<Cancel>();
    before->set();
    const FillResult early = fill(inputFor(s, before));
    EXPECT_EQ(early.kind, FillResult::Kind::failed);
    EXPECT_TRUE(early.stopped);
    EXPECT_TRUE(early.rgba.empty());

    auto during = std::make_shared<Cancel>();
    const CancellingSource source(during);
    FillInput in = inputFor(s, during);
    in.cleaned = &source;
    const FillResult late = fill(in);
    EXPECT_EQ(late.kind, FillResult::Kind::failed);
    EXPECT_TRUE(late.stopped);
    EXPECT_TRUE(late.rgba.empty() && late.rgba16.empty());
    EXPECT_TRUE(hasLine(log.lines(), "healcancel: stopped before the fill"));
}

TEST(HealFill, LoopThatExcludesTheHoleHealsNothing) {
    const Scene s = dustScene();
    FillInput in = inputFor(s, std::make_shared<Cancel>());
    in.clip = LoopClip{0, 0, 10, 10, BoolMask(100, 1)};
    const FillResult r = fill(in);
    EXPECT_EQ(r.kind, FillResult::Kind::nothingInLoop);
    EXPECT_TRUE(r.rgba.empty());
}

TEST(HealFill, ErasedPixelsAreNeverFilled) {
    // The user erased the stroke and its surround: nothing reads as the defect's shoulder, the
    // reclaim holder keeps what it held, and every patch writes the picture's own pixel back.
    const Scene s = dustScene();
    std::vector<uint8_t> user(size_t(s.w * s.h), 0);
    for (int y = 45; y <= 75; ++y)
        for (int x = 65; x <= 95; ++x) user[size_t(y * s.w + x)] = 2;
    Reclaim holder;
    holder.px = {42};
    FillInput in = inputFor(s, std::make_shared<Cancel>());
    in.user = std::span<const uint8_t>(user);
    in.reclaim = &holder;
    const FillResult r = fill(in);
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    EXPECT_EQ(holder.px, std::vector<int64_t>{42});
    EXPECT_FALSE(r.rgba.empty());
    EXPECT_EQ(applied(s.dusty, r), s.dusty);
}

TEST(HealFill, BadInputIsAnErrorNotACrash) {
    const Scene s = dustScene();
    const std::vector<int64_t> outside{int64_t(5) * s.w + 5}, negative{-3};
    const std::vector<uint8_t> shortPicture(100, 0);
    const std::vector<uint8_t> shortUser(10, 0);
    struct Case {
        const char* what;
        std::function<void(FillInput&)> spoil;
    };
    const std::vector<Case> cases{
        {"stroke pixel outside the crop", [&](FillInput& in) { in.idxs = outside; }},
        {"negative stroke index", [&](FillInput& in) { in.idxs = negative; }},
        {"crop beyond the picture", [](FillInput& in) { in.x0 = 100; }},
        {"empty crop", [](FillInput& in) { in.cw = 0; }},
        {"picture too short", [&](FillInput& in) { in.rgba = shortPicture; }},
        {"deep without 16-bit copy", [](FillInput& in) { in.deep = true; }},
        {"mark plane too short", [&](FillInput& in) { in.user = std::span<const uint8_t>(shortUser); }},
        {"no token", [](FillInput& in) { in.cancelToken.reset(); }},
        {"no tuning record", [](FillInput& in) { in.tuning.reset(); }},
        {"clip plane of the wrong size", [](FillInput& in) { in.clip = LoopClip{40, 20, 10, 10, BoolMask(7, 1)}; }},
        {"huge picture", [](FillInput& in) { in.w = in.h = int64_t(1) << 40; }},
    };
    for (const Case& c : cases) {
        FillInput in = inputFor(s, std::make_shared<Cancel>());
        c.spoil(in);
        EXPECT_THROW(fill(in), LiveHeal::Failure) << c.what;
    }
    const std::vector<uint8_t> pic(4 * 100, 0), mask(50, 0);
    EXPECT_THROW(rebateModel({pic, std::nullopt, mask, mask, 10, 10}, 8, 10, std::nullopt, nullptr), LiveHeal::Failure);
    const std::vector<uint8_t> fullMask(100, 0);
    EXPECT_THROW(
        rebateModel({pic, std::nullopt, fullMask, fullMask, 10, 10}, 8, 10, RebateFull{pic, 5, 5, 0, 0}, nullptr),
        LiveHeal::Failure);
}

namespace {

// A scan with the black film rebate (8, flat) left of a slightly slanted edge and grainy film
// (150) beyond it; a bright smudge on the rebate right beside the edge, under a stroke.
struct RebateScene {
    int w = 400, h = 300;
    std::vector<uint8_t> rgba;
    std::vector<int64_t> stroke;
    double edgeAt(double y) const { return 60 + 0.12 * (y - 150); }
};

// `swapped` names pixels whose side is swapped: rebate in the picture, picture in the rebate.
RebateScene rebateScene(const std::function<bool(int, int)>& swapped = {}) {
    RebateScene s;
    std::mt19937 rng(11);
    std::normal_distribution<double> grain(0, 6), flat(0, 0.4);
    s.rgba.assign(size_t(4 * s.w * s.h), 255);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const double d = x - s.edgeAt(y);
            double t = std::clamp(d + 0.5, 0.0, 1.0);
            if (swapped && swapped(x, y)) t = 1 - t;
            const double v = 8 + flat(rng) + t * (142 + grain(rng));
            for (int c = 0; c < 3; ++c) s.rgba[size_t(4 * (y * s.w + x) + c)] = clamp8(v);
        }
    for (int y = 130; y < 170; ++y)
        for (int x = 44; x < 62; ++x) {
            const int64_t g = int64_t(y) * s.w + x;
            s.stroke.push_back(g);
            if (x >= 50 && x <= 56 && y >= 140 && y <= 160)
                for (int c = 0; c < 3; ++c) s.rgba[size_t(4 * g + c)] = 90;
        }
    return s;
}

}  // namespace

TEST(HealFill, StrokeAtTheRebateEdgeKeepsTheEdge) {
    const RebateScene s = rebateScene();
    TestSupport::LogCapture log;
    FillInput in;
    in.x0 = 0, in.y0 = 70, in.cw = 200, in.ch = 160, in.w = s.w, in.h = s.h;
    in.rgba = s.rgba;
    in.idxs = s.stroke;
    in.cancelToken = std::make_shared<Cancel>();
    in.tuning = tuned().params;
    const FillResult r = fill(in);
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    std::vector<uint8_t> out = s.rgba;
    for (const Patch8& p : r.rgba)
        for (int c = 0; c < 3; ++c) out[size_t(4 * p.index + c)] = p.rgb[size_t(c)];
    int64_t rebateChecked = 0;
    for (int64_t g : s.stroke) {
        const int64_t x = g % s.w, y = g / s.w;
        const double d = double(x) - s.edgeAt(double(y));
        const int v = out[size_t(4 * g)];
        if (d < -2) {
            EXPECT_LE(v, 20) << "rebate pixel " << x << "," << y << " became " << v;
            ++rebateChecked;
        }
    }
    EXPECT_GT(rebateChecked, 400);
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "rebatemodel: stroke on the rebate")) << [&] {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }();
}

TEST(HealRebateModel, SameArgumentsSameModel) {
    const RebateScene s = rebateScene();
    const int cw = 200, ch = 160, y0 = 70;
    std::vector<uint8_t> pic(size_t(4 * cw * ch));
    for (int y = 0; y < ch; ++y)
        std::copy_n(s.rgba.begin() + 4 * (y + y0) * s.w, 4 * cw, pic.begin() + 4 * y * cw);
    BoolMask stroke(size_t(cw * ch), 0);
    for (int64_t g : s.stroke) stroke[size_t((g / s.w - y0) * cw + g % s.w)] = 1;
    const RebateFull full{s.rgba, s.w, s.h, 0, y0};
    const auto a = rebateModel({pic, std::nullopt, stroke, stroke, cw, ch}, 8, 10, full, nullptr);
    const auto b = rebateModel({pic, std::nullopt, stroke, stroke, cw, ch}, 8, 10, full, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->out8, b->out8);
    EXPECT_EQ(a->summary, b->summary);
    EXPECT_EQ(a->lines.size(), 1u);
    EXPECT_EQ(a->summary.find("corner"), std::string::npos);
    EXPECT_GT(a->lines[0].nx, 0.9);  // the normal points into the picture
    // Reusing the lines keeps them as they are; an empty list gives no model.
    const auto again = rebateModel({pic, std::nullopt, stroke, stroke, cw, ch}, 8, 10, full, &a->lines);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lines[0].c, a->lines[0].c);
    const std::vector<EdgeLine> none;
    EXPECT_FALSE(rebateModel({pic, std::nullopt, stroke, stroke, cw, ch}, 8, 10, full, &none));
    // Grain on the dark side: picture, not rebate.
    std::vector<uint8_t> grainy = pic;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 4);
    for (int i = 0; i < cw * ch; ++i)
        if (grainy[size_t(4 * i)] < 40)
            for (int c = 0; c < 3; ++c) grainy[size_t(4 * i + c)] = clamp8(12 + noise(rng));
    TestSupport::LogCapture log;
    EXPECT_FALSE(rebateModel({grainy, std::nullopt, stroke, stroke, cw, ch}, 12, 14, full, nullptr));
    EXPECT_TRUE(hasLine(log.lines(), "rebatemodel: the dark side has grain (high-pass sd "));
}

namespace {

// The scene's crop of 200 x 160 at (x0, 70), its stroke as a crop plane, and the rebate model
// of it with the whole scan (or none) to check the border against.
struct RebateCrop {
    std::vector<uint8_t> pic;
    BoolMask stroke;
    RebateFull full;
    static constexpr int cw = 200, ch = 160, y0 = 70;
    RebateCrop(const RebateScene& s, int x0)
        : pic(size_t(4 * cw * ch)), stroke(size_t(cw * ch), 0), full{s.rgba, s.w, s.h, x0, y0} {
        for (int y = 0; y < ch; ++y)
            std::copy_n(s.rgba.begin() + 4 * ((y + y0) * s.w + x0), 4 * cw, pic.begin() + 4 * y * cw);
        for (int64_t g : s.stroke) stroke[size_t((g / s.w - y0) * cw + g % s.w - x0)] = 1;
    }
    std::optional<RebateModel> model(bool withFull = true) const {
        return rebateModel({pic, std::nullopt, stroke, stroke, cw, ch}, 8, 10,
                           withFull ? std::optional<RebateFull>(full) : std::nullopt, nullptr);
    }
};

}  // namespace

TEST(HealRebateModel, EdgesThatExplainTooLittleOrEndShortOfTheBorderAreRefused) {
    // A patch of rebate grey inside the picture: the edge lines leave a fifth of the film around
    // the stroke unexplained.
    {
        const RebateScene s = rebateScene([](int x, int y) { return x >= 100 && x < 140 && y >= 150 && y < 190; });
        TestSupport::LogCapture log;
        EXPECT_FALSE(RebateCrop(s, 0).model());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"rebatemodel: 2 edge line(s) explain only 80% of the film "
                                                        "around the stroke\u2014older rule kept"});
    }
    // Picture between the rebate and the scan's left border, outside the crop, from row `from`
    // down: the walks from the edge line (rows about 90, 120, 150, 180 and 210) that cross it
    // do not reach the border over rebate. Three of five reaching is enough; two is not.
    struct Case {
        int from;
        int reach;
    };
    for (const Case c : {Case{165, 3}, Case{150, 2}, Case{100, 1}}) {
        SCOPED_TRACE(c.from);
        const RebateScene s = rebateScene([&](int x, int y) { return x < 12 && y >= c.from; });
        const RebateCrop crop(s, 20);
        TestSupport::LogCapture log;
        const std::optional<RebateModel> m = crop.model();
        if (c.reach >= 3) {
            EXPECT_TRUE(m);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_FALSE(m);
            const std::string refusal = "rebatemodel: not the frame's border (" + std::to_string(c.reach) +
                                        " of 5 walks reach it; 81% of the way to the scan's edge is rebate)"
                                        "\u2014older rule kept";
            EXPECT_EQ(log.lines(), std::vector<std::string>{refusal});
        }
        // Without the whole scan no walk is made.
        EXPECT_TRUE(crop.model(false));
    }
}

// A 12-px stroke along a thin dark crack across a pale, grainy face, through both eyes (dark
// ovals): the heal takes the crack and leaves what the stroke covers beside it, the eyes among
// it. It used to fill the whole stroke, eyes and all, with speckled grain.
TEST(HealFill, AWideStrokeAlongACrackLeavesTheEyesItCovers) {
    const int w = 240, h = 160;
    std::mt19937 rng(17);
    std::normal_distribution<double> grain(0, 4);
    const auto eye = [](int x, int y) {
        for (const int cx : {85, 155}) {
            const double dx = (x - cx) / 9.0, dy = (y - 78) / 4.0;
            if (dx * dx + dy * dy <= 1) return true;
        }
        return false;
    };
    std::vector<uint8_t> clean(size_t(4 * w * h), 255), cracked;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = (eye(x, y) ? 55 : 190 + 0.05 * (x - 120)) + grain(rng);
            for (int c = 0; c < 3; ++c) clean[size_t(4 * (y * w + x) + c)] = clamp8(v * (c == 0 ? 1.0 : 0.92));
        }
    // The crack: 1.6 px wide, dark, a little aslant (y = 80 + x / 40), its edges antialiased.
    cracked = clean;
    const auto crackAt = [](int x) { return 79.0 + x / 40.0; };
    std::vector<int64_t> stroke;
    for (int x = 40; x < 200; ++x) {
        for (int y = 70; y < 92; ++y) {
            const double cover = std::clamp(0.8 + 0.5 - std::fabs(y - crackAt(x)), 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = cracked[size_t(4 * (y * w + x) + c)];
                v = clamp8(v * (1 - cover) + 35 * cover);
            }
        }
        for (int dy = -6; dy <= 6; ++dy) stroke.push_back(int64_t(std::lround(crackAt(x)) + dy) * w + x);
    }
    std::sort(stroke.begin(), stroke.end());
    FillInput in;
    in.x0 = 0, in.y0 = 0, in.cw = w, in.ch = h, in.w = w, in.h = h;
    in.rgba = cracked;
    in.idxs = stroke;
    in.cancelToken = std::make_shared<Cancel>();
    in.tuning = tuned().params;
    const FillResult r = fill(in);
    ASSERT_EQ(r.kind, FillResult::Kind::patches);
    const std::vector<uint8_t> out = applied(cracked, r);
    int64_t eyeKept = 0, eyes = 0, crackLeft = 0, crack = 0;
    for (int64_t g : stroke) {
        const int x = int(g % w), y = int(g / w);
        const int d = std::abs(int(out[size_t(4 * g)]) - int(clean[size_t(4 * g)]));
        if (eye(x, y) && std::fabs(y - crackAt(x)) > 3) {
            ++eyes;
            eyeKept += d <= 12;
        }
        if (std::fabs(y - crackAt(x)) < 0.5 && !eye(x, y)) {
            ++crack;
            crackLeft += out[size_t(4 * g)] < 120;
        }
    }
    ASSERT_GT(eyes, 50);
    EXPECT_GT(double(eyeKept) / double(eyes), 0.9);
    EXPECT_LT(double(crackLeft) / double(crack), 0.05);
}
