/*
 * Opens image files and TIFFs held in memory, tells file kinds by their first bytes and refuses
 * decodes that would be too large. Paths opened for reading go through SafeFile, and the
 * descriptor then passes to a FILE or a libtiff handle, which closes it. Each route to a libtiff
 * handle first silences the process-wide printers and carries a TiffOptions, which keeps the first
 * error. The options, and the MemCursor of a TIFF in memory, must outlive the handle, which holds
 * their addresses.
 */
#include "NativeShim/ImageFiles/ShimImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/Base/PictureLimit.h"
#include "Platform/Files/SafeFile.h"

namespace ShimImage {

int fail(char* err, int n, const std::string& message) {
    if (err && n > 0) std::snprintf(err, static_cast<size_t>(n), "%s", message.c_str());
    return 1;
}

std::optional<uint64_t> mul(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

std::optional<std::string> checkDecodeSize(uint64_t width, uint64_t height, uint64_t samples,
                                           uint64_t bytesPerSample, uint64_t inputBytes) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0) return "picture has no pixels (" + size + ")";
    if (width > kMaxSide || height > kMaxSide) return "picture too large (" + size + ")";
    const uint64_t pixels = width * height;  // both below 2^20: no overflow
    if (pixels > kMaxPixels) return "picture too large (" + size + ")";
    auto bytes = mul(pixels, samples);
    if (bytes) bytes = mul(*bytes, bytesPerSample);
    // A product past 64 bits counts as too large. The limit itself passes: 2^29 pixels of 4
    // samples and 2 bytes make exactly 2^32.
    if (!bytes || *bytes > kMaxDecodedBytes) return "picture too large (" + size + ")";
    if (*bytes > kFreeDecodedBytes) {
        auto room = mul(inputBytes, kMaxCompressionRatio);
        // A 5000 x 5000 picture of three 8-bit samples needs 75,000,000 bytes, above the free 64
        // MiB, so its input must have at least 68,182 bytes. When the product overflows, the input
        // is larger than any decode allowed here and the test is skipped.
        if (room && *room < *bytes)
            return "file too small for its picture (" + size + " from " + std::to_string(inputBytes) + " bytes)";
    }
    // A file that can hold its picture may still hold more than the program opens.
    return PictureLimit::refusal(width, height, bytesPerSample > 1);
}

// Pointers in the record are dropped, not freed, so their buffers must already be released or
// owned elsewhere.
void clear(qbimg_image* image) {
    if (image) std::memset(image, 0, sizeof *image);
}

FILE* open_utf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    if (std::strcmp(mode, "rb") != 0) return std::fopen(path, mode);
    const SafeFile::Reading file = SafeFile::openForReading(path);
    if (file.fd < 0) return nullptr;
    FILE* opened = ::fdopen(file.fd, "rb");
    if (!opened) ::close(file.fd);
    return opened;
}

std::optional<std::vector<uint8_t>> readAll(const char* path) {
    if (!path) return std::nullopt;
    return SafeFile::readAll(path, kMaxDecodedBytes);
}

std::optional<std::vector<uint8_t>> readHead(const char* path, size_t count) {
    FILE* file = path ? open_utf8(path, "rb") : nullptr;
    if (!file) return std::nullopt;
    std::vector<uint8_t> head(count);
    // Cuts the buffer to what was read, so an empty file or a failed read gives fewer bytes rather
    // than nullopt.
    head.resize(std::fread(head.data(), 1, count, file));
    std::fclose(file);
    return head;
}

TiffOptions::TiffOptions() : options_(TIFFOpenOptionsAlloc()) {
    TIFFOpenOptionsSetErrorHandlerExtR(options_, &TiffOptions::onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, &TiffOptions::onWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, tmsize_t(1) << 30);
}

TiffOptions::~TiffOptions() { TIFFOpenOptionsFree(options_); }

int TiffOptions::onError(TIFF*, void* self, const char*, const char* fmt, va_list args) {
    auto* options = static_cast<TiffOptions*>(self);
    // Only the first message is kept, cut to 255 characters, so errors that follow from it cannot
    // overwrite the cause.
    if (options && options->firstError_.empty()) {
        char line[256];
        std::vsnprintf(line, sizeof line, fmt, args);
        options->firstError_ = line;
    }
    return 1;  // handled: never reaches libtiff's process-wide printer
}

int TiffOptions::onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

