// TIFF decoding into the image record: direct routes for integer and float samples (strips or
// tiles, contiguous or separate planes), CMYK through its profile, CIELab, and libtiff's RGBA
// interface for everything else.

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Dispatch/Dispatch.h"

namespace ShimImage {

namespace {

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Free>;

Buffer allocate(uint64_t bytes) {
    Buffer buffer(static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(bytes, 1))));
    return buffer;
}

struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile() {
        if (handle) cmsCloseProfile(handle);
    }
};

struct Transform {
    cmsHTRANSFORM handle = nullptr;
    ~Transform() {
        if (handle) cmsDeleteTransform(handle);
    }
};

struct Header {
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, planar = 1, orientation = 1, format = 1, photometric = 0;
    const uint8_t* icc = nullptr;
    uint32_t iccLen = 0;
};

// The converted pixel of a float sample: clamped to [0, 1], scaled to 16 bits, rounded.
inline uint16_t floatSample(float v) {
    if (!(v > 0.0f)) return 0;  // negative and not-a-number
    if (v >= 1.0f) return 65535;
    return static_cast<uint16_t>(v * 65535.0f + 0.5f);
}

// Copies `pixels` pixels from a row of `inSamples` samples of `inBytes` bytes to `outChannels`
// samples each, starting at output channel `firstChannel`, `outStride` samples apart.
void copySamples(const uint8_t* in, uint8_t* out, uint64_t pixels, int inSamples, int inBytes, int copyChannels,
                 int outStride, int firstChannel, bool isFloat) {
    if (isFloat) {
        const auto* src = reinterpret_cast<const float*>(in);
        auto* dst = reinterpret_cast<uint16_t*>(out) + firstChannel;
        for (uint64_t p = 0; p < pixels; ++p)
            for (int c = 0; c < copyChannels; ++c) {
                float v;
                std::memcpy(&v, src + p * inSamples + c, sizeof v);
                dst[p * outStride + c] = floatSample(v);
            }
    } else if (inBytes == 2) {
        const auto* src = reinterpret_cast<const uint16_t*>(in);
        auto* dst = reinterpret_cast<uint16_t*>(out) + firstChannel;
        for (uint64_t p = 0; p < pixels; ++p)
            for (int c = 0; c < copyChannels; ++c) dst[p * outStride + c] = src[p * inSamples + c];
    } else {
        uint8_t* dst = out + firstChannel;
        for (uint64_t p = 0; p < pixels; ++p)
            for (int c = 0; c < copyChannels; ++c) dst[p * outStride + c] = in[p * inSamples + c];
    }
}

int readFailed(char* err, int n) { return fail(err, n, "TIFF read failed"); }

// The layout a second handle must share with the first before it may decode strips for it.
struct StripLayout {
    uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
    uint16_t bits = 0, samples = 0, planar = 0, compression = 0, predictor = 0;
    tmsize_t stripSize = 0;
    bool operator==(const StripLayout&) const = default;
};

StripLayout stripLayout(TIFF* tif) {
    StripLayout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &l.predictor);
    l.strips = TIFFNumberOfStrips(tif);
    l.stripSize = TIFFStripSize(tif);
    return l;
}

// Which strips of a range a pass decodes: all, those of every `every`-th strip (the preview's
// rows), or the others.
enum class StripPart { all, sampled, rest };

// Decodes strips [first, last) of `part` straight into the record's rows; false at the first
// strip that fails.
bool readStrips(TIFF* tif, uint32_t first, uint32_t last, uint32_t rowsPerStrip, uint32_t height, uint64_t outRow,
                uint8_t* pixels, StripPart part = StripPart::all, uint32_t every = 1) {
    for (uint32_t s = first; s < last; ++s) {
        if (part != StripPart::all && (s % every == 0) != (part == StripPart::sampled)) continue;
        const uint64_t y0 = uint64_t(s) * rowsPerStrip;
        if (y0 >= height) break;
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip, height - y0);
        if (TIFFReadEncodedStrip(tif, s, pixels + y0 * outRow, tmsize_t(rows * outRow)) < 0) return false;
    }
    return true;
}

