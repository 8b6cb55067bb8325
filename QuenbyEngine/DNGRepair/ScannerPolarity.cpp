// A film scanner's linear DNG: negative or positive, from its PageName words or, failing those,
// from the spread and colour of a coarse grid of samples.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Decides whether a scanner's linear DNG holds a negative or a positive, from the cheapest
// evidence first: the PageName, and only without a telling word there, the picture itself. For
// that it walks a coarse grid, scales each sample to its channel's black and white levels, and
// weighs the border, the middle, the red to blue ratio and the density range. An empty result
// covers both a file this test doesn't apply to and figures that settle nothing; decode then keeps
// a negative but may still try a positive.
constexpr int64_t kPhotometric = 262, kSoftware = 305, kPageName = 285, kSampleFormat = 339;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::optional<int64_t> firstRaw(const DNGFile& file, int64_t tag) {
    const DNGFile::Entry* e = file.raw[tag];
    if (!e) return std::nullopt;
    const auto v = file.ints(*e);
    if (v.empty()) return std::nullopt;
    return v[0];
}

// The element at count / 2 of the sorted list; 0 for an empty one.
double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

using Text::format;

}  // namespace

std::optional<Polarity> scannerPolarity(const DNGFile& file, const DNGFile::Layout& layout,
                                        std::span<const uint16_t> samples,
                                        const std::optional<DNGFile::Calibration>& cal, const std::string& name) {
    // Everything but linear raw data with at least three channels is left undecided.
    if (firstRaw(file, kPhotometric) != 34892 || layout.samples < 3) return std::nullopt;
    const std::string software = lower(file.string(kSoftware).value_or(""));
    const std::string page = lower(file.string(kPageName).value_or(""));
    // Tested before the words below, so a page name holding both "negative" and "print" is a
    // negative.
    if (page.find("negative") != std::string::npos) {
        dlog("dng: " + name + " is a scanner's negative (PageName '" + page + "')");
        return Polarity::negative;
    }
    for (const char* word : {"slide", "positive", "reflective", "print"})
        if (page.find(word) != std::string::npos) {
            dlog("dng: " + name + " is a scanner's positive (PageName '" + page + "'): shown as it is, not inverted");
            return Polarity::positive;
        }

    const int64_t w = layout.width, h = layout.height, s = layout.samples;
    // An absent sample format passes; a present one must be 1, unsigned integers, as the samples
    // are read that way.
    if (auto format = firstRaw(file, kSampleFormat); format && *format != 1) return std::nullopt;
    // The size test keeps each index in the grid loop within samples. The minimum of 33 leaves a
    // middle inside the margins: at 33 the margin is 2, so 29 columns remain.
    if ((layout.bits != 8 && layout.bits != 16) || w < 33 || h < 33 || int64_t(samples.size()) < w * h * s)
        return std::nullopt;

    const int64_t shorter = std::min(w, h);
    // About 200 steps along the shorter side: 4000 pixels give a step of 20, and anything under
    // 400 a step of 1.
    const int64_t step = shorter >= 200 ? shorter / 200 : 1;
    // Three percent of each side, but at least 2 pixels: 6000 gives 180.
    const int64_t marginX = 3 * w >= 200 ? 3 * w / 100 : 2, marginY = 3 * h >= 200 ? 3 * h / 100 : 2;
    // A present but empty table has nothing to look up: the samples are taken as they are.
    const std::vector<uint16_t>* table =
        cal && cal->linearization && !cal->linearization->empty() ? &*cal->linearization : nullptr;
    std::array<double, 3> black{}, white{};
    // A channel without its own level takes the first one listed; with no levels at all the range
    // is 0 to 65535.
    for (int c = 0; c < 3; ++c) {
        black[size_t(c)] = 0;
        white[size_t(c)] = 65535;
        if (cal) {
            if (int64_t(cal->black.size()) > c)
                black[size_t(c)] = cal->black[size_t(c)];
            else if (!cal->black.empty())
                black[size_t(c)] = cal->black[0];
            if (int64_t(cal->white.size()) > c)
                white[size_t(c)] = cal->white[size_t(c)];
            else if (!cal->white.empty())
                white[size_t(c)] = cal->white[0];
        }
    }

    std::vector<double> overall, edgeList;
    std::array<std::vector<double>, 3> middleLists;
    for (int64_t y = 0; y < h; y += step)
        for (int64_t x = 0; x < w; x += step) {
            std::array<double, 3> n{};
            for (int c = 0; c < 3; ++c) {
                uint16_t v = samples[size_t((y * w + x) * s + c)];
                // Values past the table's end take its last entry.
                if (table) v = (*table)[std::min<size_t>(v, table->size() - 1)];
                const double range = white[size_t(c)] - black[size_t(c)];
                // With black 512 and white 16384, a value of 4480 becomes 3968 / 15872 = 0.25. A
                // range of 1 or less is not divided by, which avoids zero and negative divisors.
                double value = range > 1 ? (v - black[size_t(c)]) / range : v - black[size_t(c)];
                // Written as a negation so that NaN becomes 0 as well as values below black.
                if (!(value >= 0)) value = 0;
                n[size_t(c)] = value;
            }
            const double mean = (n[0] + n[1] + n[2]) / 3;
            overall.push_back(mean);
            // The middle keeps its channels apart for the red to blue ratio; the border needs only
            // its brightness.
            if (x >= marginX && x < w - marginX && y >= marginY && y < h - marginY) {
                for (int c = 0; c < 3; ++c) middleLists[size_t(c)].push_back(n[size_t(c)]);
            } else {
                edgeList.push_back(mean);
            }
        }

    const double edge = median(edgeList);
    const double r = median(middleLists[0]), g = median(middleLists[1]), b = median(middleLists[2]);
    // With almost no blue the ratio is set to 0, so the red test below can't fire on noise.
    const double rb = b > 0.001 ? r / b : 0;
    const double middle = (r + g + b) / 3;
    std::sort(overall.begin(), overall.end());
    const size_t count = overall.size();
    // The 1st and 99th percentiles, so a few stray pixels don't set the range. The size test above
    // ensures the list isn't empty.
    const double p1 = overall[count / 100], p99 = overall[(99 * count) / 100];
    // The floor of 0.0005 keeps the logarithm finite when p1 is 0. With p99 0.5 and p1 0.001 the
    // range is log10(500), about 2.7.
    const double density = p99 > 0 ? std::log10(p99 / std::max(p1, 0.0005)) : 0;

    std::optional<Polarity> verdict;
    // The order decides: a red to blue ratio of 2.0 gives a negative even with a density range of
    // 2.7.
    if (rb > 1.8)
        verdict = Polarity::negative;
    else if (density >= 2.4)
        verdict = Polarity::positive;
    else if (edge > 0.75)
        verdict = Polarity::negative;
    else if (edge < 0.06 && middle > 0.02 && middle > 3 * edge)
        verdict = Polarity::positive;

    const char* said = !verdict                         ? "unclear, left a negative"
                       : *verdict == Polarity::negative ? "a negative"
                                                        : "a positive, shown as it is";
    dlog("dng: " + name + " linear DNG (" + (software.empty() ? std::string("no software tag") : software) +
         ", PageName '" + page + "'), " +
         format("edge %.3f, middle %.3f, R/B %.2f, density range %.2f", edge, middle, rb, density) + ": " + said);
    return verdict;
}

}  // namespace DNGRepair