static void silenceProcessWide() {
    // Errors raised before a handle exists (a file libtiff cannot open) still go through the
    // process-wide handlers; diagnostics never go to the standard streams. Set once, so threads
    // opening files at the same time do not race on libtiff's globals.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    });
}

TIFF* openTiff(const char* path, const char* mode, TiffOptions& options) {
    if (std::strcmp(mode, "r") != 0) {
        silenceProcessWide();
        return TIFFOpenExt(path, mode, options.get());
    }
    const SafeFile::Reading file = SafeFile::openForReading(path);
    // A file SafeFile will not open gives null with firstError() still empty, because libtiff was
    // never called.
    return file.fd < 0 ? nullptr : openTiffFd(file.fd, path, options);
}

TIFF* openTiffFd(int fd, const char* name, TiffOptions& options) {
    silenceProcessWide();
    TIFF* tif = TIFFFdOpenExt(fd, name, "r", options.get());
    if (!tif) ::close(fd);  // a handle that was made owns the descriptor; a refusal leaves it to us
    return tif;
}

std::optional<uint16_t> tiffTag16(const char* path, uint32_t tag) {
    TiffOptions options;
    TIFF* tif = openTiff(path, "r", options);
    if (!tif) return std::nullopt;
    uint16_t value = 0;
    // The tag must be one libtiff hands out as a single 16-bit value: the call takes untyped
    // arguments and writes through the pointer.
    const bool found = TIFFGetFieldDefaulted(tif, tag, &value) == 1;
    TIFFClose(tif);
    return found ? std::optional<uint16_t>(value) : std::nullopt;
}

static tmsize_t memRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* cursor = static_cast<MemCursor*>(handle);
    // Testing the position first keeps the subtraction below from wrapping. A read across the end
    // is cut short: at 90 of 100 bytes, a request for 40 returns 10 and the next returns 0.
    if (size <= 0 || cursor->position >= cursor->size) return 0;
    uint64_t count = std::min<uint64_t>(uint64_t(size), cursor->size - cursor->position);
    std::memcpy(buffer, cursor->start + cursor->position, count);
    cursor->position += count;
    return static_cast<tmsize_t>(count);
}

static tmsize_t memWrite(thandle_t, void*, tmsize_t) { return -1; }

static toff_t memSeek(thandle_t handle, toff_t offset, int whence) {
    auto* cursor = static_cast<MemCursor*>(handle);
    // toff_t is unsigned; a "negative" relative offset arrives as its two's complement.
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(cursor->position) : int64_t(cursor->size);
    int64_t target = 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return toff_t(-1);
    // At position 10, a relative offset of 2^64 - 4 becomes -4 and lands on 6. A target before the
    // start or past the end is refused with the position unchanged; the end itself is allowed.
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target)) return toff_t(-1);
    if (target < 0 || uint64_t(target) > cursor->size) return toff_t(-1);
    cursor->position = uint64_t(target);
    return cursor->position;
}

static int memClose(thandle_t) { return 0; }
static toff_t memSize(thandle_t handle) { return static_cast<MemCursor*>(handle)->size; }

static int memMap(thandle_t handle, void** base, toff_t* size) {
    auto* cursor = static_cast<MemCursor*>(handle);
    *base = const_cast<uint8_t*>(cursor->start);
    *size = cursor->size;
    return 1;
}

static void memUnmap(thandle_t, void*, toff_t) {}

TIFF* openTiffMemory(MemCursor& cursor, TiffOptions& options) {
    silenceProcessWide();
    // The "m" in the mode turns off libtiff's mapping, so data comes through memRead and memSeek.
    // Both move the cursor's one position, so each handle needs a cursor of its own.
    return TIFFClientOpenExt("memory", "rm", &cursor, memRead, memWrite, memSeek, memClose, memSize, memMap,
                             memUnmap, options.get());
}

bool isTiff(const uint8_t* b, size_t len) {
    // The number 42 follows the byte order mark as a 16-bit value, so its low byte comes third in
    // "II" files and fourth in "MM" files.
    return len >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42) || (b[0] == 'M' && b[1] == 'M' && b[3] == 42));
}

bool isJpeg(const uint8_t* b, size_t len) { return len >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

bool isPng(const uint8_t* b, size_t len) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return len >= 8 && std::memcmp(b, signature, 8) == 0;
}

}  // namespace ShimImage
