#pragma once

// The runs' side: the networks the runs of detection and repair work with, and the per-frame
// detection driver they, the hot folder and the round trip's automatic clean share. Sources:
// App/Runs (Models.cpp: the model set, warmed in the background at launch or loaded on the
// spot) and App/HostRender (FrameDetection.cpp, RenderDetection.cpp: one frame's map and its
// skipped marks).
//
// Threads: the model set and its commands belong to the window's thread; the static members
// run on the caller's thread (any). The warm-up holds the role weakly (`Needs::self`) and lands
// through `Needs::post`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "App/Document/VetoedMark.h"
#include "App/PictureModel/PortableImage.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"

namespace Pipeline {
class Models;
}

class RunsSide {
public:
    // What the role needs of the rest of the program, lent by its owner for the role's life.
    struct Needs {
        const std::string& statusSaid;  // the English text the status line shows
        std::function<std::weak_ptr<RunsSide>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(const std::string& english)> say;
    };
    explicit RunsSide(Needs needs) : needs(std::move(needs)) {}
    RunsSide(const RunsSide&) = delete;
    RunsSide& operator=(const RunsSide&) = delete;

    // ---- the model set ----
    // Loaded once per process, from `modelFolder`.
    std::shared_ptr<Pipeline::Models> models;
    bool modelsWarming = false;
    std::function<void()> afterWarm;
    std::filesystem::path modelFolder;  // empty: the networks installed with the program
    // `modelFolder`, else the shipped folder: where every user of the networks opens them (the
    // installed detector update, if any, comes from the data folder either way).
    std::filesystem::path networksFolder() const;
    void warmModels();
    // The loaded set; none while warming (then `then` runs at the landing) or after a failure.
    std::shared_ptr<Pipeline::Models> ensureModels(std::function<void()> then = {});

    // ---- the per-frame detection driver (any thread) ----
    // The map of one frame, the skipped marks that stand on it and, detected on a host's render,
    // its place. Throws the engine's errors and `DetectionEngine::Cancelled`.
    struct FrameDetection {
        FloatPlane prob;
        std::optional<std::vector<double>> renderBounds;  // [x/w, y/h, width/w, height/h]
        std::vector<VetoedMark> vetoes;
    };
    using Progress = std::function<void(double)>;
    static FrameDetection detectForFrame(const Pipeline::Models& models, const std::string& path,
                                         std::span<const uint8_t> rgba, int64_t w, int64_t h,
                                         std::optional<std::span<const uint8_t>> icc, std::optional<bool> fine,
                                         const std::optional<PortableImage::RawInfo>& raw,
                                         const ShouldContinue& shouldContinue, const Progress& progress);
    // One picture with a given camera flag and slide mode; `vetoes` is called once on every way out.
    static FloatPlane detectPicture(const Pipeline::Models& models, const std::string& path,
                                    std::span<const uint8_t> rgba, int64_t w, int64_t h,
                                    std::optional<std::span<const uint8_t>> icc, std::optional<bool> fine,
                                    bool cameraScan, int slideMode, const ShouldContinue& shouldContinue,
                                    const Progress& progress, const std::function<void(std::vector<VetoedMark>)>& vetoes);
    static int slideDetectMode();  // 0 unchanged, 1 inverted, 2 both readings joined; read once
    // A raw positive detected with the host's render of it, joined on the sensor; none when the
    // render cannot be used (or the job was cancelled in it).
    static std::optional<FrameDetection> detectOnRender(const Pipeline::Models& models,
                                                        const std::filesystem::path& renderURL, const std::string& path,
                                                        std::span<const uint8_t> rgba, int64_t w, int64_t h,
                                                        std::optional<bool> fine, const PortableImage::RawInfo& raw,
                                                        const ShouldContinue& shouldContinue, const Progress& progress);
    // A frame opened as its host's render, joined with the positive decoded from its DNG.
    static FrameDetection detectOnRenderView(const Pipeline::Models& models, const PortableImage::RenderView& view,
                                             const std::string& path, std::span<const uint8_t> rgba, int64_t w,
                                             int64_t h, std::optional<std::span<const uint8_t>> icc,
                                             std::optional<bool> fine, const ShouldContinue& shouldContinue,
                                             const Progress& progress);
    // The skipped marks' scores / 255 on a plane of `count` pixels; none for no marks.
    static std::optional<FloatPlane> vetoScores(const std::vector<VetoedMark>& marks, size_t count);
    // The skipped marks that still stand on the joined map of two looks.
    static std::vector<VetoedMark> standingVetoes(std::span<const float> final, int64_t w, int64_t h,
                                                  const std::vector<VetoedMark>& here,
                                                  const std::optional<FloatPlane>& there, const std::string& name);

    // How the scan was made: true for a digital camera (cached per path and modification date).
    static bool isCameraScan(const std::string& path);

private:
    Needs needs;
};
