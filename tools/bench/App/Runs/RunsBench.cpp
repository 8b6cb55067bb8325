// The main road's goals on a 24-megapixel 16-bit TIFF: from the open command to the first
// picture of it for the view (goal: under 1 s; both the reduced picture the read offers and the
// first tile of the whole document are timed), with the longest turn of the window's queue
// meanwhile, and the longest stretch the window's thread is kept busy while Detect and Repair
// run on it (goal: under 50 ms). The window's queue is run by hand here; each turn of it is
// timed, and the longest is reported. Every job has a time limit, so the run ends even on a
// slow machine.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#include <tiffio.h>

#include "App/App/App.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/SecondWave.h"
#include "BenchImages.h"
#include "EditedDocument.h"
#include "ProcessCpu.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A data folder of the benchmark's own, empty, so that no saved work of an earlier run (or of
// the user's) is restored into the figures. Saves of the last application may still be on their
// lanes: each gets a folder of its own.
std::filesystem::path freshData() {
    static int made = 0;
    const auto data = BenchImages::folder() / "data" / std::to_string(made++);
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::create_directories(data);
    return data;
}

// An application over `data` (a fresh folder when none is given).
std::shared_ptr<App> application(std::filesystem::path data = {}) {
    if (data.empty()) data = freshData();
    setenv("QUENBY_DATA_DIR", data.c_str(), 1);
    auto app = App::make();
    app->runs.modelFolder = QUENBY_TEST_MODELS;
    app->prefs.secondPass = false;
    return app;
}

struct Turns {
    double longest = 0;    // milliseconds
    double longestCpu = 0;  // milliseconds of the window's thread's own CPU time in one turn
    bool finished = true;  // false: cancelled at the time limit
};

