#pragma once

// Stages of the repair core that live in sources of their own: the detected-line stage and the
// repair trace. Used by InpaintCore.cpp only; not part of the `Inpainter` interface.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"

namespace CoreStages {

using Inpainter::PixelSet;

// What the detected-line stage did to the working mask and the output.
struct LineStage {
    PixelSet levelled;  // pixels the levellers changed and kept (reported as absorbed)
    PixelSet noTv;      // line-band pixels total variation leaves alone
};

// Levels long bands along rows or columns and thin straight lines in place of filling them
// (clearing them from `mask`), or, with `levelDetected` off, only marks line bands for the no-TV
// set.
LineStage levelDetectedLines(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                             std::span<const uint16_t> rgba16, int width, int height, BoolMask& mask,
                             bool brushFootprint, const Inpainter::LineParams& params);

// The working state the trace lines read.
struct TraceState {
    std::span<const uint8_t> rgba;  // the unrepaired picture
    std::span<const uint8_t> out;   // the output so far
    int width = 0;
    int height = 0;
    std::span<const uint8_t> mask;  // the working mask
    const Inpainter::Holes* holes = nullptr;
    const PixelSet* fibre = nullptr;
    const PixelSet* cloned = nullptr;  // the membrane-cloned pixels, as a set
    const Inpainter::Footprints* footprints = nullptr;
    const Inpainter::MarkSet* clonedMarks = nullptr;
    std::span<const PixelIndex> large;
};

// "TRACE indices=... " into the repair log, when QUENBY_TRACE is present or the stored
// "quenbyInpaintTrace" is true.
void traceLine(std::span<const PixelIndex> indices, std::span<const PixelIndex> small,
               std::span<const PixelIndex> large, size_t stripeCount, bool haveModel);

// "level BEFORE|AFTER comp=..." lines for marks whose fill still differs from their ring by 3
// levels or more, when QUENBY_TRACE is present or the stored "devDirectMode" is true.
void levelLines(const char* when, const TraceState& state);

// The fill-origin map as a picture (code, code x 40, 0, 255), dumped as "origin".
void dumpOrigin(std::span<const uint8_t> origin, int width, int height);

}  // namespace CoreStages