// Every strip, in bands of strips decoded side by side (a band of one strip or more, up to 16
// bands). Decoding a strip depends on nothing but its own bytes, so each band runs through a
// handle of its own; a band whose handle cannot be opened, describes another layout or fails is
// decoded again through `tif`, so the answer is always that of `tif` alone. Bands depend only on
// the strip count, never on the thread count. With a preview whose rows lie every few strips,
// the bands first decode those strips, the preview is offered, and then they decode the rest:
// each strip is still decoded once. A single strip decodes in order, a row at a time, offering
// the preview of the rows so far on the way.
bool readAllStrips(TIFF* tif, const TiffReopen& reopen, uint32_t strips, uint32_t rowsPerStrip, uint32_t height,
                   uint64_t outRow, uint8_t* pixels, ReducedPreview* preview) {
    constexpr uint32_t kMostBands = 16;
    constexpr uint64_t kMinBytes = uint64_t(8) << 20;  // below this a band's handle costs more than it saves
    if (strips == 1 && preview) {
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, pixels + uint64_t(y) * outRow, y, 0) < 0) return false;
            if ((y & 31) == 31) preview->rowsDecoded(pixels, outRow, y + 1);
        }
        return true;
    }
    const uint32_t bandCount = std::min(kMostBands, strips);
    if (!reopen || bandCount < 2 || outRow * height < kMinBytes)
        return readStrips(tif, 0, strips, rowsPerStrip, height, outRow, pixels);
    const StripLayout layout = stripLayout(tif);
    const auto bandStart = [&](size_t b) { return uint32_t(uint64_t(strips) * b / bandCount); };
    const uint32_t every = preview ? preview->sampledEvery() : 0;
    std::vector<std::unique_ptr<TiffHandle>> own(bandCount);
    std::vector<uint8_t> done(bandCount, 1);
    const auto pass = [&](StripPart part) {
        Dispatch::concurrentPerform(bandCount, [&](size_t b) {
            if (!done[b]) return;
            TIFF* handle = tif;
            if (b > 0) {
                if (!own[b]) own[b] = reopen();
                if (!own[b] || !own[b]->tif || !(stripLayout(own[b]->tif) == layout)) {
                    done[b] = 0;
                    return;
                }
                handle = own[b]->tif;
            }
            done[b] = readStrips(handle, bandStart(b), bandStart(b + 1), rowsPerStrip, height, outRow, pixels, part,
                                 every);
        });
    };
    if (every >= 2) {
        pass(StripPart::sampled);
        if (std::all_of(done.begin(), done.end(), [](uint8_t d) { return d != 0; })) preview->offerWhole(pixels, outRow);
        pass(StripPart::rest);
    } else {
        pass(StripPart::all);
    }
    own.clear();
    for (size_t b = 0; b < bandCount; ++b)
        if (!done[b] && !readStrips(tif, bandStart(b), bandStart(b + 1), rowsPerStrip, height, outRow, pixels))
            return false;
    return true;
}

// The record of a converted picture: 3-channel 8-bit sRGB.
int takeRGB8(const Header& h, Buffer& pixels, qbimg_image* out) {
    out->width = int32_t(h.width);
    out->height = h.height;
    out->bits = 8;
    out->channels = 3;
    out->pixels = pixels.release();
    return 0;
}

