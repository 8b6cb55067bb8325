// PNG decoding: palettes, small gray depths and transparency expanded, 16-bit samples in the
// machine's order, gray with alpha reduced to gray.

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "NativeShim/ImageFiles/ShimImage.h"

namespace ShimImage {

namespace {

// State that must survive a jump back from libpng lives on the heap.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* pixels = nullptr;
    png_bytep* rows = nullptr;
    uint8_t* icc = nullptr;
    uint32_t iccLen = 0;
    char reason[192] = {};
};

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

int decode(PngRead* ctx, FILE* file, uint64_t inputBytes, qbimg_image* out) {
    ctx->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, pngError, pngWarning);
    if (!ctx->png) return 1;
    ctx->info = png_create_info_struct(ctx->png);
    if (!ctx->info) return 1;
    if (setjmp(png_jmpbuf(ctx->png))) return 1;
    png_init_io(ctx->png, file);
    // libpng sizes a chunk's buffer from its length field before reading it, so a few hostile
    // bytes claiming a 2 GB text chunk cost 2 GB. The loader needs none of the text chunks, and
    // no chunk it does read may claim more than the decode size cap.
    static const png_byte ignored[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                       'e', 'X', 'I', 'f', 0, 's', 'P', 'L', 'T', 0};
    png_set_keep_unknown_chunks(ctx->png, PNG_HANDLE_CHUNK_NEVER, ignored, int(sizeof ignored / 5));
    png_set_chunk_malloc_max(ctx->png, kFreeDecodedBytes);
    png_set_user_limits(ctx->png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_read_info(ctx->png, ctx->info);
    const int colorType = png_get_color_type(ctx->png, ctx->info);
    const int depth = png_get_bit_depth(ctx->png, ctx->info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(ctx->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(ctx->png);
    if (png_get_valid(ctx->png, ctx->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(ctx->png);
    if (depth == 16) png_set_swap(ctx->png);
    png_set_interlace_handling(ctx->png);
    png_read_update_info(ctx->png, ctx->info);

    const uint32_t width = png_get_image_width(ctx->png, ctx->info);
    const uint32_t height = png_get_image_height(ctx->png, ctx->info);
    const int channels = png_get_channels(ctx->png, ctx->info);
    const int bits = png_get_bit_depth(ctx->png, ctx->info);
    const size_t rowBytes = png_get_rowbytes(ctx->png, ctx->info);
    {
        auto why = checkDecodeSize(width, height, uint64_t(channels), uint64_t(bits) / 8, inputBytes);
        if (!why && (width > uint32_t(INT32_MAX) || rowBytes != size_t(width) * channels * (bits / 8)))
            why = "PNG decode failed";
        if (why) {
            std::snprintf(ctx->reason, sizeof ctx->reason, "%s", why->c_str());
            return 1;
        }
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    if (png_get_iCCP(ctx->png, ctx->info, &name, &compression, &profile, &profileLen) && profile && profileLen > 0) {
        ctx->icc = static_cast<uint8_t*>(std::malloc(profileLen));
        if (!ctx->icc) return 1;
        std::memcpy(ctx->icc, profile, profileLen);
        ctx->iccLen = profileLen;
    }
    ctx->pixels = static_cast<uint8_t*>(std::malloc(std::max<size_t>(rowBytes * height, 1)));
    ctx->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!ctx->pixels || !ctx->rows) return 1;
    for (uint32_t y = 0; y < height; ++y) ctx->rows[y] = ctx->pixels + size_t(y) * rowBytes;
    png_read_image(ctx->png, ctx->rows);
    png_read_end(ctx->png, nullptr);

    int outChannels = channels;
    if (channels == 2) {
        // Gray with alpha: keep the gray sample of each pixel, in place.
        const size_t sample = size_t(bits / 8);
        const size_t count = size_t(width) * height;
        for (size_t p = 0; p < count; ++p) std::memmove(ctx->pixels + p * sample, ctx->pixels + p * 2 * sample, sample);
        outChannels = 1;
    }
    out->width = int32_t(width);
    out->height = height;
    out->bits = uint32_t(bits);
    out->channels = outChannels;
    out->orientation = 1;
    return 0;
}

}  // namespace

int loadPng(FILE* file, uint64_t inputBytes, qbimg_image* out, char* err, int n) {
    clear(out);
    auto* ctx = new (std::nothrow) PngRead{};
    if (!ctx) return fail(err, n, "PNG decode failed");
    int result = decode(ctx, file, inputBytes, out);
    png_destroy_read_struct(ctx->png ? &ctx->png : nullptr, ctx->info ? &ctx->info : nullptr, nullptr);
    std::free(ctx->rows);
    if (result != 0) {
        std::string reason = ctx->reason[0] ? ctx->reason : "PNG decode failed";
        std::free(ctx->pixels);
        std::free(ctx->icc);
        delete ctx;
        clear(out);
        return fail(err, n, reason);
    }
    out->pixels = ctx->pixels;
    out->icc = ctx->icc;
    out->icc_len = ctx->iccLen;
    delete ctx;
    return 0;
}

}  // namespace ShimImage
