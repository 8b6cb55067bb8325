// The choices the look learning makes before it fits anything: whether the file has Camera Raw
// settings at all, and which orientations of a host render or preview to try.

#include <cmath>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Holds the tests and orientation lists learnLook consults before fitting. The lists are in order
// of preference, because learnLook stops at the first orientation that fits. Orientations 5 to 8
// exchange width and height, so aspects are inverted for them.
bool turnedQuarter(int64_t orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace

bool hasCameraRawSettings(std::string_view xmp) {
    // The attribute and element forms are both matched literally, capital T included.
    return xmp.find("crs:HasSettings=\"True\"") != std::string_view::npos ||
           xmp.find("<crs:HasSettings>True<") != std::string_view::npos;
}

bool usesUpright(std::string_view xmp) {
    return xmp.find("PerspectiveUpright=\"") != std::string_view::npos &&
           xmp.find("PerspectiveUpright=\"0\"") == std::string_view::npos;
}

std::vector<int64_t> mapOrientations(int64_t orientation, int64_t boxW, int64_t boxH, int64_t renderW,
                                     int64_t renderH) {
    std::vector<int64_t> out = {orientation};
    // A height below 2 divides as 1, so an empty box cannot cause a division by zero.
    const double h = double(boxH >= 2 ? boxH : 1);
    const double expected = turnedQuarter(orientation) ? h / double(boxW) : double(boxW) / h;
    const double aspect = double(renderW) / double(renderH);
    // Orientation 1 with a 3000 x 2000 box expects 1.5; a 2000 x 3000 render has 0.67, nearer the
    // inverse, so 6 and 8 are added after 1.
    if (std::fabs(aspect - expected) > std::fabs(aspect - 1 / expected)) {
        if (turnedQuarter(orientation))
            out.insert(out.end(), {1, 3});
        else
            out.insert(out.end(), {6, 8});
    }
    return out;
}

std::vector<int64_t> boxOrientations(int64_t orientation, int64_t pw, int64_t ph, int64_t boxW, int64_t boxH,
                                     const LookParams& tuning) {
    std::vector<int64_t> out = {orientation};
    if (turnedQuarter(orientation)) {
        const double pa = double(pw) / double(ph >= 2 ? ph : 1);
        // With orientation 6, a 3000 x 2000 box and a 1500 x 1000 preview, the preview matches the
        // unturned box, so 1 is tried before 6. A tie keeps the file's orientation first.
        const double ba = double(boxW) / double(boxH >= 2 ? boxH : 1);
        out = std::fabs(pa - 1 / ba) > std::fabs(pa - ba) ? std::vector<int64_t>{1, orientation}
                                                          : std::vector<int64_t>{orientation, 1};
    }
    if (tuning.boxOrientation) out = {*tuning.boxOrientation};
    return out;
}

}  // namespace DNGRepair
