// quenby-eval: runs the application's detection path on a folder of frames and scores the maps
// against the frames' labels, or runs it on a folder of pictures without labels.
//
//   quenby-eval --frames DIR [--models DIR] [--detector FILE] [--maps DIR] [--no-mosaic]
//               [--no-second-wave] [--sensitivity S,S...] [--candidates FILE [--cuts C,C...]]
//   quenby-eval --pictures DIR --maps DIR [--models DIR] [--detector FILE] [--sensitivity S,S...]
//
// DIR is what make_frames.py or independent_frames.py writes (manifest.json, PNG, JPEG or TIFF
// frames, label planes). The model set opens from --models (default: the shipped "models/onnx"
// beside this program), the detector from --detector when given. Every frame goes the way the
// window's Detect takes a scan: loaded as a `PortableImage`, then `RunsSide::detectForFrame` (the map
// of the set's `DetectionEngine`, the catchlight guard at cut 0.3 and the verifier gate, through
// `Pipeline::detect`), then the second wave (`SecondWave::look` on a copy repaired where the map
// passes the slider's cut, its finds folded into the map) at each sensitivity asked for; the
// slider's S % is the cut 1 - S/100 and a pixel is marked above it, as the window draws it.
// --no-second-wave stops after the gate and marks at 0.5 or more: the road of the figures taken
// before the second wave was folded in. The report goes to standard output, progress and errors
// to standard error. --candidates also writes the large candidates the gate is given, before it
// runs, with their crops and what the labels say of them (EvalCandidates.h), for the verifier's
// training (it takes the road without the second wave).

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

#include "App/App/App.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Pipeline/SecondWave.h"
#include "EvalCandidates.h"
#include "EvalMetrics.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;

namespace {

// An empty `frames` means the option was not given, while the optional paths tell that by having
// no value. parseOptions checks the combinations, so the run functions may dereference `maps` or
// `pictures` where their road requires it.
struct Options {
    fs::path frames;
    std::optional<fs::path> models;
    std::optional<fs::path> detector;
    std::optional<fs::path> maps;
    std::optional<fs::path> candidates;
    std::optional<fs::path> pictures;
    std::vector<float> cuts = {0.5f};
    std::vector<double> sensitivities = {50};
    bool secondWave = true;
    int threads = 0;  // the runtime's threads; 0: as the window opens its networks
    bool mosaic = true;
    bool help = false;
};

// Both paths already include the frames folder; `categories` stays empty for manifests that name
// none.
struct FrameEntry {
    Eval::Kind kind;
    fs::path image;
    fs::path labels;
    Eval::MarkCategories categories;
};

// The numbers here are defaults only until readManifest runs: a seed or size that is absent or not
// an integer becomes -1, and a size of -1 also turns the mosaic timing off.
struct Manifest {
    int64_t seed = 0;
    int64_t size = 0;
    std::string split;
    std::string generator = "make_frames";
    std::string digest;
    size_t photos = 0;
    std::vector<std::string> sizeClasses;  // names of the label size classes; empty: the defaults
    std::vector<FrameEntry> frames;
};

// A progress line is open on the terminal: an error starts on a line of its own.
bool progressShown = false;

// What one run of the detection path did.
struct PathRun {
    // The map after the guard and the gate, at the picture's own width and height, row by row.
    FloatPlane map;
    double seconds = 0;        // the whole path
    double detectSeconds = 0;  // the map alone
    int64_t catchlights = 0;
    int64_t candidates = 0;
    int64_t vetoed = 0;
    double waveSeconds = 0;    // the second wave alone
    int64_t raised = 0;        // map values the second wave raised
};

constexpr const char* usage =
    "usage: quenby-eval --frames DIR [--models DIR] [--detector FILE] [--maps DIR] [--no-mosaic]\n"
    "                   [--no-second-wave] [--sensitivity S,S...]\n"
    "       quenby-eval --pictures DIR --maps DIR [--models DIR] [--detector FILE] [--sensitivity S,S...]\n"
    "  --frames DIR     frames and labels made by tools/eval/make_frames.py or independent_frames.py\n"
    "  --pictures DIR   every PNG, JPEG and TIFF picture there, without labels: maps and mark counts\n"
    "  --sensitivity S  the slider's percentages (5..95, default 50): the second wave's cut and the\n"
    "                   marks' are 1 - S/100; several give one report (and map folder s<S>) each\n"
    "  --no-second-wave stop after the verifier gate, marks at the cut or more (the earlier road)\n"
    "  --threads N      the networks' threads (default: the machine's, as the window)\n"
    "  --models DIR     model folder (default: models/onnx beside this program)\n"
    "  --detector FILE  detector network in place of the folder's DustDetector.onnx\n"
    "  --maps DIR       also write each frame's finished map there (<frame>.f32, floats, row-major)\n"
    "  --no-mosaic      skip the timing on a scan-sized picture made of the frames\n"
    "  --candidates FILE  write the gate's large candidates, crops and labels there\n"
    "  --cuts C,C...    map levels the candidates are taken above (default 0.5, the gate's)\n";

// A comma-separated list of numbers, each of which `valid` accepts; `what` says what they must be.
std::vector<double> parseList(const std::string& option, const std::string& text, bool (*valid)(double),
                              const char* what) {
    std::vector<double> out;
    size_t at = 0;
    // The bound is <= so that an empty text or a trailing comma still yields an empty item, which
    // goes through the same test as the others. "50,70" gives "50" (comma at 2), then "70" (no
    // comma, so the end at 5), and stops with `at` at 6. The result therefore holds at least one
    // number whenever the function returns.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const auto v = Switches::parseDouble(item);
        if (!v || !valid(*v)) throw Eval::Failure(option + ": \"" + item + "\" is not " + what);
        out.push_back(*v);
        at = comma + 1;
    }
    return out;
}

