// The holder that lets a frame's buffer wait as its changes from a reference.

#include <gtest/gtest.h>

#include <stdexcept>

#include "QuenbyEngine/Base/Parked.h"

namespace {

// A frame of w x h pixels, `channels` samples each, every sample `base` except `changed` pixels
// (spread over the rows) set to 7.
template <typename T>
std::vector<T> frame(int w, int h, size_t channels, T base, int changed) {
    std::vector<T> v(size_t(w) * size_t(h) * channels, base);
    const size_t pixels = size_t(w) * size_t(h);
    for (int k = 0; k < changed; ++k) {
        const size_t p = (size_t(k) * 7919) % pixels;
        for (size_t c = 0; c < channels; ++c) v[p * channels + c] = T(7);
    }
    return v;
}

}  // namespace

// A buffer with few changes from its reference waits without its own room and comes back byte
// for byte; one with many changes stays as it is. A reference of zeros and 16-bit samples alike.
TEST(Parked, WaitsAsItsChangesWhenTheyAreFewAndComesBackByteForByte) {
    struct Case {
        const char* what;
        size_t channels;
        bool zeros;   // the reference is zeros
        int changed;  // pixels that differ from it
        bool waits;
    };
    const int w = 97, h = 61;  // rows that are not a multiple of the runs compared whole
    for (const Case c : {Case{"few of a picture", 4, false, 40, true}, Case{"none", 4, false, 0, true},
                         Case{"a mask against zeros", 1, true, 100, true},
                         Case{"half of a picture", 4, false, w * h / 2, false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> reference = frame<uint8_t>(w, h, c.channels, c.zeros ? 0 : 120, 0);
        const std::vector<uint8_t> buffer = frame<uint8_t>(w, h, c.channels, c.zeros ? 0 : 120, c.changed);
        Parked<uint8_t> held(std::vector<uint8_t>(buffer), c.zeros ? std::span<const uint8_t>() : reference, h,
                             c.channels);
        held.park();
        EXPECT_EQ(held.parked(), c.waits);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), held.view().begin(), held.view().end()));
        EXPECT_FALSE(held.parked());
        held.park();
        EXPECT_EQ(held.take(), buffer);
        EXPECT_FALSE(held.held());
    }
    const std::vector<uint16_t> deep = frame<uint16_t>(w, h, 4, 30000, 0), changed = frame<uint16_t>(w, h, 4, 30000, 25);
    Parked<uint16_t> held16(std::vector<uint16_t>(changed), deep, h, 4, {.reuseChanges = true});
    for (int round = 0; round < 2; ++round) {
        held16.park();
        EXPECT_TRUE(held16.parked());
        EXPECT_TRUE(std::equal(changed.begin(), changed.end(), held16.view().begin(), held16.view().end()));
    }
}

// A throw while the buffer waits unwinds without restoring it (no allocation on the way out);
// the explicit restore brings it back, once; dropped, it is gone.
TEST(Parked, AThrowLeavesItParkedUntilRestoredAndADropLetsGo) {
    const int w = 40, h = 30;
    const std::vector<uint8_t> mask = frame<uint8_t>(w, h, 1, 0, 12);
    Parked<uint8_t> held(std::vector<uint8_t>(mask), {}, h, 1);
    try {
        held.park();
        throw std::runtime_error("stage failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(held.parked());
    held.restore();
    EXPECT_FALSE(held.parked());
    held.restore();
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), held.view().begin(), held.view().end()));
    held.park();
    held.drop();
    EXPECT_FALSE(held.held());
    EXPECT_FALSE(held.parked());
    EXPECT_TRUE(held.view().empty());
}
