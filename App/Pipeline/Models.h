#pragma once

// The set of networks one repair or detection run needs, opened together from one model folder:
// the dust detector (required) and the optional inpainting network and face finder. Opening a
// set also installs the engine's process-wide hooks for the verifier networks and the eye
// finder, for each of those networks that opens; one that fails leaves the hook as it was.
//
//   detector               the given path, else "DustDetector.onnx" in the folder   required
//   inpainting network     "LamaInpainter.onnx"                                     optional
//   verifier               "Verifier.onnx"            -> Verifier::setPortableNet
//   verifier confirmation  "VerifierConfirm.onnx"     -> Verifier::setPortableConfirmNet
//                          (tried only when a verifier is installed)
//   face finder            "face_detection_yunet_2023mar.onnx" -> CatchlightGuard::setPortableEyeFinder
//
// `threads` is the number of cores the set may keep busy (the machine's cores for the window's
// jobs, a share of them for each hot-folder lane; 0 leaves every network at the runtime's
// default). Each network gets that number divided among the runs it makes at once: the
// detector's lanes (two sessions from 8 threads on, else one; `OnnxDetector::lanesFor`), the
// inpainting network's four. Failures of the optional networks are
// swallowed; they show in the log by the absence of their "ort: " lines.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "App/Models/OnnxAdapters.h"
#include "App/Models/OnnxEyeFinder.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

namespace Pipeline {

class Models {
public:
    // Opens the set; throws the detector's `OnnxNet::Failure` when the detector does not open,
    // before anything else is opened or installed.
    Models(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& detectorPath,
           int threads);

    // The engine's detection object over the detector network and its file.
    const std::shared_ptr<DetectionEngine>& detector() const { return detector_; }
    const std::shared_ptr<OnnxDetector>& detectorNet() const { return detectorNet_; }
    // The detector model file that was opened.
    const std::filesystem::path& detectorURL() const { return detectorURL_; }
    // Absent when "LamaInpainter.onnx" did not open.
    const std::shared_ptr<OnnxLama>& lama() const { return lama_; }
    // Absent when the face network did not open.
    const std::shared_ptr<OnnxEyeFinder>& faces() const { return faces_; }

    // The machine's cores divided among `lanes` runs side by side, at least 1.
    static int threadsFor(int lanes = 1);

private:
    std::shared_ptr<DetectionEngine> detector_;
    std::shared_ptr<OnnxDetector> detectorNet_;
    std::filesystem::path detectorURL_;
    std::shared_ptr<OnnxLama> lama_;
    std::shared_ptr<OnnxEyeFinder> faces_;
};

}  // namespace Pipeline