std::vector<float> parseCuts(const std::string& text) {
    // Tested after narrowing to float, as candidateRecords does: 0.9999999999 is below 1 as a
    // double but rounds to 1.0f, and is refused here before any network is opened.
    const auto levels = parseList("--cuts", text, [](double v) { return float(v) > 0.0f && float(v) < 1.0f; },
                                  "a level between 0 and 1");
    return {levels.begin(), levels.end()};
}

std::vector<double> parseSensitivities(const std::string& text) {
    // These limits keep the cut between 0.95 (5 %) and 0.05 (95 %), so it never reaches 0 or 1.
    return parseList("--sensitivity", text, [](double v) { return v >= 5 && v <= 95; }, "a percentage from 5 to 95");
}

// Reads the arguments from left to right; a repeated option keeps its last value. The checks on
// combinations wait until all of them are read, so the order in which options are given does not
// matter to them.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read the value as an
        // option. The value is taken as it stands, even if it begins with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw Eval::Failure(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            // Returns before the checks below, so --help needs neither --frames nor --pictures. An
            // unknown argument to its left still fails first.
            o.help = true;
            return o;
        }
        if (a == "--frames") o.frames = value();
        else if (a == "--models") o.models = fs::path(value());
        else if (a == "--detector") o.detector = fs::path(value());
        else if (a == "--maps") o.maps = fs::path(value());
        else if (a == "--no-mosaic") o.mosaic = false;
        else if (a == "--candidates") o.candidates = fs::path(value());
        else if (a == "--pictures") o.pictures = fs::path(value());
        else if (a == "--no-second-wave") o.secondWave = false;
        else if (a == "--threads") {
            const auto v = Switches::parseInt(value());
            if (!v || *v < 1 || *v > 256) throw Eval::Failure("--threads: give 1 to 256");
            o.threads = int(*v);
        }
        else if (a == "--sensitivity") o.sensitivities = parseSensitivities(value());
        else if (a == "--cuts") o.cuts = parseCuts(value());
        else throw Eval::Failure("unknown argument " + a);
    }
    // True in the two wrong cases: neither given (true == true) and both given (false == false).
    if (o.frames.empty() == !o.pictures) throw Eval::Failure("give one of --frames and --pictures");
    if (o.pictures && !o.maps) throw Eval::Failure("--pictures needs --maps");
    // Only runPath takes the callback that sees the map before the gate, and runFrames calls it
    // for its results only on the road without the second wave.
    if (o.candidates && o.secondWave) o.secondWave = false;
    return o;
}

// A name from the manifest must stay inside the frames folder.
fs::path plainFile(const fs::path& folder, const nlohmann::json& name) {
    if (!name.is_string()) throw Eval::Failure("manifest.json: a frame file name is not a string");
    const std::string s = name.get<std::string>();
    // A slash or ".." could lead out of the folder, and a NUL would end the name early once it
    // reaches a C file call.
    if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
        throw Eval::Failure("manifest.json: frame file name \"" + s + "\" is not a plain name");
    return folder / s;
}

