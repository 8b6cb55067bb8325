// The affine from which the registration of a host's render starts: the host's crop box on the
// sensor with the render's corners placed by its orientation and turned by the crop's angle.

#include <cmath>
#include <cstdio>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

RenderMap::Affine Crop::renderStart(const DNGFile::Calibration& cal, int64_t orientation, int64_t renderW,
                                    int64_t renderH) const {
    const bool quarter = orientation >= 5 && orientation <= 8;
    const double rw = double(quarter ? renderH : renderW), rh = double(quarter ? renderW : renderH);
    // Plain copies, not structured bindings: clang before 16 cannot capture those in a lambda.
    const double dx = cal.defaultCrop[0], dy = cal.defaultCrop[1], dw = cal.defaultCrop[2], dh = cal.defaultCrop[3];
    double x0 = dx + left * dw, y0 = dy + top * dh;
    double bw = dx + right * dw - x0, bh = dy + bottom * dh - y0;
    const double boxAspect = bw / std::max(bh, 1.0);
    const double renderAspect = rw / std::max(rh, 1.0);
    if (std::fabs(boxAspect / renderAspect - 1) > 0.03) {
        char line[160];
        std::snprintf(line, sizeof line, "rendermap: start box %.2f:1 against the render's %.2f:1; taken at the render's shape",
                      boxAspect, renderAspect);
        dlog(line);
        const double cxm = x0 + bw / 2, cym = y0 + bh / 2, area = bw * bh;
        bw = std::sqrt(area * renderAspect), bh = std::sqrt(area / renderAspect);
        x0 = cxm - bw / 2, y0 = cym - bh / 2;
    }
    struct F {
        double x, y;
    };
    F A{0, 0}, B{1, 0}, C{0, 1};
    if (orientation == 3) A = {1, 1}, B = {0, 1}, C = {1, 0};
    if (orientation == 6) A = {0, 1}, B = {0, 0}, C = {1, 1};
    if (orientation == 8) A = {1, 0}, B = {1, 1}, C = {0, 0};
    auto corner = [&](F f) {
        double px = x0 + f.x * bw, py = y0 + f.y * bh;
        if (angle != 0) {
            const double qx = dx + dw / 2, qy = dy + dh / 2, th = angle * M_PI / 180;
            const double ux = px - qx, uy = py - qy;
            px = qx + std::cos(th) * ux - std::sin(th) * uy;
            py = qy + std::sin(th) * ux + std::cos(th) * uy;
        }
        return F{px, py};
    };
    const F a = corner(A), b = corner(B), c = corner(C);
    RenderMap::Affine out;
    out.a = (b.x - a.x) / double(renderW);
    out.b = (c.x - a.x) / double(renderH);
    out.c = a.x;
    out.d = (b.y - a.y) / double(renderW);
    out.e = (c.y - a.y) / double(renderH);
    out.f = a.y;
    return out;
}

}  // namespace DNGRepair
