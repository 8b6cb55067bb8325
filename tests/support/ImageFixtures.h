/*
 * Builds image files, EXIF structures and ICC profiles out of plain specs and byte vectors. A
 * caller fills a spec, passes it with the pixels, and gets either a file at a path (TIFF, PNG) or
 * the encoded bytes (JPEG, JPEG XL). The builders feed one another: the EXIF and XMP payloads go
 * in as JPEG markers, and saved profiles fit the `icc` fields of the specs. Colour conversion
 * through Little CMS gives expected pixels to compare against. Nothing is shared between calls,
 * but profile handles change owner: saving or converting closes them.
 */
#pragma once

// Small image files made in code for the image-file tests: TIFFs of any layout through libtiff,
// JPEGs with chosen markers through libjpeg, PNGs through libpng, hand-built EXIF structures and
// ICC profiles from Little CMS. Header-only so every test folder can use it.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jxl/encode.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NativeShim/ImageFiles.h"

namespace ImageFixtures {

using Bytes = std::vector<uint8_t>;

// ---- TIFF ----

struct TiffSpec {
    uint32_t width = 4, height = 3;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    // A non-zero tileWidth selects tiles and needs a non-zero tileLength too, because the tile
    // loop steps down the picture by it.
    uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
    uint32_t rowsPerStrip = 2;
    Bytes icc;
    // Runs after the standard tags and before the tile or strip layout and the pixels, so it can
    // add tags or replace those already set.
    std::function<void(TIFF*)> extraTags;
};

// `samples` holds the picture contiguous and interleaved (width x height x samples x bits/8 bytes).
inline void writeTiff(const std::filesystem::path& path, const TiffSpec& s, const Bytes& samples) {
    // Mode "w" writes in the machine's own byte order, so 16-bit and float samples are taken as
    // they lie in memory.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    // Gray with 2 samples and RGB with 4 have one channel more than the photometric explains, so
    // it is declared as unassociated alpha. Four samples of separated data are the CMYK inks and
    // get no such tag.
    if (s.samples == 2 || s.samples == 4) {
        if (s.photometric != PHOTOMETRIC_SEPARATED || s.samples > 4) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
    }
    if (!s.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(s.icc.size()), s.icc.data());
    if (s.extraTags) s.extraTags(tif);
    // Depths under 8 bits would give 0 bytes here, so 1 is the floor. Packed strip rows do not use
    // this value; they work out their size in bits.
    const size_t bps = s.bits / 8 ? s.bits / 8 : 1;
    const size_t pixel = s.samples * bps;
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    // Finds sample c of pixel (x, y) in the interleaved input. With width 4 and three 8-bit
    // samples, x=1, y=2, c=1 is byte (2*4+1)*3+1 = 28.
    auto sampleAt = [&](uint32_t x, uint32_t y, int c) { return samples.data() + (size_t(y) * s.width + x) * pixel + c * bps; };
    const int planes = separate ? s.samples : 1;
    if (s.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileLength);
        // What one tile position holds: a single sample when planes are separate, otherwise the
        // whole pixel.
        const size_t unit = separate ? bps : pixel;
        Bytes tile(size_t(s.tileWidth) * s.tileLength * unit);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t ty = 0; ty < s.height; ty += s.tileLength)
                for (uint32_t tx = 0; tx < s.width; tx += s.tileWidth) {
                    // The buffer serves all tiles, so it is refilled before each one; otherwise an
                    // edge tile would carry pixels of the tile before it. For a 4 x 3 picture in a
                    // 16 x 16 tile, 12 of the 256 positions are then overwritten with picture
                    // data.
                    std::fill(tile.begin(), tile.end(), 0xAB);  // junk beyond the picture's edge
                    for (uint32_t r = 0; r < s.tileLength && ty + r < s.height; ++r)
                        for (uint32_t q = 0; q < s.tileWidth && tx + q < s.width; ++q)
                            std::memcpy(&tile[(size_t(r) * s.tileWidth + q) * unit],
                                        sampleAt(tx + q, ty + r, separate ? plane : 0), unit);
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(plane));
                }
    } else {
        // The last strip may be shorter: 3 rows at 2 per strip give one strip of 2 rows and one of
        // 1.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
        // Depths that are no whole number of bytes (1, 4, 13 bits) are packed rows, as stored.
        const bool packed = s.bits % 8 != 0;
        // Packed rows round up to a whole byte: 4 samples of 13 bits are 52 bits, so (52+7)/8 = 7
        // bytes. For separate planes this is more than a plane's row needs; only the front of the
        // buffer is filled, and libtiff takes one plane scanline from it.
        const size_t rowBytes = packed ? (size_t(s.width) * s.samples * s.bits + 7) / 8 : size_t(s.width) * pixel;
        Bytes row(rowBytes);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < s.height; ++y) {
                if (packed) {
                    std::memcpy(row.data(), samples.data() + y * rowBytes, rowBytes);
                } else if (separate) {
                    for (uint32_t x = 0; x < s.width; ++x) std::memcpy(&row[x * bps], sampleAt(x, y, plane), bps);
                } else {
                    std::memcpy(row.data(), samples.data() + y * rowBytes, rowBytes);
                }
                // Rows go out top to bottom within a plane, and planes one after another, because
                // libtiff cannot step back to an earlier row of compressed data.
                TIFFWriteScanline(tif, row.data(), y, uint16_t(plane));
            }
    }
    // Closing flushes the last strip or tile and writes the directory; before this the file cannot
    // be read as a TIFF.
    TIFFClose(tif);
}

