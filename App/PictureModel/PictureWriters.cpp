// The four writers of repaired pictures: RGBA buffers repacked and handed to the shim's writers.

#include <limits>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"

namespace {

// Sizes the shim takes as 32-bit values, and buffers that hold the whole picture.
template <typename Sample>
void checkPicture(int64_t width, int64_t height, const std::vector<Sample>& rgba) {
    // Divides instead of multiplying, so huge sizes cannot wrap around; the zero test comes first
    // and protects the division. For 100 x 50, a buffer of 19999 samples gives 4999 whole pixels,
    // then 49 whole rows, and is refused.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int32_t>::max() ||
        height > std::numeric_limits<int32_t>::max() || rgba.size() / 4 / size_t(width) < size_t(height))
        throw PortableImage::Failure("picture buffer does not hold " + std::to_string(width) + "x" + std::to_string(height) +
                                     " pixels");
}

template <typename Sample>
std::vector<Sample> packRGB(const std::vector<Sample>& rgba, size_t count) {
    // Drops alpha, as the writers are given three channels. Reads are unchecked, so `checkPicture`
    // must have passed for the same buffer and size.
    std::vector<Sample> rgb(count * 3);
    for (size_t p = 0; p < count; ++p) {
        rgb[p * 3] = rgba[p * 4];
        rgb[p * 3 + 1] = rgba[p * 4 + 1];
        rgb[p * 3 + 2] = rgba[p * 4 + 2];
    }
    return rgb;
}

// An empty profile counts as none, matching the zero from `iccSize`. The pointer looks into the
// caller's vector and is valid only while that lives unchanged.
const uint8_t* iccData(const std::optional<std::vector<uint8_t>>& icc) { return icc && !icc->empty() ? icc->data() : nullptr; }
uint32_t iccSize(const std::optional<std::vector<uint8_t>>& icc) {
    if (!icc || icc->empty()) return 0;
    // Throws rather than let the cast below cut the length short, which would describe a truncated
    // profile.
    if (icc->size() > std::numeric_limits<uint32_t>::max()) throw PortableImage::Failure("ICC profile too large");
    return uint32_t(icc->size());
}

// Callers pass the shim call and its error buffer together. The call has finished before this body
// runs, so `err` already holds the message when it is read.
void check(int result, const char* err) {
    if (result != 0) throw PortableImage::Failure(err);
}

// True when R = G = B for every pixel.
template <typename Sample>
bool neutral(const std::vector<Sample>& rgba, size_t count) {
    // Equality is exact: a single pixel off by one step in one channel makes the picture count as
    // colour.
    for (size_t p = 0; p < count; ++p)
        if (rgba[p * 4] != rgba[p * 4 + 1] || rgba[p * 4] != rgba[p * 4 + 2]) return false;
    return true;
}

// The gray plane: the R sample, or sRGB converted back through the gray profile.
template <typename Sample>
std::optional<std::vector<Sample>> grayPlane(const std::vector<Sample>& rgba, size_t count, int bits,
                                             const std::optional<std::vector<uint8_t>>& icc) {
    std::vector<Sample> gray(count);
    // With no profile the R sample is the gray value as it stands, which is right only because
    // `writeGray` has already found the picture neutral.
    if (!iccData(icc)) {
        for (size_t p = 0; p < count; ++p) gray[p] = rgba[p * 4];
        return gray;
    }
    // The shim takes the count as an int. Here and on a failed conversion the empty result makes
    // `writeGray` return false instead of throwing.
    if (count > size_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
    const auto rgb = packRGB(rgba, count);
    if (qbimg_srgb_to_gray(rgb.data(), gray.data(), int(count), bits, iccData(icc), iccSize(icc)) != 0) return std::nullopt;
    return gray;
}

}  // namespace

void PortableImage::writeJPEG(const std::string& path, int64_t width, int64_t height, const std::vector<uint8_t>& rgba,
                              const std::optional<std::vector<uint8_t>>& icc) {
    // Runs before the product below, so both factors are known to be positive and the buffer large
    // enough.
    checkPicture(width, height, rgba);
    const auto rgb = packRGB(rgba, size_t(width) * size_t(height));
    char err[256] = {};
    check(qbimg_write_jpeg(path.c_str(), int(width), int(height), 3, rgb.data(), iccData(icc), iccSize(icc), err, sizeof err), err);
}