// Reads and checks the whole manifest before any frame is opened, so a bad entry near its end
// stops the run at the start. The descriptive fields fall back to defaults; the version, the frame
// list and each frame's kind and files must be right.
Manifest readManifest(const fs::path& folder) {
    const fs::path file = folder / "manifest.json";
    // At most 64 MiB is accepted.
    const auto bytes = SafeFile::readAll(file, 64u << 20);
    if (!bytes) throw Eval::Failure(file.string() + ": cannot be read");
    // With exceptions switched off a syntax error gives a discarded value, which the next line
    // tests together with the type.
    const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw Eval::Failure(file.string() + ": not a JSON object");
    // A missing version reads as null, which is not 1 either.
    if (doc.value("version", nlohmann::json()) != 1) throw Eval::Failure(file.string() + ": not a version 1 manifest");
    // value() answers a copy; binding it to a const reference keeps that copy alive to the end of
    // the function. The same holds for the references below.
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
    if (const auto& g = doc.value("generator", nlohmann::json()); g.is_string()) m.generator = g.get<std::string>();
    if (const auto& d = doc.value("digest", nlohmann::json()); d.is_string()) m.digest = d.get<std::string>();
    if (const auto& names = doc.value("size_classes", nlohmann::json()); names.is_array()) {
        for (const auto& n : names)
            if (n.is_string()) m.sizeClasses.push_back(n.get<std::string>());
        // Names that are not strings were dropped above, so one of them makes the count wrong and
        // is refused here. printTally indexes this list by class number and relies on the exact
        // length.
        if (m.sizeClasses.size() != size_t(Eval::sizeClasses))
            throw Eval::Failure(file.string() + ": size_classes must name " + std::to_string(Eval::sizeClasses) + " classes");
    }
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
        // An absent name arrives as null, which plainFile refuses as not a string.
        e.image = plainFile(folder, f.value("image", nlohmann::json()));
        e.labels = plainFile(folder, f.value("labels", nlohmann::json()));
        // older manifests name no categories
        const auto& cats = f.value("categories", nlohmann::json::object());
        if (!cats.is_object()) throw Eval::Failure(file.string() + ": a frame's categories are not an object");
        for (const auto& [code, name] : cats.items()) {
            const auto v = Switches::parseInt(code);
            // The upper bound makes the cast to int32_t below lossless, and 0 is refused along
            // with negative codes.
            if (!v || *v <= 0 || *v > INT32_MAX || !name.is_string())
                throw Eval::Failure(file.string() + ": mark category \"" + code + "\" is not a mark code and a name");
            e.categories[int32_t(*v)] = name.get<std::string>();
        }
        m.frames.push_back(std::move(e));
    }
    // At least one frame is certain from here on, so the figures per megapixel have pixels to
    // divide by.
    if (m.frames.empty()) throw Eval::Failure(file.string() + ": no frames");
    return m;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    // steady_clock never goes back, so a change of the system time cannot spoil a measurement.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What the application does with a scan after loading it (`Pipeline::detect`).
// `beforeGate` sees the map the gate is given.
PathRun runPath(DetectionEngine& engine, std::span<const uint8_t> rgba, int64_t width, int64_t height,
                const std::function<void(const FloatPlane&)>& beforeGate = {}) {
    // Fills the run from one call of Pipeline::detect. `seconds` spans the whole call, including
    // what `beforeGate` does in it, so writing candidates lengthens the reported time;
    // `detectSeconds` is the pipeline's own figure for the map.
    PathRun run;
    const auto t0 = std::chrono::steady_clock::now();
    Pipeline::DetectOptions look;
    look.beforeGate = beforeGate;
    Pipeline::Detected found = Pipeline::detect(engine, rgba, width, height, look);
    run.map = std::move(found.map);
    run.detectSeconds = found.mapSeconds;
    run.catchlights = found.catchlights.kept;
    // Without a gate result both counts stay 0.
    if (found.gated) {
        run.candidates = found.gated->candidates;
        run.vetoed = found.gated->vetoed;
    }
    run.seconds = secondsSince(t0);
    return run;
}

std::string figure(double v, const char* format = "%.3f") {
    // A ratio with nothing to divide by arrives as NaN and is shown as a dash. `format` must take
    // exactly one double.
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string fileSize(const fs::path& file) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    // Decimal megabytes; a file whose size cannot be read shows as "?" and does not stop the
    // report.
    return ec ? std::string("?") : figure(double(bytes) / 1e6, "%.1f") + " MB";
}

// A picture of about a 35 mm scan at the detector's working size (4 x 3 tiles), tiled with the
// frames, for the time a real scan takes per megapixel.
struct Mosaic {
    // The side of one square frame in pixels. It must be above 0, because the constructor divides
    // by it; runFrames makes a mosaic only for a positive manifest size.
    int64_t cell = 0;
    int64_t cols = 0;
    int64_t rows = 0;
    std::vector<uint8_t> rgba;
    int64_t placed = 0;

