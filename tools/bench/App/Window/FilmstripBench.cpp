// The filmstrip in the real window on the offscreen platform, with rolls of 36 to 1,000 scans:
// the window thread's turn for one arriving thumbnail (goal: under 16 ms at 1,000), a rebuild
// with nothing to draw again, and the launch of a 1,000-frame session from its file (goal: the
// picture shown and the strip usable within 2 s, no window-thread turn of 16 ms or more while
// the thumbnails stream in from the cache). Every event the window thread handles is timed, so
// a "longest turn" is the longest single event delivery; BENCH_TURNS=1 prints each one over 16 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>

#include "App/Canvas/PictureCanvas.h"
#include "App/Viewer/Thumbs.h"
#include "App/Window/MainWindow.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/UI/DispatcherQueue.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times every top-level event delivery: the window thread's turns.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto started = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        longest = std::max(longest, ms);
        if (ms >= 16) {
            ++over16;
            if (std::getenv("BENCH_TURNS"))
                std::fprintf(stderr, "turn %.1f ms: %s %d\n", ms, receiver->metaObject()->className(), int(event->type()));
        }
        return handled;
    }
    double longest = 0;
    int64_t over16 = 0;

private:
    int depth_ = 0;
};

// A fresh home for the whole run, never the user's: data, preferences, no network, no second
// instance.
const fs::path& home() {
    static const fs::path made = [] {
        char pattern[] = "/tmp/quenby-filmstrip-bench-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir) std::abort();
        const fs::path h(dir);
        ::setenv("HOME", dir, 1);
        ::setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
        ::setenv("QUENBY_DATA_DIR", (h / "data" / "Quenby").c_str(), 1);
        ::setenv("QUENBY_LOG", (h / "bench.log").c_str(), 1);
        ::setenv("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::create_directories(h / "data" / "Quenby");
        return h;
    }();
    return made;
}

// The offscreen platform's notes about what it cannot do, once per window, are not the bench's.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg && message.startsWith("This plugin does not support")) return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

TimedApplication& application() {
    static int argc = 1;
    static char name[] = "quenby";
    static char* argv[] = {name, nullptr};
    static TimedApplication* app = [] {
        home();
        qInstallMessageHandler(quietQt);
        auto* a = new TimedApplication(argc, argv);
        UI::DispatcherQueue::attach();
        return a;
    }();
    return *app;
}

// `n` small scans, each a little different, with their thumbnails in the cache (as on a relaunch).
std::vector<std::string> roll(size_t n) {
    const fs::path folder = home() / "roll";
    fs::create_directories(folder);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        const fs::path p = folder / ("frame-" + std::to_string(1000 + i) + ".png");
        if (!fs::exists(p)) {
            const uint32_t w = 150, h = 100;
            std::vector<uint8_t> rgb(size_t(w) * h * 3);
            for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = uint8_t((k * 7 + i * 13) % 251);
            char error[256] = {};
            if (qbimg_write_png(p.c_str(), int(w), int(h), 8, 3, rgb.data(), nullptr, 0, error, int(sizeof error)) != 0) {
                std::fprintf(stderr, "could not write %s: %s\n", p.c_str(), error);
                std::abort();
            }
            Thumbs::loadThumb(fs::canonical(p).string());
        }
        out.push_back(fs::canonical(p).string());
    }
    return out;
}

Prefs quietPrefs() {
    Prefs prefs;
    prefs.acceptedTermsVersion = App::acceptanceKey();
    prefs.hasSeenWelcome = true;
    prefs.secondPass = false;
    prefs.detectOnSelect = false;
    return prefs;
}

void pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void pumpFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool pictureShown(MainWindow& w) {
    return w.app->doc && !w.app->loadingPath && w.canvas && w.canvas->tilesShown() > 0;
}

// The window launched as the program is; `scans` then opened as a confirmed drop (a roll of 400
// or more asks first).
std::unique_ptr<MainWindow> launch(const std::vector<std::string>& scans = {}) {
    auto w = std::make_unique<MainWindow>(std::vector<std::string>{"quenby"});
    w->app->host.exitProcess = [](int) {};
    w->onLaunched();
    w->window->setWindowState(Qt::WindowNoState);
    w->window->resize(1440, 900);
    if (!scans.empty()) w->app->openPaths(scans, true);
    return w;
}

void close(std::unique_ptr<MainWindow>& w) {
    pumpUntil([&] { return !w->app->runs.modelsWarming; });
    w.reset();
    QApplication::processEvents();
}

