#pragma once

/* The shim's flat interface over the image libraries: loading TIFF, JPEG and PNG scans into one
 * image record, writing pictures back, carrying metadata from a scan into a written file, and the
 * Little CMS transforms the program needs.
 *
 * Rules for every function here:
 *   - Strings are UTF-8 and zero-terminated; paths are used as they are (POSIX).
 *   - 0 means success and 1 failure, unless a function answers a question (then its comment says
 *     what it answers).
 *   - Functions that can fail for several reasons take `err` and `n` last: on failure one English
 *     line is written there (cut to n - 1 bytes, always terminated) when err is not null and n > 0;
 *     on success the buffer is left alone.
 *   - Memory the layer hands out is released by the caller: `qbimg_free` for an image record,
 *     `qbimg_free_bytes` for any other buffer. The layer keeps no caller pointer after a call.
 *   - Sizes read from a file are checked (overflow-safe, against fixed caps and against the size
 *     of the input) before anything is allocated; damaged or hostile input fails with a message.
 *   - No state is kept between calls; every function may run on several threads at once.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One decoded picture. Rows top to bottom as stored, samples interleaved, 16-bit samples in the
 * machine's order. `orientation` is the EXIF code (1..8) the caller still has to apply. */
typedef struct qbimg_image {
    int32_t width;
    uint32_t height;
    uint32_t bits;     /* 8 or 16 */
    int32_t channels;  /* 1 gray, 3 RGB, 4 RGB with alpha */
    uint8_t* pixels;
    uint8_t* icc;
    uint32_t icc_len;
    uint32_t orientation;
} qbimg_image;

/* ---- loading ---- */

/* Reads a TIFF, JPEG or PNG file (format from its first bytes). */
int qbimg_load(const char* path, qbimg_image* out, char* err, int n);
/* A reduced picture handed over while a large picture (TIFF or JPEG, 48 MB of samples or more)
 * is still being decoded, for a picture of `width` x `height`: rows 0, s, 2 s ... of the picture,
 * each run of t columns averaged (the last run may be shorter; s and t are about the picture's
 * long side over 1,600), in the picture's own samples (bits, channels; `icc` and `orientation` as
 * the finished record will have them). A file decoded in order offers the rows it has so far, at
 * an eighth, a quarter and half of them: such a preview covers the picture's top `rows` rows
 * (`preview->height` reduced rows); the last offer is whole (`rows` == `height`), made once the
 * samples are decoded, before the record is finished. A file of small strips offers the whole
 * reduced picture once, from every s-th row, before its other strips are decoded. Called on the
 * reading thread, before the call returns; the record is the layer's and valid only during the
 * call. */
typedef void (*qbimg_preview_fn)(void* context, const qbimg_image* preview, int32_t width, uint32_t height,
                                 uint32_t rows);
/* As qbimg_load, calling `preview` (with `context`) when a reduced picture can be had early. */
int qbimg_load_previewed(const char* path, qbimg_image* out, qbimg_preview_fn preview, void* context, char* err, int n);
/* Reads a TIFF or JPEG held in memory. */
int qbimg_load_mem(const uint8_t* bytes, size_t len, qbimg_image* out, char* err, int n);
/* Decodes JPEG bytes into 3-channel 8-bit pixels (gray is expanded); no markers, no profile. */
int qbimg_decode_jpeg_rgb(const uint8_t* bytes, size_t len, qbimg_image* out, char* err, int n);
/* Releases a record's buffers and zeroes it; null is ignored. */
void qbimg_free(qbimg_image* image);
/* Releases a byte buffer returned by the layer (XMP packets). */
void qbimg_free_bytes(void* bytes);

/* ---- writers: pixels and profile only; rows packed, channels 1 or 3 ---- */

int qbimg_write_tiff(const char* path, int width, int height, int bits, int channels, const void* pixels,
                     const uint8_t* icc, uint32_t icc_len, char* err, int n);
int qbimg_write_tiff2(const char* path, int width, int height, int bits, int channels, const void* pixels,
                      const uint8_t* icc, uint32_t icc_len, int lzw, char* err, int n);
int qbimg_write_jpeg(const char* path, int width, int height, int channels, const void* pixels,
                     const uint8_t* icc, uint32_t icc_len, char* err, int n);
int qbimg_write_png(const char* path, int width, int height, int bits, int channels, const void* pixels,
                    const uint8_t* icc, uint32_t icc_len, char* err, int n);
/* The file's TIFF Compression value: 1 when the tag is absent, 0 when it is no readable TIFF. */
int qbimg_tiff_compression(const char* path);
/* Renames `from` over `to` (replacing it) and flushes both to disk; 0 done, 1 failed (also across
 * file systems, where a copy would be needed). */
