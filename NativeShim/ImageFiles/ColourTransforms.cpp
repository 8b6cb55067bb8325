// Little CMS transforms: gray to and from sRGB, embedded profiles to sRGB, the monitor transform
// and profile names. Transforms are made without a cache so one handle serves several threads.

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

// Wraps Little CMS so that pixel buffers can be converted between gray, sRGB and the monitor's
// colours through plain C functions. An embedded profile goes through openProfile into a Profile,
// which closes it, while the transform built from it lives on by itself and is handed out as an
// opaque pointer. RGBA transforms come from rgbaTransform, where null means that the caller keeps
// its pixels as they are. Pixel work ends in transformPixels. The monitor profile is the one piece
// of state shared between calls, kept as bytes under a mutex and opened anew for each display
// transform.
constexpr uint32_t kMinProfileBytes = 128;

// Owns one profile handle and closes it at scope exit, which covers the early returns below.
// Copying is deleted because two owners would close the same handle twice.
struct Profile {
    cmsHPROFILE handle = nullptr;
    Profile() = default;
    explicit Profile(cmsHPROFILE h) : handle(h) {}
    ~Profile() {
        if (handle) cmsCloseProfile(handle);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

// Null stands for a missing, too short or unreadable profile alike. The caller owns the handle,
// hence the Profile around each call.
cmsHPROFILE openProfile(const uint8_t* icc, uint32_t len) {
    if (!icc || len < kMinProfileBytes) return nullptr;
    return cmsOpenProfileFromMem(icc, len);
}

cmsHPROFILE grayGamma22() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    if (!curve) return nullptr;
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return profile;
}

// Runs `count` pixels through `xform` in pieces Little CMS's 32-bit counts can take.
void transformPixels(cmsHTRANSFORM xform, const uint8_t* in, size_t inPixelBytes, uint8_t* out, size_t outPixelBytes,
                     uint64_t count) {
    // A piece is 16,777,216 pixels. A count of 40,000,000 runs as two full pieces and one of
    // 6,445,568, with offsets reckoned in 64 bits.
    constexpr uint64_t kPiece = uint64_t(1) << 24;
    for (uint64_t done = 0; done < count; done += kPiece) {
        const uint64_t piece = std::min(kPiece, count - done);
        cmsDoTransform(xform, in + done * inPixelBytes, out + done * outPixelBytes, cmsUInt32Number(piece));
    }
}

// The identity probe: 45 colours through the transform; true when none moves by more than 1.
bool changesNothing(cmsHTRANSFORM xform) {
    // 5 reds x 3 greens x 3 blues give the 45 colours, so the arrays and the count below must
    // change together.
    static const uint8_t reds[] = {0, 64, 128, 200, 255}, greens[] = {0, 96, 255}, blues[] = {0, 160, 255};
    uint8_t in[45 * 4], out[45 * 4];
    int i = 0;
    for (uint8_t r : reds)
        for (uint8_t g : greens)
            for (uint8_t b : blues) {
                in[i * 4] = r, in[i * 4 + 1] = g, in[i * 4 + 2] = b, in[i * 4 + 3] = 255;
                ++i;
            }
    cmsDoTransform(xform, in, out, 45);
    // Every fourth byte is alpha and is skipped. A channel going from 128 to 129 still counts as
    // unchanged, one going to 130 does not.
    for (int k = 0; k < 45 * 4; ++k)
        if (k % 4 != 3 && std::abs(int(in[k]) - int(out[k])) > 1) return false;
    return true;
}

// An RGBA8 transform between two RGB profiles, or null when none is needed.
cmsHTRANSFORM rgbaTransform(cmsHPROFILE from, cmsHPROFILE to) {
    // Both sides must be RGB, as the pixel format below is RGBA; a gray or CMYK profile ends here
    // with null.
    if (!from || !to || cmsGetColorSpace(from) != cmsSigRgbData || cmsGetColorSpace(to) != cmsSigRgbData) return nullptr;
    // COPY_ALPHA carries the fourth byte over, which Little CMS otherwise leaves unwritten in the
    // output. NOCACHE matters because bands on several threads share the handle, and a one-pixel
    // cache in it would be written by all of them.
    cmsHTRANSFORM xform = cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    // A near-identity transform is dropped, which spares callers a pass over the whole picture.
    if (xform && changesNothing(xform)) {
        cmsDeleteTransform(xform);
        return nullptr;
    }
    return xform;
}

// The monitor's profile: the window system hands it over (the desktop publishes it on the
// screen's root window), and without one the monitor counts as sRGB.
std::mutex monitorMutex;
std::vector<uint8_t> monitorBytes;  // guarded by monitorMutex

// The lock is held while the bytes are parsed, so qbimg_set_monitor_profile can't swap them out
// meanwhile. Bytes that fail to open fall through to sRGB. The caller closes the result.
cmsHPROFILE monitorProfile() {
    std::lock_guard lock(monitorMutex);
    if (!monitorBytes.empty()) {
        if (cmsHPROFILE p = cmsOpenProfileFromMem(monitorBytes.data(), cmsUInt32Number(monitorBytes.size()))) return p;
    }
    return cmsCreate_sRGBProfile();
}

}  // namespace

