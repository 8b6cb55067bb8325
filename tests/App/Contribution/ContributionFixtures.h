#pragma once

// Records, store files and a recipient for the contribution tests.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "App/Contribution/Corrections.h"
#include "NativeShim/ImageFiles.h"
#include "support/DropKey.h"
#include "support/TestSupport.h"

namespace ContributionFixtures {

namespace fs = std::filesystem;

// A record of a w x h scan with no marks and a flat map of `p`.
inline Corrections::Record record(const std::string& path, int64_t w, int64_t h, float p = 0.0f) {
    Corrections::Record r;
    r.path = path;
    r.width = w;
    r.height = h;
    std::vector<uint8_t> scan(size_t(w * h * 4), 255);
    for (int64_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) scan[size_t(4 * i + c)] = uint8_t((i * 3 + c * 50) % 256);
    r.scan = std::make_shared<const std::vector<uint8_t>>(std::move(scan));
    r.user = std::make_shared<const std::vector<uint8_t>>(size_t(w * h), 0);
    r.prob = std::make_shared<const FloatPlane>(size_t(w * h), p);
    r.threshold = 0.5f;
    return r;
}

// `r.user` with `value` at `pixels`.
inline void mark(Corrections::Record& r, const std::vector<int64_t>& pixels, uint8_t value) {
    auto user = *r.user;
    for (int64_t p : pixels) user[size_t(p)] = value;
    r.user = std::make_shared<const std::vector<uint8_t>>(std::move(user));
}

inline std::vector<int64_t> firstPixels(int64_t count) {
    std::vector<int64_t> out;
    for (int64_t i = 0; i < count; ++i) out.push_back(i);
    return out;
}

// A gray PNG or TIFF's pixels (empty when it does not load).
inline std::vector<uint8_t> pixelsOf(const fs::path& file, int* width = nullptr, int* height = nullptr) {
    qbimg_image image{};
    if (qbimg_load(file.c_str(), &image, nullptr, 0) != 0) return {};
    std::vector<uint8_t> out(image.pixels, image.pixels + size_t(image.width) * image.height * image.channels);
    if (width) *width = image.width;
    if (height) *height = int(image.height);
    qbimg_free(&image);
    return out;
}

inline nlohmann::json jsonOf(const fs::path& file) { return nlohmann::json::parse(TestSupport::readText(file)); }

// Sets the file's change time `seconds` into the past.
inline void age(const fs::path& file, int seconds = 700) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

inline void ageStore() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(Corrections::folder(), ec))
        if (entry.is_regular_file()) age(entry.path());
}

inline void emptyStore() {
    std::error_code ec;
    fs::remove_all(Corrections::folder(), ec);
}

// A store file with `bytes` of filler.
inline void writeFiller(const fs::path& file, size_t bytes) {
    TestSupport::writeFile(file, std::vector<uint8_t>(bytes, 7));
}

}  // namespace ContributionFixtures