// Keeps the machine's byte order, which suits TIFF samples and Little CMS buffers. PNG rows need
// big-endian samples instead.
inline Bytes u16Bytes(const std::vector<uint16_t>& v) {
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
inline Bytes floatBytes(const std::vector<float>& v) {
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// ---- JPEG ----

struct JpegSpec {
    int width = 8, height = 8, components = 3;
    int quality = 95;
    bool subsample = false;  // 4:2:0 chroma
    int densityUnit = 0, xDensity = 1, yDensity = 1;  // JFIF header
    // Pairs of marker code and payload, such as JPEG_APP0 + 1 with an EXIF block. The length field
    // is added by libjpeg and is not part of the payload.
    std::vector<std::pair<int, Bytes>> markers;  // written after the JFIF header
    Bytes icc;
};

// `pixels` must hold width x height x components bytes, rows without padding. One component is
// read as gray, otherwise the input is taken as RGB. The standard error handler ends the process
// on a fatal libjpeg error, so there is no failure result to check.
inline Bytes makeJpeg(const JpegSpec& s, const Bytes& pixels) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // A null buffer of size 0 makes libjpeg allocate the output itself and grow it as needed; the
    // caller then owns it.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(s.width);
    c.image_height = JDIMENSION(s.height);
    c.input_components = s.components;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Defaults depend on the input colour space, so that is set first. They also reset quality,
    // sampling and density, so those must be set afterwards.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, s.quality, TRUE);
    // The default for colour halves the chroma both ways (4:2:0). Factors of 1 for all three
    // components keep chroma at full resolution.
    if (s.components == 3 && !s.subsample)
        for (int k = 0; k < 3; ++k) c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
    c.density_unit = UINT8(s.densityUnit);
    c.X_density = UINT16(s.xDensity);
    c.Y_density = UINT16(s.yDensity);
    jpeg_start_compress(&c, TRUE);
    // Extra markers are only accepted between the start of compression, which writes the JFIF
    // header, and the first scanline.
    for (const auto& [marker, payload] : s.markers) jpeg_write_marker(&c, marker, payload.data(), unsigned(payload.size()));
    if (!s.icc.empty()) jpeg_write_icc_profile(&c, s.icc.data(), unsigned(s.icc.size()));
    const size_t rowBytes = size_t(s.width) * s.components;
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is not const, but the compressor only reads the row. next_scanline
        // moves on with each write and so drives the loop.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Destroying the compressor leaves the memory buffer alone, so it is copied and then released
    // with free.
    Bytes bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

// ---- JPEG XL ----

// A lossless JPEG XL picture of 16-bit samples with `channels` colour channels (1 or 3).
inline Bytes encodeJxl(uint32_t w, uint32_t h, uint32_t channels, const std::vector<uint16_t>& samples) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = w, info.ysize = h, info.bits_per_sample = 16, info.num_color_channels = channels;
    // Lossless coding needs the original colour space; without this the encoder would convert to
    // its internal XYB space and the samples would not come back exactly.
    info.uses_original_profile = JXL_TRUE;
    JxlEncoderSetBasicInfo(enc, &info);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, channels == 1 ? JXL_TRUE : JXL_FALSE);
    JxlEncoderSetColorEncoding(enc, &colour);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    // The final 0 means rows have no alignment padding. `samples` is interleaved, w x h x channels
    // values of two bytes.
    JxlPixelFormat format{channels, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size() * 2);
    // Tells the encoder that no more frames follow; it has to come before the output loop so the
    // stream can be finished.
    JxlEncoderCloseInput(enc);
    Bytes out(4096);
    uint8_t* next = out.data();
    size_t avail = out.size();
    while (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_NEED_MORE_OUTPUT) {
        // Growing may move the storage, so the write position is kept as an offset and rebuilt.
        // With 4096 bytes full, the vector becomes 8192, writing resumes at 4096 and 4096 bytes
        // are available.
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    out.resize(size_t(next - out.data()));
    JxlEncoderDestroy(enc);
    return out;
}

// ---- PNG ----

struct PngSpec {
    uint32_t width = 4, height = 3;
    int bits = 8, colorType = PNG_COLOR_TYPE_RGB;
    std::vector<png_color> palette;
    Bytes trns;            // palette alpha, or one gray/RGB value (16-bit big-endian samples)
    Bytes icc;
    std::vector<std::pair<std::string, Bytes>> chunks;  // written before IDAT
};

// `rows` holds the picture in PNG's own layout (big-endian 16-bit samples, packed small depths).
inline void writePng(const std::filesystem::path& path, const PngSpec& s, const Bytes& rows) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, s.bits, s.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) {
        if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
        } else {
            png_color_16 value{};
            // The value is two big-endian bytes even in an 8-bit file: 0x00, 0x80 gives 128.
            value.gray = uint16_t(s.trns[0] << 8 | s.trns[1]);
            png_set_tRNS(png, info, nullptr, 0, &value);
        }
    }
    if (!s.icc.empty()) png_set_iCCP(png, info, "icc", 0, s.icc.data(), png_uint_32(s.icc.size()));
    png_write_info(png, info);
    // The header chunks are already out and no row has been written yet, which puts these before
    // the image data. libpng adds the length and checksum; the type must be four letters.
    for (const auto& [type, data] : s.chunks)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(type.c_str()), data.data(), data.size());
    // Derived from the data, so it holds for any depth and colour type: 36 bytes over 3 rows gives
    // 12, four 8-bit RGB pixels. The height must not be 0, and `rows` must divide evenly.
    const size_t rowBytes = rows.size() / s.height;
    for (uint32_t y = 0; y < s.height; ++y) png_write_row(png, rows.data() + y * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A gray PNG of w x h zeros, packed as tightly as deflate goes (a 20000 x 20000 one is some
// 400 KB): what a "decompression bomb" looks like.
inline void writeZeroPng(const std::filesystem::path& path, uint32_t w, uint32_t h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Raises libpng's width and height limits to the largest a PNG can state, so a very large
    // picture is not refused.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Filter type none is itself a zero byte, so deflate sees one unbroken run of zeros.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    // One row is written h times, so memory use follows w and not the size of the picture.
    const Bytes row(w, 0);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// ---- EXIF structures ----

struct Tag {
    uint16_t tag, type;
    // Counts values, not bytes: a rational has count 1 and 8 bytes of value.
    uint32_t count;
    Bytes value;  // in the structure's byte order
};

// The terminating zero is part of the count, as TIFF requires: "X1" gives count 3.
inline Tag ascii(uint16_t tag, const std::string& text) {
    Bytes v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, uint32_t(v.size()), v};
}

// A TIFF structure ("II" or "MM") with IFD0 and an optional Exif directory; multi-byte numbers of
// `short16`/`long32`/`rational` helpers below follow `big`.
struct ExifBuilder {
    // Set this before calling the helpers below; they encode at once, and a later change would
    // leave their values in the old order.
    bool big = false;
    // Entries are written in the order given, while TIFF wants ascending tag numbers. The Exif
    // pointer (34665) is appended after the ifd0 entries.
    std::vector<Tag> ifd0, exif;

    Bytes num(uint64_t v, int bytes) const {
        Bytes b(static_cast<size_t>(bytes), 0);
        // Takes the lowest byte first and places it last when big-endian: 274 in two bytes becomes
        // 01 12, or 12 01 when little-endian.
        for (int k = 0; k < bytes; ++k) b[size_t(big ? bytes - 1 - k : k)] = uint8_t(v >> (8 * k));
        return b;
    }
    Tag short16(uint16_t tag, uint16_t v) const { return {tag, 3, 1, num(v, 2)}; }
    Tag long32(uint16_t tag, uint32_t v) const { return {tag, 4, 1, num(v, 4)}; }
    Tag rational(uint16_t tag, uint32_t n, uint32_t d) const {
        Bytes v = num(n, 4), dd = num(d, 4);
        v.insert(v.end(), dd.begin(), dd.end());
        return {tag, 5, 1, v};
    }

    // Lays out the 8-byte header, IFD0 with its long values, then the Exif directory with its own.
    // All offsets count from the first byte of the result.
    Bytes build() const {
        Bytes out = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
        auto put = [&](uint64_t v, int n) {
            Bytes b = num(v, n);
            out.insert(out.end(), b.begin(), b.end());
        };
        put(8, 4);
        auto dirSize = [](const std::vector<Tag>& tags) {
            // A directory takes 2 bytes for the entry count, 12 per entry and 4 for the
            // next-directory offset. Values over 4 bytes follow it, padded to even length. This
            // sum must match what `write` puts out, or the Exif pointer misses its target.
            size_t n = 6 + 12 * tags.size();
            for (const auto& t : tags)
                if (t.value.size() > 4) n += t.value.size() + (t.value.size() & 1);
            return n;
        };
        std::vector<Tag> first = ifd0;
        // A pointer of 0 holds the place so that its 12 bytes count in the size; the real offset
        // replaces it below. With one short in ifd0 there are two entries: 6+24 = 30 bytes, so
        // Exif starts at 38.
        if (!exif.empty()) first.push_back(long32(34665, 0));
        const uint32_t exifAt = uint32_t(8 + dirSize(first));
        if (!exif.empty()) first.back() = long32(34665, exifAt);
        auto write = [&](const std::vector<Tag>& tags) {
            const size_t start = out.size();
            // Where the next long value will land, just past this directory. The entries store
            // these offsets now and the second loop writes the values in the same order, so both
            // must apply the same padding.
            size_t values = start + 6 + 12 * tags.size();
            put(tags.size(), 2);
            for (const auto& t : tags) {
                put(t.tag, 2), put(t.type, 2), put(t.count, 4);
                if (t.value.size() <= 4) {
                    // Values of up to 4 bytes sit in the offset field itself, left-aligned and
                    // filled with zeros: a big-endian short 6 is 00 06 00 00.
                    Bytes field = t.value;
                    field.resize(4);
                    out.insert(out.end(), field.begin(), field.end());
                } else {
                    put(values, 4);
                    values += t.value.size() + (t.value.size() & 1);
                }
            }
            put(0, 4);
            for (const auto& t : tags)
                if (t.value.size() > 4) {
                    out.insert(out.end(), t.value.begin(), t.value.end());
                    if (t.value.size() & 1) out.push_back(0);
                }
        };
        write(first);
        if (!exif.empty()) write(exif);
        return out;
    }

    // The APP1 payload: "Exif\0\0" and the structure.
    Bytes app1() const {
        // Offsets inside the structure do not count this 6-byte prefix, so it is put in front only
        // after building.
        Bytes out = {'E', 'x', 'i', 'f', 0, 0};
        Bytes tiff = build();
        out.insert(out.end(), tiff.begin(), tiff.end());
        return out;
    }
};

// ---- ICC profiles ----

inline Bytes saveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // With no buffer, Little CMS only reports the size needed; the second call fills the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline Bytes srgbProfile() { return saveProfile(cmsCreate_sRGBProfile()); }

// Wide-gamut RGB primaries (as Adobe RGB 1998) with gamma 2.2 and a D65 white.
inline Bytes wideRgbProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copy of the curve, so the one curve shared by all three channels
    // is freed once here.
    cmsFreeToneCurve(gamma);
    return saveProfile(p);
}

inline Bytes grayProfile(double gammaValue) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, gammaValue);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return saveProfile(p);
}

