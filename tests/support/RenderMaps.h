#pragma once

// Render maps for tests.

#include <cstdint>

#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace RenderMaps {

// The map of a w x h render that is the sensor picture itself.
inline RenderMap identity(int64_t w, int64_t h) {
    RenderMap m;
    m.cx = {double(w) / 2, double(w) / 2, 0, 0, 0, 0, 0, 0, 0, 0};
    m.cy = {double(h) / 2, 0, double(h) / 2, 0, 0, 0, 0, 0, 0, 0};
    m.renderW = w, m.renderH = h;
    return m;
}

}  // namespace RenderMaps
