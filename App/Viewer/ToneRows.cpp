// The slider rows of the Tone panel: the row sets, the slider mapping, the readout and what the
// value box does with typing, keys and scrubbing.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "App/L10n/L10n.h"
#include "App/Viewer/Tone.h"
#include "Platform/Base/Format.h"

namespace Tone {

namespace {

// Builds a row around one float member. The lambdas capture the pointer to member and no state, so
// a single row can read and write whichever AdjustmentState it is handed. lo, hi and neutral are
// in value units even for a log row, because log alters only the slider mapping.
Row field(std::string name, double lo, double hi, double neutral, int decimals, float AdjustmentState::*member,
          bool log = false, bool hue = false) {
    Row row;
    row.name = std::move(name);
    row.lo = lo, row.hi = hi, row.neutral = neutral, row.decimals = decimals, row.log = log, row.hue = hue;
    row.get = [member](const AdjustmentState& s) { return s.*member; };
    row.set = [member](AdjustmentState& s, float v) { s.*member = v; };
    return row;
}

// A channel curve's black (first point) or white (second point) end, on the 0..255 scale.
Row channelBound(const std::string& letter, int channel, bool black) {
    Row row;
    row.name = L10n::mark(black ? letter + " Black" : letter + " White");
    // The black end stops at 120 and the white end starts at 135, so the two sliders cannot cross.
    row.lo = black ? 0 : 135;
    row.hi = black ? 120 : 255;
    row.neutral = black ? 0 : 255;
    row.get = [channel, black](const AdjustmentState& s) -> float {
        // A missing curve, or one with fewer than two points, reads as the straight line, with its
        // ends at 0 and 255. Curve points run 0..1, so an x of 0.2 reads as 51.
        if (size_t(channel) < s.curves.size() && s.curves[size_t(channel)].size() >= 2)
            return s.curves[size_t(channel)][black ? 0 : 1].x * 255;
        return black ? 0.0f : 255.0f;
    };
    // Writing goes through setChannelBound, which adds the curve if it is not there and leaves one
    // of more than two points alone.
    row.set = [channel, black](AdjustmentState& s, float v) { setChannelBound(s, channel, black, v); };
    return row;
}

}  // namespace

// A log row's slider runs in powers of two. Midtone's 0.25..4 becomes -2..2, which puts its
// neutral 1 at 0, the middle of the track.
double Row::sliderMin() const { return log ? std::log2(lo) : lo; }
double Row::sliderMax() const { return log ? std::log2(hi) : hi; }

std::optional<double> Row::sliderNeutral() const {
    // A hue has no neutral position to show on the slider. Its neutral value still exists, and
    // resetRows writes it.
    if (hue) return std::nullopt;
    return toSlider(neutral);
}

// The floor keeps the logarithm finite when the value is zero or negative.
double Row::toSlider(double value) const { return log ? std::log2(std::max(1e-6, value)) : value; }

float Row::fromSlider(double position) const { return float(log ? std::exp2(position) : position); }

// l10n: returns
std::string Row::format(double value) const {
    // Anything but 0 decimals prints two places, whatever the number is. Going through an integer
    // also turns -0.4 into "0" and not "-0".
    if (decimals != 0) return Text::format("%.2f", value);
    return Text::format("%lld", (long long)std::round(value));
}

// Returns nothing when the text is not wholly a number, so the caller can tell that from a number
// outside the range, which is pulled to the nearer end.
std::optional<double> Row::parse(const std::string& typed) const {
    size_t a = 0, b = typed.size();
    while (a < b && std::isspace((unsigned char)typed[a])) ++a;
    while (b > a && std::isspace((unsigned char)typed[b - 1])) --b;
    std::string text = typed.substr(a, b - a);
    // A decimal comma counts as a point, so "1,5" reads as 1.5.
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12px" is refused here and not read as
    // 12.
    if (end != text.c_str() + text.size()) return std::nullopt;
    // strtod also accepts "nan" and "inf". Every comparison with NaN is false, so the negated test
    // sends it to lo, while infinity passes and is cut to hi below.
    if (!(v >= lo)) return lo;  // below the range, or not a number
    return std::min(v, hi);
}

double Row::stepped(double current, bool up, bool shift) const {
    // One step is 1 for whole-number rows and 0.01 for the rest, matching what format shows, and
    // shift makes it ten times as large. The step is in value units even on a log row, so Midtone
    // goes from 1 to 1.01.
    const double step = std::pow(10.0, -double(decimals == 0 ? 0 : 2)) * (shift ? 10 : 1);
    const double v = current + (up ? step : -step);
    return std::clamp(v, lo, hi);
}

// Both start and the result are slider positions, not values, so a log row needs fromSlider
// afterwards. A dx of 220 covers the whole range: on Exposure, -5..5, a dx of 22 adds 1.
double Row::scrubbed(double start, double dx) const {
    const double mn = sliderMin(), mx = sliderMax();
    double v = start + dx * (mx - mn) / 220.0;
    const double step = sliderStep();
    // Snapping comes before the clamp, so rounding to a step cannot carry the position past either
    // end.
    if (step > 0) v = std::round(v / step) * step;
    return std::clamp(v, mn, mx);
}

// The rows are built on the first call and then live as long as the program, so resetButtons can
// keep a pointer to the vector. The other row sets work the same way.
const std::vector<Row>& lightRows() {
    static const std::vector<Row> rows = {
        field("Exposure", -5, 5, 0, 2, &AdjustmentState::exposure),
        field("Contrast", -100, 100, 0, 0, &AdjustmentState::contrast),
        field("Highlights", -100, 100, 0, 0, &AdjustmentState::highlights),
        field("Shadows", -100, 100, 0, 0, &AdjustmentState::shadows),
        field("Whites", -100, 100, 0, 0, &AdjustmentState::whites),
        field("Blacks", -100, 100, 0, 0, &AdjustmentState::blacks),
    };
    return rows;
}

const std::vector<Row>& levelRows() {
    static const std::vector<Row> rows = {
        field("Black", 0, 120, 0, 0, &AdjustmentState::blackPoint),
        field("White", 135, 255, 255, 0, &AdjustmentState::whitePoint),
        field("Midtone", 0.25, 4, 1, 2, &AdjustmentState::gamma, true),
    };
    return rows;
}

const std::vector<Row>& channelLevelRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out;
        // Curve 0 is not among these rows; R, G and B are curves 1 to 3. Each channel gives its
        // black row and then its white row.
        for (const auto& [letter, channel] : {std::pair<std::string, int>{"R", 1}, {"G", 2}, {"B", 3}}) {
            out.push_back(channelBound(letter, channel, true));
            out.push_back(channelBound(letter, channel, false));
        }
        return out;
    }();
    return rows;
}