// One thumbnail arriving in a window whose strip already shows every other one: the turns
// from its landing until the window is idle again.
void ThumbnailArrives(benchmark::State& state) {
    TimedApplication& qt = application();
    quietPrefs().save();
    const auto scans = roll(size_t(state.range(0)));
    std::error_code ec;
    fs::remove(home() / "data" / "Quenby" / "session.json", ec);
    auto w = launch(scans);
    pumpUntil([&] { return pictureShown(*w) && w->app->thumbs.size() >= scans.size() && !w->app->fetchingThumbs; });
    pumpFor(std::chrono::milliseconds(300));
    if (w->stripCells.size() != scans.size()) state.SkipWithError("the strip did not fill");
    qt.longest = 0;
    qt.over16 = 0;
    size_t k = 0;
    for (auto _ : state) {
        // The middle of the roll, never the open image: a thumbnail made again, as after a repair.
        const std::string& path = scans[(scans.size() / 2 + k++) % scans.size()];
        Thumb t = w->app->thumbs.at(path);
        w->app->thumbs.erase(path);
        const auto started = Clock::now();
        w->app->thumbLanded(path, std::move(t));
        for (int i = 0; i < 4; ++i) QApplication::processEvents(QEventLoop::AllEvents);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    state.counters["longest_turn_ms"] = qt.longest;
    state.counters["turns_over_16ms"] = double(qt.over16);
    close(w);
}
BENCHMARK(ThumbnailArrives)->Arg(36)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A rebuild of the whole strip with nothing to draw again (a selection change, a detection
// landing on another image): what every cell's look and file checks cost.
void RebuildUnchanged(benchmark::State& state) {
    application();
    quietPrefs().save();
    const auto scans = roll(size_t(state.range(0)));
    std::error_code ec;
    fs::remove(home() / "data" / "Quenby" / "session.json", ec);
    auto w = launch(scans);
    pumpUntil([&] { return pictureShown(*w) && w->app->thumbs.size() >= scans.size() && !w->app->fetchingThumbs; });
    pumpFor(std::chrono::milliseconds(300));
    for (auto _ : state) {
        const auto started = Clock::now();
        w->rebuildStrip();
        for (int i = 0; i < 4; ++i) QApplication::processEvents(QEventLoop::AllEvents);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    close(w);
}
BENCHMARK(RebuildUnchanged)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 1,000-frame session launched from its file: until the picture shows and every cell of the
// strip is there, then until the last thumbnail has landed.
void LaunchSession(benchmark::State& state) {
    TimedApplication& qt = application();
    quietPrefs().save();
    const size_t n = size_t(state.range(0));
    const auto scans = roll(n);
    {  // the session, written by a window that opened the roll
        std::error_code ec;
        fs::remove(home() / "data" / "Quenby" / "session.json", ec);
        auto w = launch(scans);
        pumpUntil([&] { return pictureShown(*w) && w->app->thumbs.size() >= n && !w->app->fetchingThumbs; });
        w->app->filmstrip.saveSession();
        close(w);
    }
    double usable = 0, streamed = 0, longest = 0, over16 = 0, launchLongest = 0;
    for (auto _ : state) {
        qt.longest = 0;
        qt.over16 = 0;
        const auto started = Clock::now();
        auto w = launch();
        pumpUntil([&] { return pictureShown(*w) && w->stripCells.size() >= n; });
        const double first = std::chrono::duration<double>(Clock::now() - started).count();
        // From here on the thumbnails stream in (those left: the cache answers fast).
        launchLongest = std::max(launchLongest, qt.longest);
        if (std::getenv("BENCH_TURNS")) std::fprintf(stderr, "-- the strip is whole; the thumbnails stream in\n");
        qt.longest = 0;
        qt.over16 = 0;
        pumpUntil([&] { return w->app->thumbs.size() >= n && !w->app->fetchingThumbs; });
        const double all = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(first);
        usable += first;
        streamed += all;
        longest = std::max(longest, qt.longest);
        over16 += double(qt.over16);
        if (w->app->filmstrip.strip.size() != n) state.SkipWithError("the session did not come back whole");
        close(w);
    }
    const double runs = double(state.iterations());
    state.counters["usable_ms"] = 1000 * usable / runs;
    state.counters["all_thumbs_ms"] = 1000 * streamed / runs;
    state.counters["streaming_longest_turn_ms"] = longest;
    state.counters["streaming_turns_over_16ms"] = over16 / runs;
    state.counters["launch_longest_turn_ms"] = launchLongest;  // the first paint, the picture put in place
}
BENCHMARK(LaunchSession)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
