#pragma once

// Clears, when it goes out of scope, every raw hook of the picture model and the decoders the
// raw engine was lent, so a test that sets some of them leaves none behind.

#include "App/PictureModel/PortableImage.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "QuenbyEngine/RawLook/RawLook.h"

namespace TestSupport {

struct PictureHooksCleared {
    PictureHooksCleared() = default;
    PictureHooksCleared(const PictureHooksCleared&) = delete;
    PictureHooksCleared& operator=(const PictureHooksCleared&) = delete;
    ~PictureHooksCleared() {
        PortableImage::renderViewFile = nullptr;
        PortableImage::rawView = nullptr;
        PortableImage::hostCrop = nullptr;
        PortableImage::hostPolarity = nullptr;
        PortableImage::hostRender = nullptr;
        PortableImage::looksDir = std::nullopt;
        PortableImage::renderViewMade = nullptr;
        PortableImage::hostLook = nullptr;
        DNGFile::decodeJXL = nullptr;
        RawLook::setDecodeJPEG(nullptr);
        RawLook::setDecodeFullRender(nullptr);
    }
};

}  // namespace TestSupport
