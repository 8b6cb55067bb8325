// The look as a value: curves, application to a positive, its JSON form and the decoder hooks.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/RawLook/RawLook.h"

namespace {

// Turns a picture's samples through input curves, a 3 x 4 matrix and output curves, or through one
// curve on the channel mean when the look is grey. The size check in usable guards both ways in,
// apply and fromJSON, because the per-pixel code indexes curves and matrix unchecked. The two
// decoder hooks are shared by the whole process, and one mutex covers setting and reading them.
std::mutex hookLock;
RawLook::Decoder jpegHook, fullRenderHook;

// Curves beyond the required number must have 256 entries too.
bool curvesUsable(const std::vector<RawLook::Curve>& curves, size_t atLeast) {
    if (curves.size() < atLeast) return false;
    for (const auto& c : curves)
        if (c.size() != 256) return false;
    return true;
}

// Limits to 0..1 and rounds to the nearest step, so 0.5 becomes 32768.
uint16_t toSample(double o) { return o <= 0 ? 0 : uint16_t(std::floor(std::min(o, 1.0) * 65535 + 0.5)); }

}  // namespace

// Returns a copy taken under the lock, so the decoder itself runs without holding it.
RawLook::Decoder RawLook::decodeJPEG() {
    std::lock_guard lock(hookLock);
    return jpegHook;
}
RawLook::Decoder RawLook::decodeFullRender() {
    std::lock_guard lock(hookLock);
    return fullRenderHook;
}
void RawLook::setDecodeJPEG(Decoder decoder) {
    std::lock_guard lock(hookLock);
    jpegHook = std::move(decoder);
}
void RawLook::setDecodeFullRender(Decoder decoder) {
    std::lock_guard lock(hookLock);
    fullRenderHook = std::move(decoder);
}

RawLook::Curve RawLook::identity() {
    Curve c(256);
    // Entry k holds the centre of its bin, the same positions eval assumes, so values between the
    // first and last centre come back unchanged.
    for (int k = 0; k < 256; ++k) c[size_t(k)] = (float(k) + 0.5f) / 256.0f;
    return c;
}

// Three rows of four: the channel weights, then a constant added to the row.
std::vector<double> RawLook::identityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}; }

RawLook RawLook::neutral() {
    return {{identity(), identity(), identity()}, identityMatrix(), {identity(), identity(), identity()}, std::nullopt};
}

bool RawLook::usable() const {
    if (isGray()) return curvesUsable(c1, 1);
    return m.size() >= 12 && curvesUsable(c1, 3) && curvesUsable(c2, 3);
}

// For v = 0.5, t is 127.5 and the result is halfway between entries 127 and 128. Values beyond the
// outer centres take the end entries, which also keeps i + 1 within 255. The negated test sends
// NaN to the first entry.
double RawLook::eval(const Curve& c, double v) {
    const double t = v * 256 - 0.5;
    if (!(t > 0)) return c[0];
    if (t >= 255) return c[255];
    const int64_t i = int64_t(t);
    const double f = t - double(i);
    return (1 - f) * double(c[size_t(i)]) + f * double(c[size_t(i + 1)]);
}

std::array<double, 3> RawLook::map(double r, double g, double b) const {
    if (isGray()) {
        const double y = eval(c1[0], (r + g + b) / 3);
        return {y, y, y};
    }
    const double in[3] = {eval(c1[0], r), eval(c1[1], g), eval(c1[2], b)};
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) {
        double s = m[4 * k] * in[0] + m[4 * k + 1] * in[1] + m[4 * k + 2] * in[2] + m[4 * k + 3];
        // Written as a negation so that NaN becomes 0 as well.
        if (!(s > 0))
            s = 0;
        else if (s > 1)
            s = 1;
        out[k] = eval(c2[k], s);
    }
    return out;
}

// Does nothing if the look is unusable or the 8-bit buffer is shorter than the 16-bit one. The
// 16-bit samples are the source, the 8-bit ones receive their high byte, and alpha stays.
void RawLook::apply(std::vector<uint8_t>& rgba, std::vector<uint16_t>& rgba16) const {
    if (rgba16.size() < 4 || rgba.size() < rgba16.size() || !usable()) return;
    const size_t pixels = rgba16.size() / 4;
    // Work is split into runs of 1024 pixels regardless of the picture's width: 2500 pixels make
    // three, the last one cut short. Runs don't overlap, so they need no lock.
    const int64_t rows = int64_t((pixels + 1023) / 1024);
    Dispatch::forEachBand(int(rows), 1, [&](int y0, int y1) {
        for (size_t p = size_t(y0) * 1024; p < std::min(pixels, size_t(y1) * 1024); ++p) {
            const size_t i = p * 4;
            const auto o = map(rgba16[i] / 65535.0, rgba16[i + 1] / 65535.0, rgba16[i + 2] / 65535.0);
            for (size_t k = 0; k < 3; ++k) {
                const uint16_t q = toSample(o[k]);
                rgba16[i + k] = q;
                rgba[i + k] = uint8_t(q >> 8);
            }
        }
    });
}

nlohmann::json RawLook::toJSON() const {
    nlohmann::json j = {{"c1", c1}, {"m", m}, {"c2", c2}};
    if (gray) j["gray"] = *gray;
    return j;
}

// Every value's type is checked before it is read, so a malformed look yields nothing and not a
// type exception. A missing or null gray leaves the flag unset.
std::optional<RawLook> RawLook::fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto curves = [&](const char* key) -> std::optional<std::vector<Curve>> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_array()) return std::nullopt;
        std::vector<Curve> out;
        for (const auto& c : *it) {
            if (!c.is_array()) return std::nullopt;
            Curve curve;
            for (const auto& v : c) {
                if (!v.is_number()) return std::nullopt;
                curve.push_back(v.get<float>());
            }
            out.push_back(std::move(curve));
        }
        return out;
    };
    RawLook look;
    auto a = curves("c1"), b = curves("c2");
    const auto mat = j.find("m");
    if (!a || !b || mat == j.end() || !mat->is_array()) return std::nullopt;
    for (const auto& v : *mat) {
        if (!v.is_number()) return std::nullopt;
        look.m.push_back(v.get<double>());
    }
    look.c1 = std::move(*a);
    look.c2 = std::move(*b);
    if (const auto g = j.find("gray"); g != j.end() && !g->is_null()) {
        if (!g->is_boolean()) return std::nullopt;
        look.gray = g->get<bool>();
    }
    // Wrong curve lengths or a short matrix are caught here, after the types.
    if (!look.usable()) return std::nullopt;
    return look;
}
