#pragma once

// Questions about a byte plane of the open scan (the marks) asked on the window's thread: of the
// plane's runs when its track reaches them, so a big scan's plane is not read there.

#include <algorithm>

#include "App/Document/Document.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

// Whether any value of `plane` (w x h) answers `wanted`; values outside the runs are 0, which
// `wanted` must not answer.
template <typename Wanted>
bool anyValue(PlaneTrack& track, const Shared<std::vector<uint8_t>>& plane, int64_t w, int64_t h, Wanted wanted) {
    if (const auto runs = track.current(plane, w, h))
        return std::any_of(runs->begin(), runs->end(), [&](const EditsPayload::MaskRun& r) { return wanted(r.value); });
    return std::any_of(plane->begin(), plane->end(), wanted);
}
