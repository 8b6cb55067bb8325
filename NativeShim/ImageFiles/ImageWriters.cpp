// Writers of TIFF, JPEG and PNG files (pixels and profile only), the compression probe and the
// file moves the picture model uses.

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "NativeShim/ImageFiles/JpegError.h"
#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/SafeFile.h"

using namespace ShimImage;

namespace {

// Shared argument check: the writers trust their buffers only once these hold.
bool validPicture(int width, int height, int bits, int channels, const void* pixels) {
    // The sign tests come first, so the casts to unsigned can't turn a negative side into a huge
    // one. The size of the buffer can't be checked here and remains the caller's duty.
    return pixels && width > 0 && height > 0 && (bits == 8 || bits == 16) && (channels == 1 || channels == 3) &&
           uint64_t(width) <= kMaxSide && uint64_t(height) <= kMaxSide;
}

const char kBadPicture[] = "picture arguments out of range";

// `message`, and the system's reason when a call of the system failed (a full disk).
std::string withReason(const std::string& message, int why) {
    // Zero means that the system gave no reason. Callers set errno to 0 beforehand so that an old
    // error isn't reported as this one's.
    return why ? message + ": " + std::generic_category().message(why) : message;
}

// Kept on the heap by qbimg_write_jpeg: locals changed after setjmp may have lost their values
// after a longjmp, while this state stays intact.
struct JpegWrite {
    jpeg_compress_struct cinfo;
    JpegError error;
};

// Returns 0 on success and 1 on a libjpeg error. The stream stays open either way; the caller
// closes it.
int compressJpeg(JpegWrite* ctx, FILE* file, int width, int height, int channels, const uint8_t* pixels,
                 const uint8_t* icc, uint32_t iccLen) {
    jpeg_compress_struct* cinfo = &ctx->cinfo;
    // The error handler must be in place before jpeg_create_compress, which can already fail.
    cinfo->err = jpegRouteErrors(ctx->error);
    ctx->error.rowsDone = true;  // truncation is a reading matter
    // libjpeg errors land here from any call below. Destroying is harmless even before creation,
    // because the struct was zeroed when allocated.
    if (setjmp(ctx->error.jump)) {
        jpeg_destroy_compress(cinfo);
        return 1;
    }
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    cinfo->input_components = channels;
    cinfo->in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and the sampling factors are
    // changed only afterwards.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 100, TRUE);
    // Stores chroma at full resolution; the defaults would halve it in both directions.
    if (channels == 3)
        for (int c = 0; c < cinfo->num_components; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    // Computes Huffman tables for this picture, which makes a smaller file with the same pixels.
    cinfo->optimize_coding = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    // The profile goes into markers that must come after the start of compression and before the
    // first row.
    if (icc && iccLen > 0) jpeg_write_icc_profile(cinfo, icc, iccLen);
    const size_t rowBytes = size_t(width) * size_t(channels);
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg's type isn't const, but the row is only read.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo->next_scanline) * rowBytes);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return 0;
}

// Holds what has to survive a longjmp out of libpng. compressPng returns without freeing on
// failure; qbimg_write_png destroys both structs on every outcome.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool profileRefused = false;
};

// libpng requires that its error handler never returns, so this jumps to the setjmp in
// compressPng.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped, which is why the profile is checked explicitly after png_set_iCCP.
void pngWarning(png_structp, png_const_charp) {}