// Returns 0 on success and 1 on failure. `count` is in pixels: one sample in, three samples out
// for each, so `rgb` must hold 3 * count samples of the given depth.
extern "C" int qbimg_gray_to_srgb(const void* gray, void* rgb, int count, int bits, const uint8_t* icc, uint32_t icc_len) {
    if (!gray || !rgb || count < 0 || (bits != 8 && bits != 16)) return 1;
    Profile source(openProfile(icc, icc_len));
    // Gray without a usable profile is still converted, read as gamma 2.2; the opposite direction
    // has no such fallback.
    if (!source) source.handle = grayGamma22();
    Profile srgb(cmsCreate_sRGBProfile());
    if (!source || !srgb) return 1;
    const bool wide = bits == 16;
    cmsHTRANSFORM xform = cmsCreateTransform(source.handle, wide ? TYPE_GRAY_16 : TYPE_GRAY_8, srgb.handle,
                                             wide ? TYPE_RGB_16 : TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!xform) return 1;
    const size_t sample = wide ? 2 : 1;
    // At 16 bits a pixel is 2 bytes in and 6 bytes out; at 8 bits it is 1 in and 3 out. A count of
    // 0 converts nothing and still succeeds.
    transformPixels(xform, static_cast<const uint8_t*>(gray), sample, static_cast<uint8_t*>(rgb), 3 * sample, uint64_t(count));
    cmsDeleteTransform(xform);
    return 0;
}

extern "C" int qbimg_srgb_to_gray(const void* rgb, void* gray, int count, int bits, const uint8_t* icc, uint32_t icc_len) {
    if (!rgb || !gray || count < 0 || (bits != 8 && bits != 16)) return 1;
    Profile target(openProfile(icc, icc_len));
    // The gray profile defines the result here, so without one the call fails instead of choosing
    // a gray for the caller.
    if (!target) return 1;
    Profile srgb(cmsCreate_sRGBProfile());
    const bool wide = bits == 16;
    cmsHTRANSFORM xform = cmsCreateTransform(srgb.handle, wide ? TYPE_RGB_16 : TYPE_RGB_8, target.handle,
                                             wide ? TYPE_GRAY_16 : TYPE_GRAY_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!xform) return 1;
    const size_t sample = wide ? 2 : 1;
    transformPixels(xform, static_cast<const uint8_t*>(rgb), 3 * sample, static_cast<uint8_t*>(gray), sample, uint64_t(count));
    cmsDeleteTransform(xform);
    return 0;
}

// Null means either that the profile is unusable or that it already matches sRGB; the caller can't
// tell which. A non-null result is released with qbimg_srgb_xform_free.
extern "C" void* qbimg_srgb_xform(const uint8_t* icc, uint32_t icc_len) {
    Profile source(openProfile(icc, icc_len));
    if (!source) return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    return rgbaTransform(source.handle, srgb.handle);
}

