#pragma once

// Pieces the image-file sources of the shim share: the error buffer, size checks, record
// allocation, file opening and the libtiff handle options.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "NativeShim/ImageFiles.h"

namespace ShimImage {

// Writes `message` into the caller's error buffer (cut to n - 1 bytes, terminated) and answers 1,
// so failures read `return fail(err, n, "...")`.
int fail(char* err, int n, const std::string& message);

// The largest picture the layer decodes: 2^29 pixels (23170 x 23170, more than any film scan),
// no side above 2^20, and at most 4 GiB of samples.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 29;
inline constexpr uint64_t kMaxSide = uint64_t(1) << 20;
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(1) << 32;
// A decode may produce this much whatever the input's size; beyond it the input must be large
// enough to hold the pixels at the best ratio any of the codecs reaches on real data, so a few
// hostile header bytes cannot ask for gigabytes.
inline constexpr uint64_t kFreeDecodedBytes = uint64_t(64) << 20;
inline constexpr uint64_t kMaxCompressionRatio = 1100;

// Checks a decode of width x height x samples x bytesPerSample from `inputBytes` of input before
// anything is allocated. Returns the reason when it must not go ahead.
std::optional<std::string> checkDecodeSize(uint64_t width, uint64_t height, uint64_t samples,
                                           uint64_t bytesPerSample, uint64_t inputBytes);

// a * b, or nullopt when it overflows 64 bits.
std::optional<uint64_t> mul(uint64_t a, uint64_t b);

// Zeroes the record.
void clear(qbimg_image* image);

// fopen for the layer's modes ("rb", "wb", "ab"); null when the file cannot be opened. "rb"
// opens regular files only, and never blocks (SafeFile::openForReading).
FILE* open_utf8(const char* path, const char* mode);

// Reads the whole regular file (capped at 4 GiB).
std::optional<std::vector<uint8_t>> readAll(const char* path);
// The first `count` bytes of a regular file (fewer when it is shorter), enough to tell its kind.
std::optional<std::vector<uint8_t>> readHead(const char* path, size_t count);

// libtiff handle options: warnings dropped, errors kept per handle (never printed), a cap on any
// single allocation libtiff makes for us.
class TiffOptions {
public:
    TiffOptions();
    ~TiffOptions();
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
    TIFFOpenOptions* get() const { return options_; }
    const std::string& firstError() const { return firstError_; }

private:
    static int onError(TIFF*, void* self, const char* module, const char* fmt, va_list args);
    static int onWarning(TIFF*, void*, const char*, const char*, va_list);
    TIFFOpenOptions* options_;
    std::string firstError_;
};

// Opens a TIFF file with the options; null when libtiff refuses. Mode "r" opens regular files
// only, like open_utf8.
TIFF* openTiff(const char* path, const char* mode, TiffOptions& options);
// Reads a TIFF from a descriptor open for reading, which the handle then owns (closed by
// TIFFClose); when libtiff refuses, the descriptor is closed and the answer is null.
TIFF* openTiffFd(int fd, const char* name, TiffOptions& options);
// A 16-bit tag of the first directory of a TIFF file (libtiff's default when the tag is absent),
// or nullopt when the file cannot be opened as a TIFF.
std::optional<uint16_t> tiffTag16(const char* path, uint32_t tag);

// Opens a TIFF held in memory (read only, no mapping).
struct MemCursor {
    const uint8_t* start;
    uint64_t size;
    uint64_t position;
};
TIFF* openTiffMemory(MemCursor& cursor, TiffOptions& options);

// Another handle on the same TIFF, with what it needs while open; closes it when dropped.
struct TiffHandle {
    TiffOptions options;
    MemCursor cursor{nullptr, 0, 0};
    TIFF* tif = nullptr;
    TiffHandle() = default;
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};
// Opens another handle on the TIFF being decoded; one whose `tif` is null could not be opened.
using TiffReopen = std::function<std::unique_ptr<TiffHandle>()>;

struct PreviewSink {
    qbimg_preview_fn fn = nullptr;
    void* context = nullptr;
};

// The reduced picture a decode offers its sink (see qbimg_preview_fn), made from the record's
// own rows (packed samples of `channels` x `bytes`, rows `outRow` bytes apart) as they are
// decoded. Offers are never more than one of each: an eighth, a quarter, half, whole.
class ReducedPreview {
public:
    // None without a sink, or for a picture under 48 MB of samples or too small to reduce. With
    // `rowsPerStrip`, rows are taken every whole number of strips when that keeps them no more
    // than twice as far apart as the columns, so that a pass over those strips alone can make the
    // whole preview (`sampledEvery`).
    static std::optional<ReducedPreview> plan(const PreviewSink& sink, uint32_t width, uint32_t height, int channels,
                                              int bytes, const uint8_t* icc, uint32_t iccLen, uint32_t orientation,
                                              uint32_t rowsPerStrip = 0);
    // Every how many strips the preview's rows lie, at least 2; 0 when they lie otherwise.
    uint32_t sampledEvery() const { return every_; }
    // Rows [0, rows) of `pixels` are decoded: the new reduced rows are made, and the preview is
    // offered when they reach the next of an eighth, a quarter, half or all of them.
    void rowsDecoded(const uint8_t* pixels, uint64_t outRow, uint32_t rows);
    // Every row the preview reads is decoded: the rows still missing are made (on all threads) and
    // the whole preview is offered, unless it was already.
    void offerWhole(const uint8_t* pixels, uint64_t outRow);
    bool offeredWhole() const { return done_ == reducedHeight_ && offered_ >= 4; }

private:
    void make(const uint8_t* pixels, uint64_t outRow, uint32_t j0, uint32_t j1);
    void offer();

