// The face and eye finder over the stand-in face network: a cell-aligned block red on top and
// green below is a face of score 1; blue in a quadrant moves its box or eyes
// (tests/fixtures/models/README.md).

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Models/OnnxEyeFinder.h"
#include "support/TestSupport.h"

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> rgba;
    Picture(int w, int h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    }
    void fill(int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
    // A face block of side s at (x, y): one colour per quadrant (TL, TR, BL, BR).
    struct Colour {
        uint8_t r, g, b;
    };
    void block(int x, int y, int s, Colour tl, Colour tr, Colour bl, Colour br) {
        int h = s / 2;
        fill(x, y, h, h, tl.r, tl.g, tl.b);
        fill(x + h, y, h, h, tr.r, tr.g, tr.b);
        fill(x, y + h, h, h, bl.r, bl.g, bl.b);
        fill(x + h, y + h, h, h, br.r, br.g, br.b);
    }
    void upright(int x, int y, int s) { block(x, y, s, red, red, green, green); }

    static constexpr Colour red{255, 0, 0}, green{0, 255, 0}, redBlue{255, 0, 255}, greenBlue{0, 255, 255};
};

OnnxEyeFinder finder(const std::string& model = "face_detection_yunet_2023mar.onnx") {
    return OnnxEyeFinder(std::make_shared<OnnxNet>(TestSupport::fixture("models/" + model).string(), 0), 0.8f, 0.3f);
}

void expectBox(const CatchlightGuard::EyeBox& box, double cx, double cy, double w, double h) {
    EXPECT_NEAR(box.x + box.width / 2, cx, 1e-3);
    EXPECT_NEAR(box.y + box.height / 2, cy, 1e-3);
    EXPECT_NEAR(box.width, w, 1e-3);
    EXPECT_NEAR(box.height, h, 1e-3);
}

// One face, and its two eye boxes centred on (x0, y0) and (x1, y1), each w x h.
void expectOneFace(const std::optional<CatchlightGuard::EyeFinding>& result, double x0, double y0, double x1,
                   double y1, double w, double h) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->faces, 1);
    ASSERT_EQ(result->eyes.size(), 2u);
    expectBox(result->eyes[0], x0, y0, w, h);
    expectBox(result->eyes[1], x1, y1, w, h);
}

}  // namespace

TEST(OnnxEyeFinder, FacesAtTheNetworksScaleAndScaledBack) {
    auto faces = finder();
    // The checked example: red rows 64-79, green rows 80-95, columns 96-127.
    Picture full(640, 640);
    full.fill(96, 64, 32, 16, 255, 0, 0);
    full.fill(96, 80, 32, 16, 0, 255, 0);
    auto found = faces.faces(full.rgba, 640, 640, 0.8f);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const auto& face = (*found)[0];
    EXPECT_FLOAT_EQ(face.score, 1.0f);
    EXPECT_FLOAT_EQ(face.x, 96);
    EXPECT_FLOAT_EQ(face.y, 64);
    EXPECT_FLOAT_EQ(face.w, 32);
    EXPECT_FLOAT_EQ(face.h, 32);
    const float landmarks[5][2] = {{104, 76}, {120, 76}, {112, 84}, {106, 90}, {118, 90}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(face.lm[k].x, landmarks[k][0], 1e-4) << k;
        EXPECT_NEAR(face.lm[k].y, landmarks[k][1], 1e-4) << k;
    }

    // A smaller picture grows to the network's size, and the face comes back in its pixels.
    Picture half(320, 200);
    half.fill(48, 32, 16, 8, 255, 0, 0);
    half.fill(48, 40, 16, 8, 0, 255, 0);
    found = faces.faces(half.rgba, 320, 200, 0.8f);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FLOAT_EQ((*found)[0].x, 48);
    EXPECT_FLOAT_EQ((*found)[0].y, 32);
    EXPECT_FLOAT_EQ((*found)[0].w, 16);
    EXPECT_NEAR((*found)[0].lm[1].x, 60, 1e-4);

    // Below the bar nothing is found; a black picture has no faces.
    EXPECT_TRUE(faces.faces(full.rgba, 640, 640, 1.01f)->empty());
    Picture black(100, 50);
    EXPECT_TRUE(faces.faces(black.rgba, 100, 50, 0.8f)->empty());
}

