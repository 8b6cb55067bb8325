// The steps of the launch that need no window: the command line, safe start and the start
// marker, the terms gate's first half, the preferences copied into the live fields, overwrite
// mode's reset, and the network-facing work that waits for the terms.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "NativeShim/Inference.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

// Starts at 1 because the first argument is the program's own name. Plain flags may be repeated
// without effect; for tour, session and settings the first one given wins. An unknown option
// starting with two dashes is passed over.
App::LaunchOptions App::LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions o;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const auto after = [&a](const std::string& prefix) { return a.substr(prefix.size()); };
        if (a.rfind("--", 0) != 0) {
            o.paths.push_back(a);
        } else if (a == "--crash-test") {
            o.crashTest = true;
        } else if (a == "--tour" || a.rfind("--tour=", 0) == 0) {
            // Present but empty differs from absent: "--tour" stores an empty string,
            // "--tour=light" stores "light", and no option leaves the value unset.
            if (!o.tour) o.tour = a == "--tour" ? std::string() : after("--tour=");
        } else if (a == "--spots") {
            o.spots = true;
        } else if (a == "--hot-window") {
            o.hotWindow = true;
        } else if (a == "--coverage") {
            o.coverage = true;
        } else if (a == "--grid") {
            o.grid = true;
        } else if (a == "--glyphs") {
            o.glyphs = true;
        } else if (a == "--clone") {
            o.clone = true;
        } else if (a == "--browse") {
            o.browse = true;
        } else if (a.rfind("--session=", 0) == 0) {
            if (!o.session) o.session = after("--session=");
        } else if (a.rfind("--settings", 0) == 0) {
            if (!o.settings) {
                const size_t eq = a.find('=');
                o.settings = eq == std::string::npos ? std::string() : a.substr(eq + 1);
            }
        } else if (a == "--crop" || a == "--cropped") {
            o.crop = true;
            // Keeps an earlier "--cropped" when a plain "--crop" follows it.
            o.cropped = o.cropped || a == "--cropped";
        } else if (a == "--turn") {
            o.turn = true;
        }
    }
    return o;
}

fs::path App::startMarker() { return fs::path(dlogPath()).parent_path() / "starting"; }

// Looks for the marker before writing its own; in the other order each launch would find its own
// marker and start in safe mode.
void App::launchBeforeWindow() {
    std::error_code ec;
    if (fs::exists(startMarker(), ec)) {
        safeStart = true;
        ort_net_set_cpu_only(1);
        dlog("launch: the last start did not finish; SAFE START: models on the CPU, no tour, this launch only");
    }
    try {
        fs::create_directories(startMarker().parent_path(), ec);
        SafeFile::replace(startMarker(), std::string_view("starting"));
    } catch (const std::exception&) {
        // A missing marker only costs the next launch its safe start.
    }
    // The queued step holds a weak pointer, so it neither keeps the App alive nor runs after it is
    // gone. weak_from_this() gives an empty pointer unless a shared_ptr already owns the App.
    std::weak_ptr<App> weak = weak_from_this();
    if (termsAccepted()) {
        afterTermsStep();
    } else {
        afterTerms.push_back([weak] {
            if (auto app = weak.lock()) app->afterTermsStep();
        });
    }
}

void App::copyLaunchPrefs() {
    showNavigator = prefs.showNavigator;
    canvasShade = prefs.canvasShade;
    // A stored index above the last choice is pulled down, so 9 becomes 5. The overlay colour is
    // limited in the same way by the palette's size, less one.
    cropRatioIndex = std::min<int64_t>(prefs.cropRatioIndex, 5);
    overlayColor = std::min<int64_t>(prefs.overlayColor, int64_t(overlayPalette().size()) - 1);
    overlayOpacity = prefs.overlayOpacity;
    Document::overlayShownByDefault = prefs.overlayShown;
    brushRadius = prefs.brushRadius;
    cloneSoftness = prefs.cloneSoftness;
    cloneOpacity = prefs.cloneOpacity;
    cloneMatchTone = prefs.cloneMatchTone;
}

// Returns true only when the mode had been on. The reset is saved at once, so it holds even if
// this run ends early. The message comes two seconds later and is dropped if the mode has been
// turned on again by then.
bool App::resetOverwriteMode() {
    if (!prefs.overwriteMode) return false;
    prefs.overwriteMode = false;
    prefs.save();
    dlog("overwrite: was on at last quit—reset to off for this launch");
    std::weak_ptr<App> weak = weak_from_this();
    after(std::chrono::seconds(2), [weak] {
        auto app = weak.lock();
        if (!app || app->prefs.overwriteMode) return;
        app->say(
            "Overwrite Mode was on when you last quit—it starts off every launch. Turn it back on in Settings ▸ Export.");
    });
    return true;
}

void App::afterTermsStep() {
    if (launchPing) launchPing();
    if (silentModelCheck) silentModelCheck();
    if (appUpdates) appUpdates();
    if (crashUploads) crashUploads();
    if (correctionUploads) correctionUploads();
    if (feedbackFlush) {
        // The delayed task gets its own copy of the function, so it does not need the App to exist
        // five seconds later.
        std::function<void()> flush = feedbackFlush;
        Dispatch::global(Dispatch::QoS::utility).asyncAfter(std::chrono::seconds(5), [flush] { flush(); });
    }
}
