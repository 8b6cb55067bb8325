// The canvas tools, the brush size and the temporary tool holds (Alt, Z and the spring-loaded
// letters), and the observers that keep the window in step with the tool and the document.

#include <algorithm>
#include <cmath>

#include "App/App/App.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "App/L10n/L10n.h"

namespace {

// Used by endToolHold. endZHold compares with a 0.35 of its own, so a change here does not reach
// the Z key.
constexpr auto holdThreshold = std::chrono::milliseconds(350);

}  // namespace

// The tool's enum value is the row number, with no range check, so the rows must stay in the order
// of Tool and a new tool needs its row at the same place.
const App::ToolInfo& App::info(Tool tool) {
    static const ToolInfo table[] = {
        {L10n::mark("Brush"), "B", 0xE771, "brush"},     {L10n::mark("Erase"), "E", 0xE75C, "erase"},
        {L10n::mark("Heal"), "J", 0xE95E, "heal"},       {L10n::mark("Lasso"), "L", 0xEF20, "lasso"},
        {L10n::mark("Scratch"), "K", 0xEDFB, "scratch"}, {L10n::mark("Clone"), "S", 0xE8C8, "clone"},
        {L10n::mark("Re-heal"), "R", 0xE72C, "reroll"},  {L10n::mark("Hand"), "H", 0xE7C9, "hand"},
        {L10n::mark("Zoom"), "Z", 0xE71E, "zoom"},       {L10n::mark("Crop"), "C", 0xE7A8, "crop"},
    };
    return table[static_cast<size_t>(tool)];
}

// The strip's order is separate from the enum's, and a tool may be left out of it, as Re-heal is.
const std::vector<App::Tool>& App::stripTools() {
    static const std::vector<Tool> strip{Tool::hand, Tool::zoom,    Tool::brush, Tool::heal, Tool::erase,
                                         Tool::scratch, Tool::lasso, Tool::clone, Tool::crop};
    return strip;
}

// The host can supply the time, so the key holds below measure against whatever clock it gives.
App::Clock::time_point App::clockNow() const { return host.now ? host.now() : Clock::now(); }

void App::refresh(View part) {
    if (host.refresh) host.refresh(part);
}

// The new tool is stored before any refresh, since the hint and the redrawn views read it from the
// member.
void App::setTool(Tool next) {
    const Tool previous = tool;
    tool = next;
    if (previous != next && support.diagnosticsStarted) Support::noteCrashContext(std::nullopt, info(next).caseName);
    // True when exactly one of the two tools is Erase. The size not in use rests in
    // prefs.eraseRadius: with a brush of 12 and an eraser of 30, choosing Erase makes brushRadius
    // 30 and parks 12, and leaving it swaps them back.
    if (prefs.separateBrushSizes && ((previous == Tool::erase) != (next == Tool::erase))) {
        std::swap(brushRadius, prefs.eraseRadius);
        prefs.save();
        refresh(View::brush);
    }
    refresh(View::toolStrip);
    refresh(View::ring);
    refresh(View::optionsBar);
    drawCrop();
    say(toolHint());  // l10n: marked
    refresh(View::inspector);
    // Leaving the crop tool with a crop set changes how much of the picture is shown, so the view
    // is fitted anew.
    if (previous == Tool::crop && doc && doc->crop) zoomFit();
}

// The document view is refreshed even when the same document is set again; the brush refresh, the
// second wave's cancelling and the release run only on a real change.
void App::setDoc(std::shared_ptr<Document> next) {
    std::shared_ptr<Document> previous = doc;
    doc = std::move(next);
    if (doc && doc != previous && support.diagnosticsStarted) {
        Support::noteCrashContext(std::to_string(doc->w) + "x" + std::to_string(doc->h) + " " + (doc->rgba16 ? "16" : "8") + "-bit",
                         std::nullopt);
    }
    refresh(View::document);
    if (doc != previous) {
        refresh(View::brush);
        cancelSecondWave();
        // The scan left is let go on a worker when nothing else holds it: a frame's pages take a while.
        Dispatch::letGo(std::move(previous));
    }
}

// The two rules meet at a long side of 3200, where 3200 / 50 is 64. A side of 6000 allows 120, and
// from 25600 on the limit stays at 512.
int64_t App::brushRadiusMax() const {
    if (!doc) return 64;
    const int64_t side = std::max(doc->w, doc->h);
    if (side < 3200) return 64;
    return std::min<int64_t>(512, side / 50);
}

// Caps the size without altering brushRadius, so a large brush comes back when a larger document
// is opened.
int64_t App::brushInUse() const { return std::min(brushRadius, brushRadiusMax()); }

// The slider is logarithmic: with a maximum of 64, a radius of 8 sits at 0.5. The maximum is at
// least 64, so the divisor is never zero.
double App::brushSliderPosition() const {
    const int64_t m = brushRadiusMax();
    if (brushRadius > m) return 1.0;
    const int64_t r = std::max<int64_t>(brushInUse(), 1);
    if (r < 2) return 0.0;
    return std::log(double(r)) / std::log(double(m));
}

// The inverse of brushSliderPosition, rounded to whole pixels: 64 to the power 0.5 gives 8, and
// position 0 gives 1.
int64_t App::brushRadiusAt(double position) const {
    const int64_t radius = std::llround(std::pow(double(brushRadiusMax()), position));
    return radius < 2 ? 1 : radius;
}