    PreviewSink sink_;
    uint32_t stepX_ = 0, stepY_ = 0, width_ = 0, height_ = 0, every_ = 0;
    uint32_t reducedWidth_ = 0, reducedHeight_ = 0;
    int channels_ = 0, bytes_ = 0;
    const uint8_t* icc_ = nullptr;
    uint32_t iccLen_ = 0, orientation_ = 1;
    std::vector<uint8_t> reduced_;
    uint32_t done_ = 0;     // reduced rows made
    uint32_t offered_ = 0;  // milestones passed: 1 an eighth ... 4 whole
};

// Decodes the first directory of an open TIFF into `out` (the handle stays open). With `reopen`,
// the strips of a large picture are decoded on several threads, each band of strips through a
// handle of its own; the pixels are the same as those of one handle.
// `preview`, when set, is offered a reduced picture while the picture is decoded (see
// qbimg_preview_fn).
int loadTiffOpen(TIFF* tif, uint64_t inputBytes, qbimg_image* out, char* err, int n, const TiffReopen& reopen = {},
                 const PreviewSink& preview = {});
// Decoders of an open file. `inputBytes` is the file's size, which bounds what the decode may
// allocate (see checkDecodeSize). The JPEG file decoder reads EXIF orientation and the profile.
int loadJpegFile(FILE* file, uint64_t inputBytes, qbimg_image* out, char* err, int n, const PreviewSink& preview = {});
int loadPng(FILE* file, uint64_t inputBytes, qbimg_image* out, char* err, int n);

// EXIF orientation of an APP1 payload beginning "Exif\0\0": 1..8, 1 when absent.
uint32_t exif_orientation(const uint8_t* payload, size_t len);
// Sets tag 274 of such a payload to 1 in place.
void exif_set_upright(uint8_t* payload, size_t len);

// Signatures.
bool isTiff(const uint8_t* bytes, size_t len);
bool isJpeg(const uint8_t* bytes, size_t len);
bool isPng(const uint8_t* bytes, size_t len);

}  // namespace ShimImage