// Routes 1 and 2: samples copied (or converted from float) straight into the record.
int loadDirect(TIFF* tif, const Header& h, uint64_t inputBytes, qbimg_image* out, char* err, int n,
               const TiffReopen& reopen, const PreviewSink& preview) {
    const bool isFloat = h.format == 3;
    const int inBytes = h.bits / 8;
    const int outBytes = isFloat ? 2 : inBytes;
    const int outChannels = h.photometric == 1 ? 1 : (h.samples < 4 ? 3 : 4);
    const bool separate = h.planar == PLANARCONFIG_SEPARATE && h.samples > 1;
    const int rowSamples = separate ? 1 : h.samples;  // samples per pixel in one decoded row or tile

    if (auto why = checkDecodeSize(h.width, h.height, outChannels, outBytes, inputBytes)) return fail(err, n, *why);
    const uint64_t outRow = uint64_t(h.width) * outChannels * outBytes;
    Buffer pixels = allocate(outRow * h.height);
    if (!pixels) return fail(err, n, "out of memory");
    const int passes = separate ? outChannels : 1;
    const int copyChannels = separate ? 1 : outChannels;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    std::optional<ReducedPreview> reduced =
        ReducedPreview::plan(preview, h.width, h.height, outChannels, outBytes, h.icc, h.iccLen, h.orientation,
                             TIFFIsTiled(tif) ? 0 : std::clamp<uint32_t>(rowsPerStrip, 1, h.height));

    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
            th == 0)
            return fail(err, n, "TIFF tiles unreadable");
        const uint64_t tileBytes = uint64_t(TIFFTileSize64(tif));
        auto expected = mul(uint64_t(tw) * th, uint64_t(rowSamples) * inBytes);
        if (tw > kMaxSide || th > kMaxSide || !expected || tileBytes == 0 || tileBytes < *expected ||
            *expected > (uint64_t(256) << 20))
            return fail(err, n, "TIFF tiles unreadable");
        Buffer tile = allocate(tileBytes);
        if (!tile) return fail(err, n, "out of memory");
        for (int pass = 0; pass < passes; ++pass) {
            for (uint32_t ty = 0; ty < h.height; ty += th) {
                for (uint32_t tx = 0; tx < h.width; tx += tw) {
                    if (TIFFReadTile(tif, tile.get(), tx, ty, 0, uint16_t(pass)) < 0) return readFailed(err, n);
                    const uint32_t rows = std::min(th, h.height - ty);
                    const uint32_t cols = std::min(tw, h.width - tx);
                    for (uint32_t r = 0; r < rows; ++r) {
                        const uint8_t* src = tile.get() + uint64_t(r) * tw * rowSamples * inBytes;
                        uint8_t* dst = pixels.get() + (uint64_t(ty) + r) * outRow + uint64_t(tx) * outChannels * outBytes;
                        copySamples(src, dst, cols, rowSamples, inBytes, copyChannels, outChannels, pass, isFloat);
                    }
                }
            }
        }
    } else {
        const uint64_t lineBytes = uint64_t(TIFFScanlineSize64(tif));
        const uint64_t expected = uint64_t(h.width) * rowSamples * inBytes;
        if (lineBytes < expected) return readFailed(err, n);
        // When the decoded rows already have the record's layout, strips decode straight into it.
        const bool straight = !separate && !isFloat && outChannels == h.samples && lineBytes == outRow;
        if (straight) {
            rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, h.height);
            const uint32_t strips = TIFFNumberOfStrips(tif);
            if (uint64_t(strips) * rowsPerStrip < h.height) return readFailed(err, n);
            if (!readAllStrips(tif, reopen, strips, rowsPerStrip, h.height, outRow, pixels.get(),
                               reduced ? &*reduced : nullptr))
                return readFailed(err, n);
        } else {
            Buffer line = allocate(lineBytes);
            if (!line) return fail(err, n, "out of memory");
            // Plane by plane: libtiff decodes one strip at a time, so alternating planes per row
            // would decode every strip again for each row.
            for (int pass = 0; pass < passes; ++pass)
                for (uint32_t y = 0; y < h.height; ++y) {
                    if (TIFFReadScanline(tif, line.get(), y, uint16_t(pass)) < 0) return readFailed(err, n);
                    copySamples(line.get(), pixels.get() + uint64_t(y) * outRow, h.width, rowSamples, inBytes,
                                copyChannels, outChannels, pass, isFloat);
                    if (reduced && passes == 1 && (y & 31) == 31) reduced->rowsDecoded(pixels.get(), outRow, y + 1);
                }
        }
    }
    if (reduced) reduced->offerWhole(pixels.get(), outRow);
    out->width = int32_t(h.width);
    out->height = h.height;
    out->bits = uint32_t(outBytes * 8);
    out->channels = outChannels;
    out->pixels = pixels.release();
    return 0;
}

