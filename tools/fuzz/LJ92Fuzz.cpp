// Feeds arbitrary bytes to the lossless JPEG decoder; whatever it decodes is encoded again and
// must decode to the same samples (clamped to the frame's precision).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "QuenbyEngine/LJ92/LJ92.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LJ92::Decoded decoded;
    try {
        decoded = LJ92::decode({data, size});
    } catch (const LJ92::Failure& f) {
        const char* text = f.description();
        if (!text[0] || std::strchr(text, '\n')) __builtin_trap();
        return 0;
    }
    const LJ92::Frame& f = decoded.frame;
    if (int64_t(decoded.samples.size()) != f.width * f.height * f.components) __builtin_trap();
    if (decoded.samples.empty() || f.width > 65535 || f.height > 65535 || f.components > 255) return 0;
    LJ92::Frame frame = f;
    frame.precision = std::clamp<int64_t>(frame.precision, 1, 16);
    const uint16_t top = uint16_t((1u << frame.precision) - 1);
    std::vector<uint16_t> expected = decoded.samples;
    for (auto& v : expected) v = std::min(v, top);
    const auto again = LJ92::decode(LJ92::encode(decoded.samples, frame));
    if (again.samples != expected || again.frame != frame) __builtin_trap();
    return 0;
}
