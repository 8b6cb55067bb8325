// Format detection and the entry points of loading.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Files/SafeFile.h"

using namespace ShimImage;

// Loads a picture from a path or from memory, choosing the decoder by the leading bytes and not by
// the file name. A path may lead to a TIFF, JPEG or PNG, a memory block to a TIFF or JPEG. TIFF
// loading also gets a function that opens further handles on the same data, each with a read
// position of its own. Failures go through fail, which takes the caller's message buffer. A loaded
// record is released with qbimg_free.
extern "C" int qbimg_load(const char* path, qbimg_image* out, char* err, int n) {
    return qbimg_load_previewed(path, out, nullptr, nullptr, err, n);
}

extern "C" int qbimg_load_previewed(const char* path, qbimg_image* out, qbimg_preview_fn preview, void* context,
                                    char* err, int n) {
    clear(out);
    if (!out) return fail(err, n, "no image record");
    // One descriptor, opened only once the path is known to be a regular file, serves the
    // signature and the decoder alike.
    const SafeFile::Reading file = SafeFile::openForReading(path ? path : "");
    if (file.fd < 0) return fail(err, n, "file could not be opened: " + file.why);
    // Eight bytes are the length of the PNG signature. pread leaves the file position at the
    // start, where the decoder expects it.
    uint8_t head[8] = {};
    ssize_t got;
    do got = ::pread(file.fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    struct stat info {};
    if (got < 0 || ::fstat(file.fd, &info) != 0) {
        // The reason is fetched before close, which may overwrite errno.
        const std::string why = std::generic_category().message(errno);
        ::close(file.fd);
        return fail(err, n, "file could not be read: " + why);
    }
    const uint64_t size = uint64_t(info.st_size);

    if (isTiff(head, size_t(got))) {
        TiffOptions options;
        TIFF* tif = openTiffFd(file.fd, path, options);
        if (!tif) return fail(err, n, "TIFF could not be opened");
        // Further handles open the same file as the first (its descriptor's own link), never the
        // path again, which may name another file by now.
        const TiffReopen reopen = [fd = file.fd, path] {
            auto handle = std::make_unique<TiffHandle>();
            // Opening the link gives a handle with its own file position; a duplicated descriptor
            // would share one with the first handle.
            const SafeFile::Reading again = SafeFile::openForReading("/proc/self/fd/" + std::to_string(fd));
            if (again.fd >= 0) handle->tif = openTiffFd(again.fd, path, handle->options);
            return handle;
        };
        int result = loadTiffOpen(tif, size, out, err, n, reopen, PreviewSink{preview, context});
        // Closed only after loadTiffOpen is done, because `reopen` relies on the descriptor number
        // still being open.
        TIFFClose(tif);
        return result;
    }
    // A PNG needs the full eight bytes; a shorter file can still pass as JPEG.
    const bool jpeg = isJpeg(head, size_t(got)), png = got == 8 && isPng(head, size_t(got));
    if (!jpeg && !png) {
        ::close(file.fd);
        return fail(err, n, "not a TIFF, JPEG or PNG");
    }
    // From here the stream owns the descriptor and fclose closes both; only if fdopen fails is it
    // closed by hand.
    FILE* stream = ::fdopen(file.fd, "rb");
    if (!stream) {
        ::close(file.fd);
        return fail(err, n, jpeg ? "JPEG could not be opened" : "PNG could not be opened");
    }
    const int result =
        jpeg ? loadJpegFile(stream, size, out, err, n, PreviewSink{preview, context}) : loadPng(stream, size, out, err, n);
    std::fclose(stream);
    return result;
}

// The block is borrowed, not copied here, so it has to stay in place for the whole call.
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
            // The cursor lives in the handle on the heap, so its address holds when the handle is
            // returned, and each handle reads at its own position.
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

// Frees the buffers before clear resets the record and their addresses are gone. The load
// functions clear without freeing, so a record still holding a picture must come through here
// before it is reused.
extern "C" void qbimg_free(qbimg_image* image) {
    if (!image) return;
    std::free(image->pixels);
    std::free(image->icc);
    clear(image);
}

extern "C" void qbimg_free_bytes(void* bytes) { std::free(bytes); }
