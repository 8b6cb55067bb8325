#pragma once

// The second detection wave: after a detection lands on the open scan, a throw-away copy of the
// picture is repaired wherever the detection and the user's marks say there is a mark, the
// detector runs again on that copy, and every pixel that now rises above the cut away from the
// marks already there is offered as a new mark in the probability map. The picture itself never
// changes.
//
// `Controller` keeps the wave's token and cancel flag and runs on the window's thread only
// (start, cancel and the landing, which its host posts there). The background work reads only
// its snapshot (copies), with a detection engine of its own. A landing whose token is not the
// current one is dropped silently; one whose document changed meanwhile (another scan open, the
// map, the user's marks or the vetoed marks edited) is dropped with a "secondwave:" log line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Document/Shared.h"
#include "App/Document/VetoedMark.h"
#include "App/Pipeline/Pipeline.h"
#include "Platform/Base/CancelFlag.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace Pipeline {
class Models;
}

namespace SecondWave {

// A mark the verifier set aside, with the user's answer, as the document keeps it. The wave
// reads `px` and `confirmed`; the landing compares whole marks.
using VetoedMark = ::VetoedMark;

// What the wave reads and writes of the open scan. The pictures and planes are shared with the
// open scan, so a start or a landing copies no frame-sized buffer on the window's thread; an
// edit of a shared plane makes a buffer of its own, which tells the landing the marks changed.
struct Document {
    std::string path;
    int64_t width = 0;
    int64_t height = 0;
    std::shared_ptr<const std::vector<uint8_t>> scan8;  // 8-bit RGBA
    std::vector<uint8_t> icc;     // embedded profile, empty without one
    Shared<FloatPlane> prob;
    Shared<std::vector<uint8_t>> user;  // 1 marked by hand, 2 erased by hand
    std::vector<VetoedMark> vetoed;
};

// The cancel flag shared between the window's thread and the background work.
using Flag = ::CancelFlag;

struct Networks {
    std::shared_ptr<DetectorNet> detector;
    std::filesystem::path detectorURL;
    std::shared_ptr<InpaintModel> lama;  // may be absent
    static Networks of(const Pipeline::Models& models);
};

// Everything the background work reads: values, never live state.
struct Snapshot {
    int64_t width = 0;
    int64_t height = 0;
    float cut = 0.5f;
    std::vector<uint8_t> scan8;
    std::vector<uint8_t> icc;
    FloatPlane prob;
    std::vector<uint8_t> user;
    std::vector<VetoedMark> vetoed;  // whole, for the landing test
    bool cameraScan = false;
    int slideMode = 0;  // 0 the picture, 1 its inverted copy, 2 both, larger value per pixel
    std::shared_ptr<InpaintModel> lama;
    std::shared_ptr<DetectorNet> detector;
    std::filesystem::path detectorURL;
};

// The background work: the found pixels (index, probability) in increasing index, or nothing
// when there was nothing to look at, the flag was set, the repair was stopped or the detector
// failed.
std::optional<Pipeline::Finds> look(const Snapshot& snapshot, const Flag& cancel);

// What the application provides.
struct Host {
    std::function<std::shared_ptr<Document>()> openDocument;  // the open scan, or none
    std::function<void(bool visible)> showChip;              // the status bar's second-look chip
    std::function<void(const std::string& english)> say;     // the status line
    std::function<void()> show;                               // redraw the canvas
    std::function<void()> persist;                            // save the open scan's edits
    std::function<void(Dispatch::Block)> post;                // to the window's thread (default: main queue)
    // The wave has landed or been dropped: what the host shares with it may go, so the open
    // scan's next edit writes in place rather than copy a plane the wave still held.
    std::function<void()> finished;
};

// The state of the application at a start.
struct StartContext {
    bool secondPass = true;             // the preference
    bool busy = false;                  // a foreground job runs
    std::optional<Networks> models;     // none while no model set is loaded
    double sensitivity = 50;            // the slider, 0..100
    bool cameraScan = false;            // the scan's file says camera scan, or it is raw
    int slideMode = 0;                  // see Snapshot
};

class Controller : public std::enable_shared_from_this<Controller> {
public:
    static std::shared_ptr<Controller> make(Host host);

    // Cancels a running wave, then starts one on `doc` unless "secondWaveAtDetect" is stored as
    // false, the preference is off, a job runs, `doc` is not the open scan, it has no map of
    // width x height values or no models are loaded. True when a wave started.
    bool start(const std::shared_ptr<Document>& doc, const StartContext& context);
    void cancel();

    bool running() const { return cancel_ != nullptr; }
    int64_t token() const { return token_; }

private:
    // What a start took of the document, and what its worker made for the landing.
    struct Taken {
        std::shared_ptr<const std::vector<uint8_t>> scan8;
        std::shared_ptr<const FloatPlane> prob;
        std::shared_ptr<const std::vector<uint8_t>> user;
        std::vector<VetoedMark> vetoed;
        FloatPlane folded;  // the map with the finds raised in it, when any was
        int64_t raised = 0;
    };
    explicit Controller(Host host);
    void land(int64_t token, const std::shared_ptr<Document>& doc, Taken& taken, const std::string& name,
              std::optional<Pipeline::Finds> found, std::chrono::steady_clock::time_point t0);
    void post(Dispatch::Block block);

    Host host_;
    std::shared_ptr<Flag> cancel_;
    int64_t token_ = 0;
};

}  // namespace SecondWave
