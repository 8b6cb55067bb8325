// A document given a repair in memory: `marks` 10 x 10 squares at places drawn from a fixed
// seed, their pixels changed and mapped, every tenth one hand work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "App/Document/Document.h"

namespace BenchImages {

inline void paintRepairedSquares(Document& d, int marks) {
    const int64_t w = d.w, h = d.h;
    auto& rgba = d.rgba.edit();
    auto& rgba16 = d.rgba16.edit();
    auto& user = d.user.edit();
    auto& touch = d.touch8.edit();
    FloatPlane prob(size_t(w * h), 0.02f);
    uint32_t seed = 7;
    for (int mark = 0; mark < marks; ++mark) {
        seed = seed * 1664525u + 1013904223u;
        const int64_t x0 = int64_t(seed >> 8) % (w - 10);
        seed = seed * 1664525u + 1013904223u;
        const int64_t y0 = int64_t(seed >> 8) % (h - 10);
        const bool hand = mark % 10 == 0;
        for (int64_t y = y0; y < y0 + 10; ++y)
            for (int64_t x = x0; x < x0 + 10; ++x) {
                const size_t p = size_t(y * w + x);
                for (size_t c = 0; c < 3; ++c) {
                    rgba16[4 * p + c] = uint16_t(rgba16[4 * p + c] ^ 0x0101);
                    rgba[4 * p + c] = uint8_t((uint32_t(rgba16[4 * p + c]) + 128) / 257);
                }
                prob[p] = 0.9f;
                if (hand) {
                    user[p] = 1;
                    touch[int64_t(p)] = RGB8{rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2]};
                }
            }
    }
    d.prob = std::move(prob);
}

}  // namespace BenchImages
