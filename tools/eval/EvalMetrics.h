#pragma once

// Scoring detection maps against the label planes of synthetic frames.
//
// A frame's labels (written by make_frames.py) give per pixel a mark code and flags:
//   marks   0 none, -1 a particle too faint to be findable, else id * 8 + size class
//           (1 under 3 px, 2 3-20 px, 3 over 20 px, 4 long hair)
//   flags   damage (coverage >= 0.5), ignored (not scored), near (within 2 px of any damage)
// A pixel is marked when its probability is at least `level` (0.5). Pixels of the frame the
// engine clears around every map (`margin`) are left out of every figure: on a scan they are a
// sliver, on a small frame they would weigh several per cent.
//
//   per pixel      on damaged frames, over scored pixels: precision, recall, F1
//   per mark       a mark is found when at least half of its pixels are marked
//   false marks    4-connected groups of marked pixels: every group on frames without damage,
//                  groups touching no damage on damaged frames; per megapixel of scored area

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Platform/Base/Failure.h"

namespace Eval {

struct Failure : ::Failure {
    using ::Failure::Failure;
};

inline constexpr uint8_t flagDamage = 1;
inline constexpr uint8_t flagIgnored = 2;
inline constexpr uint8_t flagNear = 4;

inline constexpr int sizeClasses = 4;
inline constexpr std::array<const char*, sizeClasses> sizeClassNames = {"<3 px", "3-20 px", ">20 px", "long hairs"};

// The frame the engine clears around every map.
inline constexpr int borderFrame = 6;

enum class Kind { damaged, clean, thin };

struct Labels {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<int32_t> marks;
    std::vector<uint8_t> flags;
};

// Reads a label file; throws `Failure` ("<file>: <reason>") for anything but a well-formed one.
Labels readLabels(const std::filesystem::path& file);

// The overlay category of each mark code of a frame (from the manifest); may be empty.
using MarkCategories = std::map<int32_t, std::string>;

struct Tally {
    int64_t truePositive = 0;
    int64_t falsePositive = 0;
    int64_t falseNegative = 0;
    std::array<int64_t, sizeClasses> marks{};
    std::array<int64_t, sizeClasses> found{};
    // per kind: frames, false marks, scored megapixels
    std::array<int64_t, 3> frames{};
    std::array<int64_t, 3> falseMarks{};
    std::array<double, 3> megapixels{};
    // marks of 3 px and more by overlay category: {marks, found}
    std::map<std::string, std::array<int64_t, 2>> byCategory;

    // Scores one map (labels.width x labels.height values) of a frame of `kind`; `categories`
    // names the marks' overlay categories for `byCategory` (codes it lacks count as "?").
    void add(Kind kind, const Labels& labels, std::span<const float> prob, float level = 0.5f,
             int margin = borderFrame, const MarkCategories* categories = nullptr);

    double precision() const;
    double recall() const;
    double f1() const;
    // Found share of a size class, or of every class from `first` on; NaN without marks.
    double markRecall(int sizeClass) const;
    double markRecallFrom(int first) const;
    double categoryRecall(const std::string& category) const;
    // False marks per scored megapixel of the kind; NaN without frames.
    double falsePerMegapixel(Kind kind) const;
};

}  // namespace Eval
