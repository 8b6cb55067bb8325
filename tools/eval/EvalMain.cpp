// quenby-eval: runs the application's detection path on a folder of synthetic frames and scores
// the maps against the frames' labels.
//
//   quenby-eval --frames DIR [--models DIR] [--detector FILE] [--maps DIR] [--no-mosaic]
//               [--candidates FILE [--cuts C,C...]]
//
// DIR is what make_frames.py writes (manifest.json, PNG frames, label planes). The model set
// opens from --models (default: the shipped "models/onnx" beside this program), the detector
// from --detector when given. Every frame goes the way the application takes a scan: loaded as
// a `PortableImage`, mapped by the set's `DetectionEngine`, then the catchlight guard at cut 0.3
// and the verifier gate. The report goes to standard output, progress and errors to standard
// error. --candidates also writes the large candidates the gate is given, before it runs, with
// their crops and what the labels say of them (EvalCandidates.h), for the verifier's training.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "App/ModelFeed/ModelFeed.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "EvalCandidates.h"
#include "EvalMetrics.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path frames;
    std::optional<fs::path> models;
    std::optional<fs::path> detector;
    std::optional<fs::path> maps;
    std::optional<fs::path> candidates;
    std::vector<float> cuts = {0.5f};
    bool mosaic = true;
    bool help = false;
};

struct FrameEntry {
    Eval::Kind kind;
    fs::path image;
    fs::path labels;
    Eval::MarkCategories categories;
};

struct Manifest {
    int64_t seed = 0;
    int64_t size = 0;
    std::string split;
    size_t photos = 0;
    std::vector<FrameEntry> frames;
};

// A progress line is open on the terminal: an error starts on a line of its own.
bool progressShown = false;

// What one run of the detection path did.
struct PathRun {
    FloatPlane map;
    double seconds = 0;        // the whole path
    double detectSeconds = 0;  // the map alone
    int64_t catchlights = 0;
    int64_t candidates = 0;
    int64_t vetoed = 0;
};

constexpr const char* usage =
    "usage: quenby-eval --frames DIR [--models DIR] [--detector FILE] [--maps DIR] [--no-mosaic]\n"
    "  --frames DIR     frames and labels made by tools/eval/make_frames.py\n"
    "  --models DIR     model folder (default: models/onnx beside this program)\n"
    "  --detector FILE  detector network in place of the folder's DustDetector.onnx\n"
    "  --maps DIR       also write each frame's finished map there (<frame>.f32, floats, row-major)\n"
    "  --no-mosaic      skip the timing on a scan-sized picture made of the frames\n"
    "  --candidates FILE  write the gate's large candidates, crops and labels there\n"
    "  --cuts C,C...    map levels the candidates are taken above (default 0.5, the gate's)\n";

std::vector<float> parseCuts(const std::string& text) {
    std::vector<float> cuts;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const auto v = Switches::parseDouble(item);
        if (!v || !(float(*v) > 0.0f && float(*v) < 1.0f))
            throw Eval::Failure("--cuts: \"" + item + "\" is not a level between 0 and 1");
        cuts.push_back(float(*v));
        at = comma + 1;
    }
    return cuts;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw Eval::Failure(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a == "--frames") o.frames = value();
        else if (a == "--models") o.models = fs::path(value());
        else if (a == "--detector") o.detector = fs::path(value());
        else if (a == "--maps") o.maps = fs::path(value());
        else if (a == "--no-mosaic") o.mosaic = false;
        else if (a == "--candidates") o.candidates = fs::path(value());
        else if (a == "--cuts") o.cuts = parseCuts(value());
        else throw Eval::Failure("unknown argument " + a);
    }
    if (o.frames.empty()) throw Eval::Failure("--frames is required");
    return o;
}

// A name from the manifest must stay inside the frames folder.
fs::path plainFile(const fs::path& folder, const nlohmann::json& name) {
    if (!name.is_string()) throw Eval::Failure("manifest.json: a frame file name is not a string");
    const std::string s = name.get<std::string>();
    if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
        throw Eval::Failure("manifest.json: frame file name \"" + s + "\" is not a plain name");
    return folder / s;
}