// Routes 3 and 4: each scanline goes through a Little CMS transform into 8-bit sRGB.
int loadThroughTransform(TIFF* tif, const Header& h, cmsHTRANSFORM transform, int inBytesPerPixel, bool lab,
                         uint64_t inputBytes, qbimg_image* out, char* err, int n) {
    if (auto why = checkDecodeSize(h.width, h.height, 3, 1, inputBytes)) return fail(err, n, *why);
    const uint64_t lineBytes = uint64_t(TIFFScanlineSize64(tif));
    if (lineBytes < uint64_t(h.width) * inBytesPerPixel) return readFailed(err, n);
    Buffer pixels = allocate(uint64_t(h.width) * 3 * h.height);
    Buffer line = allocate(lineBytes);
    if (!pixels || !line) return fail(err, n, "out of memory");
    Buffer packed;
    if (lab) {
        packed = allocate(uint64_t(h.width) * 3);
        if (!packed) return fail(err, n, "out of memory");
    }
    for (uint32_t y = 0; y < h.height; ++y) {
        if (TIFFReadScanline(tif, line.get(), y, 0) < 0) return readFailed(err, n);
        uint8_t* dst = pixels.get() + uint64_t(y) * h.width * 3;
        if (lab) {
            // TIFF stores a and b as signed bytes; the 8-bit Lab encoding wants them offset by 128.
            const uint8_t* src = line.get();
            uint8_t* p = packed.get();
            for (uint32_t x = 0; x < h.width; ++x, src += h.samples, p += 3) {
                p[0] = src[0];
                p[1] = uint8_t(src[1] ^ 0x80);
                p[2] = uint8_t(src[2] ^ 0x80);
            }
            cmsDoTransform(transform, packed.get(), dst, h.width);
        } else {
            cmsDoTransform(transform, line.get(), dst, h.width);
        }
    }
    return takeRGB8(h, pixels, out);
}

// Route 5: libtiff's RGBA interface, rows in stored order, alpha dropped.
int loadRGBA(TIFF* tif, const Header& h, uint64_t inputBytes, qbimg_image* out, char* err, int n) {
    char explanation[1024] = {};
    if (!TIFFRGBAImageOK(tif, explanation))
        return fail(err, n, explanation[0] ? std::string(explanation) : std::string("unsupported TIFF"));
    // The raster (4 bytes a pixel) and the record (3) live side by side.
    if (auto why = checkDecodeSize(h.width, h.height, 7, 1, inputBytes)) return fail(err, n, *why);
    const uint64_t count = uint64_t(h.width) * h.height;
    Buffer raster = allocate(count * 4);
    Buffer pixels = allocate(count * 3);
    if (!raster || !pixels) return fail(err, n, "out of memory");
    auto* packed = reinterpret_cast<uint32_t*>(raster.get());
    if (!TIFFReadRGBAImageOriented(tif, h.width, h.height, packed, std::max<int>(h.orientation, 1), 0))
        return readFailed(err, n);
    uint8_t* dst = pixels.get();
    for (uint64_t i = 0; i < count; ++i, dst += 3) {
        dst[0] = uint8_t(TIFFGetR(packed[i]));
        dst[1] = uint8_t(TIFFGetG(packed[i]));
        dst[2] = uint8_t(TIFFGetB(packed[i]));
    }
    return takeRGB8(h, pixels, out);
}

// Offset 0 is the file's own header: a strip or tile said to start there is damage, and
// libtiff would decode the header bytes as pixels.
std::optional<std::string> misplacedStrile(TIFF* tif) {
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < count; ++s)
        if (TIFFGetStrileOffset(tif, s) == 0)
            return std::string("TIFF damaged: ") + (tiled ? "tile " : "strip ") + std::to_string(s) + " starts at offset 0";
    return std::nullopt;
}

