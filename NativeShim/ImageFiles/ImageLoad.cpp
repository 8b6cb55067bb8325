// Format detection and the entry points of loading.

#include <cstdlib>
#include <cstring>

#include "NativeShim/ImageFiles/ShimImage.h"

using namespace ShimImage;

extern "C" int qbimg_load(const char* path, qbimg_image* out, char* err, int n) {
    clear(out);
    if (!out) return fail(err, n, "no image record");
    FILE* file = open_utf8(path, "rb");
    if (!file) return fail(err, n, "file could not be opened");
    uint8_t head[8] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const uint64_t size = fileSize(path).value_or(0);

    if (isTiff(head, got)) {
        TiffOptions options;
        TIFF* tif = openTiff(path, "r", options);
        if (!tif) return fail(err, n, "TIFF could not be opened");
        const TiffReopen reopen = [path] {
            auto handle = std::make_unique<TiffHandle>();
            handle->tif = openTiff(path, "r", handle->options);
            return handle;
        };
        int result = loadTiffOpen(tif, size, out, err, n, reopen);
        TIFFClose(tif);
        return result;
    }
    if (isJpeg(head, got)) {
        FILE* jpeg = open_utf8(path, "rb");
        if (!jpeg) return fail(err, n, "JPEG could not be opened");
        int result = loadJpegFile(jpeg, size, out, err, n);
        std::fclose(jpeg);
        return result;
    }
    if (got == 8 && isPng(head, got)) {
        FILE* png = open_utf8(path, "rb");
        if (!png) return fail(err, n, "PNG could not be opened");
        int result = loadPng(png, size, out, err, n);
        std::fclose(png);
        return result;
    }
    return fail(err, n, "not a TIFF, JPEG or PNG");
}

extern "C" int qbimg_load_mem(const uint8_t* bytes, size_t len, qbimg_image* out, char* err, int n) {
    clear(out);
    if (!out) return fail(err, n, "no image record");
    if (!bytes || len < 3) return fail(err, n, "not a TIFF or JPEG");
    if (isTiff(bytes, len)) {
        MemCursor cursor{bytes, len, 0};
        TiffOptions options;
        TIFF* tif = openTiffMemory(cursor, options);
        if (!tif) return fail(err, n, "TIFF could not be opened");
        const TiffReopen reopen = [bytes, len] {
            auto handle = std::make_unique<TiffHandle>();
            handle->cursor = MemCursor{bytes, len, 0};
            handle->tif = openTiffMemory(handle->cursor, handle->options);
            return handle;
        };
        int result = loadTiffOpen(tif, len, out, err, n, reopen);
        TIFFClose(tif);
        return result;
    }
    if (isJpeg(bytes, len)) return qbimg_decode_jpeg_rgb(bytes, len, out, err, n);
    return fail(err, n, "not a TIFF or JPEG");
}

extern "C" void qbimg_free(qbimg_image* image) {
    if (!image) return;
    std::free(image->pixels);
    std::free(image->icc);
    clear(image);
}

extern "C" void qbimg_free_bytes(void* bytes) { std::free(bytes); }
