// The first-run tour: ten steps over the real window on the sample scan, each a card beside
// the control it talks about with the rest of the window dimmed. The state and its rules live
// here; the overlay is the window's (`Host::tourShow`), which ticks `tourTick` every 0.3
// seconds while it is up.

#include <algorithm>
#include <filesystem>

#include "App/Document/Document.h"
#include "App/Support/Support.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

struct StepText {
    const char* name;
    const char* title;
    const char* text;
    const char* hint;  // empty: none
};

// "originals are never overwritten" and "Only what you choose leaves this PC" promised more
// than the program keeps (Overwrite Mode replaces originals; the launch check-ins and crash
// reports leave without a correction being chosen): both are said as they hold.
const StepText kSteps[] = {  // l10n: table 1 2 3
    {"welcome", "Welcome to Quenby™",
     "This is a sample scan—a filthy one, on purpose. Nothing you do to it touches a file you own. The next few steps "
     "walk the whole flow on the real controls: detect, correct, repair, export.",
     ""},
    {"filmstrip", "Your scans line up here",
     "Drag files or a whole folder anywhere in the window, or press Ctrl+O. Every image lines up in the filmstrip; arrow "
     "keys move between images, and each keeps its own detection, sensitivity, and brushwork. The filmstrip can sit at "
     "the left, right, top, or bottom of the window (via the View menu).",
     ""},
    {"detect", "Detect the dust",
     "This button runs Detect. Settings can run it on its own as each image opens. Marks appear over every suspect in "
     "orange; the O key shows and hides them.",
     "Press Ctrl+D, or click the button, and the tour moves on when the marks land."},
    {"sensitivity", "Adjust sensitivity",
     "Left flags only the obvious; right pushes the detector as far as it goes. The marks track the slider live, so tune "
     "it per image by eye.",
     "Drag it and watch the marks change, then Continue."},
    {"brush", "Fix by hand",
     "B paints marks over dust it missed, E erases marks it shouldn't have made, J heals on the spot, L is the Dust Lasso "
     "for fine dust, K levels a scratch, and S clones film from a spot you Alt-click. C crops and straightens the image. "
     "[ and ] resize the brush. The full list of keyboard shortcuts is in the Help menu.",
     "Pick B and paint over a dust spot the detector missed. One mark moves the tour on."},
    {"apply", "Apply the repair",
     "This heals everything marked. Small dust spots fill from their surroundings with the grain rebuilt; long fibers go "
     "to a model that reconstructs texture. P flips before and after; Revert (Ctrl+Shift+R) walks it back.",
     "Press Ctrl+R, or click the button."},
    {"export", "Export",
     "Export saves a repaired copy—originals are not overwritten unless you turn on Overwrite Mode, and 16-bit stays "
     "16-bit in a TIFF.",
     "Nothing to save from the sample—Continue when you've seen where it lives."},
    {"hotFolder", "The Hot Folder",
     "The Hot Folder repairs scans as they land, without opening them. Choose the folder your scanner saves to and a "
     "folder for the results. Each new scan is detected, repaired, and saved to the results folder as a repaired copy, in "
     "the same folder structure, and the original moves to a _completed folder. Open that original later and it comes "
     "back with its marks and repair in place, ready to touch up. It keeps going while you work by hand.",
     ""},
    {"tone", "The Tone panel",
     "The Tone panel adjusts levels, contrast, and color on the way out and previews them on the image—the scan itself is "
     "never changed.",
     ""},
    {"contribute", "Help Quenby be better",
     "Quenby can learn from the dust you fix—your corrections are exactly where the model was wrong. Of your images, only "
     "what you choose leaves this PC: a copy of each image you correct, with your marks (downscaled if it's large), once "
     "in a while a borderline image you accepted, and your Sensitivity number. Off until you turn it on; turn it off any "
     "time.",
     ""},
};
static_assert(int64_t(std::size(kSteps)) == Support::tourStepCount);

constexpr int64_t kDetect = 2, kBrush = 4, kApply = 5, kContribute = 9;

}  // namespace

std::string Support::tourStepName(int64_t step) {
    return step >= 0 && step < tourStepCount ? kSteps[step].name : "none";
}

Support::TourCardText Support::tourCard() const {
    TourCardText card;
    if (!tourStep) return card;
    const int64_t step = *tourStep;
    const StepText& s = kSteps[step];
    card.counter = std::to_string(step + 1) + " of " + std::to_string(tourStepCount);
    card.title = s.title;  // l10n: marked
    card.text = s.text;  // l10n: marked
    card.hint = s.hint;  // l10n: marked
    // Over a scan of the user's (a second launch handed one over while the card was up), the
    // card does not call it the sample, nor promise it is not a file of theirs.
    const auto& doc = needs.doc;
    if (step == 0 && doc && !isSample(doc->path))
        card.text = "The next few steps walk the whole flow on the real controls: detect, correct, repair, export.";
    if (step == kDetect) {
        if (needs.prefs.detectOnSelect) {
            card.text = "Detect runs on its own as each image opens, and Settings turns that off. This button runs it again. "
                        "Marks appear over every suspect in orange; the O key shows and hides them.";
        }
        if (tourBaseline.prob) {
            card.hint = "It already ran on this image—the orange marks are its suspects. Press Ctrl+D any time to run it "
                        "again, then Continue.";
        }
    }
    card.contributeCheck = step == kContribute;
    card.back = step > 0;
    card.next = step == kContribute ? "Start Retouching" : "Continue";
    return card;
}

