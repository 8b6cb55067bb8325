// One JPEG XL tile (as DNG files store them) decoded into 16-bit gray or RGB samples.

#include <jxl/decode.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "NativeShim/ImageFiles/ShimImage.h"

using namespace ShimImage;

// Decodes a complete in-memory JPEG XL stream into interleaved 16-bit samples by answering the
// decoder's events in a loop. The basic info fixes the channel count and fills the size fields,
// the buffer request allocates the pixels, and final success hands them to the caller's record.
// Errors inside the loop go through failWith, which frees the buffer and clears the half-filled
// record, so sizes are not left behind without pixels.
extern "C" int qbimg_decode_jxl(const uint8_t* bytes, uint64_t len, qbimg_image* out, char* err, int n) {
    clear(out);
    if (!out) return fail(err, n, "no image record");
    struct DecoderFree {
        void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
    };
    std::unique_ptr<JxlDecoder, DecoderFree> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) return fail(err, n, "no JPEG XL decoder");
    if (!bytes || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes, size_t(len)) != JXL_DEC_SUCCESS)
        return fail(err, n, "JPEG XL decoder setup failed");
    // Announces that no more input will come, so a stream cut short ends in a status that the last
    // branch reports.
    JxlDecoderCloseInput(decoder.get());

    // The 3 holds until the header is read; native byte order lets callers use the samples as
    // uint16_t.
    JxlPixelFormat format{3, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    uint8_t* pixels = nullptr;
    auto failWith = [&](const std::string& message) {
        std::free(pixels);
        clear(out);
        return fail(err, n, message);
    };
    for (;;) {
        JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return failWith("JPEG XL header unreadable");
            // Asking for 1 or 3 channels leaves alpha out of the output.
            format.num_channels = info.num_color_channels == 1 ? 1 : 3;
            if (auto why = checkDecodeSize(info.xsize, info.ysize, format.num_channels, 2, len)) return failWith(*why);
            out->width = int32_t(info.xsize);
            out->height = info.ysize;
            out->bits = 16;
            out->channels = int32_t(format.num_channels);
            out->orientation = 1;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS)
                return failWith("JPEG XL buffer size unknown");
            // The decoder asks for a buffer per shown frame, so a second request means an
            // animation; accepting it would lose the first allocation.
            if (pixels) return failWith("JPEG XL decode failed (status " + std::to_string(int(status)) + ")");
            // Computed separately from the decoder's figure, and both must agree: 256 by 256 RGB
            // gives 256 * 256 * 3 * 2 = 393216 bytes.
            const uint64_t expected = uint64_t(out->width) * out->height * format.num_channels * 2;
            if (size != expected) return failWith("JPEG XL buffer size unknown");
            pixels = static_cast<uint8_t*>(std::malloc(size ? size : 1));
            if (!pixels) return failWith("out of memory for a JPEG XL tile");
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels, size) != JXL_DEC_SUCCESS)
                return failWith("JPEG XL buffer refused");
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // A finished frame is not the end: the pixels are released to the caller after the
            // whole stream has succeeded.
            continue;
        } else if (status == JXL_DEC_SUCCESS) {
            if (!pixels) return failWith("JPEG XL tile had no image");
            out->pixels = pixels;
            return 0;
        } else {
            return failWith("JPEG XL decode failed (status " + std::to_string(int(status)) + ")");
        }
    }
}