int compressPng(PngWrite* ctx, FILE* file, int width, int height, int bits, int channels, const uint8_t* pixels,
                const uint8_t* icc, uint32_t iccLen) {
    ctx->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, pngError, pngWarning);
    if (!ctx->png) return 1;
    ctx->info = png_create_info_struct(ctx->png);
    if (!ctx->info) return 1;
    // Errors raised in any later call end up here, with profileRefused telling whether the profile
    // was the cause.
    if (setjmp(png_jmpbuf(ctx->png))) return 1;
    png_init_io(ctx->png, file);
    png_set_IHDR(ctx->png, ctx->info, png_uint_32(width), png_uint_32(height), bits,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (icc && iccLen > 0) {
        ctx->profileRefused = true;  // until libpng has taken it
        png_set_iCCP(ctx->png, ctx->info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc, iccLen);
        // libpng drops a profile it finds inconsistent with a warning; that must not pass unseen.
        if (!png_get_valid(ctx->png, ctx->info, PNG_INFO_iCCP)) return 1;
        ctx->profileRefused = false;
    }
    png_write_info(ctx->png, ctx->info);
    // PNG stores 16-bit samples high byte first and the buffer holds them low byte first. The swap
    // applies to rows, so it is set after the header is written.
    if (bits == 16) png_set_swap(ctx->png);
    // 100 RGB pixels at 16 bits make 100 * 3 * 2 = 600 bytes; rows follow each other without
    // padding.
    const size_t rowBytes = size_t(width) * size_t(channels) * size_t(bits / 8);
    for (int y = 0; y < height; ++y) png_write_row(ctx->png, const_cast<png_bytep>(pixels + size_t(y) * rowBytes));
    png_write_end(ctx->png, ctx->info);
    return 0;
}

// A growable TIFF in memory, for encoding strips off the file's own handle.
struct MemFile {
    std::vector<uint8_t> bytes;
    // May lie beyond the end after a seek; the next write then fills the gap with zeros.
    uint64_t position = 0;
};

