// The display transform of one scan: made once when the scan becomes current.

#include "App/Viewer/Tiles.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Log/DebugLog.h"

// Holds a native display transform and frees it when the last shared owner lets go. make passes on
// the file's profile, or null and 0 without one, and returns null when it gets no transform.
std::shared_ptr<const DisplayColor> DisplayColor::make(const std::optional<std::vector<uint8_t>>& icc) {
    void* ref = icc ? qbimg_display_xform(icc->data(), uint32_t(icc->size())) : qbimg_display_xform(nullptr, 0);
    if (!ref) return nullptr;
    dlog("display: drawn through the monitor's profile (the file's profile differs from it)");
    return std::shared_ptr<const DisplayColor>(new DisplayColor(ref));
}

DisplayColor::~DisplayColor() { qbimg_display_free(ref_); }

void DisplayColor::apply(const uint8_t* in, uint8_t* out, int count) const { qbimg_display_apply(ref_, in, out, count); }