// A small CMYK profile: CMYK to Lab through a 2-point grid (ink darkens and tints).
inline Bytes cmykProfile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Two points on each of four ink axes give 16 nodes. The table starts empty and the sampler
    // below fills it.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
            // No ink gives L 100, a 0, b 0. Full cyan alone gives L 70, a -60, b 0; full cyan,
            // magenta and yellow give L 10, and full black gives L 0.
            cmsCIELab lab{100 * (1 - k) * (1 - 0.3 * (c + m + y)), 60 * (m - c), 60 * (y - m)};
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        nullptr, 0);
    // The pipeline now owns the grid, so freeing the pipeline later also frees the stage. That
    // must wait until the tag is written.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, grid);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    return saveProfile(p);
}

// Runs `in` through a Little CMS transform between two profiles: the reference results.
// Both profiles are closed.
inline Bytes lcmsConvert(cmsHPROFILE from, cmsUInt32Number fromFormat, cmsHPROFILE to, cmsUInt32Number toFormat,
                         const Bytes& in, size_t pixels, size_t outPixelBytes, cmsUInt32Number flags = 0) {
    // When no transform can be made, the result keeps its full size and stays all zeros. `from`
    // and `to` must be different handles, since both are closed at the end.
    cmsHTRANSFORM x = cmsCreateTransform(from, fromFormat, to, toFormat, INTENT_RELATIVE_COLORIMETRIC, flags);
    Bytes out(pixels * outPixelBytes);
    if (x) cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(pixels));
    if (x) cmsDeleteTransform(x);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