// Gives fewer bytes near the end and 0 at or past it: with 10 bytes held and position 8, a request
// for 4 returns 2.
tmsize_t memFileRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemFile*>(h);
    if (size <= 0 || f->position >= f->bytes.size()) return 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(size), f->bytes.size() - f->position);
    std::memcpy(buffer, f->bytes.data() + f->position, count);
    f->position += count;
    return tmsize_t(count);
}
tmsize_t memFileWrite(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemFile*>(h);
    if (size < 0) return -1;
    const uint64_t end = f->position + uint64_t(size);
    // Grows only when the write passes the end, so libtiff can go back and patch its header
    // without cutting off what follows.
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->position, buffer, size_t(size));
    f->position = end;
    return size;
}
// Moves only on success. An unknown `whence`, a sum that overflows or a target before the start
// gives -1 and leaves the position alone. The offset is cast to signed so that backward seeks
// work.
toff_t memFileSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemFile*>(h);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->position) : int64_t(f->bytes.size());
    int64_t target = 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return toff_t(-1);
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0) return toff_t(-1);
    f->position = uint64_t(target);
    return f->position;
}
// Nothing to release: the MemFile belongs to encodeStrips, and libtiff calls this from TIFFClose.
int memFileClose(thandle_t) { return 0; }
toff_t memFileSize(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// Zero says that mapping isn't available, so libtiff goes through the read function.
int memFileMap(thandle_t, void**, toff_t*) { return 0; }
void memFileUnmap(thandle_t, void*, toff_t) {}

// The tags every handle of one written picture shares.
void setPictureTags(TIFF* tif, int width, uint32_t length, int bits, int channels, int lzw, uint32_t rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    // The predictor tag belongs to the LZW codec, so it can be set only after the compression.
    // 16-bit samples go without it. encodeStrips and the file's handle both take their tags from
    // here, which keeps the raw strips in step with what the file's directory says.
    if (lzw && bits == 8) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// The LZW strips of rows y0 .. y1 - 1 (y0 on a strip boundary), encoded by libtiff's own codec
// on a handle of their own. The codec starts afresh at every strip, so these are the very bytes
// the file's handle would have written; bands of strips can so be encoded side by side.
bool encodeStrips(int width, int y0, int y1, int bits, int channels, uint32_t rowsPerStrip, const uint8_t* pixels,
                  size_t rowBytes, std::vector<std::vector<uint8_t>>& strips) {
    MemFile mem;
    TiffOptions options;
    TIFF* tif = TIFFClientOpenExt("strips", "w", &mem, memFileRead, memFileWrite, memFileSeek, memFileClose, memFileSize,
                                  memFileMap, memFileUnmap, options.get());
    if (!tif) return false;
    setPictureTags(tif, width, uint32_t(y1 - y0), bits, channels, 1, rowsPerStrip);
    std::vector<uint8_t> scratch;  // the predictor differences what it is given in place
    bool ok = true;
    // Rounds up: 10 rows at 4 per strip give (10 + 3) / 4 = 3 strips, the last one with 2 rows.
    const uint32_t count = uint32_t((y1 - y0 + int(rowsPerStrip) - 1) / int(rowsPerStrip));
    for (uint32_t j = 0; j < count && ok; ++j) {
        const int top = y0 + int(j * rowsPerStrip), rows = std::min(int(rowsPerStrip), y1 - top);
        // A fresh copy for each strip keeps the caller's pixels unchanged, and bands on other
        // threads can read them at the same time.
        scratch.assign(pixels + size_t(top) * rowBytes, pixels + size_t(top + rows) * rowBytes);
        ok = TIFFWriteEncodedStrip(tif, j, scratch.data(), tmsize_t(scratch.size())) >= 0;
    }
    // libtiff owns both arrays and frees them in TIFFClose, so the strips are copied out before
    // that.
    uint64_t* offsets = nullptr;
    uint64_t* sizes = nullptr;
    ok = ok && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes) &&
         offsets && sizes;
    for (uint32_t j = 0; j < count && ok; ++j) {
        // The recorded range is checked against the bytes really written before anything is
        // copied.
        ok = offsets[j] + sizes[j] <= mem.bytes.size();
        if (ok) strips.emplace_back(mem.bytes.begin() + long(offsets[j]), mem.bytes.begin() + long(offsets[j] + sizes[j]));
    }
    TIFFClose(tif);
    return ok;
}

// Writes the whole picture to `path` and returns 0, or 1's path through fail with the system's
// reason. It is given the temporary's name, so a half-written file never stands under the final
// one.
int writeTiff(const char* path, int width, int height, int bits, int channels, const void* pixels, const uint8_t* icc,
              uint32_t icc_len, int lzw, char* err, int n) {
    TiffOptions options;
    errno = 0;
    TIFF* tif = openTiff(path, "w", options);  // writes the header at once
    if (!tif) return fail(err, n, withReason("TIFF could not be created", errno));
    // The zero is a placeholder: libtiff works out a default strip size from width, depth and
    // channels, so these must be set before it is asked.
    setPictureTags(tif, width, uint32_t(height), bits, channels, lzw, 0);
    const uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (icc && icc_len > 0) TIFFSetField(tif, TIFFTAG_ICCPROFILE, icc_len, icc);
    const size_t rowBytes = size_t(width) * size_t(channels) * size_t(bits / 8);
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    bool ok = true;
    errno = 0;
    if (lzw) {
        // Bands of whole strips are encoded in parallel and written in order; band edges depend
        // only on the picture, so the file is the same on any number of threads.
        const int bandRows = int(rowsPerStrip) * std::max(1, int(256 / rowsPerStrip));
        // With 10 rows per strip a band has 10 * 25 = 250 rows, so a height of 600 makes (600 +
        // 249) / 250 = 3 bands. Strips taller than 256 rows get one band each.
        const int bandCount = (height + bandRows - 1) / bandRows;
        std::vector<std::vector<std::vector<uint8_t>>> bands(static_cast<size_t>(bandCount));
        // Each task writes only its own element. char and not bool, because vector<bool> packs
        // neighbours into shared bytes that threads can't write independently.
        std::vector<char> encoded(static_cast<size_t>(bandCount), 0);
        Dispatch::concurrentPerform(size_t(bandCount), [&](size_t b) {
            const int y0 = int(b) * bandRows, y1 = std::min(height, y0 + bandRows);
            encoded[b] = encodeStrips(width, y0, y1, bits, channels, rowsPerStrip, bytes, rowBytes, bands[b]);
        });
        // Runs on across bands. Each band but the last holds only full strips, so the numbers
        // match the strips of the whole picture.
        uint32_t strip = 0;
        for (size_t b = 0; b < bands.size() && ok; ++b) {
            ok = encoded[b] != 0;
            for (auto& data : bands[b]) {
                if (!ok) break;
                // The data is already LZW, so it is written raw and not passed through the codec
                // again.
                ok = TIFFWriteRawStrip(tif, strip++, data.data(), tmsize_t(data.size())) >= 0;
                // Swapping with an empty vector releases the strip's memory at once instead of at
                // the end of the function.
                std::vector<uint8_t>().swap(data);
            }
        }
    } else {
        for (int y = 0; y < height && ok; ++y) ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(bytes + size_t(y) * rowBytes), uint32_t(y), 0) >= 0;
    }
    // Closing flushes the last strip and the directory; a failure there is a failed write too.
    ok = ok && TIFFFlush(tif) == 1;
    // Read before TIFFClose, whose own calls may change errno.
    const int why = ok ? 0 : errno;
    TIFFClose(tif);
    return ok ? 0 : fail(err, n, withReason("TIFF write failed", why));
}

