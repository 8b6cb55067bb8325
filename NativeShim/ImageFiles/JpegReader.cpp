// JPEG decoding: from a file with EXIF orientation and ICC profile, and from memory into RGB.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "NativeShim/ImageFiles/JpegError.h"
#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Switches/Switches.h"

namespace ShimImage {

namespace {

// Decodes JPEG data with libjpeg into a malloc'd 8-bit buffer and describes it in a qbimg_image.
// Both entry points go through run, which owns a heap record, passes it to decode, then either
// moves the pixel and ICC pointers into the caller's record or turns the failure into a message.
// decode does the library work behind one setjmp point, so a library error at any stage lands in
// the same cleanup. The file route reads the environment switches, keeps gray as gray and collects
// orientation, ICC and previews; the memory route runs on default Options and asks for RGB.
struct Options {
    bool fromFile = false;
    bool setDct = false;
    J_DCT_METHOD dct = JDCT_ISLOW;
    bool fancyOff = false;
};

// Everything the decode touches between the recovery point and a jump back lives here, on the
// heap, so nothing depends on locals that setjmp leaves indeterminate.
struct JpegRead {
    // run still reads the output size and channel count from here after jpeg_destroy_decompress,
    // which releases the library's memory but leaves this struct's fields standing.
    jpeg_decompress_struct cinfo;
    JpegError error;
    // Deleting the record does not free pixels or icc: decode frees them on failure, and on
    // success they pass to the caller's image.
    uint8_t* pixels = nullptr;
    JOCTET* icc = nullptr;
    unsigned iccLen = 0;
    uint32_t orientation = 1;
    std::optional<ReducedPreview> preview;
    // Left empty when the library itself failed; run then chooses between the truncated and the
    // general message.
    char reason[192] = {};
};

Options readSwitches() {
    Options options;
    options.fromFile = true;
    // An unset or unrecognised value leaves setDct false, and the library's default method stays
    // in force.
    if (auto dct = Switches::env("QBIMG_JPEG_DCT")) {
        if (*dct == "islow") options.setDct = true, options.dct = JDCT_ISLOW;
        else if (*dct == "ifast") options.setDct = true, options.dct = JDCT_IFAST;
        else if (*dct == "float") options.setDct = true, options.dct = JDCT_FLOAT;
    }
    options.fancyOff = Switches::envIs("QBIMG_JPEG_FANCY", "0");
    return options;
}

// 0 on success; 1 with the record untouched otherwise.
int decode(JpegRead* ctx, FILE* file, const uint8_t* bytes, size_t len, uint64_t inputBytes, const Options& options,
           const PreviewSink& sink) {
    jpeg_decompress_struct* cinfo = &ctx->cinfo;
    cinfo->err = jpegRouteErrors(ctx->error);
    // Returns 0 when set and 1 when a library error jumps back. It has to come before
    // jpeg_create_decompress, which can already raise an error; freeing null pointers is harmless,
    // so this one path fits each stage.
    if (setjmp(ctx->error.jump)) {
        jpeg_destroy_decompress(cinfo);
        std::free(ctx->pixels);
        ctx->pixels = nullptr;
        std::free(ctx->icc);
        ctx->icc = nullptr;
        return 1;
    }
    jpeg_create_decompress(cinfo);
    if (file) jpeg_stdio_src(cinfo, file);
    else jpeg_mem_src(cinfo, bytes, static_cast<unsigned long>(len));
    if (options.fromFile) {
        // Markers must be requested before the header is read or the library discards them. APP1
        // carries EXIF, APP2 the ICC profile; 0xFFFF keeps them at full length.
        jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    jpeg_read_header(cinfo, TRUE);
    // Has to follow jpeg_read_header, which sets the defaults that this and the next two lines
    // override.
    cinfo->out_color_space = options.fromFile && cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    if (options.setDct) cinfo->dct_method = options.dct;
    if (options.fancyOff) cinfo->do_fancy_upsampling = FALSE;
    // Gives the output size before jpeg_start_decompress, so an oversized picture is refused
    // before the large allocations.
    jpeg_calc_output_dimensions(cinfo);
    const uint64_t width = cinfo->output_width, height = cinfo->output_height;
    const int components = cinfo->output_components;
    {
        // The message string dies at the end of this block, before a later library call could
        // longjmp past its destructor.
        auto why = checkDecodeSize(width, height, uint64_t(components), 1, inputBytes);
        if (why) {
            std::snprintf(ctx->reason, sizeof ctx->reason, "%s", why->c_str());
            jpeg_destroy_decompress(cinfo);
            return 1;
        }
    }
    if (options.fromFile) {
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
                ctx->orientation = exif_orientation(m->data, m->data_length);
        JOCTET* icc = nullptr;
        unsigned iccLen = 0;
        // The profile arrives in a malloc'd buffer. Storing it in the record lets the recovery
        // path free it if decoding fails later.
        if (jpeg_read_icc_profile(cinfo, &icc, &iccLen) && icc && iccLen > 0) {
            ctx->icc = icc;
            ctx->iccLen = iccLen;
        } else {
            std::free(icc);
        }
    }
    jpeg_start_decompress(cinfo);
    const size_t rowBytes = size_t(width) * size_t(components);
    // At least one byte is requested because malloc(0) may return null, which would read as out of
    // memory. A 4000 by 3000 RGB picture has rows of 12000 bytes and takes 36000000.
    ctx->pixels = static_cast<uint8_t*>(std::malloc(std::max<size_t>(rowBytes * height, 1)));
    if (!ctx->pixels) {
        std::snprintf(ctx->reason, sizeof ctx->reason, "%s", "JPEG decode failed");
        std::free(ctx->icc);
        ctx->icc = nullptr;
        jpeg_destroy_decompress(cinfo);
        return 1;
    }
    // Planned here, before a jump back could leave it indeterminate: it lives in the context.
    if (sink.fn)
        ctx->preview = ReducedPreview::plan(sink, uint32_t(width), uint32_t(height), components, 1, ctx->icc,
                                            ctx->iccLen, ctx->orientation);
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        // Batches of up to 16 rows: with 100 rows left to decode from 0, the last batch starts at
        // 96 and wants 4.
        const JDIMENSION want = std::min<JDIMENSION>(16, cinfo->output_height - first);
        for (JDIMENSION r = 0; r < want; ++r) rows[r] = ctx->pixels + size_t(first + r) * rowBytes;
        // The library may deliver fewer rows than wanted, so progress is taken from
        // output_scanline and the row pointers are set afresh on each pass.
        jpeg_read_scanlines(cinfo, rows, want);
        // The batch that completes the picture is not reported here; offerWhole covers it after
        // the loop.
        if (ctx->preview && cinfo->output_scanline < cinfo->output_height)
            ctx->preview->rowsDecoded(ctx->pixels, rowBytes, cinfo->output_scanline);
    }
    if (ctx->preview) ctx->preview->offerWhole(ctx->pixels, rowBytes);
    // Must precede jpeg_finish_decompress, which reads on to the end marker: without it a missing
    // marker would jump back and throw away a complete picture.
    ctx->error.rowsDone = true;
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return 0;
}

int run(FILE* file, const uint8_t* bytes, size_t len, uint64_t inputBytes, const Options& options, qbimg_image* out,
        char* err, int n, const PreviewSink& preview = {}) {
    clear(out);
    // The braces zero the library struct, so destroying it is harmless even if its creation fails.
    auto* ctx = new (std::nothrow) JpegRead{};
    if (!ctx) return fail(err, n, "JPEG decode failed");
    int result = decode(ctx, file, bytes, len, inputBytes, options, preview);
    if (result != 0) {
        // The reason is copied into a string because the record holding it is deleted before fail
        // uses it.
        std::string reason = ctx->reason[0] ? ctx->reason : ctx->error.truncated ? "JPEG data truncated" : "JPEG decode failed";
        delete ctx;
        return fail(err, n, reason);
    }
    out->width = int32_t(ctx->cinfo.output_width);
    out->height = ctx->cinfo.output_height;
    out->bits = 8;
    out->channels = ctx->cinfo.output_components;
    out->pixels = ctx->pixels;
    out->icc = ctx->icc;
    out->icc_len = ctx->iccLen;
    out->orientation = ctx->orientation;
    delete ctx;
    return 0;
}

}  // namespace

// The file stays open and remains the caller's to close.
int loadJpegFile(FILE* file, uint64_t inputBytes, qbimg_image* out, char* err, int n, const PreviewSink& preview) {
    return run(file, nullptr, 0, inputBytes, readSwitches(), out, err, n, preview);
}

}  // namespace ShimImage

// Default Options save no markers, so the result has orientation 1 and no ICC profile, and gray
// input is expanded to RGB.
extern "C" int qbimg_decode_jpeg_rgb(const uint8_t* bytes, size_t len, qbimg_image* out, char* err, int n) {
    using namespace ShimImage;
    clear(out);
    if (!out) return fail(err, n, "no image record");
    if (!bytes || len == 0 || len > (uint64_t(1) << 32)) return fail(err, n, "JPEG decode failed");
    return run(nullptr, bytes, len, len, Options{}, out, err, n);
}
