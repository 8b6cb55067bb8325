#pragma once

// Keeps catchlights in eyes from being repaired as dust.
//
// An eye finder says where the eyes are; inside each padded eye box every small, compact blob
// of the probability map that lies wholly inside the box and near its middle along the box's
// longer side is removed from the map (with a 3-pixel margin). Maps are width x height floats,
// row-major; pictures 8-bit RGBA. Runs on the caller's thread, never throws.
//
// The eye finder is a process-wide hook the application sets when it loads its face network;
// absent, the guard does nothing. Readers get their own reference (see Verifier.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

struct Stats {
    int64_t faces = 0;
    int64_t eyes = 0;
    int64_t kept = 0;                // catchlights protected
    int64_t keptPx = 0;              // map values set to zero while protecting them
    std::vector<std::string> where_;  // one description per catchlight
};

// The guard's tuning. `params` reads the switch (DetectionSwitches.cpp); `Pipeline::detect` logs
// the value it ran with. The default is the value with none set.
struct Params {
    bool enabled = true;  // QUENBY_CATCHLIGHT: off exactly for "0"
};
Params params();

// Protects the catchlights of `prob` in place; a pixel belongs to a blob when its value is above
// `cut` (callers pass 0.3). All-zero stats when the guard is off, the sizes are wrong, there is
// no finder or it failed. Writes its summary line to the log on every exit.
Stats protect(std::span<float> prob, std::span<const uint8_t> rgba, int64_t width, int64_t height, float cut,
              const Params& tuning);

}  // namespace CatchlightGuard