bool copyProfile(const Header& h, qbimg_image* out) {
    if (!h.icc || h.iccLen == 0) return true;
    out->icc = static_cast<uint8_t*>(std::malloc(h.iccLen));
    if (!out->icc) return false;
    std::memcpy(out->icc, h.icc, h.iccLen);
    out->icc_len = h.iccLen;
    return true;
}

}  // namespace

int loadTiffOpen(TIFF* tif, uint64_t inputBytes, qbimg_image* out, char* err, int n, const TiffReopen& reopen,
                 const PreviewSink& preview) {
    clear(out);
    Header h;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.height))
        return fail(err, n, "TIFF has no picture size");
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &h.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &h.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &h.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &h.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &h.format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &h.photometric)) h.photometric = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &h.iccLen, &icc) && icc) h.icc = static_cast<const uint8_t*>(icc);
    else h.iccLen = 0;
    if (h.width > uint32_t(INT32_MAX)) return fail(err, n, "picture too large (" + std::to_string(h.width) + " wide)");
    if (auto why = misplacedStrile(tif)) return fail(err, n, *why);

    const bool photoOK = h.photometric == 1 || (h.photometric == 2 && h.samples >= 3);
    const bool samplesOK = h.samples >= 1 && h.samples <= 4;
    int result = -1;
    bool direct = false;
    if (photoOK && samplesOK && ((h.format == 1 && (h.bits == 8 || h.bits == 16)) || (h.format == 3 && h.bits == 32))) {
        direct = true;
        result = loadDirect(tif, h, inputBytes, out, err, n, reopen, preview);
    }

    if (!direct && h.photometric == 5 && h.samples >= 4 && h.samples - 4 <= 7 && (h.bits == 8 || h.bits == 16) &&
        h.planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif) && h.icc && h.iccLen > 0) {
        Profile cmyk;
        cmyk.handle = cmsOpenProfileFromMem(h.icc, h.iccLen);
        if (cmyk.handle && cmsGetColorSpace(cmyk.handle) == cmsSigCmykData) {
            Profile srgb;
            srgb.handle = cmsCreate_sRGBProfile();
            const cmsUInt32Number bytes = h.bits == 16 ? 2 : 1;
            const cmsUInt32Number format =
                COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(bytes) | EXTRA_SH(h.samples - 4);
            Transform xform;
            xform.handle = cmsCreateTransform(cmyk.handle, format, srgb.handle, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
            if (xform.handle)
                result = loadThroughTransform(tif, h, xform.handle, int(h.samples * bytes), false, inputBytes, out, err, n);
        }
    }
    if (result < 0 && !direct && h.photometric == PHOTOMETRIC_CIELAB && h.planar == PLANARCONFIG_CONTIG &&
        h.samples >= 3 && h.bits == 8 && !TIFFIsTiled(tif)) {
        Profile lab, srgb;
        lab.handle = cmsCreateLab4Profile(nullptr);
        srgb.handle = cmsCreate_sRGBProfile();
        Transform xform;
        if (lab.handle && srgb.handle)
            xform.handle = cmsCreateTransform(lab.handle, TYPE_Lab_8, srgb.handle, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
        if (xform.handle) result = loadThroughTransform(tif, h, xform.handle, h.samples, true, inputBytes, out, err, n);
    }
    if (result < 0) result = loadRGBA(tif, h, inputBytes, out, err, n);
    if (result != 0) {
        qbimg_free(out);
        return 1;
    }

    out->orientation = h.orientation >= 1 && h.orientation <= 8 ? h.orientation : 1;
    bool passProfile = direct;
    if (!direct && h.photometric != 5 && h.icc && h.iccLen > 0) {
        Profile profile;
        profile.handle = cmsOpenProfileFromMem(h.icc, h.iccLen);
        passProfile = profile.handle && cmsGetColorSpace(profile.handle) == cmsSigRgbData;
    }
    if (passProfile && !copyProfile(h, out)) {
        qbimg_free(out);
        return fail(err, n, "out of memory");
    }
    return 0;
}

}  // namespace ShimImage
