/*
 * Opens the networks of one model folder in a fixed order. The detector comes first and its
 * failure leaves the constructor; the others go through a helper that turns a failed open into
 * null, and their step is then skipped. The inpainting network and face finder are kept as
 * members, while the verifiers are handed only to process-wide setters.
 */
#include "App/Pipeline/Models.h"

#include <algorithm>
#include <thread>

#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace fs = std::filesystem;

namespace {

// `threads` shared among `lanes` runs; 0 stays the runtime's default.
int share(int threads, int lanes) { return threads > 0 ? std::max(1, threads / lanes) : 0; }

// An optional network: absent when it does not open.
std::shared_ptr<OnnxNet> tryOpen(const fs::path& file, int threads) {
    try {
        return std::make_shared<OnnxNet>(file.string(), threads);
    } catch (const OnnxNet::Failure&) {
        return nullptr;
    }
}

}  // namespace

int Pipeline::Models::threadsFor(int lanes) {
    // The core count may be reported as 0 when unknown, hence the inner minimum. 16 cores over 3
    // lanes give 5 threads; 4 cores over 8 lanes give 0, raised to 1.
    return std::max(1, int(std::max(1u, std::thread::hardware_concurrency())) / std::max(1, lanes));
}

Pipeline::Models::Models(const fs::path& folder, const std::optional<fs::path>& detectorPath, int threads) {
    detectorURL_ = detectorPath ? *detectorPath : folder / "DustDetector.onnx";
    const int lanes = OnnxDetector::lanesFor(threads);
    detectorNet_ = OnnxDetector::open(detectorURL_, lanes, share(threads, lanes));
    detector_ = std::make_shared<DetectionEngine>(detectorNet_, detectorURL_);

    // 16 threads over the four runs give 4 each; 2 threads still give 1.
    if (auto net = tryOpen(folder / "LamaInpainter.onnx", share(threads, OnnxLama::lanes))) lama_ = std::make_shared<OnnxLama>(std::move(net));

    if (auto net = tryOpen(folder / "Verifier.onnx", threads)) Verifier::setPortableNet(std::make_shared<OnnxVerifier>(std::move(net)));
    // A verifier installed by an earlier set counts too.
    if (Verifier::portableNet()) {
        if (auto net = tryOpen(folder / "VerifierConfirm.onnx", threads))
            Verifier::setPortableConfirmNet(std::make_shared<OnnxVerifier>(std::move(net)));
    }

    if (auto net = tryOpen(folder / "face_detection_yunet_2023mar.onnx", threads)) {
        faces_ = std::make_shared<OnnxEyeFinder>(std::move(net), 0.8f, 0.3f);
        // The callback holds its own reference to the finder, so it keeps working after this set
        // is destroyed.
        CatchlightGuard::setPortableEyeFinder(std::make_shared<const CatchlightGuard::EyeFinder>(
            [finder = faces_](std::span<const uint8_t> rgba, int width, int height) {
                return finder->eyes(rgba, width, height);
            }));
    }
}