inline Bytes lcmsConvert(const Bytes& fromIcc, cmsUInt32Number fromFormat, cmsHPROFILE to, cmsUInt32Number toFormat,
                         const Bytes& in, size_t pixels, size_t outPixelBytes, cmsUInt32Number flags = 0) {
    // The profile opened here is closed by the overload it is passed to, as is `to`; the caller
    // keeps only the bytes.
    return lcmsConvert(cmsOpenProfileFromMem(fromIcc.data(), cmsUInt32Number(fromIcc.size())), fromFormat, to, toFormat,
                       in, pixels, outPixelBytes, flags);
}

// The gray profile of D50 white and gamma 2.2, exactly as built in memory (a saved copy rounds
// the gamma to 8.8 fixed point).
inline cmsHPROFILE grayGamma22Handle() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    // The handle is returned open: the caller closes it or hands it to a function here that does.
    return p;
}

// An APP1 payload carrying an XMP packet (the signature with its terminating zero, then the packet).
inline Bytes xmpPayload(const std::string& packet) {
    // The explicit length of 29 takes in the literal's terminating zero, which a plain string
    // conversion would drop; readers match the signature with it.
    const std::string text = std::string("http://ns.adobe.com/xap/1.0/", 29) + packet;
    return Bytes(text.begin(), text.end());
}

