#pragma once

// The navigator's arithmetic, headless: its picture (the 480-pixel base straightened, cropped
// and turned as the editor shows the scan), the shown area in turned picture pixels, where the
// view rectangle lies on it, and the scroll offsets a drag asks for. The view is
// App/Panels/NavigatorView. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "App/Document/Document.h"
#include "App/Strip/StripEntry.h"

namespace Navigator {

struct Area {
    double x = 0, y = 0, w = 0, h = 0;
};

// What the navigator shows of a scan.
struct Shape {
    Thumb picture;      // straightened, cropped, turned
    Area crop;          // the shown area, in turned picture pixels
    double shownW = 0, shownH = 0;  // the picture's size on screen: it fits 200 x 150
};
// The key of what a shape was made from; the same key needs no new shape.
std::string shapeKey(const Thumb& base, const std::optional<CropRect>& crop, int64_t rotation);
Shape shape(const Thumb& base, int64_t scanW, int64_t scanH, const std::optional<CropRect>& crop, int64_t rotation);

// The scroll viewer as the navigator sees it.
struct View {
    double scale = 1;  // zoom base x zoom factor
    double offsetX = 0, offsetY = 0, viewportW = 0, viewportH = 0;
    double marginX = 0, marginY = 0;
};
// The view rectangle on the navigator picture, and whether the whole area is in view (the
// navigator then fades); none when the view misses the shown area.
struct Placed {
    double left = 0, top = 0, width = 0, height = 0;
    bool wholeInView = false;
};
std::optional<Placed> place(const View& view, const Shape& shape);
// The offsets that centre the view on navigator point (px, py).
std::pair<double, double> dragOffsets(const View& view, const Shape& shape, double px, double py);

}  // namespace Navigator