TEST(OnnxEyeFinder, EyeBoxesOfAnUprightFaceInALargePicture) {
    // 1280 x 960 shrinks by 0.5 to 640 x 480 (black rows below it at the network's size).
    Picture picture(1280, 960);
    picture.fill(192, 128, 64, 32, 255, 0, 0);
    picture.fill(192, 160, 64, 32, 0, 255, 0);
    // Eyes at (208, 152) and (240, 152): 32 apart, so boxes 13.44 wide and 5.12 high.
    expectOneFace(finder().eyes(picture.rgba, 1280, 960), 208, 152, 240, 152, 0.42 * 32, 0.16 * 32);
}

TEST(OnnxEyeFinder, AFaceOnItsSideGetsTallEyeBoxes) {
    // Left half red, right half green: upright only after one clockwise quarter turn.
    Picture picture(640, 640);
    picture.block(64, 96, 32, Picture::red, Picture::green, Picture::red, Picture::green);
    // Turned back, the eyes sit 0.375 of the block in from its left, a quarter in from each end.
    expectOneFace(finder().eyes(picture.rgba, 640, 640), 64 + 12, 96 + 24, 64 + 12, 96 + 8, 0.16 * 16, 0.42 * 16);
}

TEST(OnnxEyeFinder, OneFaceFoundAtTwoTurnsCountsOnce) {
    // An upright face with blue in its bottom right and, one cell to the right, an upside-down
    // one with blue in its top left: found at turns 0 and 2, their doubled boxes overlap by 1/3.
    Picture picture(640, 640);
    picture.block(64, 64, 32, Picture::red, Picture::red, Picture::green, Picture::greenBlue);
    picture.block(96, 64, 32, Picture::greenBlue, Picture::green, Picture::red, Picture::red);
    // The upright one (turn 0) comes first among equals and is kept.
    expectOneFace(finder().eyes(picture.rgba, 640, 640), 64 + 8, 64 + 12, 64 + 24, 64 + 12, 0.42 * 16, 0.16 * 16);
}

TEST(OnnxEyeFinder, FacesWhoseEyesAreOutOfPlaceAreDropped) {
    struct Case {
        const char* name;
        Picture::Colour tl, tr, bl, br;
        int faces;
    };
    const Case cases[] = {
        {"eyes too low (blue top left)", Picture::redBlue, Picture::red, Picture::green, Picture::green, 0},
        {"eyes above the box (blue top right)", Picture::red, Picture::redBlue, Picture::green, Picture::green, 0},
        {"eyes outside the box (blue bottom left)", Picture::red, Picture::red, Picture::greenBlue, Picture::green, 0},
        {"doubled box, eyes still fine (blue bottom right)", Picture::red, Picture::red, Picture::green,
         Picture::greenBlue, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(640, 640);
        picture.block(128, 128, 32, c.tl, c.tr, c.bl, c.br);
        auto result = finder().eyes(picture.rgba, 640, 640);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->faces, c.faces);
        EXPECT_EQ(result->eyes.size(), size_t(2 * c.faces));
    }
}

TEST(OnnxEyeFinder, FailuresGiveNoAnswer) {
    // A network without the face outputs fails every run.
    auto wrong = finder("Verifier.onnx");
    Picture picture(64, 64);
    EXPECT_FALSE(wrong.faces(picture.rgba, 64, 64, 0.8f));
    EXPECT_FALSE(wrong.eyes(picture.rgba, 64, 64));
    // Pictures without pixels, or with fewer bytes than their size needs.
    auto faces = finder();
    EXPECT_FALSE(faces.eyes(picture.rgba, 0, 64));
    EXPECT_FALSE(faces.faces(picture.rgba, 64, 65, 0.8f));
}
