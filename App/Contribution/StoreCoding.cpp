// The JSON forms of the store's records: the metadata, the sweeps and the save results' names.

#include <charconv>

#include "App/App/App.h"
#include "App/Contribution/StoreFiles.h"
#include "NativeShim/System.h"

namespace Corrections {

namespace {

using OJ = nlohmann::ordered_json;
using J = nlohmann::json;

// A float as the shortest decimal that reads back to it ("0.35", not 0.3499999940395355).
double shortest(float value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double out = value;
    std::from_chars(text, end, out);
    return out;
}

template <typename T>
bool read(const J& object, const char* key, T& out) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
        out = it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
        out = it->template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!it->is_number_integer()) return false;
        out = it->template get<T>();
    } else {
        if (!it->is_number()) return false;
        out = it->template get<T>();
    }
    return true;
}

template <typename T>
bool readOptional(const J& object, const char* key, std::optional<T>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    T value{};
    if (!read(object, key, value)) return false;
    out = std::move(value);
    return true;
}

template <typename T>
void put(OJ& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace

std::string SaveResult::text() const {
    switch (kind) {
        case Kind::saved: return "saved";
        case Kind::skippedLowDisk: return "skippedLowDisk";
        case Kind::noSignal: return "noSignal";
        case Kind::failed: return "failed";
        case Kind::skippedTooLarge: break;
    }
    char number[64];
    const auto end = std::to_chars(number, number + sizeof number, share).ptr;
    return "skippedTooLarge(" + std::string(number, end) + ")";
}

OJ Sweep::toJSON() const {
    OJ out;
    out["stamps"] = stamps;
    out["x0"] = x0;
    out["y0"] = y0;
    out["w"] = w;
    out["h"] = h;
    out["askModel"] = askModel;
    out["sigma"] = sigma;
    out["proposedPixels"] = proposedPixels;
    out["keptPixels"] = keptPixels;
    out["erasedPixels"] = erasedPixels;
    out["droppedPixels"] = droppedPixels;
    out["pixels"] = pixels;
    return out;
}

std::optional<Sweep> Sweep::fromJSON(const J& object) {
    if (!object.is_object()) return std::nullopt;
    Sweep s;
    const auto stamps = object.find("stamps");
    const auto pixels = object.find("pixels");
    if (stamps == object.end() || !stamps->is_array() || pixels == object.end() || !pixels->is_array())
        return std::nullopt;
    for (const auto& stamp : *stamps) {
        if (!stamp.is_array()) return std::nullopt;
        std::vector<double> values;
        for (const auto& v : stamp) {
            if (!v.is_number()) return std::nullopt;
            values.push_back(v.get<double>());
        }
        s.stamps.push_back(std::move(values));
    }
    for (const auto& v : *pixels) {
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX) return std::nullopt;
        s.pixels.push_back(int32_t(v.get<int64_t>()));
    }
    if (!read(object, "x0", s.x0) || !read(object, "y0", s.y0) || !read(object, "w", s.w) || !read(object, "h", s.h) ||
        !read(object, "askModel", s.askModel) || !read(object, "sigma", s.sigma) ||
        !read(object, "proposedPixels", s.proposedPixels) || !read(object, "keptPixels", s.keptPixels) ||
        !read(object, "erasedPixels", s.erasedPixels) || !read(object, "droppedPixels", s.droppedPixels))
        return std::nullopt;
    return s;
}

std::string Meta::encode() const {
    OJ out;
    out["sourcePath"] = sourcePath;
    out["threshold"] = shortest(threshold);
    out["addedPixels"] = addedPixels;
    out["erasedPixels"] = erasedPixels;
    put(out, "leveledPixels", leveledPixels);
    out["width"] = width;
    out["height"] = height;
    out["savedAt"] = savedAt;
    put(out, "writer", writer);
    put(out, "app", app);
    put(out, "model", model);
    out["kind"] = kind;
    out["seenFraction"] = seenFraction;
    put(out, "scanner", scanner);
    put(out, "machine", machine);
    put(out, "software", software);
    put(out, "dpi", dpi);
    put(out, "sourceWidth", sourceWidth);
    put(out, "sourceHeight", sourceHeight);
    put(out, "bitDepth", bitDepth);
    put(out, "colorSpace", colorSpace);
    if (secondLook) {
        OJ list = OJ::array();
        for (const auto& v : *secondLook) list.push_back(OJ{{"box", v.box}, {"verdict", v.verdict}, {"pixels", v.pixels}});
        out["secondLook"] = std::move(list);
    }
    return out.dump(-1, ' ', false, J::error_handler_t::replace);
}

std::optional<Meta> Meta::decode(std::span<const uint8_t> bytes) {
    const J object = J::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    Meta m;
    double threshold = 0;
    if (!read(object, "sourcePath", m.sourcePath) || !read(object, "threshold", threshold) ||
        !read(object, "addedPixels", m.addedPixels) || !read(object, "erasedPixels", m.erasedPixels) ||
        !read(object, "width", m.width) || !read(object, "height", m.height) || !read(object, "savedAt", m.savedAt) ||
        !read(object, "kind", m.kind) || !read(object, "seenFraction", m.seenFraction))
        return std::nullopt;
    m.threshold = float(threshold);
    if (!readOptional(object, "leveledPixels", m.leveledPixels) || !readOptional(object, "writer", m.writer) ||
        !readOptional(object, "app", m.app) || !readOptional(object, "model", m.model) ||
        !readOptional(object, "scanner", m.scanner) || !readOptional(object, "machine", m.machine) ||
        !readOptional(object, "software", m.software) || !readOptional(object, "dpi", m.dpi) ||
        !readOptional(object, "sourceWidth", m.sourceWidth) || !readOptional(object, "sourceHeight", m.sourceHeight) ||
        !readOptional(object, "bitDepth", m.bitDepth) || !readOptional(object, "colorSpace", m.colorSpace))
        return std::nullopt;
    if (const auto list = object.find("secondLook"); list != object.end() && !list->is_null()) {
        if (!list->is_array()) return std::nullopt;
        std::vector<SecondLookVerdict> verdicts;
        for (const auto& item : *list) {
            SecondLookVerdict v;
            const auto box = item.is_object() ? item.find("box") : item.end();
            if (!item.is_object() || box == item.end() || !box->is_array() || !read(item, "verdict", v.verdict) ||
                !read(item, "pixels", v.pixels))
                return std::nullopt;
            for (const auto& b : *box) {
                if (!b.is_number_integer()) return std::nullopt;
                v.box.push_back(b.get<int64_t>());
            }
            verdicts.push_back(std::move(v));
        }
        m.secondLook = std::move(verdicts);
    }
    return m;
}

namespace StoreFiles {

std::mutex& lock() {
    static std::mutex store;
    return store;
}

void removeOne(const std::filesystem::path& entry, const Recycle& recycle) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry, ec))) return;
    if (recycle ? recycle(entry) : qb_recycle(entry.c_str()) == 1) return;
    std::filesystem::remove_all(entry, ec);
}

}  // namespace StoreFiles

}  // namespace Corrections
