// quenby-repaireval: repairs every frame of a folder that tools/repaireval/frames.py made, two
// ways, on the same holes, and writes the results beside the frames for score.py:
//
//   quenby-repaireval --frames DIR [--models DIR] [--only core,pipeline,nopass2,auto]
//
//   core      `Inpainter::inpaint` with the options of the first pass of `Pipeline::repair`, on
//             the hole (the true mask grown by 1 px), and the fill-origin map of its core run
//   pipeline  `Pipeline::repair` with the true mask as its map (so it refines, bridges and
//             dilates the mask itself) and the application's defaults: no scanner-line removal,
//             the second pass on with the model folder's detector
//   nopass2   the same without the second pass
//   auto      the automatic road: the model folder's detector makes the map (its gate as the
//             application runs it), `Pipeline::repair` with the application's defaults
//
// Per frame it writes <stem>.core.rgba, <stem>.pipeline.rgba, <stem>.nopass2.rgba and
// <stem>.auto.rgba (8-bit RGBA, row-major), <stem>.auto.map.f32 (the automatic road's map, floats,
// row-major),
// <stem>.route.u8 (one `Inpainter::FillOrigin` code a pixel), <stem>.pipeline.mask.u8 (the mask
// the pipeline repaired, 1 a pixel) and <stem>.run.json (times and statistics). The model folder is the shipped one beside this program unless --models names
// another; its inpainting network, when it has one, goes to both.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/ModelFeed.h"
#include "QuenbyEngine/Imaging/Rects.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Prefs/Prefs.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path frames;
    std::optional<fs::path> models;
    bool core = true;
    bool pipeline = true;
    bool nopass2 = true;
    bool autoRoad = true;
    int withhold = 0;  // the pipeline's map leaves out every n-th true mark (0: none)
    fs::path heals;    // a heals.json of heals.py: hand heals instead of frames
};

constexpr const char* usage =
    "usage: quenby-repaireval --frames DIR [--models DIR] [--only core,pipeline,nopass2,auto] [--withhold N]\n"
    "  --frames DIR   frames made by tools/repaireval/frames.py\n"
    "  --models DIR   model folder (default: models/onnx beside this program)\n"
    "  --only WHAT    run only these methods (a comma-separated list)\n"
    "  --withhold N   leave every N-th true mark out of the pipeline's map, for its second pass to find\n"
    "  --heals FILE   run the hand heals of tools/repaireval/heals.py's list instead\n";

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw Failure(a + " needs a value");
            return argv[++i];
        };
        if (a == "--frames") {
            o.frames = value();
        } else if (a == "--heals") {
            o.heals = value();
        } else if (a == "--models") {
            o.models = fs::path(value());
        } else if (a == "--withhold") {
            const std::string n = value();
            char* end = nullptr;
            const long v = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end || v < 0 || v > 1000) throw Failure("--withhold: a count of 0 to 1000, not " + n);
            o.withhold = int(v);
        } else if (a == "--only") {
            const std::string what = value();
            o.core = o.pipeline = o.nopass2 = o.autoRoad = false;
            size_t from = 0;
            while (from <= what.size()) {
                const size_t comma = std::min(what.find(',', from), what.size());
                const std::string m = what.substr(from, comma - from);
                if (m == "core") o.core = true;
                else if (m == "pipeline") o.pipeline = true;
                else if (m == "nopass2") o.nopass2 = true;
                else if (m == "auto") o.autoRoad = true;
                else throw Failure("--only: core, pipeline, nopass2 or auto, not " + m);
                from = comma + 1;
            }
        } else {
            throw Failure("unknown argument " + a);
        }
    }
    if (o.frames.empty() && o.heals.empty()) throw Failure("--frames or --heals is required");
    return o;
}

// The stems of the manifest's frames; a name must stay inside the frames folder.
std::vector<std::string> frameStems(const fs::path& folder) {
    const fs::path file = folder / "manifest.json";
    const auto bytes = SafeFile::readAll(file, 64u << 20);
    if (!bytes) throw Failure(file.string() + ": cannot be read");
    const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("repair"))
        throw Failure(file.string() + ": not a manifest of tools/repaireval/frames.py");
    std::vector<std::string> stems;
    for (const auto& f : doc.value("frames", nlohmann::json::array())) {
        const auto& name = f.is_object() ? f.value("image", nlohmann::json()) : nlohmann::json();
        const std::string s = name.is_string() ? name.get<std::string>() : "";
        if (s.size() < 5 || s.substr(s.size() - 4) != ".png" || s.find('/') != std::string::npos || s[0] == '.')
            throw Failure(file.string() + ": frame name \"" + s + "\" is not a plain PNG name");
        stems.push_back(s.substr(0, s.size() - 4));
    }
    if (stems.empty()) throw Failure(file.string() + ": no frames");
    return stems;
}

