#pragma once

// What the canvas shows of the open scan: the tile grid, the display colour, the view turn and
// the zoom base of very large pictures (ViewTurn.cpp); the tone preview rendered in the
// background after every change of its settings, with its histogram and the vectorscope
// (ToneRender.cpp), and what the canvas draws until a render of the current pixels lands; and the
// Tone panel's one-shot tools, Auto Levels, the neutral picker and Remove Color Cast
// (ToneTools.cpp). The thumbnails and Sync Settings still live with the owner.
//
// Threads: the commands and the state belong to the window's thread. Renders and measurements
// run in the background on snapshots, hold the role weakly (`Needs::self`) and come back
// through `Needs::post`; one for a scan the user has left, or that a newer one overtook, is
// dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Prefs/Prefs.h"
#include "App/Strip/StripEntry.h"
#include "App/Viewer/Tiles.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Adjustments/AdjustmentState.h"

class Document;
namespace Adjustments {
struct ShadowCast;
}

class Viewer {
public:
    // The part of the picture in view (inclusive picture pixels, unturned) and the size of the
    // picture it covers, in screen pixels, for the screen-size tone preview.
    struct PreviewArea {
        Tiles::Rect rect;
        int64_t width = 0, height = 0;
        Tiles::Request overlays;  // what the canvas draws over the picture now (its picture unused)
    };

    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // The window's hooks are the owner's own (`refreshToneControls` … `pickingNeutralChanged`):
    // empty ones do nothing.
    struct Needs {
        const Prefs& prefs;
        const std::shared_ptr<Document>& doc;  // the open scan, whose settings the tools change
        const bool& showingBefore;             // the scan as loaded shows in place of the edits
        std::function<std::weak_ptr<Viewer>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(std::chrono::milliseconds, Dispatch::Block)> after;
        std::function<void(const std::string& english)> say;
        std::function<void(const std::string& name)> recordLook;  // the look change as one undo step
        std::function<void()> refreshRing;                        // the brush ring and cursor
        const std::function<void()>& refreshToneControls;
        const std::function<void()>& syncToneSliders;
        const std::function<std::optional<PreviewArea>()>& previewArea;
        const std::function<void(std::shared_ptr<const TilePicture> picture, const Tiles::Rect& area, int64_t serial)>&
            showPreview;
        const std::function<void(const Thumb& picture)>& showHistogram;
        const std::function<void(const Thumb& picture)>& showScope;
        const std::function<void(int64_t serial)>& toneLanded;
        const std::function<void()>& show;  // redraw the canvas
        const std::function<void(bool on)>& pickingNeutralChanged;
        const std::function<void(double previousBase)>& applyRotation;  // the window lays the picture out
        const std::function<void()>& refreshNavigator;
    };
    explicit Viewer(Needs needs) : needs(std::move(needs)) {}
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // ---- the picture in view ----
    Tiles tiles;
    std::shared_ptr<const DisplayColor> displayColor;  // of the open scan; none draws it as stored
    double zoomBase = 1;  // picture-to-layout scale of very large pictures
    // What a scan entering the editor needs of the viewer: the tile grid, its display colour,
    // the turn and zoom base, a first tone render and the scope.
    void viewerOpened();
    // Lays out the turn of the open scan and its zoom base.
    void applyRotation();
    // The zoom base for the turned size of the open scan (1 without one), and for a turned size:
    // the picture is laid out at 1, 1/2, 1/4 or 1/8 so that 10 000 x 6000 layout pixels hold it.
    double chooseZoomBase() const;
    static double zoomBaseFor(int64_t turnedW, int64_t turnedH);
    // The turned size of the open scan, (0, 0) without one.
    std::pair<int64_t, int64_t> turnedSize() const;

    // ---- the tone preview ----
    bool tonePreview = true;    // adjustments shown on the canvas
    bool syncingTone = false;   // the sliders are being moved to the settings: write nothing back
    int64_t toneSerial = 0;     // of the newest tone render
    std::shared_ptr<const std::vector<uint8_t>> toneRGBA;  // the rendered picture the canvas shows
    uint64_t toneRGBAFrom = 0;          // the open scan's pixels' generation it was rendered from
    std::optional<uint64_t> toneAsked;  // ... that the newest render was asked for
    bool clipPreview = false;   // the clipping map replaces the preview
    bool levelsDragging = false;
    int64_t lookStepToken = 0;

    // The tone settings changed: the panel's controls, the look step, then `renderTone`.
    void scheduleTone();
    // Renders the tone preview and its histogram in the background (latest wins) and shows it;
    // with `quickLook`, the part in view first at screen size (`Needs::previewArea`).
    void renderTone(bool quickLook = true);
    // What the canvas draws of the open scan: the scan as loaded while "before" shows, else the
    // tone render while it is of the current pixels, else the pixels, with the settings' pointwise
    // tone (or the clipping map) for the canvas to lay on them itself until a render of them lands.
    struct CanvasPixels {
        std::shared_ptr<const std::vector<uint8_t>> rgba;
        std::optional<AdjustmentState> tone;  // pointwise: no local highlights and shadows
        bool clip = false;                    // with `tone`: its clipping map instead
    };
    CanvasPixels canvasPixels() const;
    // The pixels changed since the shown render and no render of them is on its way.
    bool toneStale() const;
    // The sliders follow the settings, then the preview is rendered again.
    void toneChanged();
    // Restarts the one-shot look timer: a burst of tone edits becomes one undo step.
    void armLookStep();

    // ---- the vectorscope ----
    std::shared_ptr<const std::vector<float>> scopeBins;  // the counts last shown
    bool scopeZoom = false;
    int64_t scopeSerial = 0;
    // Counts and draws the vectorscope in the background (latest wins).
    void refreshScope();

    // ---- the Tone panel's tools ----
    bool pickingNeutral = false;
    std::optional<std::pair<double, double>> neutralStart;  // where the picker's drag began
    int64_t castSerial = 0;                                 // of the newest Remove Color Cast
    void autoLevels();
    void setPickingNeutral(bool on);
    // The neutral picker's drag (picture pixels): `start` on the press, then each move.
    void neutralDrag(std::pair<double, double> p, bool start);
    // The picker's button was let go at `end` (picture pixels).
    void neutralRelease(std::pair<double, double> end);
    // The dashed box the overlay shows while the picker is dragged to `p` (picture pixels), its
    // outline one screen pixel wide at view scale `scale` (zoom base x zoom factor).
    struct NeutralBox {
        double left = 0, top = 0, width = 0, height = 0, strokeThickness = 1;
    };
    std::optional<NeutralBox> neutralBox(std::pair<double, double> p, double scale) const;
    void removeColorCast();

private:
    Needs needs;
    void say(const std::string& english) { needs.say(english); }  // l10n: marked
    void landColorCast(const std::optional<Adjustments::ShadowCast>& cast);
};
