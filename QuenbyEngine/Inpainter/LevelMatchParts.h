#pragma once

// The crop planes of the level match and its side split, shared by their two sources. Not part
// of the `Inpainter` interface.

#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"

namespace LevelMatchParts {

// One mark's crop (its box grown by 10, clipped): at hole pixels the fill's grey (from the picture
// being repaired) and a hole flag, at film pixels the film's grey, a film flag and its square.
// A pixel dropped by the ring trust has all five at 0.
struct Crop {
    int64_t left = 0;
    int64_t top = 0;
    int64_t cw = 0;
    int64_t ch = 0;
    std::vector<double> fill, hole, film, filmFlag, filmSquare;
    size_t size() const { return size_t(cw * ch); }
};

// The switches of the side split, read once per call.
struct SideSwitches {
    bool off = false;         // QUENBY_NOSIDE "1"
    double span = 80;         // QUENBY_SIDE_SPAN
    bool filmOnly = true;     // QUENBY_SIDE_FILMONLY not "0"
    bool trace = false;       // QUENBY_TRACE present
    static SideSwitches read();
};

// The dark and light sides of a thin mark on a tonal edge: `mid` divides them (-1: no split);
// a crop pixel is on the dark side when mid > background there. The sums are radius-12 window
// sums of each side's film and fill.
struct Sides {
    double mid = -1;
    FloatPlane background;
    std::vector<double> darkFilm, darkFilmCount, lightFilm, lightFilmCount;
    std::vector<double> darkFill, darkHoleCount, lightFill, lightHoleCount;
};

// `count` is the mark's pixel count, `thickness` its pixels over its longer box side; `allowed`
// is the caller's side-split flag (the candidate trace is written either way).
Sides splitSides(const Crop& crop, std::span<const uint8_t> rgba, int width, int64_t count, int64_t thickness,
                 bool allowed, const SideSwitches& switches, MatchSupport::Notes& notes);

}  // namespace LevelMatchParts
