#pragma once

// The Qt application object of a test program that builds widgets, made once and kept for the
// life of the program; it runs on the offscreen platform (set by the test main) with the
// window thread's dispatcher queue attached.

#include <chrono>
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "Platform/Dispatch/Idle.h"
#include "Platform/UI/DispatcherQueue.h"

namespace TestSupport {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "quenby-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The offscreen platform says on every window that it cannot pass size hints on.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (!message.contains("propagateSizeHints")) std::fprintf(stderr, "%s\n", qPrintable(message));
        });
        auto* made = new QApplication(argc, argv);
        UI::DispatcherQueue::attach();
        return made;
    }();
    return *app;
}

// Runs the event loop until `done` answers true or `limit` passes; answers `done()`. The limit
// only guards against a hang: a heal through the inpainting network takes 1 to 5 seconds on a
// machine running the whole suite, and more now and then, so the default is far above that.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The build folder's "gallery", where offscreen grabs of the window's views are saved to look at.
inline const std::filesystem::path& galleryDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::path(QUENBY_BIN_DIR).parent_path() / "gallery";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs every event that is waiting, including the ones they post.
inline void pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the waiting events, waits for the background work they started and runs what that work
// posted: whatever would land, has. False when the background work did not end within `limit`.
inline bool settle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    pump();
    const bool idle = Dispatch::waitUntilIdle(limit);
    pump();
    return idle;
}

}  // namespace TestSupport