// A gray mask picture (any channel above 127) as a mask of the picture's size.
BoolMask readMask(const fs::path& file, int64_t width, int64_t height) {
    const PortableImage picture = PortableImage::load(file.string(), false);
    if (picture.width != width || picture.height != height)
        throw Failure(file.string() + ": mask of " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height) + " for a frame of " + std::to_string(width) + "x" +
                      std::to_string(height));
    BoolMask mask(size_t(width * height), 0);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = picture.rgba[4 * i] > 127;
    return mask;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

nlohmann::json statsJson(const Inpainter::RunStats& s) {
    nlohmann::json fallbacks = nlohmann::json::array();
    for (const auto& f : s.fallbacks)
        fallbacks.push_back({{"stage", f.stage}, {"instead", f.instead}, {"marks", f.marks}, {"pixels", f.pixels}});
    return {{"marks", s.marks}, {"masked", s.maskedPixels}, {"toLama", s.toLama}, {"fallbacks", fallbacks}};
}

// The hand heals of a heals.json: each a picture, a stroke (points and brush radius) and where its
// result goes (8-bit RGBA). The stroke's footprint and the heal's box are the window's: discs of
// the radius every half radius along the path, the box their bounds grown by 96 px, the picture
// both the scan and the working picture, every stroke pixel painted as a mark.
int runHeals(const Options& options) {
    const auto bytes = SafeFile::readAll(options.heals, 16u << 20);
    if (!bytes) throw Failure(options.heals.string() + ": cannot be read");
    const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) throw Failure(options.heals.string() + ": not a list of heals");
    const fs::path folder = options.heals.parent_path();
    const auto plainName = [&](const nlohmann::json& v) {
        const std::string s = v.is_string() ? v.get<std::string>() : "";
        if (s.empty() || s.find('/') != std::string::npos || s[0] == '.') throw Failure("heals: \"" + s + "\" is not a plain name");
        return folder / s;
    };
    for (const auto& heal : doc) {
        const PortableImage picture = PortableImage::load(plainName(heal.value("image", nlohmann::json())).string(), false);
        const int64_t w = picture.width, h = picture.height;
        const int64_t r = std::clamp<int64_t>(heal.value("radius", 6), 1, 200);
        BoolMask footprint(size_t(w * h), 0);
        int64_t bx0 = w, by0 = h, bx1 = -1, by1 = -1;
        const auto stamp = [&](double x, double y) {
            const int64_t cx = int64_t(x), cy = int64_t(y);
            for (int64_t py = std::max<int64_t>(cy - r, 0); py <= std::min<int64_t>(cy + r, h - 1); ++py)
                for (int64_t px = std::max<int64_t>(cx - r, 0); px <= std::min<int64_t>(cx + r, w - 1); ++px)
                    if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r) {
                        footprint[size_t(py * w + px)] = 1;
                        bx0 = std::min(bx0, px), by0 = std::min(by0, py), bx1 = std::max(bx1, px), by1 = std::max(by1, py);
                    }
        };
        std::optional<std::pair<double, double>> last;
        for (const auto& pt : heal.value("points", nlohmann::json::array())) {
            const double x = pt.at(0).get<double>(), y = pt.at(1).get<double>();
            if (last) {
                const double d = std::hypot(x - last->first, y - last->second), step = std::max(double(r) * 0.5, 1.0);
                for (int64_t k = 1; k * step < d; ++k)
                    stamp(last->first + (x - last->first) * k * step / d, last->second + (y - last->second) * k * step / d);
            }
            stamp(x, y);
            last = {x, y};
        }
        if (bx1 < 0) throw Failure("heals: a stroke without points");
        const Imaging::Rect box{std::max<int64_t>(bx0 - 96, 0), std::max<int64_t>(by0 - 96, 0), 0, 0};
        const Imaging::Rect crop{box.x0, box.y0, std::min<int64_t>(bx1 + 96, w - 1) - box.x0 + 1,
                                 std::min<int64_t>(by1 + 96, h - 1) - box.y0 + 1};
        auto part = std::make_shared<const std::vector<uint8_t>>(Imaging::cutRect<uint8_t>(picture.rgba, w, crop, 4));
        std::vector<int64_t> idxs;
        std::vector<uint8_t> user(size_t(crop.width * crop.height), 0);
        for (int64_t y = 0; y < crop.height; ++y)
            for (int64_t x = 0; x < crop.width; ++x)
                if (footprint[size_t((crop.y0 + y) * w + crop.x0 + x)]) {
                    idxs.push_back(y * crop.width + x);
                    user[size_t(y * crop.width + x)] = 1;
                }
        const Inpainter::PixelSource cleaned(crop.width, crop.height, part);
        LiveHeal::FillInput in;
        in.cleaned = &cleaned;
        in.cw = in.w = crop.width;
        in.ch = in.h = crop.height;
        in.rgba = *part;
        in.idxs = idxs;
        in.user = std::span<const uint8_t>(user);
        const std::unordered_set<int64_t> none;
        in.touched = &none;
        in.clonePinned = &none;
        in.cancelToken = std::make_shared<LiveHeal::Cancel>();
        in.status = [](const std::string&) {};
        in.tuning = Inpainter::sharedParams();
        const auto t0 = std::chrono::steady_clock::now();
        const LiveHeal::FillResult result = LiveHeal::fill(in);
        const double seconds = secondsSince(t0);
        std::vector<uint8_t> out = picture.rgba;
        for (const LiveHeal::Patch8& p : result.rgba) {
            const int64_t g = (crop.y0 + p.index / crop.width) * w + crop.x0 + p.index % crop.width;
            std::copy(p.rgb.begin(), p.rgb.end(), out.begin() + std::ptrdiff_t(4 * g));
        }
        SafeFile::replace(plainName(heal.value("out", nlohmann::json())).string(), std::span<const uint8_t>(out));
        std::vector<uint8_t> stroke(footprint.begin(), footprint.end());
        SafeFile::replace(plainName(heal.value("out", nlohmann::json())).string() + ".stroke.u8", std::span<const uint8_t>(stroke));
        std::fprintf(stderr, "quenby-repaireval: heal %s: %zu px patched in %.2f s\n",
                     heal.value("out", std::string()).c_str(), result.rgba.size(), seconds);
    }
    return 0;
}