// Converts rows first_row up to but not including end_row. Both pointers address the start of the
// whole picture, not of the band, so bands can run side by side on one transform.
extern "C" void qbimg_srgb_xform_rows(void* xform, const uint8_t* in, uint8_t* out, int width, int first_row, int end_row) {
    if (!xform || !in || !out || width <= 0 || first_row >= end_row || first_row < 0) return;
    // With a width of 100, row 64 starts at byte 64 * 100 * 4 = 25,600. The widening comes before
    // the product, which could pass the range of int on large pictures.
    const uint64_t offset = uint64_t(first_row) * uint64_t(width) * 4;
    transformPixels(static_cast<cmsHTRANSFORM>(xform), in + offset, 4, out + offset, 4,
                    uint64_t(end_row - first_row) * uint64_t(width));
}

extern "C" void qbimg_srgb_xform_free(void* xform) {
    if (xform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(xform));
}

// Returns 1 when `out` holds converted pixels and 0 when it was left untouched, in which case the
// caller goes on with `in`.
extern "C" int qbimg_srgb_for_detection(const uint8_t* icc, uint32_t icc_len, const uint8_t* in, uint8_t* out, int width,
                                        int height) {
    if (!in || !out || width <= 0 || height <= 0) return 0;
    void* xform = qbimg_srgb_xform(icc, icc_len);
    if (!xform) return 0;
    // The bands borrow `xform`, so it may be freed only after the last of them is done.
    Dispatch::forEachBand(height, 64, [&](int y0, int y1) { qbimg_srgb_xform_rows(xform, in, out, width, y0, y1); });
    qbimg_srgb_xform_free(xform);
    return 1;
}

extern "C" void* qbimg_display_xform(const uint8_t* icc, uint32_t icc_len) {
    Profile source;
    // A profile that is absent or too short makes the picture sRGB. One that is long enough but
    // can't be opened or isn't RGB gives null instead, so its pixels are shown unconverted.
    if (icc && icc_len >= kMinProfileBytes) {
        source.handle = cmsOpenProfileFromMem(icc, icc_len);
        if (!source || cmsGetColorSpace(source.handle) != cmsSigRgbData) return nullptr;
    } else {
        source.handle = cmsCreate_sRGBProfile();
    }
    Profile monitor(monitorProfile());
    if (!monitor || cmsGetColorSpace(monitor.handle) != cmsSigRgbData) monitor.handle = cmsCreate_sRGBProfile();
    return rgbaTransform(source.handle, monitor.handle);
}

// Replaces the stored monitor profile; an empty call clears it. A refused profile returns 1 and
// clears the old one too, so sRGB applies afterwards. Transforms made earlier keep the profile
// they were built with.
extern "C" int qbimg_set_monitor_profile(const uint8_t* icc, uint32_t icc_len) {
    constexpr uint32_t kMaxMonitorProfile = 16u << 20;
    std::vector<uint8_t> kept;
    int refused = 0;
    if (icc && icc_len > 0) {
        // The bytes are tried out before the lock is taken, so readers wait only for the swap.
        Profile probe(icc_len >= kMinProfileBytes && icc_len <= kMaxMonitorProfile ? cmsOpenProfileFromMem(icc, icc_len)
                                                                                   : nullptr);
        if (probe && cmsGetColorSpace(probe.handle) == cmsSigRgbData) kept.assign(icc, icc + icc_len);
        else refused = 1;
    }
    std::lock_guard lock(monitorMutex);
    monitorBytes = std::move(kept);
    return refused;
}

extern "C" void qbimg_display_apply(void* xform, const uint8_t* in, uint8_t* out, int count) {
    if (!xform || !in || !out || count <= 0) return;
    transformPixels(static_cast<cmsHTRANSFORM>(xform), in, 4, out, 4, uint64_t(count));
}

extern "C" void qbimg_display_free(void* xform) { qbimg_srgb_xform_free(xform); }

// Returns 1 with the profile's description in `buffer`, or 0 with an empty string there whenever
// the buffer itself is usable.
extern "C" int qbimg_icc_name(const uint8_t* icc, uint32_t icc_len, char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = 0;
    Profile profile(openProfile(icc, icc_len));
    if (!profile) return 0;
    cmsUInt32Number got = cmsGetProfileInfoASCII(profile.handle, cmsInfoDescription, "en", "US", buffer,
                                                 cmsUInt32Number(capacity));
    // Ends the string even if the description filled the whole buffer.
    buffer[capacity - 1] = 0;
    if (got == 0 || buffer[0] == 0) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}