// l10n: returns
std::string App::toolHint() const {
    const std::string n = std::to_string(brushInUse());
    switch (tool) {
        case Tool::brush: return "Brush (B): paint over dust to heal it. Size " + n + " px.";
        case Tool::erase: return "Erase (E): paint to put the original scan back. Size " + n + " px.";
        case Tool::heal:
            return "Heal (J): paint over a mark; the model looks closely and heals what it finds, following the whole defect.";
        case Tool::lasso: return "Dust Lasso (L): circle an area; the dust inside is found and healed.";
        case Tool::scratch:
            return "Scratch (K): draw along a fine scratch to heal it with the grain kept. The tool follows the scratch past "
                   "your stroke. Use the brush for gouges.";
        case Tool::clone:
            return std::string("Clone (S): Alt-click a source, then paint to copy it") +
                   (cloneMatchTone ? ", tone matched" : "") + ". Shift+S toggles Match tone.";
        case Tool::reroll:
            return "Re-heal (R): paint over a heal you don't like; it is filled again from a different donor.";
        case Tool::hand: return "Hand (H): drag to move the picture. Space held does the same from any tool.";
        case Tool::zoom: return "Zoom (Z): click to zoom in, Alt-click to zoom out, drag to scrub.";
        case Tool::crop:
            return "Crop (C): drag a box; drag a corner or edge to resize, inside to move. Another tool shows the crop; "
                   "Export writes it.";
    }
    return {};
}

void App::sayBrush() {
    const bool erasing = tool == Tool::erase;
    // With separate sizes on, brushRadius holds the eraser's size while erasing and must not
    // overwrite the stored brush size.
    if (!(prefs.separateBrushSizes && erasing) && brushRadius != prefs.brushRadius) {
        prefs.brushRadius = brushRadius;
        prefs.save();
    }
    say(std::string(erasing ? "Erase" : "Brush") + " size " + std::to_string(2 * brushInUse()) + " px");
    refresh(View::brush);
    refresh(View::ring);
}

// Steps by a quarter but by at least one pixel, since rounding alone would stick at small sizes: 1
// x 1.25 rounds to 1, so the step takes 2 instead. Growing, 10 becomes 13; shrinking, it becomes
// 8. It starts from the capped size, not from a larger stored one.
void App::brushStep(bool larger) {
    const int64_t r = brushInUse();
    if (larger) {
        brushRadius = std::min(brushRadiusMax(), std::max<int64_t>(r + 1, std::llround(double(r) * 1.25)));
    } else {
        brushRadius = std::max<int64_t>(1, std::min<int64_t>(r - 1, std::llround(double(r) / 1.25)));
    }
    sayBrush();
}

// Each step multiplies or divides by 1.4 within 0.125 to 8, so from 1 two tighter steps give 1.96.
void App::healCutStep(bool tighter) {
    if (tighter) {
        healCutScale = std::min(8.0, healCutScale * 1.4);
        say(Text::format("Heal cutoff tightened (x%.2f): the next Heal stroke asks for surer marks. = loosens.",
                           healCutScale));
    } else {
        healCutScale = std::max(0.125, healCutScale / 1.4);
        say(Text::format("Heal cutoff loosened (x%.2f): the next Heal stroke marks fainter dust spots. - tightens.",
                           healCutScale));
    }
}

void App::nudgeHardness(bool softer) {
    const int64_t feather = std::clamp<int64_t>(prefs.healFeather + (softer ? 1 : -1), 0, 8);
    // At either end of 0 to 8 the clamp gives the old value back, and nothing is saved or said.
    if (feather == prefs.healFeather) return;
    prefs.healFeather = feather;
    prefs.save();
    refresh(View::hardness);
    say(feather == 0 ? std::string("Hardness: hard") : "Hardness: " + std::to_string(feather) + " px soft");
}

// Remembers the tool to return to if the key is held. Calling it again for the tool already chosen
// forgets that tool, so the switch then stays; the same goes for a switch made during a Z hold or
// with Space down.
void App::springSelect(Tool next, int vk) {
    if (next != tool && !(toolBeforeZ && zDownAt) && !spaceDown) {
        toolBeforeHold = tool;
        holdTool = next;
        holdDownAt = clockNow();
        holdKey = vk;
    } else {
        toolBeforeHold.reset();
        holdKey.reset();
    }
    setTool(next);
}

void App::endToolHold() {
    if (!toolBeforeHold || !holdDownAt) {
        holdKey.reset();
        return;
    }
    const Tool previous = *toolBeforeHold;
    const auto held = clockNow() - *holdDownAt;
    toolBeforeHold.reset();
    holdDownAt.reset();
    holdKey.reset();
    // A short press is a plain choice of tool and stays. So does a tool picked by other means
    // while the key was down.
    if (held < holdThreshold || tool != holdTool) return;
    dlog(std::string("tool key: held ") + info(holdTool).name + ", back to " + info(previous).name +
         (painting ? " after the stroke" : ""));
    // A stroke under way keeps its tool; the return is left in toolAfterStroke.
    if (painting) toolAfterStroke = previous;
    else setTool(previous);
}

// The same rule for Z, except that a zoom drag, not a stroke, puts off the return.
void App::endZHold() {
    if (!toolBeforeZ || !zDownAt) return;
    const Tool previous = *toolBeforeZ;
    const double held = std::chrono::duration<double>(clockNow() - *zDownAt).count();
    toolBeforeZ.reset();
    zDownAt.reset();
    if (held < 0.35 || tool != Tool::zoom) return;
    dlog(Text::format("key: Z held %.2f s, back to ", held) + info(previous).name +
         (zoomDragging ? " after the drag" : ""));
    if (zoomDragging) toolAfterZoomDrag = previous;
    else setTool(previous);
}
