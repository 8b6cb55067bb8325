#include "App/Pipeline/Models.h"

#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace fs = std::filesystem;

namespace {

// An optional network: absent when it does not open.
std::shared_ptr<OnnxNet> tryOpen(const fs::path& file) {
    try {
        return std::make_shared<OnnxNet>(file.string(), 0);
    } catch (const OnnxNet::Failure&) {
        return nullptr;
    }
}

}  // namespace

Pipeline::Models::Models(const fs::path& folder, const std::optional<fs::path>& detectorPath) {
    detectorURL_ = detectorPath ? *detectorPath : folder / "DustDetector.onnx";
    detectorNet_ = std::make_shared<OnnxDetector>(std::make_shared<OnnxNet>(detectorURL_.string(), 0));
    detector_ = std::make_shared<DetectionEngine>(detectorNet_, detectorURL_);

    if (auto net = tryOpen(folder / "LamaInpainter.onnx")) lama_ = std::make_shared<OnnxLama>(std::move(net));

    if (auto net = tryOpen(folder / "Verifier.onnx")) Verifier::setPortableNet(std::make_shared<OnnxVerifier>(std::move(net)));
    // A verifier installed by an earlier set counts too.
    if (Verifier::portableNet()) {
        if (auto net = tryOpen(folder / "VerifierConfirm.onnx"))
            Verifier::setPortableConfirmNet(std::make_shared<OnnxVerifier>(std::move(net)));
    }

    if (auto net = tryOpen(folder / "face_detection_yunet_2023mar.onnx")) {
        faces_ = std::make_shared<OnnxEyeFinder>(std::move(net), 0.8f, 0.3f);
        CatchlightGuard::setPortableEyeFinder(std::make_shared<const CatchlightGuard::EyeFinder>(
            [finder = faces_](std::span<const uint8_t> rgba, int width, int height) {
                return finder->eyes(rgba, width, height);
            }));
    }
}