// Starts a job with `begin` (its first turn) and runs the window's queue until the job ends
// and the second look it started (if any) has landed, each turn timed. A job still running
// after `limit` is cancelled, and then given 30 s to stop.
Turns timedJob(App& app, const std::function<void()>& begin, std::chrono::seconds limit) {
    Turns t;
    const auto first = Clock::now();
    const double firstCpu = threadCpuSeconds();
    begin();
    t.longest = ms(Clock::now() - first);
    t.longestCpu = (threadCpuSeconds() - firstCpu) * 1000;

    const auto cancelAt = Clock::now() + limit, giveUpAt = cancelAt + std::chrono::seconds(30);
    while (true) {
        const auto start = Clock::now();
        const double cpu = threadCpuSeconds();
        Dispatch::drainMain();
        t.longest = std::max(t.longest, ms(Clock::now() - start));
        t.longestCpu = std::max(t.longestCpu, (threadCpuSeconds() - cpu) * 1000);
        if (!app.busy && !(app.secondWave && app.secondWave->running())) break;
        const auto now = Clock::now();
        if (t.finished && now > cancelAt) {
            t.finished = false;
            app.cancelJobs();
            app.cancelSecondWave();
        }
        if (now > giveUpAt) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return t;
}

// The read runs on a worker; the window's queue is run meanwhile, each turn timed, until the
// scan is in the editor.
void OpenToFirstTile(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    double longest = 0, longestCpu = 0;
    for (auto _ : state) {
        auto app = application();
        const auto start = Clock::now();
        const double startCpu = threadCpuSeconds();
        app->openPaths({scan}, false);
        longest = std::max(longest, ms(Clock::now() - start));
        longestCpu = std::max(longestCpu, (threadCpuSeconds() - startCpu) * 1000);
        const auto giveUpAt = start + std::chrono::seconds(60);
        while (!app->doc && Clock::now() < giveUpAt) {
            const auto turn = Clock::now();
            const double turnCpu = threadCpuSeconds();
            Dispatch::drainMain();
            longest = std::max(longest, ms(Clock::now() - turn));
            longestCpu = std::max(longestCpu, (threadCpuSeconds() - turnCpu) * 1000);
            if (!app->doc) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!app->doc) {
            state.SkipWithError("the scan did not open within 60 s");
            return;
        }
        const Tiles::Tile tile = app->viewer.tiles.items().front();
        Tiles::Request r;
        r.rgba = app->doc->rgba.share();
        std::vector<uint8_t> out(size_t(tile.tw * tile.th * 4));
        Tiles::compose(r, Tiles::Weights::of(1), app->doc->w, app->doc->h, tile, out.data());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Dispatch::drainMain();
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
    state.SetLabel("24 MP 16-bit LZW TIFF, goal under 1 s");
}
BENCHMARK(OpenToFirstTile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Reopening a scan that holds a saved repair, as after a restart: 200,000 repaired pixels in
// 2,000 marks of 10 x 10 (a tenth of them hand work, with the user's marks on those) and its
// detection map. Every turn of the window's queue is timed from the open command until the scan
// is in the editor and for half a second after (the tiles and what the landing posted).
void ReopenWithSavedRepair(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    const auto data = freshData();
    {
        auto app = application(data);
        app->openPaths({scan}, false);
        while (!app->doc || app->loadingPath) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        BenchImages::paintRepairedSquares(*app->doc, 2000);
        app->edits.persist();
        SavedEdits::settleEdits(scan);
        SavedEdits::settleAllEdits(std::chrono::seconds(60));
    }
    double longest = 0, longestCpu = 0;
    int64_t restored = 0;
    for (auto _ : state) {
        auto app = application(data);
        const auto start = Clock::now();
        const auto turn = [&](const std::function<void()>& f) {
            const auto at = Clock::now();
            const double cpu = threadCpuSeconds();
            f();
            longest = std::max(longest, ms(Clock::now() - at));
            longestCpu = std::max(longestCpu, (threadCpuSeconds() - cpu) * 1000);
        };
        turn([&] { app->openPaths({scan}, false); });
        const auto giveUpAt = start + std::chrono::seconds(60);
        while ((!app->doc || app->loadingPath) && Clock::now() < giveUpAt) {
            turn([] { Dispatch::drainMain(); });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!app->doc) {
            state.SkipWithError("the scan did not open within 60 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const auto after = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < after) {
            turn([] { Dispatch::drainMain(); });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        restored = app->doc->touch8->size();
        SavedEdits::settleAllEdits(std::chrono::seconds(60));
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
    state.counters["hand_px"] = double(restored);
    state.SetLabel("24 MP 16-bit LZW TIFF with a saved repair, goal: no turn over 50 ms");
}
BENCHMARK(ReopenWithSavedRepair)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The open benchmark's files of other layouts than the writer's own, made when missing: the
// 16-bit picture as LZW with the horizontal predictor in strips of `rowsPerStrip` rows (a single
// strip with the picture's height), or the 8-bit one as a baseline JPEG of quality 95 with
// 4:2:0 chroma, as a camera or a scanning program writes them.
std::filesystem::path layoutFile(const std::string& name, uint32_t rowsPerStrip) {
    const auto path = BenchImages::folder() / name;
    if (std::filesystem::exists(path)) return path;
    const auto part = path.string() + ".part";
    const int w = BenchImages::kWidth, h = BenchImages::kHeight;
    if (rowsPerStrip == 0) {
        FILE* f = std::fopen(part.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot make " + name);
        jpeg_compress_struct c{};
        jpeg_error_mgr e{};
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h), c.input_components = 3, c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 95, TRUE);
        jpeg_start_compress(&c, TRUE);
        const auto& rgb = BenchImages::rgb8();
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(rgb.data() + size_t(c.next_scanline) * w * 3);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(f);
    } else {
        TIFF* t = TIFFOpen(part.c_str(), "w");
        if (!t) throw std::runtime_error("cannot make " + name);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        const auto& rgb = BenchImages::rgb16();
        const size_t rowSamples = size_t(w) * 3;
        for (uint32_t y0 = 0, s = 0; y0 < uint32_t(h); y0 += rowsPerStrip, ++s) {
            const uint32_t rows = std::min(rowsPerStrip, uint32_t(h) - y0);
            std::vector<uint16_t> strip(rgb.begin() + long(y0 * rowSamples), rgb.begin() + long((y0 + rows) * rowSamples));
            TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(strip.size() * 2));
        }
        TIFFClose(t);
    }
    std::filesystem::rename(part, path);
    return path;
}

// From the open command to the first picture of the scan handed to the view: the reduced
// picture the read offers on its way, or (without one, as with QUENBY_OPEN_PREVIEW=0) the first
// tile of the document composed. Each turn of the window's queue meanwhile is timed; the read
// is let finish, untimed, before the next round. arg: the file, a 24 MP 16-bit LZW TIFF of one
// row a strip (0, the writer's own), of one strip (1) or of 64-row strips (2), or a q95 JPEG (3).
// Counters: rows_pct, how much of the picture the first preview covers; read_s, the open to the
// document in place (the whole read, untimed otherwise).
// At load 30-32, previews on / off (QUENBY_OPEN_PREVIEW=0: the document's first tile): a row a
// strip 162 / 799 ms; one strip 142 ms (12.8 % of the rows; the read 1.18 s) / 1,298 ms; 64-row
// strips 415 ms (the whole reduced picture once the 16 bands are decoded) / 707 ms; q95 JPEG 50 ms
// (12.5 % of the rows) / 364 ms. In the running window (a second launch hands the file over;
// "open: ... drawn", load 24-40, three runs each): a row a strip 0.29-0.36 s, one strip
// 0.17-0.22 s (the whole read 1.3-1.7 s), 64-row strips 0.30-0.53 s (read 0.5-0.8 s, 1.0-1.1 s
// before the strips were decoded side by side), q95 JPEG 0.04-0.08 s.
void OpenToFirstPicture(benchmark::State& state) {
    const int layout = int(state.range(0));
    const std::string scan = layout == 0   ? BenchImages::file("tiff16-lzw.tif").string()
                             : layout == 1 ? layoutFile("tiff16-lzw-1strip.tif", BenchImages::kHeight).string()
                             : layout == 2 ? layoutFile("tiff16-lzw-64rows.tif", 64).string()
                                           : layoutFile("rgb-24mp-q95.jpg", 0).string();
    double longest = 0, rowsShown = 0, readSeconds = 0;
    int previews = 0;
    for (auto _ : state) {
        auto app = application();
        std::optional<Clock::time_point> shown;
        app->host.showReadPreview = [&](std::shared_ptr<const App::ReadPreview> p) {
            if (shown) return;
            shown = Clock::now();
            rowsShown = 100.0 * double(p->picture.rows) / double(p->picture.height);
        };
        const auto start = Clock::now();
        app->openPaths({scan}, false);
        longest = std::max(longest, ms(Clock::now() - start));
        const auto giveUpAt = start + std::chrono::seconds(60);
        while (!app->doc && !shown && Clock::now() < giveUpAt) {
            const auto turn = Clock::now();
            Dispatch::drainMain();
            longest = std::max(longest, ms(Clock::now() - turn));
            if (!app->doc && !shown) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (shown) {
            ++previews;
        } else if (app->doc) {
            const Tiles::Tile tile = app->viewer.tiles.items().front();
            Tiles::Request r;
            r.rgba = app->doc->rgba.share();
            std::vector<uint8_t> out(size_t(tile.tw * tile.th * 4));
            Tiles::compose(r, Tiles::Weights::of(1), app->doc->w, app->doc->h, tile, out.data());
            shown = Clock::now();
            rowsShown = 100;
        } else {
            state.SkipWithError("the scan did not open within 60 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*shown - start).count());
        while (!app->doc && app->loadingPath && Clock::now() < giveUpAt) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        readSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["previews"] = previews;
    state.counters["rows_pct"] = rowsShown;
    state.counters["read_s"] = readSeconds;
    state.counters["longest_turn_ms"] = longest;
    state.SetLabel(layout == 3 ? "24 MP q95 JPEG, goal under 0.5 s"
                               : std::string("24 MP 16-bit LZW TIFF, ") +
                                     (layout == 0 ? "a row" : layout == 1 ? "one strip" : "64 rows") +
                                     " a strip, goal under 0.5 s");
}
BENCHMARK(OpenToFirstPicture)->DenseRange(0, 3)->ArgName("file")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// On dark film with 48 specks, so that the test detector marks the specks alone and the repair
// stays small; each job is cut off after 120 s (reported as finished 0). With a first argument
// of 0 the user has not been asked to contribute, so Repair's landing counts the hand marks for
// the question; with 1 contributing is on, so it captures a correction instead (uploads go to a
// closed port on this machine). A second argument of 1 turns the second look on: Detect then
// lasts until the look has landed.
void MainThreadDuringDetectAndRepair(benchmark::State& state) {
    const std::string scan = BenchImages::file("dusty16-lzw.tif").string();
    const bool contribute = state.range(0) == 1, secondLook = state.range(1) == 1;
    setenv("QUENBY_DOWNLOAD_HOST", "127.0.0.1:9", 1);
    auto app = application();
    app->prefs.contribute = app->prefs.contributeDisclosureShown = contribute;
    app->prefs.secondPass = secondLook;
    app->openPaths({scan}, false);
    while (!app->doc && app->loadingPath) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The networks load on a worker; the jobs are timed once they are in (a loaded machine
    // takes a while, and a job started before would wait for them and end at once).
    const auto modelsBy = Clock::now() + std::chrono::seconds(120);
    while (!app->runs.ensureModels() && Clock::now() < modelsBy) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!app->runs.ensureModels()) {
        const std::string why = "the networks did not load within 120 s: " + app->statusSaid;
        state.SkipWithError(why.c_str());
    }
    Dispatch::drainMain();
    Turns detect, repair;
    for (auto _ : state) {
        detect = timedJob(*app, [&] { app->startDetect(false); }, std::chrono::seconds(120));
        repair = timedJob(*app, [&] { app->runRepair(); }, std::chrono::seconds(120));
    }
    if (app->busy) state.SkipWithError("the job did not stop within 30 s of its cancel");
    state.counters["detect_longest_turn_ms"] = detect.longest;
    state.counters["repair_longest_turn_ms"] = repair.longest;
    state.counters["detect_longest_turn_cpu_ms"] = detect.longestCpu;
    state.counters["repair_longest_turn_cpu_ms"] = repair.longestCpu;
    state.counters["detect_finished"] = detect.finished;
    state.counters["repair_finished"] = repair.finished;
    state.SetLabel(std::string("24 MP 16-bit scan, test networks, ") + (contribute ? "capturing" : "not asked yet") +
                   (secondLook ? ", second look" : "") + ", goal under 50 ms a turn");
}
BENCHMARK(MainThreadDuringDetectAndRepair)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