void PortableImage::writePNG(const std::string& path, int64_t width, int64_t height, const std::vector<uint8_t>& rgba,
                             const std::optional<std::vector<uint16_t>>& rgba16,
                             const std::optional<std::vector<uint8_t>>& icc) {
    char err[256] = {};
    // Computed before the size is checked, so negative sides are clamped to 0; cast directly they
    // would become enormous. `checkPicture` then throws before the count is used.
    const size_t count = size_t(std::max<int64_t>(width, 0)) * size_t(std::max<int64_t>(height, 0));
    // A 16-bit buffer takes precedence, and `rgba` is then neither checked nor read.
    if (rgba16) {
        checkPicture(width, height, *rgba16);
        const auto rgb = packRGB(*rgba16, count);
        check(qbimg_write_png(path.c_str(), int(width), int(height), 16, 3, rgb.data(), iccData(icc), iccSize(icc), err, sizeof err), err);
    } else {
        checkPicture(width, height, rgba);
        const auto rgb = packRGB(rgba, count);
        check(qbimg_write_png(path.c_str(), int(width), int(height), 8, 3, rgb.data(), iccData(icc), iccSize(icc), err, sizeof err), err);
    }
}

void PortableImage::writeTIFF(const std::string& path, int64_t width, int64_t height, const std::vector<uint8_t>& rgba,
                              const std::optional<std::vector<uint16_t>>& rgba16,
                              const std::optional<std::vector<uint8_t>>& icc, bool uncompressed) {
    char err[256] = {};
    const size_t count = size_t(std::max<int64_t>(width, 0)) * size_t(std::max<int64_t>(height, 0));
    // The shim's flag is the reverse of the parameter: 1 asks for LZW, 0 for none.
    const int lzw = uncompressed ? 0 : 1;
    if (rgba16) {
        checkPicture(width, height, *rgba16);
        const auto rgb = packRGB(*rgba16, count);
        check(qbimg_write_tiff2(path.c_str(), int(width), int(height), 16, 3, rgb.data(), iccData(icc), iccSize(icc), lzw, err, sizeof err), err);
    } else {
        checkPicture(width, height, rgba);
        const auto rgb = packRGB(rgba, count);
        check(qbimg_write_tiff2(path.c_str(), int(width), int(height), 8, 3, rgb.data(), iccData(icc), iccSize(icc), lzw, err, sizeof err), err);
    }
}

bool PortableImage::writeGray(const std::string& path, const std::string& ext, int64_t width, int64_t height,
                              const std::vector<uint8_t>& rgba, const std::optional<std::vector<uint16_t>>& rgba16,
                              const std::optional<std::vector<uint8_t>>& icc, bool uncompressed) {
    // The match is exact, so `ext` must be lower case and without its dot: "JPG" or ".png" would
    // come out as a TIFF.
    const bool jpeg = ext == "jpg" || ext == "jpeg";
    const bool png = ext == "png";
    const int lzw = uncompressed ? 0 : 1;
    char err[256] = {};
    // JPEG skips this branch even when 16-bit samples exist and is written from the 8-bit buffer
    // below.
    if (rgba16 && !jpeg) {
        checkPicture(width, height, *rgba16);
        const size_t count = size_t(width) * size_t(height);
        // Both refusals come before the shim is asked to write, so false means no file was
        // touched, while a failed write throws.
        if (!neutral(*rgba16, count)) return false;
        auto gray = grayPlane(*rgba16, count, 16, icc);
        if (!gray) return false;
        check(png ? qbimg_write_png(path.c_str(), int(width), int(height), 16, 1, gray->data(), iccData(icc), iccSize(icc), err, sizeof err)
                  : qbimg_write_tiff2(path.c_str(), int(width), int(height), 16, 1, gray->data(), iccData(icc), iccSize(icc), lzw, err, sizeof err),
              err);
        return true;
    }
    checkPicture(width, height, rgba);
    const size_t count = size_t(width) * size_t(height);
    // For a JPEG this judges the 8-bit copy, which can be neutral when the 16-bit picture is not:
    // 30000 and 30001 both narrow to 117 by the loader's rounding. The same picture as a PNG would
    // be refused above.
    if (!neutral(rgba, count)) return false;
    // Uses the same profile that is embedded below, so the gray values and the profile describing
    // them belong together.
    auto gray = grayPlane(rgba, count, 8, icc);
    if (!gray) return false;
    int result;
    if (jpeg) result = qbimg_write_jpeg(path.c_str(), int(width), int(height), 1, gray->data(), iccData(icc), iccSize(icc), err, sizeof err);
    else if (png) result = qbimg_write_png(path.c_str(), int(width), int(height), 8, 1, gray->data(), iccData(icc), iccSize(icc), err, sizeof err);
    else result = qbimg_write_tiff2(path.c_str(), int(width), int(height), 8, 1, gray->data(), iccData(icc), iccSize(icc), lzw, err, sizeof err);
    // Shared by the three formats: a shim error becomes a `Failure` carrying its text, so true is
    // returned only after a successful write.
    check(result, err);
    return true;
}
