// Loading a scan into a PortableImage: TIFF, JPEG and PNG through the shim, raw scans through the
// raw loader.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/HugePages.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace {

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

struct RecordGuard {
    qbimg_image image{};
    ~RecordGuard() { qbimg_free(&image); }
};

// Gray samples to R, G, B: through the gray profile when the shim can convert with it, else the
// value itself in all three (no profile, or a profile that is not gray).
template <typename Sample>
void grayToRGB(const Sample* gray, size_t count, int bits, const std::optional<std::vector<uint8_t>>& icc, Sample* rgba) {
    if (icc && !icc->empty()) {
        std::vector<Sample> rgb(count * 3);
        if (count <= size_t(INT32_MAX) &&
            qbimg_gray_to_srgb(gray, rgb.data(), int(count), bits, icc->data(), uint32_t(icc->size())) == 0) {
            for (size_t p = 0; p < count; ++p) std::copy_n(&rgb[p * 3], 3, &rgba[p * 4]);
            return;
        }
    }
    for (size_t p = 0; p < count; ++p) rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = gray[p];
}

// Colour samples into RGBA rows [y0, y1); alpha is already set. The 8-bit copy of a 16-bit
// picture is made in the same pass.
template <typename Sample>
void copyColour(const Sample* pixels, int64_t width, int y0, int y1, int channels, Sample* rgba, uint8_t* narrow) {
    const size_t begin = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width);
    for (size_t p = begin; p < end; ++p) {
        const Sample* in = pixels + p * size_t(channels);
        Sample* out = rgba + p * 4;
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
        if constexpr (sizeof(Sample) == 2) {
            uint8_t* n = narrow + p * 4;
            n[0] = uint8_t((uint32_t(in[0]) + 128) / 257);
            n[1] = uint8_t((uint32_t(in[1]) + 128) / 257);
            n[2] = uint8_t((uint32_t(in[2]) + 128) / 257);
        }
    }
}

}  // namespace

bool PortableImage::isRaw(const std::string& path) { return DNGRepair::isRaw(path); }

PortableImage PortableImage::loadRaw(const std::string& path, bool) {
    throw Failure(fileName(path) + ": raw DNG files cannot be opened yet");
}

PortableImage PortableImage::load(const std::string& path, bool keepView) {
    if (isRaw(path)) return loadRaw(path, keepView);
    RecordGuard record;
    char err[256] = {};
    if (qbimg_load(path.c_str(), &record.image, err, sizeof err) != 0) throw Failure(fileName(path) + ": " + err);
    const qbimg_image& r = record.image;
    if (r.width <= 0 || r.height == 0 || !r.pixels || (r.bits != 8 && r.bits != 16) ||
        (r.channels != 1 && r.channels != 3 && r.channels != 4))
        throw Failure(fileName(path) + ": picture record out of range");

    PortableImage image;
    image.width = r.width;
    image.height = int64_t(r.height);
    if (r.icc_len > 0 && r.icc) image.icc = std::vector<uint8_t>(r.icc, r.icc + r.icc_len);
    const size_t count = size_t(image.width) * size_t(image.height);
    image.rgba.reserve(count * 4);
    adviseHugePages(image.rgba.data(), count * 4);
    image.rgba.assign(count * 4, 255);
    if (r.bits == 16) {
        image.rgba16.emplace();
        image.rgba16->reserve(count * 4);
        adviseHugePages(image.rgba16->data(), count * 8);
        image.rgba16->assign(count * 4, uint16_t(65535));
    }
    if (r.channels == 1) {
        if (r.bits != 16) {
            grayToRGB(r.pixels, count, 8, image.icc, image.rgba.data());
        } else {
            grayToRGB(reinterpret_cast<const uint16_t*>(r.pixels), count, 16, image.icc, image.rgba16->data());
            const uint16_t* wide = image.rgba16->data();
            uint8_t* narrow = image.rgba.data();
            for (size_t k = 0; k < count * 4; ++k)
                if ((k & 3) != 3) narrow[k] = uint8_t((uint32_t(wide[k]) + 128) / 257);
        }
    } else {
        Dispatch::forEachBand(int(r.height), 64, [&](int y0, int y1) {
            if (r.bits == 16)
                copyColour(reinterpret_cast<const uint16_t*>(r.pixels), image.width, y0, y1, r.channels,
                           image.rgba16->data(), image.rgba.data());
            else
                copyColour(r.pixels, image.width, y0, y1, r.channels, image.rgba.data(), nullptr);
        });
    }
    image.sourceIsGray = r.channels == 1;
    image.orientation = r.orientation;
    return image;
}
