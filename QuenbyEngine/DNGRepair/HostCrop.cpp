// The host editor's crop: read from Camera Raw's XMP or from text, and placed on the sensor.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "Platform/Base/Utf8.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Turns crop text into fractions of the calibration's default crop and those fractions into
// active-area pixels. Both parsers pass each value through number, which takes a whole piece or
// nothing, then test that the edges are finite and enclose something. The geometry methods start
// from onSensor and turn about the default crop's centre. toSensor applies the angle forwards;
// contains and dropOutsideCrop apply it backwards, so a pixel centre can be tested against
// unturned edges. No state is kept between calls.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text as a number, independent of the C locale; a leading '+' is allowed.
std::optional<double> number(std::string_view s) {
    // from_chars accepts no leading plus, so it is taken off here; a second sign is refused, or
    // "+-5" would read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Trailing characters refuse the piece, so "0.5x" is no number. "inf" and "nan" do parse,
    // which is why callers test for finite values themselves.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The value of a Camera Raw property, in attribute form first, else in element form.
std::optional<std::string_view> property(std::string_view text, const std::string& name) {
    size_t at = text.find("crs:" + name + "=\"");
    size_t start = std::string_view::npos;
    if (at != std::string_view::npos) {
        // Both forms add six characters to the name: crs: with the equals sign and quote here, the
        // angle brackets around crs: and the name below.
        start = at + name.size() + 6;
    } else if ((at = text.find("<crs:" + name + ">")) != std::string_view::npos) {
        start = at + name.size() + 6;
    }
    if (start == std::string_view::npos) return std::nullopt;
    // The value ends at the next quote or angle bracket, or at the end of the text. The answer is
    // a view into that text, which must outlive it.
    const size_t end = text.find_first_of("\"<", start);
    return trimBlanks(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

struct Frame {
    double l, t, r, b, cx, cy, dw, dh;
};

// With a default crop at (10, 20) of 4000 x 3000, a left edge of 0.25 lands at 10 + 1000 = 1010.
// The centre is (2010, 1520) whatever the crop's own edges are.
Frame onSensor(const Crop& c, const DNGFile::Calibration& cal) {
    const auto& [dx, dy, dw, dh] = cal.defaultCrop;
    return {
        dx + c.left * dw, dy + c.top * dh, dx + c.right * dw, dy + c.bottom * dh, dx + 0.5 * dw, dy + 0.5 * dh, dw, dh};
}

// A finite coordinate as a whole number within the range boxes use; `otherwise` for NaN.
int64_t whole(double v, int64_t otherwise) {
    // Casting NaN or a value beyond the integer's range is undefined. NaN is caught first because
    // clamp would let it through; infinities end at the limits.
    if (std::isnan(v)) return otherwise;
    return int64_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

std::optional<Crop> Crop::fromXMP(std::span<const uint8_t> xmp) {
    // Every view in values points into this string, so it has to stay alive and unchanged until
    // the edges are parsed.
    const std::string text = lossyUtf8(xmp);
    std::array<std::optional<std::string_view>, 5> values;
    const std::array<std::string, 5> names = {"HasCrop", "CropLeft", "CropTop", "CropRight", "CropBottom"};
    for (size_t i = 0; i < names.size(); ++i)
        if (!(values[i] = property(text, names[i]))) return std::nullopt;
    std::string has(*values[0]);
    // tolower is undefined for negative char values, hence the unsigned parameter.
    std::transform(has.begin(), has.end(), has.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (has != "true") return std::nullopt;
    std::array<double, 4> edges{};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = number(*values[i + 1]);
        if (!v || !std::isfinite(*v)) return std::nullopt;
        edges[i] = *v;
    }
    Crop crop{edges[0], edges[1], edges[2], edges[3], 0};
    if (!(crop.right > crop.left && crop.bottom > crop.top)) return std::nullopt;
    if (const auto a = property(text, "CropAngle"))
        if (const auto v = number(*a); v && std::isfinite(*v)) crop.angle = *v;
    if (crop.isWholeFrame()) return std::nullopt;
    return crop;
}

std::optional<Crop> Crop::fromText(std::string_view text) {
    std::vector<double> numbers;
    size_t start = 0;
    // The last piece sets start to one past the size, which ends the loop; empty text gives one
    // empty piece, which number refuses. Skipped pieces close up: "0.1, x, 0.2, 0.9, 0.8" gives
    // the edges 0.1, 0.2, 0.9, 0.8.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = trimBlanks(text.substr(start, comma - start));
        if (const auto v = number(piece)) numbers.push_back(*v);
        start = comma + 1;
    }
    if (numbers.size() < 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (!std::isfinite(numbers[i])) return std::nullopt;
    if (!(numbers[2] > numbers[0] && numbers[3] > numbers[1])) return std::nullopt;
    const double angle = numbers.size() > 4 && std::isfinite(numbers[4]) ? numbers[4] : 0.0;
    return Crop{numbers[0], numbers[1], numbers[2], numbers[3], angle};
}

// Judged by the edges alone: they may reach past 0 and 1, and the angle plays no part.
bool Crop::isWholeFrame() const { return left <= 0 && top <= 0 && right >= 1 && bottom >= 1; }

std::pair<double, double> Crop::toSensor(double x, double y, const DNGFile::Calibration& cal) const {
    // An unturned point comes back exactly, with no rounding from the sums below. At 90 degrees
    // about (2000, 1500), the point (2100, 1500) goes to (2000, 1600).
    if (angle == 0) return {x, y};
    const Frame f = onSensor(*this, cal);
    const double th = radians(angle), c = std::cos(th), s = std::sin(th);
    return {f.cx + (x - f.cx) * c - (y - f.cy) * s, f.cy + (x - f.cx) * s + (y - f.cy) * c};
}

std::array<std::pair<double, double>, 4> Crop::quad(const DNGFile::Calibration& cal) const {
    const Frame f = onSensor(*this, cal);
    return {toSensor(f.l, f.t, cal), toSensor(f.r, f.t, cal), toSensor(f.r, f.b, cal), toSensor(f.l, f.b, cal)};
}

Crop::Box Crop::turnedBox(const DNGFile::Calibration& cal) const {
    const Frame f = onSensor(*this, cal);
    // The pivot is the default crop's centre, so an off-centre crop moves when turned. Only its
    // centre is carried over; width and height stay, and edges may fall below zero or past the
    // active area.
    const auto [ux, uy] = toSensor((f.l + f.r) / 2, (f.t + f.b) / 2, cal);
    const double hw = (f.r - f.l) / 2, hh = (f.b - f.t) / 2;
    return {whole(std::round(ux - hw), 0), whole(std::round(uy - hh), 0), whole(std::round(ux + hw), 0),
            whole(std::round(uy + hh), 0)};
}

Crop::Region Crop::region(const DNGFile::Calibration& cal) const {
    const Frame f = onSensor(*this, cal);
    const double th = radians(angle);
    // Sine and cosine are worked out once here so that contains needs none per pixel. A NaN angle
    // counts as turned, and its comparisons then fail for every pixel.
    return {f.l, f.t, f.r, f.b, f.cx, f.cy, std::cos(th), std::sin(th), angle != 0 || std::isnan(angle)};
}

bool Crop::Region::contains(int64_t x, int64_t y) const {
    const double px = double(x) + 0.5, py = double(y) + 0.5;
    double u = px, v = py;
    if (turned) {
        // The inverse of toSensor's turn: the sine changes sign, which brings the pixel back into
        // the frame where the crop's edges are upright.
        u = cx + (px - cx) * ca + (py - cy) * sa;
        v = cy - (px - cx) * sa + (py - cy) * ca;
    }
    return x0 <= u && u < x1 && y0 <= v && v < y1;
}

Crop::Box Crop::box(const DNGFile::Calibration& cal, bool grow) const {
    const Frame f = onSensor(*this, cal);
    // For a full 4000 x 3000 crop at 2 degrees the margin is about 0.0349 * 4000 * 0.5 + 40, or
    // 110 pixels.
    const double g =
        grow ? std::fabs(std::sin(radians(angle))) * std::max(f.r - f.l, f.b - f.t) * 0.5 + std::max(f.dw, f.dh) * 0.01
             : 0.0;
    // Left and top round down and right and bottom round up, so partly covered pixels are included
    // before the clamp to the active area.
    return {std::max<int64_t>(whole(std::trunc(f.l - g), 0), 0), std::max<int64_t>(whole(std::trunc(f.t - g), 0), 0),
            std::min(whole(std::ceil(f.r + g), cal.activeW), cal.activeW),
            std::min(whole(std::ceil(f.b + g), cal.activeH), cal.activeH)};
}

int64_t dropOutsideCrop(std::vector<uint16_t>& repaired16, std::span<const uint16_t> shown16, int64_t width,
                        int64_t height, const Crop& crop, const DNGFile::Calibration& cal) {
    if (crop.isWholeFrame()) return 0;
    const int64_t pixels = width * height;
    // Both buffers must hold four values per pixel before the bands index them; otherwise nothing
    // is touched or logged.
    if (width <= 0 || height <= 0 || int64_t(repaired16.size()) < pixels * 4 || int64_t(shown16.size()) < pixels * 4)
        return 0;
    const Crop::Box b = crop.box(cal, true);
    const Frame f = onSensor(crop, cal);
    const double th = radians(crop.angle), ca = std::cos(th), sa = std::sin(th);
    const auto bands = Dispatch::bands(int(height), 64);
    // Each band counts into its own slot, so the threads share no counter; the slots are added up
    // after the parallel run.
    std::vector<int64_t> counts(bands.size(), 0);
    Dispatch::concurrentPerform(bands.size(), [&](size_t k) {
        int64_t count = 0;
        for (int64_t r = bands[k].first; r < bands[k].second; ++r)
            for (int64_t c = 0; c < width; ++c) {
                // Row and column are compared directly with sensor coordinates, so the buffers
                // must be at active-area scale. The grown box is a cheap first test that spares
                // far pixels the rotation.
                bool inside = r >= b.y0 && r < b.y1 && c >= b.x0 && c < b.x1;
                if (inside) {
                    double u = double(c) + 0.5, v = double(r) + 0.5;
                    if (crop.angle != 0) {
                        const double dx = u - f.cx, dy = v - f.cy;
                        u = f.cx + dx * ca + dy * sa;
                        v = f.cy - dx * sa + dy * ca;
                    }
                    inside = f.l <= u && u < f.r && f.t <= v && v < f.b;
                }
                if (inside) continue;
                uint16_t* px = &repaired16[size_t((r * width + c) * 4)];
                const uint16_t* shown = &shown16[size_t((r * width + c) * 4)];
                if (px[0] != shown[0] || px[1] != shown[1] || px[2] != shown[2]) {
                    std::copy_n(shown, 3, px);
                    ++count;
                }
            }
        counts[k] = count;
    });
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    dlog("dng: " + std::to_string(total) + " repaired px outside the crop left as they were");
    return total;
}

}  // namespace DNGRepair
