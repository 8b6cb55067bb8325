#pragma once

// Keeps catchlights in eyes from being repaired as dust.
//
// The eye finder is a process-wide hook the application sets when it loads its face network;
// absent, the guard does nothing. Readers get their own reference (see Verifier.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace CatchlightGuard {

// One eye, in pixels of the full picture.
struct EyeBox {
    double x = 0;       // left edge
    double y = 0;       // top edge
    double width = 0;
    double height = 0;
};

struct EyeFinding {
    int64_t faces = 0;
    std::vector<EyeBox> eyes;
};

// (8-bit RGBA picture, width, height) -> the faces and eyes found, or nullopt when the finder
// failed on this picture.
using EyeFinder = std::function<std::optional<EyeFinding>(std::span<const uint8_t> rgba, int width, int height)>;

std::shared_ptr<const EyeFinder> portableEyeFinder();
void setPortableEyeFinder(std::shared_ptr<const EyeFinder> finder);

}  // namespace CatchlightGuard
