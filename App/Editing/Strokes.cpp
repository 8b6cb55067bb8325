// Pointer input on the canvas: the routing of presses, moves and releases, the brush sizing
// drag, hand strokes of the ten tools, erasing back to the scan and clearing brush edits.
// Everything here is window-thread state.

#include <algorithm>
#include <cmath>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace {

// l10n: returns
const char* verbFor(App::Tool tool) {
    switch (tool) {
        case App::Tool::scratch: return "level";
        case App::Tool::lasso: return "search the loop";
        default: return "look closely";
    }
}

// These tools build up a mask through d.stroke while the pointer moves. The others leave only
// stamps, which release hands to their resolver.
bool paintsMask(App::Tool tool) {
    return tool == App::Tool::brush || tool == App::Tool::erase || tool == App::Tool::reroll;
}

}  // namespace

// l10n: returns
std::string App::toolName() const {
    switch (tool) {
        case Tool::brush: return "Brush";
        case Tool::erase: return "Erase";
        case Tool::heal: return "Heal";
        case Tool::lasso: return "Dust Lasso";
        case Tool::scratch: return "Scratch";
        case Tool::clone: return "Clone";
        case Tool::reroll: return "Re-heal";
        case Tool::hand: return "Hand";
        case Tool::zoom: return "Zoom";
        case Tool::crop: return "Crop";
    }
    return {};
}

std::array<uint8_t, 4> App::strokeColor() const {
    switch (tool) {
        case Tool::brush: {
            if (!doc) return {150, 190, 63, 0};
            const RGB8 m = overlayColors(*doc).first;
            return {180, m[0], m[1], m[2]};
        }
        case Tool::erase: return {150, 60, 160, 255};
        case Tool::heal: return {150, 255, 160, 40};
        case Tool::lasso: return {255, 255, 255, 255};
        case Tool::scratch: return {150, 255, 220, 60};
        case Tool::clone: return {150, 200, 120, 255};
        case Tool::reroll: return {150, 255, 110, 180};
        default: return {0, 0, 0, 0};
    }
}

// Clears only what is drawn on the canvas. The overload that takes a document also empties its
// stroke mask and last point.
void App::clearStroke() {
    stopAnts(true);
    stroke.reset();
    lassoDrawing = false;
    refresh(View::stroke);
    drawCrop();
}

void App::clearStroke(Document& d) {
    d.clearStrokeMask();
    d.lastPoint.reset();
    clearStroke();
}

