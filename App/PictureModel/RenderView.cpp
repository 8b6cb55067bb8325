// The host's render of a raw scan as the picture to edit: its sidecar, the picture it gives, and
// the crop the render covers on the sensor.

#include <algorithm>
#include <cmath>

#include "App/PictureModel/PortableImage.h"
#include "Platform/Files/SafeFile.h"

nlohmann::json PortableImage::RenderView::toJSON() const {
    nlohmann::json j = {{"render", render}, {"map", map.toJSON()}};
    // Optional fields are written only when set, so an absent key reads back as unset.
    if (version) j["version"] = *version;
    if (adopted) j["adopted"] = *adopted;
    return j;
}

std::optional<PortableImage::RenderView> PortableImage::RenderView::fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto render = j.find("render");
    const auto map = j.find("map");
    // The render's name and its map are required. The two fields below are optional, and one of
    // the wrong type is ignored without rejecting the view.
    if (render == j.end() || !render->is_string() || map == j.end()) return std::nullopt;
    auto decoded = RenderMap::fromJSON(*map);
    if (!decoded) return std::nullopt;
    RenderView view{render->get<std::string>(), *decoded, std::nullopt, std::nullopt};
    if (const auto v = j.find("version"); v != j.end() && v->is_number_integer()) view.version = v->get<int64_t>();
    if (const auto a = j.find("adopted"); a != j.end() && a->is_boolean()) view.adopted = a->get<bool>();
    return view;
}

std::optional<PortableImage::RenderView> PortableImage::RenderView::read(const std::string& scan) {
    if (!renderViewFile) return std::nullopt;
    const auto bytes = SafeFile::readAll(renderViewFile(scan));
    if (!bytes) return std::nullopt;
    // Parsing with exceptions off turns malformed text into a discarded value, which fromJSON
    // rejects because it is not an object.
    return fromJSON(nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false));
}

void PortableImage::RenderView::write(const RenderView& view, const std::string& scan) {
    if (!renderViewFile) return;
    try {
        SafeFile::replace(renderViewFile(scan), view.toJSON().dump());
    } catch (const std::exception&) {
        // The sidecar only spares the next opening the registration.
    }
}

std::optional<PortableImage> PortableImage::RenderView::picture(const RenderView& view) {
    if (!looksDir) return std::nullopt;
    // The name comes from a file: it may only name a file directly inside the looks folder.
    if (view.render.empty() || view.render == "." || view.render == ".." ||
        view.render.find('/') != std::string::npos || view.render.find('\0') != std::string::npos)
        return std::nullopt;
    PortableImage loaded;
    try {
        loaded = PortableImage::load((*looksDir / view.render).string(), true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The map's coordinates only hold for a render of exactly this size, and an orientation above
    // 1 would mean the stored pixels still need turning or mirroring.
    if (loaded.width != view.map.renderW || loaded.height != view.map.renderH || loaded.orientation > 1)
        return std::nullopt;
    PortableImage out;
    out.width = loaded.width;
    out.height = loaded.height;
    if (loaded.rgba16) {
        out.rgba16 = std::move(loaded.rgba16);
    } else {
        // Callers such as saveRaw need 16-bit samples, so 8-bit ones are widened: 255 x 257 =
        // 65535 keeps white at full scale. This must read loaded.rgba before it is moved from
        // below.
        out.rgba16.emplace(loaded.rgba.size());
        std::transform(loaded.rgba.begin(), loaded.rgba.end(), out.rgba16->begin(),
                       [](uint8_t v) { return uint16_t(v * 257); });
    }
    out.rgba = std::move(loaded.rgba);
    out.icc = std::move(loaded.icc);
    out.renderView = true;
    return out;
}

// Maps the render's corners onto the sensor and returns x, y, width and height as fractions of it,
// followed by an angle in degrees if the render is tilted.
std::optional<std::vector<double>> PortableImage::renderCrop(const RenderMap& map, int64_t width, int64_t height) {
    const double W = double(width), H = double(height), rw = double(map.renderW), rh = double(map.renderH);
    const std::array<RenderMap::Point, 4> p = {map.toSensor({0, 0}), map.toSensor({rw, 0}), map.toSensor({rw, rh}),
                                               map.toSensor({0, rh})};
    const double a = std::atan2(p[1].second - p[0].second, p[1].first - p[0].first) * 180 / M_PI;
    // Removes whole quarter turns and keeps the tilt: a top edge at 91.5 degrees leaves 1.5, so t
    // becomes -1.5. A tilt under 0.05 counts as straight.
    const double r = a - 90 * std::round(a / 90);
    const double t = std::fabs(r) < 0.05 ? 0 : -r;
    const double phi = t * M_PI / 180, c = std::cos(phi), s = std::sin(phi);
    std::array<double, 4> xs{}, ys{};
    for (size_t i = 0; i < 4; ++i) {
        const double dx = p[i].first - W / 2, dy = p[i].second - H / 2;
        // Turns each corner by t about the sensor's centre, which brings the render's edges
        // parallel to the axes.
        xs[i] = W / 2 + c * dx - s * dy;
        ys[i] = H / 2 + s * dx + c * dy;
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    // After sorting, the middle two values are the inner edges, so the box stays within the
    // corners: 10, 12, 90, 93 gives 12 to 90.
    double x0 = xs[1], x1 = xs[2], y0 = ys[1], y1 = ys[2];
    // Only a straight crop is cut to the sensor's bounds; a tilted one is measured in the turned
    // frame.
    if (t == 0) x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0), x1 = std::min(x1, W), y1 = std::min(y1, H);
    // Written as a negation so that NaN from a degenerate map also ends here, along with crops of
    // a tenth or less of either side.
    if (!(x1 - x0 > 0.1 * W && y1 - y0 > 0.1 * H)) return std::nullopt;
    std::vector<double> crop = {x0 / W, y0 / H, (x1 - x0) / W, (y1 - y0) / H};
    if (t != 0) crop.push_back(t);
    return crop;
}