Support::TourBaseline Support::tourReading() const {
    TourBaseline b;
    const auto& doc = needs.doc;
    if (!doc) return b;
    b.prob = doc->prob.has();
    if (doc->user) b.marks = int64_t(std::count(doc->user->begin(), doc->user->end(), uint8_t(1)));
    // Only Apply repairs: a heal of the brush (or the preview's) also lays repaired pixels, and
    // taking that for the step's answer skipped the step before it was read.
    b.repair = doc->repairedInMemory;
    return b;
}

fs::path Support::samplePath() {
    const fs::path beside = Paths::executableDir() / "SampleScan.jpg";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
    return fs::path(QUENBY_SAMPLE_FALLBACK) / "SampleScan.jpg";
}

bool Support::isSample(const std::string& path) const {
    return fs::path(path).filename() == "SampleScan.jpg" && Paths::canonical(path) == Paths::canonical(samplePath());
}

void Support::showTourIfFirstRun() {
    Prefs& prefs = needs.prefs;
    if (prefs.hasSeenWelcome || needs.safeStart) return;
    const auto holds = [](const fs::path& folder) {
        Paths::makeFolders(folder);
        std::error_code ec;
        return fs::directory_iterator(folder, ec) != fs::directory_iterator();
    };
    const fs::path data = Paths::dataDir();
    if (!needs.strip.empty() || holds(data / "sessions") || holds(data / "saved")) {
        prefs.hasSeenWelcome = true;
        needs.savePrefs();
        return;
    }
    needs.openSample();
}

void Support::startTour() {
    tourStep = 0;
    tourEnter(0);
    dlog("tour: started on the sample scan");
}

void Support::tourEnter(int64_t step) {
    if (!tourStep) return;
    tourStep = std::clamp<int64_t>(step, 0, tourStepCount - 1);
    tourBaseline = tourReading();
    if (needs.tourShow) needs.tourShow();
}

void Support::tourAdvance() {
    if (!tourStep) return;
    if (*tourStep == kContribute) {
        tourEnd();
        return;
    }
    dlog("tour: step " + tourStepName(*tourStep + 1));
    tourEnter(*tourStep + 1);
}

void Support::tourBack() {
    if (!tourStep || *tourStep == 0) return;
    tourEnter(*tourStep - 1);
}

bool Support::tourReturnKey() {
    if (!tourStep || !needs.tourShow) return false;
    if (needs.covered()) return false;
    tourAdvance();
    return true;
}

void Support::tourEnd() {
    dlog("tour: ended at " + (tourStep ? tourStepName(*tourStep) : std::string("none")));
    // The last card asks whether to contribute; leaving it, ticked or not, is the answer, so
    // the question after the first correction is not asked again.
    Prefs& prefs = needs.prefs;
    if (tourStep == kContribute && !prefs.contributeAsked) prefs.contributeAsked = true;
    tourStep.reset();
    if (needs.tourShow) needs.tourShow();
    prefs.hasSeenWelcome = true;
    needs.savePrefs();
}

Support::TourTick Support::tourTick() {
    if (!tourStep) return TourTick::none;
    if (needs.covered()) return TourTick::hide;
    if (needs.doc && isSample(needs.doc->path)) {
        const TourBaseline now = tourReading();
        const bool moved = (*tourStep == kDetect && !tourBaseline.prob && now.prob) ||
                           (*tourStep == kBrush && now.marks > tourBaseline.marks) ||
                           (*tourStep == kApply && !tourBaseline.repair && now.repair);
        if (moved) {
            tourAdvance();
            return TourTick::advanced;
        }
    }
    return TourTick::place;
}

Support::TourLayout Support::tourPlace(double W, double H, const std::optional<TourRect>& target, double cardHeight) {
    constexpr double cardWidth = 380, gap = 24, margin = 16, pad = 7;
    TourLayout out;
    const double ch = cardHeight > 0 ? cardHeight : 300;
    double left = (W - cardWidth) / 2, top = (H - ch) / 2;
    if (target) {
        const double x0 = target->x - pad, y0 = target->y - pad;
        const double rw = std::max(0.0, target->w + 2 * pad), rh = std::max(0.0, target->h + 2 * pad);
        const auto size = [](double v) { return std::max(0.0, v); };
        out.dim[0] = {0, 0, W, size(y0)};
        out.dim[1] = {0, y0 + rh, W, size(H - y0 - rh)};
        out.dim[2] = {0, y0, size(x0), rh};
        out.dim[3] = {x0 + rw, y0, size(W - x0 - rw), rh};
        out.ring = TourRect{x0, y0, rw, rh};
        if (rw > 0.6 * W) {
            left = (W - cardWidth) / 2;
            top = y0 + rh / 2 > H / 2 ? y0 - ch - gap : y0 + rh + gap;
        } else {
            top = y0 + rh / 2 - ch / 2;
            left = x0 + rw / 2 > W / 2 ? x0 - cardWidth - gap : x0 + rw + gap;
        }
    } else {
        out.dim[0] = {0, 0, W, H};
    }
    out.cardLeft = std::min(W - cardWidth - margin, std::max(margin, left));
    out.cardTop = std::min(H - ch - margin, std::max(margin, top));
    return out;
}
