#pragma once

// What the second pass may repair: the parts of the repaired picture that the first repair's
// own surroundings show as the rest of a mark it repaired. Internal to the repair pipeline.
//
// Away from the first repair the picture is the one the first detection judged, in the context
// it judged it in; a second look that marks something there only disagrees with the first, and
// what it marks there is as often picture (figures, spots, stems) as dust. Beside a repaired
// mark the second look is new, but picture of the mark's tone lies beside marks too. So a
// candidate must pass every one of these cues, none of them a network's:
//   near       it starts right past the area the first pass handled (its 3 px), and ends within
//              `reach` of the mark: a rim, not picture that runs on past it;
//   attached   the pixels between it and the mark lean the mark's way too (a halo runs out of
//              the mark; a figure beside it stands on clean film);
//   same sign  it stands out of the film on the side the mark did (the mark's input against its
//              fill);
//   weaker     it stands out less than the mark (a rim carries part of the mark; picture as dark
//              or as bright as the mark is no rim of it);
//   clear      it stands out of the film around it by several of the film's robust spreads;
//   smaller    it holds fewer pixels than the mark.
// The pipeline then takes a candidate only where the first look half saw it too (Repair.cpp).

#include <cstdint>
#include <span>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace Pipeline {

struct RimParams {
    int reach = 8;          // 4..64 px (city-block) from the mark a rim may end; larger takes more picture
    double weaker = 0.5;    // 0..1 of the mark's own contrast a rim's mean stays below
    double spreads = 3.0;   // robust spreads of the film around the mark a rim pixel stands out by
    double levels = 6.0;    // and at least this many levels of luma
    double minMark = 8.0;   // levels a mark's repair must have moved it for its rims to be sought
};

// The rim candidates of the first pass's marks: `input` the picture before the repair and
// `repaired` after it (RGBA, width x height), `firstMask` the first pass's mask, `handled` the
// pixels the second pass leaves alone (the first mask grown by 3 px, skipped marks, erasures).
// Answers the candidates' pixels, ascending, each once, and how many candidates there are. Marks
// are measured side by side; the answer does not depend on the thread count.
struct Rims {
    PixelList pixels;
    int64_t count = 0;
    // Pieces that stood out on the mark's side but failed a cue: they run on past the reach, do
    // not start right past the handled band, stand out as much as the mark, are larger than it,
    // or stand on clean film apart from it.
    int64_t runOn = 0, apart = 0, strong = 0, large = 0, unattached = 0;
};
Rims rimCandidates(std::span<const uint8_t> input, std::span<const uint8_t> repaired, int width, int height,
                   std::span<const uint8_t> firstMask, std::span<const uint8_t> handled, const RimParams& params = {});

}  // namespace Pipeline
