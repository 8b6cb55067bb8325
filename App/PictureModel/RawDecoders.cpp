// The decoders the picture model lends the raw engine: JPEG XL tiles inside DNG files, and the
// reduced RGB decode of embedded previews and host renders.

#include <cmath>
#include <limits>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "QuenbyEngine/RawLook/RawLook.h"

namespace {

// Owns the image a qbimg call fills and frees it on every way out, early returns included. It must
// not be copied: both copies would free the same pixels.
struct Record {
    qbimg_image image{};
    ~Record() { qbimg_free(&image); }
};

}  // namespace

void PortableImage::installJXLDecoder() {
    DNGFile::decodeJXL = [](std::span<const uint8_t> bytes) -> std::optional<DNGFile::JXLPicture> {
        Record record;
        char err[256] = {};
        if (qbimg_decode_jxl(bytes.data(), bytes.size(), &record.image, err, sizeof err) != 0) return std::nullopt;
        const qbimg_image& r = record.image;
        // The pixels are read as uint16_t below, so any other depth has to be turned down here.
        if (!r.pixels || r.bits != 16 || r.channels <= 0 || r.width < 0) return std::nullopt;
        const size_t count = size_t(r.width) * size_t(r.height) * size_t(r.channels);
        const auto* values = reinterpret_cast<const uint16_t*>(r.pixels);
        // The samples are copied out because the record frees its pixels when the lambda returns.
        return DNGFile::JXLPicture{r.width, int64_t(r.height), r.channels,
                                   std::vector<uint16_t>(values, values + count)};
    };
}

void PortableImage::installPreviewDecoder() {
    // A decoder that is already set stays, and the full-render one is then left alone too, so
    // repeated calls change nothing.
    if (RawLook::decodeJPEG()) return;
    auto reduced = [](int64_t maxSide) {
        // Captures maxSide by value because the returned decoder outlives this call.
        return [maxSide](std::span<const uint8_t> bytes) -> std::optional<RawLook::RGB8> {
            auto rgb = decodeRGB(bytes, maxSide);
            if (!rgb) return std::nullopt;
            return RawLook::RGB8{std::move(rgb->rgb), rgb->width, rgb->height};
        };
    };
    // The largest int64_t tells decodeRGB to skip reduction altogether.
    RawLook::setDecodeFullRender(reduced(std::numeric_limits<int64_t>::max()));
    RawLook::setDecodeJPEG(reduced(2048));
}

std::optional<PortableImage::RGB8> PortableImage::decodeRGB(std::span<const uint8_t> data, int64_t maxSide) {
    Record record;
    char err[256] = {};
    if (qbimg_load_mem(data.data(), data.size(), &record.image, err, sizeof err) != 0) return std::nullopt;
    const qbimg_image& r = record.image;
    if (!r.pixels || r.width < 1 || r.height < 1 || (r.channels != 1 && r.channels != 3 && r.channels != 4) ||
        (r.bits != 8 && r.bits != 16))
        return std::nullopt;
    const int64_t w = r.width, h = int64_t(r.height), channels = r.channels;
    int64_t t = 1;
    // The block side is the smallest whole factor that brings the long side within maxSide. For
    // 5000x3000 and 2048 it is ceil(2.44) = 3, giving 1666x1000; the two columns left over at the
    // right are dropped.
    if (maxSide != std::numeric_limits<int64_t>::max())
        t = std::max<int64_t>(1, int64_t(std::ceil(double(std::max(w, h)) / double(std::max<int64_t>(maxSide, 1)))));
    const int64_t ow = std::max<int64_t>(1, w / t), oh = std::max<int64_t>(1, h / t);

    RGB8 out{std::vector<uint8_t>(size_t(ow * oh * 3)), ow, oh};
    const auto* wide = reinterpret_cast<const uint16_t*>(r.pixels);
    auto sample = [&](int64_t x, int64_t y, int64_t c) -> uint32_t {
        // Grey pictures give their one channel for red, green and blue; a fourth channel is never
        // read, as c stops at 2.
        const int64_t at = (y * w + x) * channels + (channels == 1 ? 0 : c);
        // Dividing by 257 with 128 added rounds 16 bits to 8: 65535 gives 255 and 32768 gives 128.
        return r.bits == 16 ? (uint32_t(wide[at]) + 128) / 257 : r.pixels[at];
    };
    for (int64_t y = 0; y < oh; ++y)
        for (int64_t x = 0; x < ow; ++x) {
            // A block never reaches past the picture (a picture smaller than one block averages
            // what it has).
            const int64_t x1 = std::min(w, (x + 1) * t), y1 = std::min(h, (y + 1) * t);
            const uint32_t n = uint32_t((x1 - x * t) * (y1 - y * t));
            for (int64_t c = 0; c < 3; ++c) {
                uint64_t sum = 0;
                for (int64_t sy = y * t; sy < y1; ++sy)
                    for (int64_t sx = x * t; sx < x1; ++sx) sum += sample(sx, sy, c);
                // Adding half of n rounds to nearest: a sum of 1004 over 9 pixels gives 112, not
                // 111. n is at least 1, since each block starts inside the picture.
                out.rgb[size_t((y * ow + x) * 3 + c)] = uint8_t((sum + n / 2) / n);
            }
        }
    return out;
}
