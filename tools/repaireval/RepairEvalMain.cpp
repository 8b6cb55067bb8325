// quenby-repaireval: repairs every frame of a folder that tools/repaireval/frames.py made, two
// ways, on the same holes, and writes the results beside the frames for score.py:
//
//   quenby-repaireval --frames DIR [--models DIR] [--only core|pipeline]
//
//   core      `Inpainter::inpaint` with the options of the first pass of `Pipeline::repair`, on
//             the hole (the true mask grown by 1 px), and the fill-origin map of its core run
//   pipeline  `Pipeline::repair` with the true mask as its map (so it refines, bridges and
//             dilates the mask itself) and the application's defaults: no scanner-line removal,
//             the second pass on with the model folder's detector
//
// Per frame it writes <stem>.core.rgba and <stem>.pipeline.rgba (8-bit RGBA, row-major),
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
#include <vector>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/ModelFeed.h"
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
    int withhold = 0;  // the pipeline's map leaves out every n-th true mark (0: none)
};

constexpr const char* usage =
    "usage: quenby-repaireval --frames DIR [--models DIR] [--only core|pipeline] [--withhold N]\n"
    "  --frames DIR   frames made by tools/repaireval/frames.py\n"
    "  --models DIR   model folder (default: models/onnx beside this program)\n"
    "  --only WHAT    run only the core or only the pipeline\n"
    "  --withhold N   leave every N-th true mark out of the pipeline's map, for its second pass to find\n";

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
            if (what != "core" && what != "pipeline") throw Failure("--only: core or pipeline, not " + what);
            o.core = what == "core";
            o.pipeline = what == "pipeline";
        } else {
            throw Failure("unknown argument " + a);
        }
    }
    if (o.frames.empty()) throw Failure("--frames is required");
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

int run(const Options& options) {
    const std::vector<std::string> stems = frameStems(options.frames);
    const fs::path folder = options.models ? *options.models : ModelFeed::shippedFolder();
    std::optional<Pipeline::Models> models;
    if (options.pipeline || fs::exists(folder / "DustDetector.onnx")) models.emplace(folder, std::nullopt, Pipeline::Models::threadsFor());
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

        if (options.pipeline) {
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
            Pipeline::RepairInput in;
            in.rgba = frame.rgba;
            in.width = w;
            in.height = h;
            in.prob = prob;
            in.threshold = 0.5f;
            in.destripe = defaults.removeScannerLines;
            in.lama = models->lama();
            in.secondPass = defaults.secondPass;
            std::vector<std::string> log;
            const auto t0 = std::chrono::steady_clock::now();
            const Pipeline::Repaired repaired =
                Pipeline::repair(*models->detector(), in, [&](const std::string& line) { log.push_back(line); }, {});
            record["pipelineSeconds"] = secondsSince(t0);
            record["pipelineLog"] = log;
            int64_t pass2 = 0;
            for (size_t p = 0; p < repaired.mask.size(); ++p) pass2 += repaired.mask[p] && !hole[p];
            record["pipelineMaskBeyondHole"] = pass2;
            // The second pass's finds, as their probability on a byte plane (0: none).
            std::vector<uint8_t> found(hole.size(), 0);
            for (const auto& [p, v] : repaired.pass2Found)
                if (p >= 0 && size_t(p) < found.size()) found[size_t(p)] = uint8_t(std::clamp(std::lround(v * 255), 1L, 255L));
            SafeFile::replace(stem.string() + ".pass2.u8", std::span<const uint8_t>(found));
            SafeFile::replace(stem.string() + ".pipeline.rgba", std::span<const uint8_t>(repaired.rgba));
            // The mask the pipeline repaired (refined, bridged, dilated, and the second pass's).
            SafeFile::replace(stem.string() + ".pipeline.mask.u8", std::span<const uint8_t>(repaired.mask));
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