// An 8 x 8 grey camera JPEG: big-endian EXIF with device, orientation 6, an exposure time and a
// maker note, and `packet` as XMP when given.
inline Bytes cameraJpeg(const std::string& packet = {}) {
    ExifBuilder e;
    // Must come before the tag helpers on the next lines, which encode by it.
    e.big = true;
    e.ifd0 = {ascii(271, "  Epsom  "), ascii(272, "X1"), e.short16(274, 6), ascii(305, "ScanSoft 2")};
    // The maker note is written out directly as type 7 (undefined) with ten filler bytes; being
    // longer than 4, it is stored after the directory.
    e.exif = {e.rational(33434, 1, 60), {37500, 7, 10, Bytes(10, 0xEE)}};
    JpegSpec s;
    s.markers = {{JPEG_APP0 + 1, e.app1()}};
    if (!packet.empty()) s.markers.push_back({JPEG_APP0 + 1, xmpPayload(packet)});
    return makeJpeg(s, Bytes(8 * 8 * 3, 128));
}

// The XMP packet the layer reads from a file, as text ("" when there is none).
inline std::string readXmp(const std::filesystem::path& path) {
    int len = 0;
    uint8_t* p = qbimg_read_xmp(path.c_str(), &len);
    // Copied by its reported length before the buffer is handed back on the next line.
    std::string s = p ? std::string(reinterpret_cast<char*>(p), size_t(len)) : "";
    qbimg_free_bytes(p);
    return s;
}

}  // namespace ImageFixtures