int run(const Options& options) {
    if (!options.heals.empty()) return runHeals(options);
    const std::vector<std::string> stems = frameStems(options.frames);
    const fs::path folder = options.models ? *options.models : ModelFeed::shippedFolder();
    std::optional<Pipeline::Models> models;
    const bool needModels = options.pipeline || options.nopass2 || options.autoRoad;
    if (needModels || fs::exists(folder / "DustDetector.onnx")) models.emplace(folder, std::nullopt, Pipeline::Models::threadsFor());
    const Prefs defaults;

    for (size_t i = 0; i < stems.size(); ++i) {
        const fs::path stem = options.frames / stems[i];
        const PortableImage frame = PortableImage::load(stem.string() + ".png", false);
        const int w = int(frame.width), h = int(frame.height);
        const BoolMask hole = readMask(stem.string() + ".hole.png", w, h);
        const BoolMask truth = readMask(stem.string() + ".true.png", w, h);
        nlohmann::json record = {{"width", w}, {"height", h}};

        if (options.core) {
            // The first pass of Pipeline::repair, given the hole as its finished mask.
            const BoolMask noBrush(hole.size(), 0);
            Inpainter::Options first;
            first.brushMask = std::span<const uint8_t>(noBrush);
            if (models) first.lama = models->lama();
            first.destripe = defaults.removeScannerLines;
            first.iterations = 400;
            first.allowPrepass = true;
            first.allowSegments = true;
            first.params = Inpainter::sharedParams();
            std::vector<uint8_t> origin(hole.size(), 0);
            first.originOut = [&](std::span<const uint8_t> map) {
                if (map.size() == origin.size()) origin.assign(map.begin(), map.end());
            };
            const auto t0 = std::chrono::steady_clock::now();
            const auto repaired = Inpainter::inpaint(frame.rgba, std::nullopt, w, h, hole, first);
            record["coreSeconds"] = secondsSince(t0);
            if (!repaired) throw Failure(stems[i] + ": the core answered nothing");
            record["core"] = statsJson(repaired->stats);
            SafeFile::replace(stem.string() + ".core.rgba", std::span<const uint8_t>(repaired->rgba));
            SafeFile::replace(stem.string() + ".route.u8", std::span<const uint8_t>(origin));
        }

        // Pipeline::repair on a map, with the application's defaults (the second pass as asked).
        const auto runPipeline = [&](const std::string& name, const FloatPlane& prob, float threshold, bool secondPass) {
            Pipeline::RepairInput in;
            in.rgba = frame.rgba;
            in.width = w;
            in.height = h;
            in.prob = prob;
            in.threshold = threshold;
            in.destripe = defaults.removeScannerLines;
            in.lama = models->lama();
            in.tuning = Inpainter::sharedParams();
            in.secondPass = secondPass;
            std::vector<std::string> log;
            const auto t0 = std::chrono::steady_clock::now();
            const Pipeline::Repaired repaired =
                Pipeline::repair(*models->detector(), in, [&](const std::string& line) { log.push_back(line); }, {});
            record[name + "Seconds"] = secondsSince(t0);
            record[name + "Log"] = log;
            SafeFile::replace(stem.string() + "." + name + ".rgba", std::span<const uint8_t>(repaired.rgba));
            return repaired;
        };

        if (options.pipeline || options.nopass2) {
            FloatPlane prob(truth.size(), 0.0f);
            for (size_t p = 0; p < prob.size(); ++p) prob[p] = truth[p] ? 1.0f : 0.0f;
            if (options.withhold > 0) {
                // Marks the first map misses, as a stale map or a weaker detection would: the
                // second pass is what can still find them.
                std::vector<uint8_t> withheld(truth.size(), 0);
                const auto marks = Imaging::components(truth, w, h);
                for (size_t m = size_t(options.withhold) - 1; m < marks.size(); m += size_t(options.withhold))
                    for (PixelIndex p : marks[m]) {
                        prob[size_t(p)] = 0.0f;
                        withheld[size_t(p)] = 1;
                    }
                SafeFile::replace(stem.string() + ".withheld.u8", std::span<const uint8_t>(withheld));
            }
            if (options.pipeline) {
                const Pipeline::Repaired repaired = runPipeline("pipeline", prob, 0.5f, defaults.secondPass);
                int64_t pass2 = 0;
                for (size_t p = 0; p < repaired.mask.size(); ++p) pass2 += repaired.mask[p] && !hole[p];
                record["pipelineMaskBeyondHole"] = pass2;
                // The second pass's finds, as their probability on a byte plane (0: none).
                std::vector<uint8_t> found(hole.size(), 0);
                for (const auto& [p, v] : repaired.pass2Found)
                    if (p >= 0 && size_t(p) < found.size())
                        found[size_t(p)] = uint8_t(std::clamp(std::lround(v * 255), 1L, 255L));
                SafeFile::replace(stem.string() + ".pass2.u8", std::span<const uint8_t>(found));
                // The mask the pipeline repaired (refined, bridged, dilated, and the second pass's).
                SafeFile::replace(stem.string() + ".pipeline.mask.u8", std::span<const uint8_t>(repaired.mask));
            }
            if (options.nopass2) runPipeline("nopass2", prob, 0.5f, false);
        }

        if (options.autoRoad) {
            // The detector's own map of the frame, as the application makes it on opening a scan.
            Pipeline::DetectOptions look;
            const Pipeline::Detected detected = Pipeline::detect(*models->detector(), frame.rgba, w, h, look);
            SafeFile::replace(stem.string() + ".auto.map.f32",
                              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(detected.map.data()),
                                                       detected.map.size() * sizeof(float)));
            runPipeline("auto", detected.map, float(defaults.defaultSensitivity), defaults.secondPass);
        }
        SafeFile::replace(stem.string() + ".run.json", record.dump(1));
        std::fprintf(stderr, "\rquenby-repaireval: frame %zu of %zu", i + 1, stems.size());
    }
    std::fprintf(stderr, "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
                std::fputs(usage, stdout);
                return 0;
            }
        return run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenby-repaireval: %s\n%s", e.what(), usage);
        return 1;
    }
}