    explicit Mosaic(int64_t cellSide) : cell(cellSide) {
        // Whole cells only, at least one each way: a side of 512 gives 7 columns and 5 rows, a
        // picture of 3584 x 2560 that 35 frames fill. A side above 3584 gives a single cell.
        cols = std::max<int64_t>(1, 3584 / cell);
        rows = std::max<int64_t>(1, 2688 / cell);
        // Must follow cols and rows, which width() and height() use. Cells that no frame reaches
        // stay zero and are still part of the timed picture.
        rgba.assign(size_t(width() * height() * 4), 0);
    }
    int64_t width() const { return cols * cell; }
    int64_t height() const { return rows * cell; }
    bool full() const { return placed >= cols * rows; }
    void place(const PortableImage& frame) {
        // A frame of another size is passed over without using up a cell, since the row copies
        // below assume exactly cell x cell pixels.
        if (full() || frame.width != cell || frame.height != cell) return;
        // Fills from left to right, then down. With 7 columns of 512, the tenth frame (placed = 9)
        // goes to column 2, row 1: cx = 1024, cy = 512.
        const int64_t cx = placed % cols * cell, cy = placed / cols * cell;
        for (int64_t y = 0; y < cell; ++y) {
            const auto* src = frame.rgba.data() + size_t(y * cell * 4);
            std::copy(src, src + cell * 4, rgba.data() + size_t(((cy + y) * width() + cx) * 4));
        }
        ++placed;
    }
};

// The slider's cut for a sensitivity in per cent (App::threshold).
float cutOf(double sensitivity) { return float(1.0 - sensitivity / 100.0); }

// The level a tally marks at: the window draws a mark above the cut; the earlier road marked at
// the cut or more.
float markLevel(float cut, bool window) { return window ? std::nextafter(cut, 2.0f) : cut; }

std::optional<std::span<const uint8_t>> iccOf(const PortableImage& picture) {
    if (!picture.icc) return std::nullopt;
    // A view of the picture's own bytes, valid only while the picture lives.
    return std::span<const uint8_t>(*picture.icc);
}

// The window's Detect on a loaded scan (App::startDetect): the per-frame driver at the default
// full-resolution rule.
RunsSide::FrameDetection windowDetect(const Pipeline::Models& models, const fs::path& file, const PortableImage& picture) {
    return RunsSide::detectForFrame(models, file.string(), picture.rgba, picture.width, picture.height, iccOf(picture),
                               std::nullopt, picture.raw, {}, {});
}

// The second wave after a Detect lands (App::startSecondWave, SecondWave::Controller): the wave at
// the slider's cut, its finds folded into the map as the landing does. Answers the map as it then
// stands and adds the values raised to `raised`.
FloatPlane secondWave(const Pipeline::Models& models, const fs::path& file, const PortableImage& picture,
                      const RunsSide::FrameDetection& first, float cut, int64_t& raised) {
    // The snapshot is built afresh for each call from the unchanged first detection, so the
    // sensitivities do not influence each other: each wave starts from the same map and the same
    // vetoes.
    SecondWave::Snapshot s;
    s.width = picture.width;
    s.height = picture.height;
    s.cut = cut;
    s.scan8 = picture.rgba;
    if (picture.icc) s.icc = *picture.icc;
    s.prob = first.prob;
    s.vetoed = first.vetoes;
    // Either sign is enough: what isCameraScan says of the path, or raw data in the picture.
    s.cameraScan = RunsSide::isCameraScan(file.string()) || picture.raw.has_value();
    // Only a raw picture marked positive gets the slide mode; the others get 0.
    s.slideMode = picture.raw && picture.raw->positive ? RunsSide::slideDetectMode() : 0;
    s.lama = models.lama();
    s.detector = models.detectorNet();
    s.detectorURL = models.detectorURL();
    // Local to this call and not touched after it is made, so nothing outside can raise it.
    SecondWave::Flag never;
    const auto found = SecondWave::look(s, never);
    // No answer from the wave leaves the map of the first pass standing and `raised` as it was.
    if (!found) return first.prob;
    auto [folded, n] = Pipeline::folded(first.prob, *found);
    raised += n;
    // The move is spelled out because a structured binding is not moved by itself on return;
    // without it the whole plane would be copied.
    return n > 0 ? std::move(folded) : first.prob;
}

