#pragma once

// Synthetic scans for the image-file benchmarks: a 6000 x 4000 picture of smooth gradients with
// film-like grain, as 16-bit and 8-bit RGB, and the files made from it (written once into the
// temporary folder and reused). The grain keeps the compressors honest: flat synthetic pictures
// compress far better than real scans do.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "NativeShim/ImageFiles.h"

namespace BenchImages {

inline constexpr int kWidth = 6000, kHeight = 4000;

inline const std::vector<uint16_t>& rgb16() {
    static const std::vector<uint16_t> pixels = [] {
        std::vector<uint16_t> v(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const int base = (x * 9 + y * (c + 3) * 4) % 60000;
                    const int grain = int(seed >> 24) - 128;
                    v[(size_t(y) * kWidth + x) * 3 + c] = uint16_t(std::clamp(base + grain * 12, 0, 65535));
                }
        return v;
    }();
    return pixels;
}

inline const std::vector<uint8_t>& rgb8() {
    static const std::vector<uint8_t> pixels = [] {
        const auto& wide = rgb16();
        std::vector<uint8_t> v(wide.size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((wide[i] + 128) / 257);
        return v;
    }();
    return pixels;
}

// Dark grainy film with 48 white specks of 3 to 7 pixels across, as 16-bit RGB: the main road's
// scan, on which the test detector marks the specks and nothing of the film.
inline const std::vector<uint16_t>& dusty16() {
    static const std::vector<uint16_t> pixels = [] {
        std::vector<uint16_t> v(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 11;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int grain = int((seed >> 16) & 7) - 4;
                const int level = (60 + x * 40 / kWidth + grain) * 257;
                for (int c = 0; c < 3; ++c) v[(size_t(y) * kWidth + x) * 3 + c] = uint16_t(level);
            }
        for (int k = 0; k < 48; ++k) {
            const int cx = 300 + (k % 8) * 720, cy = 300 + (k / 8) * 650, r = 1 + k % 3;
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        for (int c = 0; c < 3; ++c) v[(size_t(y) * kWidth + x) * 3 + c] = 250 * 257;
        }
        return v;
    }();
    return pixels;
}

inline std::filesystem::path folder() {
    auto dir = std::filesystem::temp_directory_path() / "quenby-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// The benchmark files, made when missing: tiff16-lzw.tif, tiff16-none.tif, rgb-24mp.jpg, rgb-24mp.png,
// dusty16-lzw.tif.
inline std::filesystem::path file(const std::string& name) {
    const auto path = folder() / name;
    if (std::filesystem::exists(path)) return path;
    char err[256] = {};
    const auto tmp = path.string() + ".part";
    int r = 1;
    if (name == "tiff16-lzw.tif") r = qbimg_write_tiff2(tmp.c_str(), kWidth, kHeight, 16, 3, rgb16().data(), nullptr, 0, 1, err, 256);
    if (name == "tiff16-none.tif") r = qbimg_write_tiff2(tmp.c_str(), kWidth, kHeight, 16, 3, rgb16().data(), nullptr, 0, 0, err, 256);
    if (name == "dusty16-lzw.tif") r = qbimg_write_tiff2(tmp.c_str(), kWidth, kHeight, 16, 3, dusty16().data(), nullptr, 0, 1, err, 256);
    if (name == "rgb-24mp.jpg") r = qbimg_write_jpeg(tmp.c_str(), kWidth, kHeight, 3, rgb8().data(), nullptr, 0, err, 256);
    if (name == "rgb-24mp.png") r = qbimg_write_png(tmp.c_str(), kWidth, kHeight, 8, 3, rgb8().data(), nullptr, 0, err, 256);
    if (r != 0) throw std::runtime_error("cannot make " + name + ": " + err);
    std::filesystem::rename(tmp, path);
    return path;
}

}  // namespace BenchImages