// Handles a press (down) and the moves after it. The checks run in a fixed order: sizing drag, pan
// or zoom, crop, neutral picking, then painting. Each one that takes the event returns, so a pan
// can't also paint. The costly work of a stroke waits for release.
void App::pointer(const CanvasPointer* e, bool down) {
    if (!e) return;
    ringAt = std::make_pair(e->x, e->y);
    refresh(View::ring);

    if (sizingDrag) {
        // Zoom counts as 1 when the host gives no geometry, and the floor of 0.01 on the next line
        // avoids dividing by zero.
        const double zoom = host.viewGeometry ? host.viewGeometry().zoom : 1.0;  // zoom base x zoom factor
        const double scale = double(std::max(float(zoom), 0.01f));
        // Sideways movement changes the radius by half a picture pixel per picture pixel: at zoom
        // 2, 40 view pixels to the right add 10. Both sizes are measured from the press, so
        // rounding does not build up from move to move.
        const int64_t grown = sizingDrag->radius + std::llround((e->viewX - sizingDrag->x) / scale * 0.5);
        brushRadius = grown >= 1 ? std::min(grown, brushRadiusMax()) : 1;
        // Twelve view pixels make one step of softness, more when dragging down: 30 pixels give
        // 2.5, rounded to 3.
        const int64_t softRaw = sizingDrag->feather + std::llround((e->viewY - sizingDrag->y) / 12.0);
        const int64_t soft = std::clamp<int64_t>(softRaw, 0, 8);
        if (soft != prefs.healFeather) {
            prefs.healFeather = soft;
            refresh(View::hardness);
        }
        refresh(View::brush);
        // Pins the ring to the place where the drag began, undoing the position set at the top.
        ringAt = sizingAt;
        refresh(View::ring);
        return;
    }
    if (viewPointer(*e, down)) return;
    if (tool == Tool::crop) {
        if (busy || !e->left) return;
        // The last argument of cropPointer is the phase: 0 for the press, 1 for a move and 2 from
        // release.
        const auto [fx, fy] = e->frame.value_or(std::make_pair(e->x, e->y));
        if (down) cropPointer(fx, fy, 0);
        else if (cropDrag) cropPointer(fx, fy, 1);
        return;
    }
    if (viewer.pickingNeutral) {
        if (down && e->left) viewer.neutralDrag({e->x, e->y}, true);
        else if (!down && e->left && viewer.neutralStart) viewer.neutralDrag({e->x, e->y}, false);
        return;
    }
    if (!doc) return;
    // During a heal the brush, heal, lasso and re-heal tools may still paint. Other tools, and
    // other kinds of busy work, drop the event.
    if (busy) {
        const bool queues = tool == Tool::brush || tool == Tool::heal || tool == Tool::lasso || tool == Tool::reroll;
        if (!(healing && queues)) return;
    }
    Document& d = *doc;

    if (down) {
        if (!e->left) return;
        const bool alt = keyIsDown(vkMenu), ctrl = keyIsDown(vkControl), shift = keyIsDown(vkShift);
        // A remembered tool with Alt no longer held means the key-up never arrived, so Brush is
        // put back before this press is used.
        if (toolBeforeAlt && !alt) {
            toolBeforeAlt.reset();
            if (tool == Tool::erase) {
                setTool(Tool::brush);
                dlog("alt: missed its key-up, Brush");
            }
        }
        // This returns before painting is set, so the moves that follow only resize the brush. The
        // lasso is left out.
        if (ctrl && alt && tool != Tool::lasso) {
            sizingDrag = SizingDrag{e->viewX, e->viewY, brushRadius, prefs.healFeather};
            sizingAt = std::make_pair(e->x, e->y);
            dlog("brush: Ctrl+Alt sizing from radius " + std::to_string(brushRadius));
            return;
        }
        if (tool == Tool::clone) {
            if (alt) {
                cloneSource = std::make_pair(e->x, e->y);
                // An offset taken from the old source would not suit the new one.
                cloneOffset.reset();
                say("Clone source set. Now paint where it should go.");
                return;
            }
            if (!cloneSource) {
                say("Clone: Alt-click the film you want to copy FROM first, then paint.");
                return;
            }
        }
        // Set only after every check that can refuse the press, so moves after a refused press
        // stop at the painting test below.
        painting = true;
        if (tool == Tool::lasso) {
            lassoDrawing = true;
            startAnts();
        }
        const int64_t r = brushInUse();
        // The line is as wide as the brush, twice the radius, except for the lasso's fixed 3.
        stroke = StrokeLine{{}, tool == Tool::lasso ? 3.0 : double(2 * r), strokeColor(), tool == Tool::lasso};
        d.lastPoint.reset();
        d.stamps.clear();
        strokeOrigin = std::make_pair(e->x, e->y);
        const bool lineTool = tool == Tool::brush || tool == Tool::heal || tool == Tool::erase || tool == Tool::reroll;
        // Shift joins this press to the end of the last stroke, but only if the same tool made
        // that stroke.
        if (shift && lineTool && lastStrokeEnd && lastStrokeEnd->tool == tool) {
            const double lx = lastStrokeEnd->x, ly = lastStrokeEnd->y;
            stroke->points.emplace_back(lx, ly);
            if (tool == Tool::heal) {
                const double s = std::max(0.5 * double(r), 1.0);
                // Heal fills the gap with stamps half a radius apart, at least 1 pixel. With
                // radius 20 and a gap of 100 the spacing is 10, giving stamps at 0, 10 and so on
                // to 90; the end point itself comes from the stroke step below.
                const int64_t n = std::max<int64_t>(int64_t(std::floor(std::hypot(e->x - lx, e->y - ly) / s)), 1);
                for (int64_t k = 0; k < n; ++k) {
                    const double t = double(k) / double(n);
                    d.stamps.push_back({lx + t * (e->x - lx), ly + t * (e->y - ly), double(r)});
                }
            } else {
                d.stroke(lx, ly, r);
            }
            dlog(std::string("stroke: Shift line ") + info(tool).caseName + " from " + std::to_string(int64_t(lx)) +
                 "," + std::to_string(int64_t(ly)) + " to " + std::to_string(int64_t(e->x)) + "," +
                 std::to_string(int64_t(e->y)));
        }
    } else {
        if (!painting) return;
    }

    double px = e->x, py = e->y;
    // Shift during a move locks the stroke to the longer axis from the press point: from (100,100)
    // to (130,110) y stays 100. A tie goes to the horizontal. Changing px and py here keeps the
    // stamp, the mask and the drawn line in agreement.
    if (!down && keyIsDown(vkShift) && strokeOrigin && tool != Tool::lasso) {
        if (std::fabs(px - strokeOrigin->first) >= std::fabs(py - strokeOrigin->second)) py = strokeOrigin->second;
        else px = strokeOrigin->first;
    }

    // The stroke step.
    int64_t r = brushInUse();
    // Pressure scales the radius from a quarter up to full: radius 20 at pressure 0.5 gives 12.5,
    // rounded to 13. The lower limit is 2, or the radius itself when that is smaller. A pressure
    // of zero leaves the full radius.
    if (prefs.penPressureBrush && e->pen && e->pressure > 0) {
        const int64_t pressed =
            std::llround(std::max(double(r) * (0.25 + 0.75 * e->pressure), std::min(double(r), 2.0)));
        r = pressed >= 2 ? pressed : 1;
    }
    d.stamps.push_back({px, py, double(r)});
    if (paintsMask(tool)) {
        d.stroke(px, py, r);
    } else {
        say(toolName() + ": " + std::to_string(d.stamps.size()) + " points. Release to " + verbFor(tool) + ".");
    }
    if (stroke) stroke->points.emplace_back(px, py);
    refresh(View::stroke);
}