// Runs `write` on a fresh temporary beside `path` and moves the finished file over `path`, so a
// writer stopped half-way (a crash, a full disk) leaves the destination as it was and no torn
// file under its name. The temporary is made as a new file would be (0666 less the umask), or
// with the permissions of the file it replaces. `kind` names the format in the messages.
template <typename Write>
int writeThrough(const char* path, char* err, int n, const std::string& kind, Write write) {
    if (!path) return fail(err, n, "path");
    std::filesystem::path temp;
    try {
        temp = SafeFile::temporaryBeside(path, ".tmp", 0666);
    } catch (const SafeFile::IOFailure& e) {
        return fail(err, n, kind + " could not be created: " + e.reason);
    }
    struct stat info {};
    // Only a regular file passes on its permissions. The mask strips the file type: a mode of
    // octal 100644 leaves 0644.
    if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) ::chmod(temp.c_str(), info.st_mode & 07777);
    // `write` gets the temporary's name and must have closed the file by the time it returns,
    // since the move comes next.
    if (write(temp.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 1;  // the writer said why
    }
    try {
        SafeFile::commit(temp, path);
    } catch (const SafeFile::IOFailure& e) {
        return fail(err, n, kind + " could not be written: " + e.reason);
    }
    return 0;
}

}  // namespace

// Returns 0 on success. The arguments are checked before any temporary is made, so a refused call
// leaves the folder untouched.
extern "C" int qbimg_write_tiff2(const char* path, int width, int height, int bits, int channels, const void* pixels,
                                 const uint8_t* icc, uint32_t icc_len, int lzw, char* err, int n) {
    if (!path) return fail(err, n, "path");
    if (!validPicture(width, height, bits, channels, pixels)) return fail(err, n, kBadPicture);
    return writeThrough(path, err, n, "TIFF", [&](const char* temp) {
        return writeTiff(temp, width, height, bits, channels, pixels, icc, icc_len, lzw, err, n);
    });
}

// The same writer with LZW switched on.
extern "C" int qbimg_write_tiff(const char* path, int width, int height, int bits, int channels, const void* pixels,
                                const uint8_t* icc, uint32_t icc_len, char* err, int n) {
    return qbimg_write_tiff2(path, width, height, bits, channels, pixels, icc, icc_len, 1, err, n);
}