Manifest readManifest(const fs::path& folder) {
    const fs::path file = folder / "manifest.json";
    const auto bytes = SafeFile::readAll(file, 64u << 20);
    if (!bytes) throw Eval::Failure(file.string() + ": cannot be read");
    const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw Eval::Failure(file.string() + ": not a JSON object");
    if (doc.value("version", nlohmann::json()) != 1) throw Eval::Failure(file.string() + ": not a version 1 manifest");
    const auto& frames = doc.value("frames", nlohmann::json());
    if (!frames.is_array()) throw Eval::Failure(file.string() + ": no frame list");
    Manifest m;
    auto integer = [&](const char* key) -> int64_t {
        const auto& v = doc.value(key, nlohmann::json());
        return v.is_number_integer() ? v.get<int64_t>() : -1;
    };
    m.seed = integer("seed");
    m.size = integer("size");
    const auto& split = doc.value("split", nlohmann::json());
    m.split = split.is_string() ? split.get<std::string>() : "?";
    const auto& photos = doc.value("photos", nlohmann::json());
    m.photos = photos.is_array() ? photos.size() : 0;
    for (const auto& f : frames) {
        if (!f.is_object()) throw Eval::Failure(file.string() + ": a frame entry is not an object");
        const auto& kind = f.value("kind", nlohmann::json());
        FrameEntry e;
        if (kind == "damaged") e.kind = Eval::Kind::damaged;
        else if (kind == "clean") e.kind = Eval::Kind::clean;
        else if (kind == "thin") e.kind = Eval::Kind::thin;
        else throw Eval::Failure(file.string() + ": unknown frame kind " + kind.dump());
        e.image = plainFile(folder, f.value("image", nlohmann::json()));
        e.labels = plainFile(folder, f.value("labels", nlohmann::json()));
        // older manifests name no categories
        const auto& cats = f.value("categories", nlohmann::json::object());
        if (!cats.is_object()) throw Eval::Failure(file.string() + ": a frame's categories are not an object");
        for (const auto& [code, name] : cats.items()) {
            const auto v = Switches::parseInt(code);
            if (!v || *v <= 0 || *v > INT32_MAX || !name.is_string())
                throw Eval::Failure(file.string() + ": mark category \"" + code + "\" is not a mark code and a name");
            e.categories[int32_t(*v)] = name.get<std::string>();
        }
        m.frames.push_back(std::move(e));
    }
    if (m.frames.empty()) throw Eval::Failure(file.string() + ": no frames");
    return m;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What the application does with a scan after loading it (`Pipeline::detect`).
// `beforeGate` sees the map the gate is given.
PathRun runPath(DetectionEngine& engine, std::span<const uint8_t> rgba, int64_t width, int64_t height,
                const std::function<void(const FloatPlane&)>& beforeGate = {}) {
    PathRun run;
    const auto t0 = std::chrono::steady_clock::now();
    Pipeline::DetectOptions look;
    look.beforeGate = beforeGate;
    Pipeline::Detected found = Pipeline::detect(engine, rgba, width, height, look);
    run.map = std::move(found.map);
    run.detectSeconds = found.mapSeconds;
    run.catchlights = found.catchlights.kept;
    if (found.gated) {
        run.candidates = found.gated->candidates;
        run.vetoed = found.gated->vetoed;
    }
    run.seconds = secondsSince(t0);
    return run;
}

std::string figure(double v, const char* format = "%.3f") {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string fileSize(const fs::path& file) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    return ec ? std::string("?") : figure(double(bytes) / 1e6, "%.1f") + " MB";
}

// A picture of about a 35 mm scan at the detector's working size (4 x 3 tiles), tiled with the
// frames, for the time a real scan takes per megapixel.
struct Mosaic {
    int64_t cell = 0;
    int64_t cols = 0;
    int64_t rows = 0;
    std::vector<uint8_t> rgba;
    int64_t placed = 0;

    explicit Mosaic(int64_t cellSide) : cell(cellSide) {
        cols = std::max<int64_t>(1, 3584 / cell);
        rows = std::max<int64_t>(1, 2688 / cell);
        rgba.assign(size_t(width() * height() * 4), 0);
    }
    int64_t width() const { return cols * cell; }
    int64_t height() const { return rows * cell; }
    bool full() const { return placed >= cols * rows; }
    void place(const PortableImage& frame) {
        if (full() || frame.width != cell || frame.height != cell) return;
        const int64_t cx = placed % cols * cell, cy = placed / cols * cell;
        for (int64_t y = 0; y < cell; ++y) {
            const auto* src = frame.rgba.data() + size_t(y * cell * 4);
            std::copy(src, src + cell * 4, rgba.data() + size_t(((cy + y) * width() + cx) * 4));
        }
        ++placed;
    }
};

int run(const Options& options) {
    const Manifest manifest = readManifest(options.frames);
    const fs::path folder = options.models ? *options.models : ModelFeed::shippedFolder();
    if (!options.detector && !fs::exists(folder / "DustDetector.onnx"))
        throw Eval::Failure("no DustDetector.onnx in " + folder.string() + "; give --models or --detector");
    Verifier::setPortableNet(nullptr);
    Verifier::setPortableConfirmNet(nullptr);
    CatchlightGuard::setPortableEyeFinder(nullptr);
    std::optional<Pipeline::Models> models;
    try {
        models.emplace(folder, options.detector, Pipeline::Models::threadsFor());
    } catch (const ::Failure& f) {
        throw Eval::Failure(std::string("detector: ") + f.description());
    }
    DetectionEngine& engine = *models->detector();

    if (options.maps && !Paths::makeFolders(*options.maps))
        throw Eval::Failure(options.maps->string() + ": cannot be made");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> candidateFile(nullptr, &std::fclose);
    int64_t candidateCount = 0;
    if (options.candidates) {
        candidateFile.reset(std::fopen(options.candidates->c_str(), "wb"));
        if (!candidateFile) throw Eval::Failure(options.candidates->string() + ": cannot be written");
    }
    const bool interactive = isatty(fileno(stderr));
    Eval::Tally tally;
    PathRun totals;
    double framePixels = 0;
    std::optional<Mosaic> mosaic;
    if (options.mosaic && manifest.size > 0) mosaic.emplace(manifest.size);

    for (size_t i = 0; i < manifest.frames.size(); ++i) {
        const FrameEntry& entry = manifest.frames[i];
        PortableImage frame;
        try {
            frame = PortableImage::load(entry.image.string());
        } catch (const PortableImage::Failure& f) {
            throw Eval::Failure(f.description());
        }
        const Eval::Labels labels = Eval::readLabels(entry.labels);
        if (labels.width != frame.width || labels.height != frame.height)
            throw Eval::Failure(entry.labels.string() + ": labels of " + std::to_string(labels.width) + "x" +
                                std::to_string(labels.height) + " for a picture of " + std::to_string(frame.width) +
                                "x" + std::to_string(frame.height));
        // The first run of a network sets up the runtime; keep it out of the times.
        if (i == 0) runPath(engine, frame.rgba, frame.width, frame.height);
        std::function<void(const FloatPlane&)> dumpCandidates;
        if (candidateFile)
            dumpCandidates = [&](const FloatPlane& map) {
                const auto records = Eval::candidateRecords(map, frame.rgba, frame.width, frame.height, labels,
                                                            options.cuts, int64_t(i), entry.kind);
                if (!Eval::writeCandidates(candidateFile.get(), records))
                    throw Eval::Failure(options.candidates->string() + ": write failed");
                candidateCount += int64_t(records.size());
            };
        PathRun r = runPath(engine, frame.rgba, frame.width, frame.height, dumpCandidates);
        tally.add(entry.kind, labels, r.map, 0.5f, Eval::borderFrame, &entry.categories);
        if (options.maps) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(r.map.data());
            SafeFile::replace(*options.maps / entry.image.filename().replace_extension(".f32"),
                              std::span<const uint8_t>(bytes, r.map.size() * sizeof(float)));
        }
        totals.seconds += r.seconds;
        totals.detectSeconds += r.detectSeconds;
        totals.catchlights += r.catchlights;
        totals.candidates += r.candidates;
        totals.vetoed += r.vetoed;
        framePixels += double(frame.width) * double(frame.height);
        if (mosaic) mosaic->place(frame);
        if (interactive) {
            std::fprintf(stderr, "\rquenby-eval: frame %zu of %zu", i + 1, manifest.frames.size());
            progressShown = true;
        }
    }
    if (interactive) std::fprintf(stderr, "\n");
    progressShown = false;
    if (candidateFile) {
        if (std::fclose(candidateFile.release()) != 0)
            throw Eval::Failure(options.candidates->string() + ": write failed");
        std::fprintf(stderr, "quenby-eval: %lld candidates in %s\n", (long long)candidateCount,
                     options.candidates->c_str());
    }

    std::optional<PathRun> scan;
    if (mosaic && mosaic->placed > 0) {
        std::fprintf(stderr, "quenby-eval: timing a %lldx%lld picture\n", (long long)mosaic->width(),
                     (long long)mosaic->height());
        scan = runPath(engine, mosaic->rgba, mosaic->width(), mosaic->height());
    }

    using Eval::Kind;
    const auto& frames = tally.frames;
    std::printf("frames: %lld damaged, %lld clean grainy, %lld thin content; %lld px (seed %lld, %s split of %zu photographs)\n",
                (long long)frames[0], (long long)frames[1], (long long)frames[2], (long long)manifest.size,
                (long long)manifest.seed, manifest.split.c_str(), manifest.photos);
    std::printf("detector: %s (%s)\n", models->detectorURL().string().c_str(), fileSize(models->detectorURL()).c_str());
    std::printf("verifier: %s; eye finder: %s\n",
                Verifier::portableNet() ? (Verifier::enabled() ? "loaded, gate on" : "loaded, gate switched off")
                                        : "none",
                models->faces() ? "loaded" : "none");
    std::printf("pixels: precision %s  recall %s  F1 %s\n", figure(tally.precision()).c_str(),
                figure(tally.recall()).c_str(), figure(tally.f1()).c_str());
    std::printf("mark recall:");
    for (int c = 0; c < Eval::sizeClasses; ++c)
        std::printf("%s%s %s (%lld)", c ? "  " : " ", Eval::sizeClassNames[size_t(c)], figure(tally.markRecall(c)).c_str(),
                    (long long)tally.marks[size_t(c)]);
    std::printf("\nmark recall >=3 px: %s\n", figure(tally.markRecallFrom(1)).c_str());
    if (!tally.byCategory.empty()) {
        std::printf("by category (>=3 px):");
        for (const auto& [name, t] : tally.byCategory)
            std::printf(" %s %s (%lld)", name.c_str(), figure(tally.categoryRecall(name)).c_str(), (long long)t[0]);
        std::printf("\n");
    }
    std::printf("false marks/MP: clean grainy %s (%lld in %s MP)  thin content %s  away from damage %s\n",
                figure(tally.falsePerMegapixel(Kind::clean), "%.2f").c_str(),
                (long long)tally.falseMarks[size_t(Kind::clean)],
                figure(tally.megapixels[size_t(Kind::clean)], "%.1f").c_str(),
                figure(tally.falsePerMegapixel(Kind::thin), "%.2f").c_str(),
                figure(tally.falsePerMegapixel(Kind::damaged), "%.2f").c_str());
    std::printf("path: %lld catchlights kept, %lld large candidates, %lld vetoed\n", (long long)totals.catchlights,
                (long long)totals.candidates, (long long)totals.vetoed);
    // Frames smaller than a tile pay for a whole tile; the scan-sized picture shows the rate of
    // a real scan.
    const double frameMP = framePixels / 1e6;
    std::printf("time per MP: %s s on the frames (map %s s)", figure(totals.seconds / frameMP).c_str(),
                figure(totals.detectSeconds / frameMP).c_str());
    if (scan) {
        const double mp = double(mosaic->width()) * double(mosaic->height()) / 1e6;
        std::printf(", %s s on a %lldx%lld picture (map %s s; %.1f s in all)", figure(scan->seconds / mp).c_str(),
                    (long long)mosaic->width(), (long long)mosaic->height(), figure(scan->detectSeconds / mp).c_str(),
                    scan->seconds);
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const Eval::Failure& f) {
        std::fprintf(stderr, "quenby-eval: %s\n%s", f.description(), usage);
        return 2;
    }
    if (options.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const ::Failure& f) {
        std::fprintf(stderr, "%squenby-eval: %s\n", progressShown ? "\n" : "", f.description());
    } catch (const DetectionEngine::Cancelled&) {
        std::fprintf(stderr, "%squenby-eval: detection cancelled\n", progressShown ? "\n" : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%squenby-eval: %s\n", progressShown ? "\n" : "", e.what());
    }
    return 1;
}
