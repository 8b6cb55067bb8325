// Draws the sample scan the first-run tour opens ("SampleScan.jpg" beside the executable): a
// made-up landscape frame with film grain, then plenty of what the program is for: dust
// specks, lint, hairs and a scratch. Seeded, so every build draws the same picture.
//
//   make_sample_scan OUTPUT.jpg [--frames DIR]
//
// --frames also writes the scan as a labelled frame folder for tools/eval (quenby-eval and
// score_frames.py): DIR/SampleScan.jpg, its label planes DIR/SampleScan.labels (the layout of
// tools/eval/make_frames.py's write_labels) and DIR/manifest.json. Every speck, hair and the
// scratch is one mark; its pixels are where its own coverage is at least half its peak and no
// later mark lies over it. Each mark's contrast is measured against the scan drawn without
// damage, before JPEG coding; every mark counts, however faint.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NativeShim/ImageFiles.h"

namespace {

constexpr int W = 1800, H = 1200;

// One drawn mark: its coverage per pixel (the largest of its discs) and what it is.
struct Mark {
    std::map<size_t, float> cover;
    std::string category;
    std::string polarity;
    bool opaque = true;
};

struct Picture {
    std::vector<float> rgb = std::vector<float>(size_t(W) * H * 3);
    // The mark the discs belong to while damage is drawn; none for the scene.
    Mark* mark = nullptr;
    float* at(int x, int y) { return &rgb[(size_t(y) * W + x) * 3]; }
    // Blends `colour` into a soft disc of radius r at (cx, cy).
    void disc(double cx, double cy, double r, const float colour[3], double strength) {
        const int x0 = std::max(0, int(cx - r - 2)), x1 = std::min(W - 1, int(cx + r + 2));
        const int y0 = std::max(0, int(cy - r - 2)), y1 = std::min(H - 1, int(cy + r + 2));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double a = strength * std::clamp(r + 0.5 - d, 0.0, 1.0);
                if (mark && a > 0) {
                    float& c = mark->cover[size_t(y) * W + x];
                    c = std::max(c, float(a));
                }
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

void damage(Picture& pic, std::mt19937& random, std::vector<Mark>& marks) {
    std::uniform_real_distribution<double> ux(0, W), uy(0, H), unit(0, 1);
    const float light[3] = {248, 248, 244}, dark[3] = {24, 22, 20};
    marks.reserve(260 + 14 + 1);
    for (int i = 0; i < 260; ++i) {  // dust specks, mostly small
        const double r = 0.8 + 3.5 * std::pow(unit(random), 3);
        // drawn in the order this build has always evaluated the disc's arguments (right to
        // left), so that the scan stays the one it was
        const bool isLight = unit(random) < 0.8;
        const double y = uy(random);
        const double x = ux(random);
        marks.push_back({{}, isLight ? "light speck" : "dark speck", isLight ? "light" : "dark", true});
        pic.mark = &marks.back();
        pic.disc(x, y, r, isLight ? light : dark, 0.9);
    }
    for (int i = 0; i < 14; ++i) {  // hairs and lint: wandering thin strokes
        marks.push_back({{}, "hair", "light", true});
        pic.mark = &marks.back();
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
    marks.push_back({{}, "scratch", "light", false});
    pic.mark = &marks.back();
    for (int y = 80; y < 1100; ++y) pic.disc(1010 + 0.04 * y, y, 0.7, light, 0.6);  // a long scratch
    pic.mark = nullptr;
}

std::vector<uint8_t> bytesOf(const Picture& pic) {
    std::vector<uint8_t> bytes(pic.rgb.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::clamp(std::lround(pic.rgb[i]), 0L, 255L));
    return bytes;
}

void put32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(char((v >> (8 * k)) & 255));
}

bool writeFile(const std::string& path, const std::string& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// The label planes and manifest of the scan as an evaluation frame (see the top of the file).
bool writeLabels(const std::string& dir, const std::vector<Mark>& marks, const std::vector<uint8_t>& damaged,
                 const std::vector<uint8_t>& clean) {
    const size_t n = size_t(W) * H;
    std::vector<int32_t> owner(n, -1);
    std::vector<float> cover(n, 0.0f);
    for (size_t k = 0; k < marks.size(); ++k) {
        float peak = 0;
        for (const auto& [i, a] : marks[k].cover) peak = std::max(peak, a), cover[i] = std::max(cover[i], a);
        for (const auto& [i, a] : marks[k].cover)
            if (a >= 0.5f * peak) owner[i] = int32_t(k);
    }
    std::vector<int32_t> code(n, 0);
    std::vector<uint8_t> flags(n, 0);
    std::string categories, info;
    int32_t id = 1;
    for (size_t k = 0; k < marks.size(); ++k) {
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        double contrast = 0;
        int64_t count = 0;
        for (const auto& [i, a] : marks[k].cover) {
            if (owner[i] != int32_t(k)) continue;
            const int x = int(i % W), y = int(i / W);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(damaged[i * 3 + c]) - int(clean[i * 3 + c])));
            contrast += d;
            ++count;
        }
        if (count == 0) continue;
        const int side = std::max(x1 - x0 + 1, y1 - y0 + 1);
        const int cls = side <= 5 ? 1 : side <= 20 ? 2 : side <= 50 ? 3 : 4;
        const int32_t c = id++ * 8 + cls;
        for (const auto& [i, a] : marks[k].cover)
            if (owner[i] == int32_t(k)) code[i] = c;
        char line[256];
        std::snprintf(line, sizeof line, "%s\"%d\": \"%s\"", categories.empty() ? "" : ", ", c, marks[k].category.c_str());
        categories += line;
        const std::string family = marks[k].category == "hair" ? "hairs" : marks[k].category == "scratch" ? "scratches" : "specks";
        std::snprintf(line, sizeof line, "%s\"%d\": [%d, \"%s\", %.1f, \"%s\", \"flat normal\", \"drawn\", \"%s\"]",
                      info.empty() ? "" : ", ", c, side, marks[k].polarity.c_str(), contrast / double(count),
                      marks[k].opaque ? "opaque" : "translucent", family.c_str());
        info += line;
    }
    for (size_t i = 0; i < n; ++i) {
        if (cover[i] >= 0.5f || code[i] > 0) flags[i] |= 1;
        const int x = int(i % W), y = int(i / W);
        bool near = false;  // within 2 px (4-connected steps) of any coverage above 0.05
        for (int dy = -2; dy <= 2 && !near; ++dy)
            for (int dx = -2 + std::abs(dy); dx <= 2 - std::abs(dy) && !near; ++dx) {
                const int xx = x + dx, yy = y + dy;
                near = xx >= 0 && yy >= 0 && xx < W && yy < H && cover[size_t(yy) * W + xx] > 0.05f;
            }
        if (near) flags[i] |= 4;
    }
    std::string labels = "QBEVLAB1";
    put32(labels, W), put32(labels, H);
    for (int32_t c : code) put32(labels, uint32_t(c));
    labels.append(reinterpret_cast<const char*>(flags.data()), flags.size());
    const std::string manifest =
        "{\"version\": 1, \"generator\": \"make_sample_scan\", \"seed\": 20261227, \"size\": 0, \"split\": \"sample\",\n"
        " \"size_classes\": [\"2-5 px\", \"6-20 px\", \"21-50 px\", \">50 px\"],\n"
        " \"info_fields\": [\"side\", \"polarity\", \"contrast\", \"opacity\", \"tone\", \"source\", \"family\"],\n"
        " \"photos\": [], \"frames\": [{\"kind\": \"damaged\", \"image\": \"SampleScan.jpg\", \"labels\": \"SampleScan.labels\",\n"
        "  \"width\": " + std::to_string(W) + ", \"height\": " + std::to_string(H) +
        ", \"looks\": {\"format\": \"jpg\", \"grain over\": false, \"blur\": false},\n"
        "  \"categories\": {" + categories + "},\n  \"info\": {" + info + "}}]}\n";
    return writeFile(dir + "/SampleScan.labels", labels) && writeFile(dir + "/manifest.json", manifest);
}

}  // namespace

int main(int argc, char** argv) {
    const bool frames = argc == 4 && std::strcmp(argv[2], "--frames") == 0;
    if (argc != 2 && !frames) {
        std::fprintf(stderr, "usage: make_sample_scan OUTPUT.jpg [--frames DIR]\n");
        return 2;
    }
    std::mt19937 random(20261227);
    Picture pic;
    scene(pic);
    grain(pic, random);
    const std::vector<uint8_t> clean = frames ? bytesOf(pic) : std::vector<uint8_t>();
    std::vector<Mark> marks;
    damage(pic, random, marks);
    const std::vector<uint8_t> bytes = bytesOf(pic);
    char error[256] = {};
    for (const std::string& out : frames ? std::vector<std::string>{argv[1], std::string(argv[3]) + "/SampleScan.jpg"}
                                         : std::vector<std::string>{argv[1]}) {
        if (qbimg_write_jpeg(out.c_str(), W, H, 3, bytes.data(), nullptr, 0, error, int(sizeof error)) != 0) {
            std::fprintf(stderr, "make_sample_scan: %s\n", error);
            return 1;
        }
    }
    if (frames && !writeLabels(argv[3], marks, bytes, clean)) {
        std::fprintf(stderr, "make_sample_scan: %s: the labels cannot be written\n", argv[3]);
        return 1;
    }
    return 0;
}