// Ends whichever drag is running, tested in nearly the same order as in pointer. The stroke branch
// works from the collected stamps, so it needs no position and runs even when e is null.
void App::release(const CanvasPointer* e) {
    if (sizingDrag) {
        sizingDrag.reset();
        sizingAt.reset();
        // Saved once here rather than on each move of the drag.
        prefs.save();
        sayBrush();
        dlog("brush: Ctrl+Alt sizing ended at radius " + std::to_string(brushInUse()) + ", " +
             std::to_string(prefs.healFeather) + " px soft");
    } else if (tool == Tool::crop && cropDrag && e) {
        const auto [fx, fy] = e->frame.value_or(std::make_pair(e->x, e->y));
        cropPointer(fx, fy, 2);
    } else if (viewer.pickingNeutral && viewer.neutralStart && e) {
        viewer.neutralRelease({e->x, e->y});
    } else if (viewRelease()) {
        // a zoom drag or a pan ended
    } else if (painting && doc) {
        painting = false;
        Document& d = *doc;
        if (!d.stamps.empty()) lastStrokeEnd = StrokeEnd{d.stamps.back().x, d.stamps.back().y, tool};
        strokeOrigin.reset();
        if (tool == Tool::lasso) {
            lassoDrawing = false;
            stopAnts(false);
        }
        if (tool != Tool::scratch) noteExamined(d.stamps);
        // A copy, so the resolvers keep their points even if the document's list is emptied
        // meanwhile.
        const std::vector<Document::Stamp> stamps = d.stamps;
        switch (tool) {
            case Tool::brush: {
                const int64_t n = d.takeQuiet(d.mask);
                if (n > 0) dlog("quiet: brush took " + std::to_string(n) + " hollow mark(s)");
                if (d.painted > 0) healMarked(false, false, std::nullopt);
                break;
            }
            case Tool::erase:
                if (d.painted > 0) eraseStroke(d);
                break;
            case Tool::reroll:
                if (d.painted > 0) healMarked(true, true, std::nullopt);
                break;
            case Tool::heal: healResolve(stamps); break;
            case Tool::lasso: lintResolve(stamps); break;
            case Tool::scratch: lineResolve(stamps); break;
            case Tool::clone: cloneResolve(stamps); break;
            default: break;
        }
        // A tool change asked for during the stroke waits until now, because the switch above must
        // still see the tool that painted.
        if (toolAfterStroke) {
            const Tool next = *toolAfterStroke;
            toolAfterStroke.reset();
            setTool(next);
        }
    }
    if (!painting) flushPendingFinds();
}

