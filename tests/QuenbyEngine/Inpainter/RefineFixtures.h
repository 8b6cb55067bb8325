#pragma once

// Small masks and pictures for the mask refinement's tests.

#include <cstdint>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

namespace RefineFixtures {

using InpaintFixtures::Picture;

inline int64_t count(const BoolMask& mask) {
    int64_t n = 0;
    for (uint8_t v : mask) n += v ? 1 : 0;
    return n;
}

// Set pixels of `mask` inside the rectangle.
inline int64_t countIn(const BoolMask& mask, int width, int x0, int y0, int w, int h) {
    int64_t n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) n += mask[size_t(y * width + x)] ? 1 : 0;
    return n;
}

// Paints the rectangle with one grey value.
inline void paintRect(Picture& p, int x0, int y0, int w, int h, double value) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c) p.at(x, y, c) = uint8_t(std::lround(std::clamp(value, 0.0, 255.0)));
}

// A size x size picture of flat film with a dark disc (`core`, painted `coreValue`) in the middle,
// inside the detector's larger disc (`mark`).
struct CoreInDisc {
    Picture picture;
    BoolMask core, mark;
    CoreInDisc(int size, uint8_t film, double coreRadius, uint8_t coreValue, double markRadius)
        : picture(InpaintFixtures::flat(size, size, film)),
          core(InpaintFixtures::emptyMask(picture)),
          mark(InpaintFixtures::emptyMask(picture)) {
        InpaintFixtures::addDisc(core, size, size, size / 2, size / 2, coreRadius);
        InpaintFixtures::paintDust(picture, core, coreValue);
        InpaintFixtures::addDisc(mark, size, size, size / 2, size / 2, markRadius);
    }
};

// The marks of a mask as the core labels them.
inline Inpainter::Holes holesOf(const BoolMask& mask, int width) {
    Inpainter::Holes holes;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) holes.indices.push_back(PixelIndex(i));
    holes.slot = Inpainter::Slot(holes.indices);
    Inpainter::Labels labels = Inpainter::labelComponents(holes.indices, holes.slot, width, mask);
    holes.componentOf = std::move(labels.componentOf);
    holes.boxes = std::move(labels.boxes);
    return holes;
}

}  // namespace RefineFixtures
