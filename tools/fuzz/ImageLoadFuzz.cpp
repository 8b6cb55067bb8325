// Feeds arbitrary bytes to the in-memory loader: every input must end in a record or a one-line
// error, without a crash, a leak or an allocation beyond the loader's caps.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NativeShim/ImageFiles.h"

volatile uint8_t touchedSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qbimg_image image;
    char err[256];
    std::memset(err, 0, sizeof err);
    if (qbimg_load_mem(data, size, &image, err, sizeof err) == 0) {
        // Touch the whole buffer so a short allocation shows.
        const size_t bytes = size_t(image.width) * image.height * image.channels * (image.bits / 8);
        uint8_t touched = 0;
        for (size_t i = 0; i < bytes; i += 4096) touched = uint8_t(touched ^ image.pixels[i]);
        if (bytes) touched = uint8_t(touched ^ image.pixels[bytes - 1]);
        touchedSink = touched;
    } else if (err[0] == 0 || std::memchr(err, '\n', sizeof err)) {
        __builtin_trap();  // a failure must say why, in one line
    }
    qbimg_free(&image);
    return 0;
}