int qbimg_replace_file(const char* from, const char* to);
/* POSIX has no hidden attribute: a file is hidden by its dot-prefixed name, which the caller
 * chooses. Answers 0 when the file exists (nothing to change), 1 when it does not. */
int qbimg_set_hidden(const char* path, int hidden);

/* ---- metadata ---- */

/* Carries the source's EXIF, XMP, Photoshop resources, resolution and orientation into the
 * freshly written destination (same format as the destination). `upright` non-zero writes
 * orientation 1; `xmp` (when given) replaces the source's packet; `dpi` >= 1 replaces every
 * resolution. Fails, rather than dropping it, when something asked for cannot be written. */
int qbimg_carry_meta_dpi(const char* source, const char* destination, int upright, const uint8_t* xmp,
                         uint32_t xmp_len, int dpi, char* err, int n);
/* The same into a staged temporary of the caller's, not yet in view: a TIFF takes the metadata in
 * place (its pixels are not copied), and nothing is flushed, the caller flushing once when it
 * places the file. On failure the file holds the picture as written, without the metadata. */
int qbimg_carry_meta_staged(const char* source, const char* destination, int upright, const uint8_t* xmp,
                            uint32_t xmp_len, int dpi, char* err, int n);
int qbimg_carry_meta_xmp(const char* source, const char* destination, int upright, const uint8_t* xmp,
                         uint32_t xmp_len, char* err, int n);
int qbimg_carry_meta(const char* source, const char* destination, int upright, char* err, int n);
/* The file's XMP packet (release with qbimg_free_bytes) and its length, or null and 0. */
uint8_t* qbimg_read_xmp(const char* path, int* out_len);
/* Make, model, software and dpi of a scan; 1 when metadata was found, else 0. */
int qbimg_scan_tags(const char* path, char* make, char* model, char* software, int len, int* dpi);
/* EXIF orientation 1..8 (1 when there is none). */
int qbimg_orientation(const char* path);
/* 1 camera exposure data in EXIF, 2 camera-scanning dock marker in XMP, else 0. */
int qbimg_camera_scan(const char* path);

/* ---- colour ---- */

/* Gray (8 or 16 bits) to sRGB triples through the gray profile, or gamma 2.2 gray without one.
 * 0 done, 1 no transform (for instance a profile that is not gray): the caller replicates. */
int qbimg_gray_to_srgb(const void* gray, void* rgb, int count, int bits, const uint8_t* icc, uint32_t icc_len);
/* sRGB triples to gray through the given gray profile; 0 done, 1 no profile or no transform. */
int qbimg_srgb_to_gray(const void* rgb, void* gray, int count, int bits, const uint8_t* icc, uint32_t icc_len);
/* RGBA8 transform from the profile to sRGB, or null when none is needed (no, short, non-RGB or
 * effectively-sRGB profile). One handle may be applied from several threads to different rows. */
void* qbimg_srgb_xform(const uint8_t* icc, uint32_t icc_len);
void qbimg_srgb_xform_rows(void* xform, const uint8_t* in, uint8_t* out, int width, int first_row, int end_row);
void qbimg_srgb_xform_free(void* xform);
/* Converts a whole RGBA8 picture to sRGB; 1 converted, 0 nothing done (out untouched). */
int qbimg_srgb_for_detection(const uint8_t* icc, uint32_t icc_len, const uint8_t* in, uint8_t* out, int width,
                             int height);
/* RGBA8 transform from the source profile (sRGB when null or short) to the monitor profile, or
 * null when it would change nothing. The monitor profile is the one last handed to
 * qbimg_set_monitor_profile when it reads as an RGB profile, else sRGB. */
void* qbimg_display_xform(const uint8_t* icc, uint32_t icc_len);
/* Keeps a copy of the monitor's profile as the desktop publishes it (null or 0 bytes: none, so
 * the monitor counts as sRGB). Any thread. 0 kept, 1 refused (not a readable RGB profile, or
 * larger than 16 MB), in which case the monitor counts as sRGB. */
int qbimg_set_monitor_profile(const uint8_t* icc, uint32_t icc_len);
void qbimg_display_apply(void* xform, const uint8_t* in, uint8_t* out, int count);
void qbimg_display_free(void* xform);
/* The profile's English description; 1 with text in `buffer`, else 0 and an empty buffer. */
int qbimg_icc_name(const uint8_t* icc, uint32_t icc_len, char* buffer, int capacity);
/* Decodes one JPEG XL tile into 16-bit samples (1 or 3 channels). */
int qbimg_decode_jxl(const uint8_t* bytes, uint64_t len, qbimg_image* out, char* err, int n);

#ifdef __cplusplus
}
#endif
