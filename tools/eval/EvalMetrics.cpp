/*
 * Loads a frame's label planes from disk and scores probability maps against them. `readLabels`
 * rejects malformed data before `Tally::add` indexes with it. Each `add` call only increases raw
 * counts, so frames of several kinds can share one tally in whatever order they come. The figures
 * are derived from those sums on request, which weights a frame by its pixels and marks rather
 * than averaging per-frame scores.
 */
#include "EvalMetrics.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

constexpr char labelsMagic[8] = {'Q', 'B', 'E', 'V', 'L', 'A', 'B', '1'};
// The 8 magic bytes, then width and height at 4 bytes each.
constexpr int64_t headerBytes = 16;
constexpr int64_t maxSide = 1 << 15;

// Assembles little-endian bytes by hand, so neither host byte order nor the alignment of `p`
// matters.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// NaN keeps "nothing to measure" distinct from a real score of 0.
double share(int64_t part, int64_t whole) {
    return whole > 0 ? double(part) / double(whole) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

Eval::Labels Eval::readLabels(const std::filesystem::path& file) {
    const std::string name = file.string();
    // Header plus 5 bytes a pixel of the largest allowed frame.
    const auto bytes = SafeFile::readAll(file, uint64_t(headerBytes) + 5 * uint64_t(maxSide) * uint64_t(maxSide));
    if (!bytes) throw Failure(name + ": cannot be read (missing, unreadable or too large)");
    if (bytes->size() < size_t(headerBytes) || std::memcmp(bytes->data(), labelsMagic, sizeof labelsMagic) != 0)
        throw Failure(name + ": not a label file");
    Labels labels;
    labels.width = readU32(bytes->data() + 8);
    labels.height = readU32(bytes->data() + 12);
    // Checked before multiplying: with sides up to 32768, `n` is at most 2^30.
    if (labels.width < 1 || labels.height < 1 || labels.width > maxSide || labels.height > maxSide)
        throw Failure(name + ": frame size " + std::to_string(labels.width) + "x" + std::to_string(labels.height) +
                      " out of range");
    const int64_t n = labels.width * labels.height;
    // An exact match keeps both plane reads below inside the buffer; a 5x3 frame needs 16 + 75 =
    // 91 bytes.
    if (int64_t(bytes->size()) != headerBytes + 5 * n)
        throw Failure(name + ": " + std::to_string(bytes->size()) + " bytes, not the " +
                      std::to_string(headerBytes + 5 * n) + " of a " + std::to_string(labels.width) + "x" +
                      std::to_string(labels.height) + " frame");
    const uint8_t* p = bytes->data() + headerBytes;
    labels.marks.resize(size_t(n));
    // The loop leaves `p` at the end of the marks plane, where the flags start.
    for (int64_t i = 0; i < n; ++i, p += 4) labels.marks[size_t(i)] = int32_t(readU32(p));
    labels.flags.assign(p, p + n);
    // `add` uses `(code & 7) - 1` as an array index without checking again. Code 13 is id 1 with
    // class 5, so it is refused; 8 has class 0 and is refused too.
    for (int32_t code : labels.marks) {
        if (code < -1 || (code > 0 && (code & 7) > sizeClasses) || (code > 0 && (code & 7) == 0))
            throw Failure(name + ": mark code " + std::to_string(code) + " out of range");
    }
    return labels;
}

void Eval::Tally::add(Kind kind, const Labels& labels, std::span<const float> prob, float level, int margin,
                      const MarkCategories* categories) {
    const int64_t w = labels.width, h = labels.height;
    // Thrown before any count changes, so a mismatched map leaves the tally as it was.
    if (int64_t(prob.size()) != w * h || int64_t(labels.marks.size()) != w * h || int64_t(labels.flags.size()) != w * h)
        throw Failure("map of " + std::to_string(prob.size()) + " values for a " + std::to_string(w) + "x" +
                      std::to_string(h) + " frame");
    const int k = int(kind);
    frames[size_t(k)] += 1;
    // Clamped because a frame narrower than two margins would give a negative side, and two
    // negatives a positive area.
    const int64_t innerW = std::max<int64_t>(0, w - 2 * margin), innerH = std::max<int64_t>(0, h - 2 * margin);
    megapixels[size_t(k)] += double(innerW) * double(innerH) / 1e6;

    auto inside = [&](int64_t i) {
        const int64_t x = i % w, y = i / w;
        return x >= margin && y >= margin && x < w - margin && y < h - margin;
    };

    // Marked pixels inside the scored area, for the groups.
    std::vector<uint8_t> marked(size_t(w * h), 0);
    for (int64_t i = 0; i < w * h; ++i) marked[size_t(i)] = inside(i) && prob[size_t(i)] >= level;

    if (kind == Kind::damaged) {
        struct Mark {
            int64_t pixels = 0;
            int64_t hit = 0;
        };
        // Local to the call: the same code in another frame is another mark.
        std::map<int32_t, Mark> marks;
        for (int64_t i = 0; i < w * h; ++i) {
            // A mark cut by the margin is judged on its inner pixels alone, and one wholly within
            // it is not counted.
            if (!inside(i)) continue;
            const bool on = marked[size_t(i)] != 0;
            const uint8_t f = labels.flags[size_t(i)];
            if (!(f & flagIgnored)) {
                const bool damage = f & flagDamage;
                truePositive += damage && on;
                falsePositive += !damage && on;
                falseNegative += damage && !on;
            }
            const int32_t code = labels.marks[size_t(i)];
            if (code > 0) {
                Mark& m = marks[code];
                m.pixels += 1;
                m.hit += on;
            }
        }
        for (const auto& [code, m] : marks) {
            const size_t c = size_t((code & 7) - 1);
            // Doubling avoids integer division: 2 of 3 gives 4 >= 3, found; 1 of 4 gives 2 < 4,
            // missed.
            const bool hit = 2 * m.hit >= m.pixels;
            this->marks[c] += 1;
            found[c] += hit;
            if (c == 0 || !categories) continue;
            const auto named = categories->find(code);
            auto& tally = byCategory[named == categories->end() ? std::string("?") : named->second];
            tally[0] += 1;
            tally[1] += hit;
        }
    }

    for (const auto& group : Imaging::components(marked, w, h)) {
        if (kind != Kind::damaged) {
            falseMarks[size_t(k)] += 1;
            continue;
        }
        bool near = false;
        // One near pixel clears the whole group, however far it extends.
        for (PixelIndex i : group) near = near || (labels.flags[size_t(i)] & flagNear);
        falseMarks[size_t(k)] += !near;
    }
}

double Eval::Tally::precision() const { return share(truePositive, truePositive + falsePositive); }
double Eval::Tally::recall() const { return share(truePositive, truePositive + falseNegative); }
// Stays defined where precision is NaN: with damage present but nothing marked, this gives 0.
double Eval::Tally::f1() const {
    return share(2 * truePositive, 2 * truePositive + falsePositive + falseNegative);
}

double Eval::Tally::markRecall(int sizeClass) const { return share(found[size_t(sizeClass)], marks[size_t(sizeClass)]); }

// `first` is a zero-based index, so 1 starts at class code 2. Counts are pooled, not averaged per
// class.
double Eval::Tally::markRecallFrom(int first) const {
    int64_t f = 0, n = 0;
    for (int c = first; c < sizeClasses; ++c) {
        f += found[size_t(c)];
        n += marks[size_t(c)];
    }
    return share(f, n);
}

// Uses `find` so that asking about an unknown category adds no entry.
double Eval::Tally::categoryRecall(const std::string& category) const {
    const auto it = byCategory.find(category);
    return it == byCategory.end() ? std::numeric_limits<double>::quiet_NaN() : share(it->second[1], it->second[0]);
}

double Eval::Tally::falsePerMegapixel(Kind kind) const {
    const double mp = megapixels[size_t(int(kind))];
    return mp > 0 ? double(falseMarks[size_t(int(kind))]) / mp : std::numeric_limits<double>::quiet_NaN();
}
