// The write-back of a repaired raw scan: through the host's render the repair was made on, or
// through the scan's own rendering.

#include "App/PictureModel/PortableImage.h"
#include "Platform/Log/DebugLog.h"

DNGRepair::Result PortableImage::saveRaw(const std::string& path, const std::filesystem::path& original,
                                         std::span<const uint16_t> repaired16, int64_t width, int64_t height,
                                         const std::filesystem::path& to, const std::optional<DNGRepair::Crop>& crop,
                                         const std::optional<std::filesystem::path>& viewFile,
                                         const DNGRepair::Progress& progress) {
    // A render view whose map is the picture's size means the repair was made on the host's render.
    if (const std::optional<RenderView> view = RenderView::read(path);
        view && view->map.renderW == width && view->map.renderH == height) {
        const std::optional<PortableImage> picture = RenderView::picture(*view);
        if (!picture || !picture->rgba16 || picture->width != width || picture->height != height)
            throw Failure(to.filename().string() + "\u2014the host's render this repair was made on could not be read");
        dlog("dng: " + original.filename().string() + " saves through the host's render " + view->render);
        return DNGRepair::renderFromView(original, *picture->rgba16, repaired16, width, height, view->map, to, viewFile,
                                         progress);
    }
    return DNGRepair::render(original, repaired16, width, height, to, crop, viewFile, progress);
}
