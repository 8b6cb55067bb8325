/*
 * Turns switches from the environment and the settings store into the values of one LintParams,
 * and measures how stretched a pixel mask is. Small readers each pair a switch with its default,
 * and lintParams gathers them, letting its singleTarget flag pick two of the defaults.
 * longLoopRatio and loopElongation stand apart from that struct: one supplies a ratio limit, the
 * other computes a ratio from a mask.
 */
#include <algorithm>
#include <cctype>
#include <cmath>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace VovaDadudo {

std::optional<double> knob(std::string_view name) { return Switches::knob(name); }

double seedSigma() { return Switches::envDouble("QUENBY_LINTSEED").value_or(3.5); }
int64_t seedMinArea() { return Switches::envInt("QUENBY_LINTSEEDAREA").value_or(2); }
int64_t minArea() { return Switches::envInt("QUENBY_LINTAREA").value_or(2); }
int64_t maxArea() { return Switches::envInt("QUENBY_LINTMAXAREA").value_or(3000); }
double maxRegionFraction() { return Switches::envDouble("QUENBY_LINTMAXFRAC").value_or(0.5); }
double acceptSigma() { return Switches::envDouble("QUENBY_LINTGATE").value_or(4.0); }
int64_t gateStat() { return Switches::envInt("QUENBY_LINTSTAT").value_or(0); }
int64_t meshCell() { return Switches::envInt("QUENBY_LINTMESH").value_or(32); }
double modelAccept() { return Switches::envDouble("QUENBY_LINTMODEL").value_or(0.5); }
bool coherentChannels() { return Switches::envIs("QUENBY_LINTCHAN", "1"); }
bool toneGateOnly() { return Switches::envIs("QUENBY_LINT_TONENORM", "2"); }

// The value is truncated before the range test, so 120.9 gives 120 while 2.9 becomes 2 and falls
// back to 15. Out-of-range values are not clamped to the nearest bound.
int64_t backgroundRadius() {
    constexpr int64_t fallback = 15;
    const auto value = knob("QUENBY_LINTBGRADIUS");
    // NaN and infinity must be dropped here.
    if (!value || !std::isfinite(*value)) return fallback;
    const double whole = std::trunc(*value);
    return whole >= 3 && whole <= 120 ? int64_t(whole) : fallback;
}

// Only "1" in the environment decides by itself. Any other value, "0" included, leaves the answer
// to the stored setting, and "2" also turns on toneGateOnly.
bool toneNormalized() {
    if (Switches::envIs("QUENBY_LINT_TONENORM", "1")) return true;
    return Switches::store().boolean("quenbyLintToneNorm");
}

bool verboseMarks() {
    // A variable that is present settles the matter, so "0" gives false even when the stored
    // setting is true.
    if (auto value = Switches::env("QUENBY_LINTVERBOSE")) {
        std::string lower(*value);
        // std::tolower is undefined for negative values other than EOF, hence the unsigned char
        // parameter.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return lower == "1" || lower == "true" || lower == "yes";
    }
    return Switches::store().boolean("QUENBY_LINTVERBOSE");
}

LintParams lintParams(bool singleTarget) {
    LintParams p;
    p.seedSigma = seedSigma();
    p.acceptSigma = acceptSigma();
    p.maxRegionFraction = maxRegionFraction();
    p.modelAccept = modelAccept();
    p.seedMinArea = seedMinArea();
    p.minArea = minArea();
    p.maxArea = maxArea();
    p.meshCell = meshCell();
    p.backgroundRadius = backgroundRadius();
    p.coherent = coherentChannels();
    p.toneNormalized = toneNormalized();
    p.toneGateOnly = toneGateOnly();
    p.verbose = verboseMarks();
    p.noiseOverCrop = Switches::envIs("QUENBY_LINT_NOISE", "crop");
    p.groupSize = Switches::envInt("QUENBY_LINT_GROUP").value_or(0);
    p.assertMargin = knob("QUENBY_LINTASSERTMARGIN").value_or(0.15);
    p.aimMargin = knob("QUENBY_LINTMINORITY_AIM").value_or(0.3);
    // The presence of the variable, not its value, overrides the singleTarget default; if it
    // yields no integer, gateStat gives 0 even for a single target.
    p.statistic = Switches::env("QUENBY_LINTSTAT") ? gateStat() : (singleTarget ? 3 : 0);
    p.referenceArea = Switches::envDouble("QUENBY_LINTSTAT_NREF").value_or(singleTarget ? 25.0 : 9.0);
    p.sizeFloor = Switches::envIs("QUENBY_LINTSTAT_FLOOR", "1");
    p.voteByComponents = Switches::envIs("QUENBY_LINTVOTE", "comps");
    p.minorityMargin = knob("QUENBY_LINTMINORITY").value_or(3.0);
    p.rescue = Switches::envDouble("QUENBY_LINTRESCUE").value_or(0.0);
    p.rescueReach = Switches::envDouble("QUENBY_LINTRESCUE_NEAR").value_or(0.25);
    // Stays optional, so a reader of the struct can tell unset from zero.
    p.edgeVeto = knob("QUENBY_LINT_EDGEVETO");
    p.assertion = knob("QUENBY_LINTASSERT").value_or(1.0) != 0.0;
    p.unclip = knob("QUENBY_LINTUNCLIP").value_or(0.0) != 0.0;
    return p;
}

double longLoopRatio() {
    static Switches::Once<double> ratio([] { return Switches::envDouble("QUENBY_LINTLONG").value_or(2.5); });
    return ratio.get();
}

// Square root of the ratio between the larger and smaller eigenvalue of the pixels' scatter
// matrix. A filled 4 by 2 block has sxx 10, syy 2 and sxy 0, so e is 6, f is 4 and the result is
// sqrt(10 / 2), about 2.24.
double loopElongation(std::span<const uint8_t> mask, int64_t width) {
    if (width <= 0) return 1.0;
    double sumX = 0, sumY = 0;
    int64_t count = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            sumX += double(int64_t(i) % width);
            sumY += double(int64_t(i) / width);
            ++count;
        }
    // Two pixels or fewer count as round.
    if (count <= 2) return 1.0;
    const double cx = sumX / double(count), cy = sumY / double(count);
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            const double dx = double(int64_t(i) % width) - cx, dy = double(int64_t(i) / width) - cy;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
    const double e = (sxx + syy) / 2;
    const double f = std::sqrt(sxy * sxy + (sxx - syy) / 2 * ((sxx - syy) / 2));
    // Pixels on one straight line make e equal f; the floor keeps the divisor positive, so the
    // result is large but finite.
    return std::sqrt((e + f) / std::max(e - f, 1e-9));
}

}  // namespace VovaDadudo