const std::vector<Row>& colorRows() {
    static const std::vector<Row> rows = {
        field("Warmth", -100, 100, 0, 0, &AdjustmentState::warmth),
        field("Tint", -100, 100, 0, 0, &AdjustmentState::tint),
        field("Saturation", 0, 2, 1, 2, &AdjustmentState::saturation),
        field("Vibrance", -1, 1, 0, 2, &AdjustmentState::vibrance),
    };
    return rows;
}

const std::vector<Row>& splitShadowRows() {
    static const std::vector<Row> rows = {
        field("Hue", 0, 360, 220, 0, &AdjustmentState::splitShadowHue, false, true),
        field("Strength", 0, 100, 0, 0, &AdjustmentState::splitShadowSat),
    };
    return rows;
}

const std::vector<Row>& splitHighlightRows() {
    static const std::vector<Row> rows = {
        field("Hue", 0, 360, 40, 0, &AdjustmentState::splitHighlightHue, false, true),
        field("Strength", 0, 100, 0, 0, &AdjustmentState::splitHighlightSat),
    };
    return rows;
}

const std::vector<Row>& splitBalanceRows() {
    static const std::vector<Row> rows = {field("Balance", -100, 100, 0, 0, &AdjustmentState::splitBalance)};
    return rows;
}

// Takes the hue in turns, 0..1, and splits it into six sectors in which one channel is full, one
// ramps and one is zero. A hue of 1/12 gives x = 0.5 and X = 0.36 in sector 0, so red is 0.72 and
// green half of that. A hue of 1 wraps to the same red as 0.
std::array<uint8_t, 3> hueColor(double h) {
    const double x = 6 * h;
    const double a = std::fmod(x, 2.0);
    const double C = 0.72, X = (1 - std::abs(a - 1)) * C;
    const int sector = ((int(std::floor(x)) % 6) + 6) % 6;
    double r = 0, g = 0, b = 0;
    switch (sector) {
        case 0: r = C, g = X; break;
        case 1: r = X, g = C; break;
        case 2: g = C, b = X; break;
        case 3: g = X, b = C; break;
        case 4: r = X, b = C; break;
        default: r = C, b = X; break;
    }
    // The 0.18 lifts all three channels, so they run from 0.18 to 0.90 and no hue comes out fully
    // dark or fully bright.
    const auto byte = [](double v) { return uint8_t(std::clamp(std::round((v + 0.18) * 255), 0.0, 255.0)); };
    return {byte(r), byte(g), byte(b)};
}

}  // namespace Tone