// Copies the scan's pixels back under the mask and records one undo step. The share() handles must
// be taken before the first edit(), since they stand for the state undo returns to.
void App::eraseStroke(Document& d) {
    if (host.bumpUsage) host.bumpUsage("erase.strokes", 1);
    const auto before8 = d.rgba.share();
    const auto before16 = d.rgba16.share();
    const auto userBefore = d.user.share();
    const auto touchBefore = d.touch8.share();
    auto& rgba = d.rgba.edit();
    // The 16-bit picture is restored only when both it and a 16-bit scan exist.
    std::vector<uint16_t>* rgba16 = d.rgba16 && d.scan16 ? &d.rgba16.edit() : nullptr;
    auto& user = d.user.edit();
    TouchLayer* touch = nullptr;
    for (int64_t i = 0; i < d.pixels(); ++i) {
        if (!d.mask[size_t(i)]) continue;
        // Only the three colour channels are restored; the fourth is left alone.
        for (size_t c = 0; c < 3; ++c) {
            rgba[size_t(4 * i) + c] = (*d.scan8)[size_t(4 * i) + c];
            if (rgba16) (*rgba16)[size_t(4 * i) + c] = (*d.scan16)[size_t(4 * i) + c];
        }
        // Any nonzero value here counts as a brush edit in clearBrushEdits.
        user[size_t(i)] = 2;
        if (d.touch8->contains(i)) {
            // The touch layer is opened for editing at the first pixel it holds, so a stroke that
            // meets none leaves it shared.
            if (!touch) touch = &d.touch8.edit();
            touch->erase(i);
        }
    }
    d.record("Erase", before8, before16, userBefore, touchBefore);
    edits.persist();
    // Count and box are copied before clearStroke clears the stroke they describe.
    const int64_t n = d.painted;
    Bounds box = d.bbox;
    clearStroke(d);
    box.x0 = std::max<int64_t>(box.x0, 0);
    box.y0 = std::max<int64_t>(box.y0, 0);
    // The box includes its last column and row, hence w - 1: a picture 100 wide ends at column 99.
    box.x1 = std::min<int64_t>(box.x1, d.w - 1);
    box.y1 = std::min<int64_t>(box.y1, d.h - 1);
    if (host.showRegion && box.x1 >= box.x0) host.showRegion(box);
    say("Erased " + std::to_string(n) + " px back to the original scan. Ctrl+Z undoes.");
}

void App::clearBrushEdits() {
    if (!doc || busy || std::none_of(doc->user->begin(), doc->user->end(), [](uint8_t v) { return v != 0; })) {
        say("No brush edits on this image.");
        return;
    }
    Document& d = *doc;
    const auto userBefore = d.user.share();
    auto& user = d.user.edit();
    std::fill(user.begin(), user.end(), uint8_t(0));
    // Only the user map differs between before and after; the pixels are passed as they stand.
    d.record("Clear Brush Edits", d.rgba.share(), d.rgba16.share(), userBefore, d.touch8.share());
    if (host.show) host.show();
    edits.persist();
    say("Brush edits cleared. Ctrl+Z puts them back.");
}
