#pragma once

// What the viewer's view tests share: an application object with a photograph open (one of the
// clean scans beside the source tree when it is there, else a picture made here), the panel
// builder, and grabbing an element to a PNG in the build folder's "gallery".

#include <filesystem>
#include <string>

#include "App/App/App.h"
#include "App/Document/DocumentFixtures.h"

#include <QCoreApplication>
#include <QImage>

#include "App/Panels/Blocks.h"
#include "Platform/UI/Element.h"
#include "support/QtTestApp.h"

namespace ViewerFixture {

using TestSupport::galleryDir;

inline QImage grab(UI::Element* element, const std::string& name) {
    // Layout requests wait on the event loop: let them run so canvases place their children.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    element->asWidget()->adjustSize();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const QImage image = element->snapshot();
    image.save(QString::fromStdString((galleryDir() / (name + ".png")).string()));
    return image;
}

// A photograph: a clean scan of the shared data when the tree has one beside it, else a
// colourful gradient with a dark corner, so the views have something real to draw.
inline PortableImage photograph() {
    const std::filesystem::path shared =
        std::filesystem::path(QUENBY_SOURCE_DIR).parent_path() / "shared" / "data" / "clean" / "cbsd68-101087.png";
    std::error_code ignored;
    if (std::filesystem::exists(shared, ignored)) {
        try {
            return PortableImage::load(shared.string(), true);
        } catch (const std::exception&) {
        }
    }
    PortableImage p;
    p.width = 480;
    p.height = 320;
    p.rgba.resize(size_t(p.width * p.height * 4));
    for (int64_t y = 0; y < p.height; ++y)
        for (int64_t x = 0; x < p.width; ++x) {
            uint8_t* px = p.rgba.data() + (y * p.width + x) * 4;
            px[0] = uint8_t(40 + x * 180 / p.width);
            px[1] = uint8_t(60 + y * 150 / p.height);
            px[2] = uint8_t(200 - x * 120 / p.width);
            px[3] = 255;
            if (x < 60 && y < 40) px[0] = px[1] = px[2] = 8;
        }
    return p;
}

}  // namespace ViewerFixture
