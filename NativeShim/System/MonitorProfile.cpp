// The monitor's colour profile as the desktop publishes it: the "_ICC_PROFILE" property of the
// X screen's root window (the colour-management convention of X desktops). The bytes go to the
// colour transforms, which check them as outside input; without an X display (Wayland without
// the property, or the offscreen platform) the monitor counts as sRGB.

#include <cstdlib>
#include <cstring>
#include <vector>

#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include "NativeShim/ImageFiles.h"
#include "NativeShim/System.h"

namespace {

// Profiles larger than this are not read (the transforms refuse them too).
constexpr uint32_t maxProfileWords = (16u << 20) / 4;

std::vector<uint8_t> rootProfile() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem || !screens.data) return {};
    const xcb_window_t root = screens.data->root;
    static const char name[] = "_ICC_PROFILE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(sizeof name - 1), name), nullptr);
    if (!atom) return {};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    if (property == XCB_ATOM_NONE) return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxProfileWords), nullptr);
    if (!reply) return {};
    std::vector<uint8_t> bytes;
    if (reply->format == 8 && reply->bytes_after == 0) {
        const int length = xcb_get_property_value_length(reply);
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        if (length > 0 && value) bytes.assign(value, value + length);
    }
    std::free(reply);
    return bytes;
}

}  // namespace

extern "C" int qb_read_monitor_profile(void) {
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread()) return 0;
    const std::vector<uint8_t> bytes = rootProfile();
    if (bytes.empty()) {
        qbimg_set_monitor_profile(nullptr, 0);
        return 0;
    }
    return qbimg_set_monitor_profile(bytes.data(), uint32_t(bytes.size())) == 0 ? 1 : 0;
}
