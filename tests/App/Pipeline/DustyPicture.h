#pragma once

// A small synthetic scan: dark grey film with a little seeded grain and white dust specks. The
// test detector (tests/fixtures/models) scores white 1 and the film about 0.16, so every speck
// is a mark at any usual threshold and the film is not.

#include <cstdint>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

struct Speck {
    int x;
    int y;
    int size;  // square side
};

struct DustyPicture {
    int width = 160;
    int height = 120;
    std::vector<Speck> specks{{40, 30, 3}, {110, 50, 4}, {70, 90, 2}};
    std::vector<uint8_t> rgba;

    DustyPicture() { paint(); }
    DustyPicture(int w, int h, std::vector<Speck> s) : width(w), height(h), specks(std::move(s)) { paint(); }

    size_t pixels() const { return size_t(width) * size_t(height); }
    std::vector<PixelIndex> speckPixels(const Speck& s) const {
        std::vector<PixelIndex> out;
        for (int y = s.y; y < s.y + s.size; ++y)
            for (int x = s.x; x < s.x + s.size; ++x) out.push_back(PixelIndex(y * width + x));
        return out;
    }
    const uint8_t* at(PixelIndex p) const { return rgba.data() + size_t(p) * 4; }

private:
    void paint() {
        rgba.assign(pixels() * 4, 255);
        uint32_t seed = 12345;
        for (size_t i = 0; i < pixels(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const uint8_t v = uint8_t(38 + (seed >> 24) % 5);
            rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
        }
        for (const auto& s : specks)
            for (PixelIndex p : speckPixels(s)) rgba[size_t(p) * 4] = rgba[size_t(p) * 4 + 1] = rgba[size_t(p) * 4 + 2] = 255;
    }
};
