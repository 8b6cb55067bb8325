#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "QuenbyEngine/Detection/PackedMap.h"

namespace {

// Maps of every size class the chunks meet (none, one value, one short of a chunk, a chunk and
// one, several with a short last one), of random bit patterns (NaNs, negative zeros and
// subnormals among them) and of a mostly empty probability map.
TEST(PackedMap, GivesBackEveryBitOfTheMap) {
    constexpr size_t chunk = size_t(1) << 20;
    std::mt19937 random(7);
    for (size_t size : {size_t(0), size_t(1), chunk - 1, chunk + 1, 2 * chunk + chunk / 2}) {
        for (bool sparse : {false, true}) {
            FloatPlane map(size, 0.0f);
            for (size_t i = 0; i < size; ++i) {
                if (sparse) {
                    if (i % 977 == 0) map[i] = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
                } else {
                    const uint32_t bits = random();
                    std::memcpy(&map[i], &bits, sizeof bits);
                }
            }
            if (size > 3) {
                map[1] = std::numeric_limits<float>::quiet_NaN();
                map[2] = -0.0f;
                map[3] = std::numeric_limits<float>::denorm_min();
            }
            const FloatPlane original = map;
            detail::PackedMap packed(std::move(map));
            EXPECT_TRUE(map.empty());
            if (sparse && size > 1000) {
                EXPECT_LT(packed.packedBytes(), size * sizeof(float) / 10) << size;
            }
            const FloatPlane back = packed.unpack();
            ASSERT_EQ(back.size(), original.size()) << size;
            // An empty map's data may be null, which memcmp may not be given.
            if (size > 0)
                EXPECT_EQ(std::memcmp(back.data(), original.data(), size * sizeof(float)), 0)
                    << size << (sparse ? " sparse" : " random");
        }
    }
}

// Pieces appended one after another, empty and chunk-sized ones among them, come back as one map.
TEST(PackedMap, AppendedPiecesComeBackInOrder) {
    constexpr size_t chunk = size_t(1) << 20;
    FloatPlane whole(3 * chunk + 6);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<float>(i % 1000) * 0.25f;
    detail::PackedMap packed;
    size_t at = 0;
    for (size_t piece : {chunk + 1, size_t(3), size_t(0), chunk - 1, chunk + 3}) {
        packed.append(std::span<const float>(whole.data() + at, piece));
        at += piece;
    }
    ASSERT_EQ(at, whole.size());
    const FloatPlane back = packed.unpack();
    ASSERT_EQ(back.size(), whole.size());
    EXPECT_EQ(std::memcmp(back.data(), whole.data(), whole.size() * sizeof(float)), 0);
}

}  // namespace