std::unique_ptr<Pipeline::Models> openModels(const Options& options) {
    const fs::path folder = options.models ? *options.models : ModelFeed::shippedFolder();
    // The folder needs its own detector only when --detector names no other.
    if (!options.detector && !fs::exists(folder / "DustDetector.onnx"))
        throw Eval::Failure("no DustDetector.onnx in " + folder.string() + "; give --models or --detector");
    // These networks are shared by the whole process. They are emptied before the models open, so
    // a verifier that runFrames later reports as loaded was set after this point.
    Verifier::setPortableNet(nullptr);
    Verifier::setPortableConfirmNet(nullptr);
    CatchlightGuard::setPortableEyeFinder(nullptr);
    // Failures from opening the models are rethrown with a prefix, so the message says which step
    // failed.
    try {
        return std::make_unique<Pipeline::Models>(folder, options.detector,
                                                  options.threads > 0 ? options.threads : Pipeline::Models::threadsFor());
    } catch (const ::Failure& f) {
        throw Eval::Failure(std::string("detector: ") + f.description());
    }
}

// Where the maps of sensitivity k go: the folder itself for one sensitivity, s<S> inside it for several.
fs::path mapFolder(const Options& options, size_t k) {
    // Needs --maps. With "30,62.5" the maps go to s30 and s62.5; a single sensitivity adds no
    // folder, so the path does not depend on its value.
    if (options.sensitivities.size() == 1) return *options.maps;
    return *options.maps / ("s" + figure(options.sensitivities[k], "%g"));
}

void writeMap(const fs::path& file, const FloatPlane& map) {
    // The floats are written as they lie in memory, in the machine's byte order and with no
    // header, so a reader has to take the width and height from the picture.
    const auto* bytes = reinterpret_cast<const uint8_t*>(map.data());
    SafeFile::replace(file, std::span<const uint8_t>(bytes, map.size() * sizeof(float)));
}

// Gives loading errors the type that the rest of this program throws.
PortableImage loadPicture(const fs::path& file) {
    try {
        return PortableImage::load(file.string());
    } catch (const PortableImage::Failure& f) {
        throw Eval::Failure(f.description());
    }
}

// Prints one sensitivity's scores. The class names come from the manifest or, when it has none,
// from the built-in list, and the wording of the summary lines changes with them: "3 px" is true
// only of the built-in classes.
void printTally(const Eval::Tally& tally, const Manifest& manifest) {
    using Eval::Kind;
    std::printf("pixels: precision %s  recall %s  F1 %s\n", figure(tally.precision()).c_str(),
                figure(tally.recall()).c_str(), figure(tally.f1()).c_str());
    std::printf("mark recall:");
    for (int c = 0; c < Eval::sizeClasses; ++c) {
        const char* name = manifest.sizeClasses.empty() ? Eval::sizeClassNames[size_t(c)]
                                                        : manifest.sizeClasses[size_t(c)].c_str();
        // The strings made by figure() live until the end of the full expression, so their c_str()
        // pointers are still good inside the call.
        std::printf("%s%s %s (%lld)", c ? "  " : " ", name, figure(tally.markRecall(c)).c_str(),
                    (long long)tally.marks[size_t(c)]);
    }
    if (manifest.sizeClasses.empty()) std::printf("\nmark recall >=3 px: %s\n", figure(tally.markRecallFrom(1)).c_str());
    else std::printf("\nmark recall from %s: %s\n", manifest.sizeClasses[1].c_str(), figure(tally.markRecallFrom(1)).c_str());
    if (!tally.byCategory.empty()) {
        std::printf("by category (%s):", manifest.sizeClasses.empty() ? ">=3 px" : "all but the first size class");
        // The number in brackets is t[0], printed beside the recall so that a figure resting on
        // few marks can be told apart.
        for (const auto& [name, t] : tally.byCategory)
            std::printf(" %s %s (%lld)", name.c_str(), figure(tally.categoryRecall(name)).c_str(), (long long)t[0]);
        std::printf("\n");
    }
    std::printf("false marks/MP: clean grainy %s (%lld in %s MP)  thin content %s (%lld in %s MP)  away from damage %s\n",
                figure(tally.falsePerMegapixel(Kind::clean), "%.2f").c_str(),
                (long long)tally.falseMarks[size_t(Kind::clean)],
                figure(tally.megapixels[size_t(Kind::clean)], "%.1f").c_str(),
                figure(tally.falsePerMegapixel(Kind::thin), "%.2f").c_str(),
                (long long)tally.falseMarks[size_t(Kind::thin)],
                figure(tally.megapixels[size_t(Kind::thin)], "%.1f").c_str(),
                figure(tally.falsePerMegapixel(Kind::damaged), "%.2f").c_str());
}

