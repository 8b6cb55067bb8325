#pragma once

// The application's side of the hot folder (HotFolderSide.cpp): the one hot folder, created at
// launch by `setUpHotFolder`, which connects it to the models, the open scan and the window and
// resumes watching when it was left watching; Start and Stop with their checks and questions;
// the face of the hot-folder panel; and the Hot Folder window's request to centre the editor on
// a skipped repair.
//
// Threads: the commands and the state belong to the window's thread, except `hotOpen`, which
// the hot folder's lanes read under its lock. Background reports hold the role weakly
// (`Needs::self`) and come back through `Needs::post`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/App/Question.h"
#include "App/Contribution/Corrections.h"
#include "App/Prefs/Prefs.h"
#include "Platform/Dispatch/Dispatch.h"

class Document;
class HotFolder;

class HotFolderSide {
public:
    // The hot folder's work, for the quit warning.
    struct Work {
        bool running = false;
        std::vector<std::string> inWork;  // file names its lanes are on
    };

    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // The window's hooks are the owner's own (`rebuildStrip` … `hotFolderWork`): empty ones do
    // nothing, and the set-up fills the last three when the window left them empty.
    struct Needs {
        const Prefs& prefs;
        const std::shared_ptr<Document>& doc;  // the open scan
        std::function<std::weak_ptr<HotFolderSide>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(const std::string& english)> say;
        std::function<void(const Question& question, std::function<void(int)> answer)> ask;
        std::function<void()> refreshPanel;                  // the panel, its chip and the Hot Folder window
        std::function<std::filesystem::path()> networksFolder;  // where the shipped networks are opened
        std::function<bool(int vk)> keyDown;                 // the physical state of a key
        std::function<std::pair<double, double>()> viewport;  // the picture view's size, view pixels
        const std::function<void(double x, double y)>& centerOnPicture;
        const std::function<void()>& rebuildStrip;
        const std::function<void(const std::string& counter, int64_t by)>& bumpUsage;
        const Corrections::Recycle& recycle;
        std::function<void(bool)>& setHandWork;
        std::function<void(const std::string& path)>& recordHandExport;
        std::function<std::optional<Work>()>& hotFolderWork;
    };
    explicit HotFolderSide(Needs needs) : needs(std::move(needs)) {}
    HotFolderSide(const HotFolderSide&) = delete;
    HotFolderSide& operator=(const HotFolderSide&) = delete;

    std::shared_ptr<HotFolder> hot;
    struct HotOpen {
        std::mutex lock;
        std::optional<std::string> path;  // the scan last put into the editor
    };
    std::shared_ptr<HotOpen> hotOpen = std::make_shared<HotOpen>();
    std::optional<std::string> hotLastReport;
    // A skipped repair the Hot Folder window asked the editor to centre on once its scan is open:
    // the canonical path, the box (left, top, right, bottom in the file's stored pixels) and the
    // size those pixels had, when known, for an output written at another size.
    struct PendingCenter {
        std::string path;
        std::vector<int64_t> box;
        std::optional<std::pair<int64_t, int64_t>> size;
    };
    std::optional<PendingCenter> pendingCenter;
    void centerPending();
    void setUpHotFolder();
    void toggleHot();
    void askRemoveOriginals(std::function<void(bool)> done);
    void askOverwriteOriginals(std::function<void(bool)> done);
    // What the hot-folder panel and its chip show now.
    struct HotFace {
        bool running = false;
        bool canPress = false;
        std::string summary;  // "In  →  Out", empty without an In folder
        std::string status;   // English
        bool warn = false;    // the status in warning red
        std::string chip;     // the Watching chip's English text
        std::string headerNote;
    };
    HotFace hotFace(bool cardOpen) const;
    // The Hot Folder's queue: "3 waiting", with the time left when it is known.
    static std::string waitingLine(int waiting, std::optional<double> secondsLeft);

private:
    Needs needs;
};
