// The cubic render-to-sensor map: evaluation, its inverse, the sensor box it covers, its JSON
// form and the process-wide cache of the last map of each raw file.

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace {

// Evaluates the cubic map in both directions, derives its sensor box, converts it to and from JSON
// and keeps the last map of each file. `toSensor` is a direct polynomial, while `toRender` has to
// iterate and relies on the same term order from `terms`. The cache functions build their key
// first and then take this lock for each access to the shared table.
std::mutex lastLock;
// Built on first use. The reference is unguarded, so callers hold `lastLock` for as long as they
// use it.
std::map<std::string, RenderMap>& lastMaps() {
    static std::map<std::string, RenderMap> maps;
    return maps;
}

// Works on the text of the path: "/a/./b/../c" becomes "/a/c", but symbolic links are not
// resolved, so two names of one file are two keys. If no absolute path can be made, the path is
// used as given.
std::string keyOf(const std::filesystem::path& url) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(url, ec);
    return (ec ? url : absolute).lexically_normal().string();
}

}  // namespace

// The order is a contract with stored coefficients and with the derivative lists in `toRender`.
std::array<double, 10> RenderMap::terms(Point uv) {
    const auto [u, v] = uv;
    return {1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v};
}

// Needs a non-zero render size. The render's centre gives u = v = 0, so it lands on (cx[0],
// cy[0]).
RenderMap::Point RenderMap::toSensor(Point p) const {
    const auto t = terms({2 * p.first / double(renderW) - 1, 2 * p.second / double(renderH) - 1});
    double x = 0, y = 0;
    for (size_t k = 0; k < 10; ++k) x += cx[k] * t[k], y += cy[k] * t[k];
    return {x, y};
}

RenderMap::Point RenderMap::toRender(Point s) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double a = cx[1], b = cx[2], c = cy[1], d = cy[2];
    const double det = a * d - b * c;
    if (!(std::fabs(det) > 1e-12)) return {nan, nan};
    const double ex = s.first - cx[0], ey = s.second - cy[0];
    // Solves the linear terms alone by Cramer's rule, as the starting point for Newton.
    double u = (ex * d - ey * b) / det, v = (ey * a - ex * c) / det;
    for (int step = 0; step < 3; ++step) {
        const auto t = terms({u, v});
        // Partial derivatives of `terms` by u and v, entry for entry: u²v at index 7 gives 2uv and
        // u².
        const std::array<double, 10> du = {0, 1, 0, 2 * u, v, 0, 3 * u * u, 2 * u * v, v * v, 0};
        const std::array<double, 10> dv = {0, 0, 1, 0, u, 2 * v, 0, u * u, 2 * u * v, 3 * v * v};
        double mx = 0, my = 0, xu = 0, xv = 0, yu = 0, yv = 0;
        for (size_t k = 0; k < 10; ++k) {
            mx += cx[k] * t[k], my += cy[k] * t[k];
            xu += cx[k] * du[k], xv += cx[k] * dv[k];
            yu += cy[k] * du[k], yv += cy[k] * dv[k];
        }
        const double j = xu * yv - xv * yu;
        // On a near-singular Jacobian the estimate reached so far is returned, not NaN.
        if (!(std::fabs(j) > 1e-12)) break;
        const double rx = mx - s.first, ry = my - s.second;
        u -= (rx * yv - ry * xv) / j;
        v -= (ry * xu - rx * yu) / j;
    }
    return {(u + 1) * double(renderW) / 2, (v + 1) * double(renderH) / 2};
}

std::optional<RenderMap::Bounds> RenderMap::renderBounds() const {
    const double W = double(renderW), H = double(renderH);
    const std::array<Point, 4> corners = {toSensor({0, 0}), toSensor({W, 0}), toSensor({W, H}), toSensor({0, H})};
    for (size_t i = 0; i < 4; ++i) {
        const Point& p = corners[i];
        const Point& q = corners[(i + 1) % 4];
        const double dx = std::fabs(q.first - p.first), dy = std::fabs(q.second - p.second);
        // Each edge must run nearly along one axis: 4000 px across allows 80 px of drift. Either
        // axis may be the long one, so a quarter turn passes.
        if (std::min(dx, dy) > 0.02 * std::max(dx, dy)) return std::nullopt;
    }
    // Starts from a real corner, so the origin is not drawn into the box. Only corners count; an
    // edge bowing outwards between them is not included.
    Bounds b{corners[0].first, corners[0].second, corners[0].first, corners[0].second};
    for (const Point& p : corners) {
        b.x0 = std::min(b.x0, p.first), b.y0 = std::min(b.y0, p.second);
        b.x1 = std::max(b.x1, p.first), b.y1 = std::max(b.y1, p.second);
    }
    return b;
}

std::string RenderMap::summary() const {
    char line[128];
    std::snprintf(line, sizeof line, "%d cells, residual median %.1f px, p90 %.1f px", int(cells), medianResidual,
                  p90Residual);
    return line;
}

// The keys must match those in `fromJSON`, which requires all seven.
nlohmann::json RenderMap::toJSON() const {
    return {{"cx", cx},       {"cy", cy},       {"renderW", renderW},         {"renderH", renderH},
            {"cells", cells}, {"medianResidual", medianResidual}, {"p90Residual", p90Residual}};
}

std::optional<RenderMap> RenderMap::fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    RenderMap m;
    auto coefficients = [&](const char* key, std::array<double, 10>& out) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_array() || it->size() != 10) return false;
        for (size_t k = 0; k < 10; ++k) {
            if (!(*it)[k].is_number()) return false;
            out[k] = (*it)[k].get<double>();
        }
        return true;
    };
    auto integer = [&](const char* key, int64_t& out) {
        const auto it = j.find(key);
        // A size written as 6000.0 is a float in JSON and is refused.
        if (it == j.end() || !it->is_number_integer()) return false;
        out = it->get<int64_t>();
        return true;
    };
    auto number = [&](const char* key, double& out) {
        const auto it = j.find(key);
        // Accepts whole numbers too, so 2 reads as 2.0.
        if (it == j.end() || !it->is_number()) return false;
        out = it->get<double>();
        return true;
    };
    if (!coefficients("cx", m.cx) || !coefficients("cy", m.cy) || !integer("renderW", m.renderW) ||
        !integer("renderH", m.renderH) || !integer("cells", m.cells) || !number("medianResidual", m.medianResidual) ||
        !number("p90Residual", m.p90Residual))
        return std::nullopt;
    return m;
}

void RenderMap::remember(const RenderMap& map, const std::filesystem::path& url) {
    const std::string key = keyOf(url);
    std::lock_guard lock(lastLock);
    lastMaps()[key] = map;
}

void RenderMap::forget(const std::filesystem::path& url) {
    const std::string key = keyOf(url);
    std::lock_guard lock(lastLock);
    lastMaps().erase(key);
}

std::optional<RenderMap> RenderMap::remembered(const std::filesystem::path& url, int64_t w, int64_t h) {
    const std::string key = keyOf(url);
    std::lock_guard lock(lastLock);
    const auto it = lastMaps().find(key);
    // A map only fits the render size it was made for, as positions are normalised by it: one for
    // 6000 x 4000 is not returned for 3000 x 2000.
    if (it == lastMaps().end() || it->second.renderW != w || it->second.renderH != h) return std::nullopt;
    // Returns a copy, which stays valid when another thread replaces or forgets the entry.
    return it->second;
}