// Checks the manifest, opens the models and makes the outputs before the first frame, so a wrong
// path fails at once and not after a long run. Each frame then takes one of two roads, chosen by
// `secondWave` for the whole run. Scores, wave times and raised counts are kept in vectors with
// one place per sensitivity, all indexed by k.
int runFrames(const Options& options) {
    const Manifest manifest = readManifest(options.frames);
    const auto models = openModels(options);
    // Belongs to `models`, which must outlive each use of this reference.
    DetectionEngine& engine = *models->detector();
    const bool window = options.secondWave;
    const size_t levels = options.sensitivities.size();

    if (options.maps)
        for (size_t k = 0; k < levels; ++k)
            if (!Paths::makeFolders(mapFolder(options, k)))
                throw Eval::Failure(mapFolder(options, k).string() + ": cannot be made");
    // The deleter closes the file when an exception leaves the function; the normal end closes it
    // by hand to see the result.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> candidateFile(nullptr, &std::fclose);
    int64_t candidateCount = 0;
    if (options.candidates) {
        candidateFile.reset(std::fopen(options.candidates->c_str(), "wb"));
        if (!candidateFile) throw Eval::Failure(options.candidates->string() + ": cannot be written");
    }
    // The progress line rewrites itself with a carriage return, which would only clutter a log, so
    // it is shown on a terminal alone.
    const bool interactive = isatty(fileno(stderr));
    std::vector<Eval::Tally> tallies(levels);
    std::vector<double> waveSeconds(levels, 0);
    std::vector<int64_t> raised(levels, 0);
    PathRun totals;
    double framePixels = 0;
    std::optional<Mosaic> mosaic;
    if (options.mosaic && manifest.size > 0) mosaic.emplace(manifest.size);

    for (size_t i = 0; i < manifest.frames.size(); ++i) {
        const FrameEntry& entry = manifest.frames[i];
        const PortableImage frame = loadPicture(entry.image);
        const Eval::Labels labels = Eval::readLabels(entry.labels);
        // Labels and map are matched by pixel index, so a different width or height would score
        // the wrong pixels.
        if (labels.width != frame.width || labels.height != frame.height)
            throw Eval::Failure(entry.labels.string() + ": labels of " + std::to_string(labels.width) + "x" +
                                std::to_string(labels.height) + " for a picture of " + std::to_string(frame.width) +
                                "x" + std::to_string(frame.height));
        // The first run of a network sets up the runtime; keep it out of the times.
        if (i == 0) runPath(engine, frame.rgba, frame.width, frame.height);
        const fs::path mapName = entry.image.filename().replace_extension(".f32");
        if (window) {
            const auto t0 = std::chrono::steady_clock::now();
            // Detection runs once per frame and is shared by the sensitivities; only the second
            // wave is repeated. That is why its time is kept per sensitivity while this one goes
            // into the common total.
            const RunsSide::FrameDetection first = windowDetect(*models, entry.image, frame);
            totals.seconds += secondsSince(t0);
            for (size_t k = 0; k < levels; ++k) {
                const float cut = cutOf(options.sensitivities[k]);
                const auto t1 = std::chrono::steady_clock::now();
                const FloatPlane map = secondWave(*models, entry.image, frame, first, cut, raised[k]);
                waveSeconds[k] += secondsSince(t1);
                tallies[k].add(entry.kind, labels, map, markLevel(cut, true), Eval::borderFrame, &entry.categories);
                if (options.maps) writeMap(mapFolder(options, k) / mapName, map);
            }
        } else {
            // Left empty when no candidates were asked for. The lambda holds references to this
            // frame and its labels, so it must not be kept beyond this pass of the loop.
            std::function<void(const FloatPlane&)> dumpCandidates;
            if (candidateFile)
                dumpCandidates = [&](const FloatPlane& map) {
                    // The frame's place in the manifest goes into each record, which ties the
                    // record back to its picture.
                    const auto records = Eval::candidateRecords(map, frame.rgba, frame.width, frame.height, labels,
                                                                options.cuts, int64_t(i), entry.kind);
                    if (!Eval::writeCandidates(candidateFile.get(), records))
                        throw Eval::Failure(options.candidates->string() + ": write failed");
                    candidateCount += int64_t(records.size());
                };
            PathRun r = runPath(engine, frame.rgba, frame.width, frame.height, dumpCandidates);
            // One map serves all the sensitivities on this road: only the level changes, and with
            // several of them the same map is written to each folder.
            for (size_t k = 0; k < levels; ++k) {
                tallies[k].add(entry.kind, labels, r.map, markLevel(cutOf(options.sensitivities[k]), false),
                               Eval::borderFrame, &entry.categories);
                if (options.maps) writeMap(mapFolder(options, k) / mapName, r.map);
            }
            totals.seconds += r.seconds;
            totals.detectSeconds += r.detectSeconds;
            totals.catchlights += r.catchlights;
            totals.candidates += r.candidates;
            totals.vetoed += r.vetoed;
        }
        // Both roads count here, once per frame. The extra first run adds neither pixels nor
        // seconds.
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
        // release() first, or the deleter would close the file a second time. Buffered bytes may
        // reach the disk only now, so a full disk can show up here after each fwrite succeeded.
        if (std::fclose(candidateFile.release()) != 0)
            throw Eval::Failure(options.candidates->string() + ": write failed");
        std::fprintf(stderr, "quenby-eval: %lld candidates in %s\n", (long long)candidateCount,
                     options.candidates->c_str());
    }

    std::optional<PathRun> scan;
    if (mosaic && mosaic->placed > 0) {
        std::fprintf(stderr, "quenby-eval: timing a %lldx%lld picture\n", (long long)mosaic->width(),
                     (long long)mosaic->height());
        // Timed after the frames, when the runtime is already set up. The mosaic has no labels, so
        // it adds nothing to the scores.
        scan = runPath(engine, mosaic->rgba, mosaic->width(), mosaic->height());
    }

    // Each tally was given the same frames, so the first speaks for them all; there is always a
    // first, as a sensitivity list is never empty.
    const auto& frames = tallies[0].frames;
    std::printf("frames: %lld damaged, %lld clean grainy, %lld thin content; %lld px (seed %lld, %s split of %zu photographs, %s)\n",
                (long long)frames[0], (long long)frames[1], (long long)frames[2], (long long)manifest.size,
                (long long)manifest.seed, manifest.split.c_str(), manifest.photos, manifest.generator.c_str());
    if (!manifest.digest.empty()) std::printf("frames digest: %s\n", manifest.digest.c_str());
    std::printf("detector: %s (%s)\n", models->detectorURL().string().c_str(), fileSize(models->detectorURL()).c_str());
    std::printf("verifier: %s; eye finder: %s\n",
                Verifier::portableNet() ? (Verifier::enabled() ? "loaded, gate on" : "loaded, gate switched off")
                                        : "none",
                models->faces() ? "loaded" : "none");
    std::printf("road: %s\n", window ? "the window's Detect with its second wave (RunsSide::detectForFrame, SecondWave::look)"
                                     : "Pipeline::detect without the second wave, marks at the cut or more");
    const double frameMP = framePixels / 1e6;
    for (size_t k = 0; k < levels; ++k) {
        const float cut = cutOf(options.sensitivities[k]);
        // The second-wave road always has a heading, because its figures depend on the
        // sensitivity. The other road prints one only for several sensitivities or one other than
        // 50.
        if (window)
            std::printf("-- sensitivity %s %% (cut %s): second wave raised %lld values, %s s/MP\n",
                        figure(options.sensitivities[k], "%g").c_str(), figure(cut, "%.2f").c_str(),
                        (long long)raised[k], figure(waveSeconds[k] / frameMP).c_str());
        else if (levels > 1 || options.sensitivities[k] != 50)
            std::printf("-- sensitivity %s %% (marks at %s or more)\n", figure(options.sensitivities[k], "%g").c_str(),
                        figure(cut, "%.2f").c_str());
        printTally(tallies[k], manifest);
    }
    if (!window)
        std::printf("path: %lld catchlights kept, %lld large candidates, %lld vetoed\n", (long long)totals.catchlights,
                    (long long)totals.candidates, (long long)totals.vetoed);
    // Frames smaller than a tile pay for a whole tile; the scan-sized picture shows the rate of
    // a real scan.
    std::printf("time per MP: %s s on the frames", figure(totals.seconds / frameMP).c_str());
    // The two roads measure different spans: here the total on the second-wave road ends before
    // the wave, whose time stands under each sensitivity.
    if (!window) std::printf(" (map %s s)", figure(totals.detectSeconds / frameMP).c_str());
    else std::printf(" to the gate");
    if (scan) {
        // Counts the whole mosaic, unfilled cells included, since detection ran over them too.
        const double mp = double(mosaic->width()) * double(mosaic->height()) / 1e6;
        std::printf(", %s s on a %lldx%lld picture (map %s s; %.1f s in all)", figure(scan->seconds / mp).c_str(),
                    (long long)mosaic->width(), (long long)mosaic->height(), figure(scan->detectSeconds / mp).c_str(),
                    scan->seconds);
    }
    std::printf("\n");
    return 0;
}

