// The curves editor: the points of the channel being edited, their insertion, dragging and
// removal on the editor's canvas, and the question before a grayscale scan takes a colour curve.
// Points of one curve always keep at least 0.01 apart in x, so the curve never divides by a
// zero-width span.

#include <algorithm>
#include <cmath>

#include "App/App/App.h"
#include "App/L10n/L10n.h"

namespace {

constexpr double minGap = 0.01;

bool isIdentity(const App::CurvePoints& p) {
    return p.size() == 2 && p[0].x == 0 && p[0].y == 0 && p[1].x == 1 && p[1].y == 1;
}

}  // namespace

App::CurvePoints App::curvePoints() const {
    if (doc && curveChannel >= 0 && size_t(curveChannel) < doc->adjust.curves.size() &&
        !doc->adjust.curves[size_t(curveChannel)].empty())
        return doc->adjust.curves[size_t(curveChannel)];
    return {{0, 0}, {1, 1}};
}

void App::writeCurve(CurvePoints points) {
    if (!doc) return;
    auto& curves = doc->adjust.curves;
    if (curves.size() < 4) curves.assign(4, {});
    curves[size_t(std::clamp<int64_t>(curveChannel, 0, 3))] = isIdentity(points) ? CurvePoints{} : std::move(points);
    if (drawCurve) drawCurve();
    viewer.scheduleTone();
}

void App::pickCurveChannel(int64_t channel) {
    channel = std::clamp<int64_t>(channel, 0, 3);
    const auto pick = [channel](const std::shared_ptr<App>& app) {
        app->curveChannel = channel;
        app->curveDrag.reset();
        if (app->drawCurve) app->drawCurve();
    };
    if (channel >= 1 && doc && doc->sourceIsGray && !doc->adjust.hasChannelCurve() && !prefs.toneGrayChannelConfirmed) {
        std::weak_ptr<App> weak = weak_from_this();
        const Question q{"Add color to a black-and-white scan?",
                         "This image arrived as a grayscale file, and Quenby writes it back as one. Bending a single "
                         "channel tints it, so it would export as a color file instead\u2014a different image mode from "
                         "the one you opened, and a larger file.\n\nSaturation at 0 takes the color back out and "
                         "returns it to grayscale.",
                         {"Adjust Channel", "Cancel"}};
        if (!host.askRemember) return;
        host.askRemember(q, "Don't ask again", [weak, pick](int button, bool remember) {
            auto app = weak.lock();
            if (!app || button != 0) return;
            if (remember) {
                app->prefs.toneGrayChannelConfirmed = true;
                app->prefs.save();
            }
            pick(app);
        });
        return;
    }
    pick(shared_from_this());
}

void App::curvePointer(double px, double py, bool left, int phase) {
    if (!doc) return;
    if (phase == 2) {
        curveDrag.reset();
        return;
    }
    const double nx = std::clamp(px / curveW, 0.0, 1.0), ny = std::clamp(1 - py / curveH, 0.0, 1.0);
    CurvePoints p = curvePoints();
    const size_t n = p.size();
    if (phase == 0) {
        if (!left) return;
        for (size_t k = 0; k < n; ++k) {
            if (std::fabs(p[k].x * curveW - px) < 6 && std::fabs((1 - p[k].y) * curveH - py) < 6) {
                if (keyIsDown(vkMenu)) {
                    if (k != 0 && k + 1 != n && n >= 3) {
                        p.erase(p.begin() + ptrdiff_t(k));
                        writeCurve(std::move(p));
                    }
                } else {
                    curveDrag = k;
                }
                return;
            }
        }
        const auto right = std::find_if(p.begin(), p.end(), [nx](const auto& q) { return double(q.x) > nx; });
        if (right == p.end() || right == p.begin()) return;
        // Refused closer than the gap to a neighbour: two points at one x make a zero-width span.
        if (double(right->x) - nx < minGap || nx - double((right - 1)->x) < minGap) return;
        const size_t j = size_t(right - p.begin());
        p.insert(right, {float(nx), float(ny)});
        curveDrag = j;
        writeCurve(std::move(p));
        return;
    }
    if (!curveDrag || *curveDrag >= n) return;
    const size_t k = *curveDrag;
    double lower = k > 0 ? double(p[k - 1].x) + minGap : 0.0;
    double upper = k + 1 < n ? double(p[k + 1].x) - minGap : 1.0;
    if (upper < lower) upper = lower = (lower + upper) / 2;  // neighbours already closer than the gap
    p[k] = {float(std::min(upper, std::max(lower, nx))), float(ny)};
    writeCurve(std::move(p));
}

void App::resetCurves() {
    if (!doc) return;
    auto& curves = doc->adjust.curves;
    if (keyIsDown(vkMenu)) {
        for (auto& c : curves) c.clear();
    } else if (size_t(curveChannel) < curves.size()) {
        curves[size_t(curveChannel)].clear();
    }
    if (drawCurve) drawCurve();
    viewer.scheduleTone();
}

std::pair<std::string, bool> App::curveReset() const {
    const bool all = keyIsDown(vkMenu);
    if (!doc) return {L10n::mark(all ? "Reset All" : "Reset"), false};
    if (all) return {L10n::mark("Reset All"), doc->adjust.curvesActive()};
    const auto& curves = doc->adjust.curves;
    return {L10n::mark("Reset"), size_t(curveChannel) < curves.size() && !curves[size_t(curveChannel)].empty()};
}