extern "C" int qbimg_write_jpeg(const char* path, int width, int height, int channels, const void* pixels,
                                const uint8_t* icc, uint32_t icc_len, char* err, int n) {
    // JPEG takes 8-bit samples only and has its own limit on the sides, tested on top of the
    // shared check.
    if (!validPicture(width, height, 8, channels, pixels) || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return fail(err, n, kBadPicture);
    return writeThrough(path, err, n, "JPEG", [&](const char* temp) {
        FILE* file = open_utf8(temp, "wb");
        if (!file) return fail(err, n, "JPEG could not be created");
        // Without an exception a failed allocation takes the ordinary failure path, where the
        // stream is still closed.
        auto* ctx = new (std::nothrow) JpegWrite{};
        errno = 0;
        int result = ctx ? compressJpeg(ctx, file, width, height, channels, static_cast<const uint8_t*>(pixels), icc, icc_len) : 1;
        int why = result ? errno : 0;
        delete ctx;
        // Buffered data reaches the file only at fclose, so a full disk may show up first here; an
        // earlier error keeps its own reason.
        if (std::fclose(file) != 0 && result == 0) result = 1, why = errno;
        return result == 0 ? 0 : fail(err, n, withReason("JPEG encode failed", why));
    });
}

extern "C" int qbimg_write_png(const char* path, int width, int height, int bits, int channels, const void* pixels,
                               const uint8_t* icc, uint32_t icc_len, char* err, int n) {
    if (!validPicture(width, height, bits, channels, pixels)) return fail(err, n, kBadPicture);
    return writeThrough(path, err, n, "PNG", [&](const char* temp) {
        FILE* file = open_utf8(temp, "wb");
        if (!file) return fail(err, n, "PNG could not be created");
        auto* ctx = new (std::nothrow) PngWrite{};
        errno = 0;
        int result = ctx ? compressPng(ctx, file, width, height, bits, channels, static_cast<const uint8_t*>(pixels), icc, icc_len) : 1;
        int why = result ? errno : 0;
        // Taken now because the message is chosen after `ctx` is deleted.
        const bool refused = ctx && ctx->profileRefused;
        // compressPng may have stopped before making either struct, so null is passed for one that
        // isn't there.
        if (ctx) png_destroy_write_struct(ctx->png ? &ctx->png : nullptr, ctx->info ? &ctx->info : nullptr);
        delete ctx;
        if (std::fclose(file) != 0 && result == 0) result = 1, why = errno;
        if (result == 0) return 0;
        return fail(err, n, refused ? "PNG encode failed: the ICC profile was refused" : withReason("PNG encode failed", why));
    });
}

// Returns the TIFF compression tag, or 0 when the path is null, the file can't be opened, it isn't
// a TIFF or the tag can't be read.
extern "C" int qbimg_tiff_compression(const char* path) {
    if (!path) return 0;
    uint8_t head[4] = {};
    FILE* file = open_utf8(path, "rb");
    if (!file) return 0;
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    // The signature is tested first, so files of other formats never get to libtiff.
    if (!isTiff(head, got)) return 0;
    auto compression = tiffTag16(path, TIFFTAG_COMPRESSION);
    return compression ? int(*compression) : 0;
}

extern "C" int qbimg_replace_file(const char* from, const char* to) {
    if (!from || !to) return 1;
    // The contents are synced before the rename, so that a power cut can't leave the new name on
    // data that never reached the disk.
    if (!SafeFile::sync(from)) return 1;
    if (std::rename(from, to) != 0) return 1;  // EXDEV between file systems: no copying
    std::filesystem::path folder = std::filesystem::path(to).parent_path();
    // The rename is an entry in the folder, so the folder is synced too; a bare file name has an
    // empty parent, hence ".". By now the file is replaced, and the call reports success whatever
    // this sync returns.
    SafeFile::sync(folder.empty() ? std::filesystem::path(".") : folder);
    return 0;
}

extern "C" int qbimg_set_hidden(const char* path, int) {
    struct stat info {};
    // lstat looks at the link itself, so a link whose target is gone still counts as present.
    return path && ::lstat(path, &info) == 0 ? 0 : 1;
}
