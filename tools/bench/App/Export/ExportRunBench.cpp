// The export run as the user starts it: a 24-megapixel 16-bit LZW TIFF with a saved repair
// exported to LZW TIFF (the picture road: load, repair, write, metadata, place), beside the same
// pixels through `tiffcp -c lzw`; and 100 smaller scans exported on parallel lanes.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "App/App/App.h"
#include "App/PictureModel/PortableImage.h"
#include "BenchImages.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path benchData() {
    const fs::path dir = BenchImages::folder() / "data";
    fs::create_directories(dir);
    ::setenv("QUENBY_DATA_DIR", dir.c_str(), 1);
    return dir;
}

// A saved repair of a few hundred pixels, so the scan takes the picture road.
void saveRepair(const std::string& scan, int64_t w, int64_t h) {
    RepairPixelPatch patch;
    for (int64_t i = 0; i < 400; ++i) patch.p16.push_back({(i * 7919) % (w * h), 1000, 2000, 3000});
    SavedEdits::writePayload(scan, "repair", EditsPayload::encodePatch(patch, true, w, h));
}

void runToEnd(App& app, const std::vector<std::string>& paths) {
    app.exporter.runExport(paths);
    while (app.busy) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void clear(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

void BM_ExportTiff16Lzw(benchmark::State& state) {
    benchData();
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    saveRepair(scan, BenchImages::kWidth, BenchImages::kHeight);
    const fs::path out = BenchImages::folder() / "export-out";
    Prefs prefs;
    prefs.exportFolder = out.string();
    prefs.exportFormat = "tiff";
    auto app = App::make({}, prefs);
    app->filmstrip.strip.push_back(StripEntry{scan});
    for (auto _ : state) {
        state.PauseTiming();
        clear(out);
        state.ResumeTiming();
        runToEnd(*app, {scan});
    }
    if (!fs::exists(out / "tiff16-lzw_cleaned.tif")) state.SkipWithError("nothing was exported");
    fs::remove_all(out);
}

void BM_TiffcpLzw(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    const std::string out = (BenchImages::folder() / "tiffcp-out.tif").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        const char* argv[] = {"tiffcp", "-c", "lzw", scan.c_str(), out.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, "/usr/bin/tiffcp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("tiffcp did not run");
            break;
        }
    }
    fs::remove(out);
}

// The picture road's steps one by one, on the same scan: where an export's time goes. metadata_s
// is the carry into the staged file as the export makes it (in place, unflushed) and flush_s the
// export's one flush; copied_metadata_s, for comparison, the carry that reads the written file
// back and replaces it with a flushed copy.
void BM_ExportSteps(benchmark::State& state) {
    benchData();
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    const fs::path temp = BenchImages::folder() / "steps.tif";
    using Clock = std::chrono::steady_clock;
    double load = 0, write = 0, meta = 0, flush = 0, copied = 0;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    for (auto _ : state) {
        auto t = Clock::now();
        PortableImage p = PortableImage::load(scan);
        load += since(t);
        t = Clock::now();
        PortableImage::writeTIFF(temp.string(), p.width, p.height, p.rgba, p.rgba16, p.icc, false);
        write += since(t);
        t = Clock::now();
        PortableImage::carryMetadata(scan, temp.string(), false, PortableImage::Stamp{"bench", std::nullopt}, std::nullopt,
                                     true);
        meta += since(t);
        t = Clock::now();
        if (!SafeFile::sync(temp)) state.SkipWithError("could not flush");
        flush += since(t);
        t = Clock::now();
        PortableImage::carryMetadata(scan, temp.string(), false, PortableImage::Stamp{"bench", std::nullopt}, std::nullopt);
        copied += since(t);
    }
    const double n = double(state.iterations());
    state.counters["load_s"] = load / n;
    state.counters["write_s"] = write / n;
    state.counters["metadata_s"] = meta / n;
    state.counters["flush_s"] = flush / n;
    state.counters["copied_metadata_s"] = copied / n;
    fs::remove(temp);
}

// 100 scans of 1600 x 1200 16-bit pixels, each with a saved repair, exported on all cores.
void BM_Export100Scans(benchmark::State& state) {
    benchData();
    constexpr int w = 1600, h = 1200;
    const fs::path in = BenchImages::folder() / "hundred";
    const fs::path out = BenchImages::folder() / "hundred-out";
    std::vector<std::string> paths;
    {
        std::vector<uint16_t> rgb(size_t(w) * h * 3);
        const auto& big = BenchImages::rgb16();
        for (int y = 0; y < h; ++y) std::copy_n(&big[size_t(y) * BenchImages::kWidth * 3], size_t(w) * 3, &rgb[size_t(y) * w * 3]);
        fs::create_directories(in);
        for (int i = 0; i < 100; ++i) {
            const fs::path p = in / ("frame" + std::to_string(i) + ".tif");
            char err[256] = {};
            if (!fs::exists(p) && qbimg_write_tiff2(p.c_str(), w, h, 16, 3, rgb.data(), nullptr, 0, 1, err, 256) != 0) {
                state.SkipWithError(err);
                return;
            }
            paths.push_back(p.string());
            saveRepair(p.string(), w, h);
        }
    }
    Prefs prefs;
    prefs.exportFolder = out.string();
    auto app = App::make({}, prefs);
    for (const auto& p : paths) app->filmstrip.strip.push_back(StripEntry{p});
    for (auto _ : state) {
        state.PauseTiming();
        clear(out);
        state.ResumeTiming();
        runToEnd(*app, paths);
    }
    state.counters["scans/s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    // 2.3 GB of scans and exports: nothing is kept for the next run.
    fs::remove_all(out);
    fs::remove_all(in);
}

}  // namespace

BENCHMARK(BM_ExportTiff16Lzw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TiffcpLzw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExportSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export100Scans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
