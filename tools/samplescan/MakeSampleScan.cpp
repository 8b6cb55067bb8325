// Draws the sample scan the first-run tour opens ("SampleScan.jpg" beside the executable): a
// made-up landscape frame with film grain, then plenty of what the program is for: dust
// specks, lint, hairs and a scratch. Seeded, so every build draws the same picture.
//
//   make_sample_scan OUTPUT.jpg

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "NativeShim/ImageFiles.h"

namespace {

constexpr int W = 1800, H = 1200;

struct Picture {
    std::vector<float> rgb = std::vector<float>(size_t(W) * H * 3);
    float* at(int x, int y) { return &rgb[(size_t(y) * W + x) * 3]; }
    // Blends `colour` into a soft disc of radius r at (cx, cy).
    void disc(double cx, double cy, double r, const float colour[3], double strength) {
        const int x0 = std::max(0, int(cx - r - 2)), x1 = std::min(W - 1, int(cx + r + 2));
        const int y0 = std::max(0, int(cy - r - 2)), y1 = std::min(H - 1, int(cy + r + 2));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double a = strength * std::clamp(r + 0.5 - d, 0.0, 1.0);
                float* p = at(x, y);
                for (int c = 0; c < 3; ++c) p[c] = float(p[c] * (1 - a) + colour[c] * a);
            }
    }
};

void scene(Picture& pic) {
    for (int y = 0; y < H; ++y) {
        const double t = double(y) / H;
        for (int x = 0; x < W; ++x) {
            float* p = pic.at(x, y);
            const double hill = 0.62 * H + 60 * std::sin(x * 0.004) + 25 * std::sin(x * 0.013 + 1.0);
            if (y < hill) {  // sky, lighter towards the horizon
                p[0] = float(120 + 90 * t);
                p[1] = float(150 + 70 * t);
                p[2] = float(190 + 40 * t);
            } else {  // fields, darker towards the bottom
                const double u = (y - hill) / (H - hill);
                p[0] = float(96 - 40 * u + 10 * std::sin(x * 0.05));
                p[1] = float(120 - 50 * u);
                p[2] = float(62 - 20 * u);
            }
        }
    }
    const float sun[3] = {250, 236, 200};
    pic.disc(1340, 260, 70, sun, 1.0);
    const float house[3] = {150, 82, 60}, roof[3] = {70, 44, 40};
    for (int y = 640; y < 760; ++y)
        for (int x = 420; x < 600; ++x) {
            float* p = pic.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = house[c];
        }
    for (int y = 560; y < 640; ++y)
        for (int x = 400 + (640 - y); x < 620 - (640 - y); ++x) {
            float* p = pic.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = roof[c];
        }
}

void grain(Picture& pic, std::mt19937& random) {
    std::normal_distribution<float> noise(0, 6);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float n = noise(random);
            float* p = pic.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] += n;
        }
}

void damage(Picture& pic, std::mt19937& random) {
    std::uniform_real_distribution<double> ux(0, W), uy(0, H), unit(0, 1);
    const float light[3] = {248, 248, 244}, dark[3] = {24, 22, 20};
    for (int i = 0; i < 260; ++i) {  // dust specks, mostly small
        const double r = 0.8 + 3.5 * std::pow(unit(random), 3);
        pic.disc(ux(random), uy(random), r, unit(random) < 0.8 ? light : dark, 0.9);
    }
    for (int i = 0; i < 14; ++i) {  // hairs and lint: wandering thin strokes
        double x = ux(random), y = uy(random), heading = unit(random) * 6.283;
        const int steps = 60 + int(unit(random) * 220);
        const double width = 0.6 + unit(random) * 0.9;
        for (int s = 0; s < steps; ++s) {
            heading += (unit(random) - 0.5) * 0.25;
            x += std::cos(heading);
            y += std::sin(heading);
            pic.disc(x, y, width, light, 0.85);
        }
    }
    for (int y = 80; y < 1100; ++y) pic.disc(1010 + 0.04 * y, y, 0.7, light, 0.6);  // a long scratch
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_scan OUTPUT.jpg\n");
        return 2;
    }
    std::mt19937 random(20261227);
    Picture pic;
    scene(pic);
    grain(pic, random);
    damage(pic, random);
    std::vector<uint8_t> bytes(pic.rgb.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::clamp(std::lround(pic.rgb[i]), 0L, 255L));
    char error[256] = {};
    if (qbimg_write_jpeg(argv[1], W, H, 3, bytes.data(), nullptr, 0, error, int(sizeof error)) != 0) {
        std::fprintf(stderr, "make_sample_scan: %s\n", error);
        return 1;
    }
    return 0;
}