bool isPicture(const fs::path& file) {
    std::string ext = file.extension().string();
    // The parameter is unsigned because tolower is undefined for negative values other than EOF,
    // which a plain char can hold for bytes above 127. The lower case lets ".JPG" pass as ".jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

// Pictures without labels: the road on each, its maps, and how many marks each sensitivity gives.
int runPictures(const Options& options) {
    std::vector<fs::path> files;
    std::error_code ec;
    // If the folder cannot be opened, the error goes to `ec` and the loop has no turns; the check
    // after it then reports the reason, ahead of the message about an empty folder.
    for (const auto& e : fs::directory_iterator(*options.pictures, ec))
        if (e.is_regular_file() && isPicture(e.path())) files.push_back(e.path());
    if (ec) throw Eval::Failure(options.pictures->string() + ": " + ec.message());
    // The file system promises no order; sorting gives the report and pictures.json the same order
    // each time.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw Eval::Failure(options.pictures->string() + ": no PNG, JPEG or TIFF picture");
    const auto models = openModels(options);
    const size_t levels = options.sensitivities.size();
    for (size_t k = 0; k < levels; ++k)
        if (!Paths::makeFolders(mapFolder(options, k)))
            throw Eval::Failure(mapFolder(options, k).string() + ": cannot be made");
    std::printf("detector: %s (%s)\nroad: %s\n", models->detectorURL().string().c_str(),
                fileSize(models->detectorURL()).c_str(),
                options.secondWave ? "the window's Detect with its second wave" : "Pipeline::detect without the second wave");
    nlohmann::json summary = nlohmann::json::array();
    for (const fs::path& file : files) {
        const PortableImage picture = loadPicture(file);
        const auto t0 = std::chrono::steady_clock::now();
        const RunsSide::FrameDetection first = windowDetect(*models, file, picture);
        // max_element on an empty map would answer its end, which must not be dereferenced.
        const float top = first.prob.empty() ? 0.0f : *std::max_element(first.prob.begin(), first.prob.end());
        std::printf("%s %lldx%lld: map max %.3f;", file.filename().c_str(), (long long)picture.width,
                    (long long)picture.height, double(top));
        nlohmann::json entry = {{"file", file.filename().string()}, {"width", picture.width},
                                {"height", picture.height}, {"max", top}, {"marks", nlohmann::json::object()}};
        for (size_t k = 0; k < levels; ++k) {
            const float cut = cutOf(options.sensitivities[k]);
            // Asked for by secondWave(), but this report does not print it.
            int64_t raised = 0;
            const FloatPlane map =
                options.secondWave ? secondWave(*models, file, picture, first, cut, raised) : first.prob;
            const float level = markLevel(cut, options.secondWave);
            BoolMask marked(map.size(), 0);
            int64_t px = 0;
            // Sets the mask and counts it in one step. After the second wave `level` is the next
            // float above the cut, so >= here means strictly above: at cut 0.5 a value of exactly
            // 0.5 is not marked, while without the wave it is.
            for (size_t j = 0; j < map.size(); ++j) px += marked[j] = map[j] >= level;
            // A map with nothing marked skips the component search.
            const int64_t marks = px ? int64_t(Imaging::components(marked, picture.width, picture.height).size()) : 0;
            std::printf(" %s %%: %lld marks (%lld px)", figure(options.sensitivities[k], "%g").c_str(),
                        (long long)marks, (long long)px);
            // The key is the sensitivity as printed, such as "50" or "62.5".
            entry["marks"][figure(options.sensitivities[k], "%g")] = marks;
            writeMap(mapFolder(options, k) / fs::path(file.filename()).replace_extension(".f32"), map);
        }
        std::printf(" (%.1f s)\n", secondsSince(t0));
        // When output goes to a file or a pipe it is held back in a buffer; this shows each
        // picture as soon as it is done.
        std::fflush(stdout);
        summary.push_back(entry);
    }
    // Named so that the text outlives the span made over it for the write.
    const std::string text = nlohmann::json({{"sensitivities", options.sensitivities}, {"pictures", summary}}).dump(1);
    SafeFile::replace(*options.maps / "pictures.json",
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return 0;
}

int run(const Options& options) { return options.pictures ? runPictures(options) : runFrames(options); }

}  // namespace

// Answers 0 when the run or --help ends well, 2 for a wrong command line, with the usage text, and
// 1 when the run itself fails.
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
        // If the progress line is still open, a line break comes first, so the message does not
        // run on from it.
        std::fprintf(stderr, "%squenby-eval: %s\n", progressShown ? "\n" : "", f.description());
    } catch (const DetectionEngine::Cancelled&) {
        std::fprintf(stderr, "%squenby-eval: detection cancelled\n", progressShown ? "\n" : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%squenby-eval: %s\n", progressShown ? "\n" : "", e.what());
    }
    return 1;
}
