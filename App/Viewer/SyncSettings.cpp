// Sync Settings: chosen settings of the open image copied onto the other images of the batch,
// and automatic levels read from each image's own histogram over many frames.

#include <algorithm>

#include "App/App/App.h"
#include "App/Viewer/Sync.h"
#include "App/Viewer/Thumbs.h"
#include "App/Viewer/Tone.h"
#include "Platform/Log/DebugLog.h"

namespace Sync {

// The table is built once, on the first call, and later calls return the same vector. Its keys are
// the very strings `syncSettings` tests for, and they are stored in the preferences, so a renamed
// key would neither match a saved choice nor copy anything.
const std::vector<Option>& options() {
    static const std::vector<Option> table = {  // l10n: table 1 2
        {"sensitivity", "Sensitivity",
         "The detection threshold. Images already repaired at a different setting are marked out of date, not "
         "re-repaired."},
        {"levels", "Levels", "Black, white and midtone."},
        {"curves", "Curves", "All four channel curves."},
        {"color", "Color", "Saturation and vibrance."},
        {"crop", "Crop", "Stored as a fraction of the image, so it lands proportionally on a different size."},
        {"rotation", "Rotation", "The 90\u00b0 turns, display only."},
    };
    return table;
}

// l10n: returns
std::string resultMessage(const std::set<std::string>& keys, bool levelsAuto, size_t targets) {
    // Walking the table instead of the set gives sheet order: the set holds {crop, curves, levels}
    // alphabetically, the message says "levels, curves, crop". A key that is not in the table is
    // left out.
    std::string names;
    for (const Option& o : options()) {
        if (!keys.contains(o.key)) continue;
        std::string name = o.key == "levels" && levelsAuto ? "auto levels" : o.title;
        // The cast to unsigned char is needed because `tolower` is undefined for negative values,
        // which a plain char can hold.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        names += (names.empty() ? "" : ", ") + name;
    }
    return "Synced " + names + " to " + std::to_string(targets) + (targets == 1 ? " image." : " images.");
}

// l10n: returns
std::string subtitle(const std::string& fileName, size_t targets) {
    return "From \u201c" + fileName + "\u201d to " + std::to_string(targets) + " other image" + (targets == 1 ? "" : "s") +
           ".";
}

// l10n: returns
std::string scopeNote(size_t selected, const std::string& filter, size_t shown) {
    // A single selected image does not count as a multi-selection, so from 0 or 1 selected the
    // filter decides the wording. `shown` matters only when a filter is set.
    if (selected >= 2) return "Acting on the " + std::to_string(selected) + " selected images.";
    if (!filter.empty())
        return "Nothing multi-selected, so this acts on the " + std::to_string(shown) + " images the filter shows.";
    return "Nothing multi-selected, so this acts on every open image.";
}

// Erasing first keeps each key at most once; ticking a key already present moves it to the end, so
// [levels, crop] with levels ticked again becomes [crop, levels].
void toggle(std::vector<std::string>& chosen, const std::string& key, bool on) {
    std::erase(chosen, key);
    if (on) chosen.push_back(key);
}

// The search starts from the table, so a stored key that the table does not hold cannot enable the
// sync by itself.
bool canSync(const std::vector<std::string>& chosen, size_t targets) {
    return targets > 0 && std::any_of(options().begin(), options().end(), [&](const Option& o) {
               return std::find(chosen.begin(), chosen.end(), o.key) != chosen.end();
           });
}

// Both ways to fail, a frame that does not load and a histogram without usable bounds, give none,
// which `autoLevelsFrames` counts as skipped.
std::optional<std::pair<float, float>> frameLevels(const std::string& path, const FrameLoader& load) {
    auto picture = load(path);
    if (!picture) return std::nullopt;
    // The histogram is taken from the repaired frame, not from its dust.
    if (const auto bytes = SavedEdits::readPayload(path, "repair", uint64_t(1) << 31))
        Thumbs::layRepair(*picture, *bytes, [](uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32767) / 65535); });
    // Measured after `layRepair` has written into the same buffer; the other order would let the
    // dust pixels set the end points.
    const auto bounds = Tone::autoLevelsBounds(picture->rgba, picture->width, picture->height, 0.1);
    if (!bounds) return std::nullopt;
    return std::pair{float(bounds->first), float(bounds->second)};
}

}  // namespace Sync

// The open image is the source of the copy, so it is taken out of its own batch; with one image
// open the list is empty.
std::vector<std::string> App::syncTargets() const {
    std::vector<std::string> out = filmstrip.batchPaths();
    if (doc) std::erase(out, doc->path);
    return out;
}

void App::showSyncSettings() {
    if (doc && host.showSyncSettings) host.showSyncSettings();
}

// Each ticked group is written into the strip entry of every target, then the session is saved and
// the strip rebuilt. Automatic levels cannot be copied, so they are left to a background job
// started last.
void App::syncSettings(const std::set<std::string>& keys) {
    if (!doc || keys.empty()) return;
    const std::vector<std::string> targets = syncTargets();
    if (targets.empty()) {
        say("Nothing to sync to\u2014only one image is open.");
        return;
    }
    noteLeaving();
    // The crop is made relative to the open image's size once, before the loop, because the
    // targets may have other sizes. With no crop on the open image this is none, and syncing it
    // clears the targets' crops.
    const auto crop = doc->crop ? std::optional(doc->crop->normalized(doc->w, doc->h)) : std::nullopt;
    const bool copyLevels = keys.contains("levels") && !prefs.syncLevelsAuto;
    const AdjustmentState& from = doc->adjust;
    for (const std::string& path : targets) {
        StripEntry* e = filmstrip.entry(path);
        if (!e) continue;
        if (copyLevels || keys.contains("curves") || keys.contains("color")) {
            // Starts from the target's own adjustments, so the groups that are not ticked keep
            // their values there.
            AdjustmentState s = e->adjust.value_or(AdjustmentState());
            if (copyLevels) s.blackPoint = from.blackPoint, s.whitePoint = from.whitePoint, s.gamma = from.gamma;
            if (keys.contains("curves")) s.curves = from.curves;
            if (keys.contains("color")) s.saturation = from.saturation, s.vibrance = from.vibrance;
            s.normalize();
            // A state equal to the defaults is stored as none, so an entry synced back to neutral
            // looks the same as one that was never adjusted.
            e->adjust = s == AdjustmentState() ? std::nullopt : std::optional(s);
        }
        if (keys.contains("sensitivity")) {
            // The host's current sensitivity comes first, the preference (a fraction, hence times
            // 100) when the hook is missing or gives none. The threshold runs the other way:
            // sensitivity 75 gives 1 - 0.75 = 0.25.
            const double value = (host.sensitivity ? host.sensitivity() : std::nullopt).value_or(prefs.defaultSensitivity * 100.0);
            e->threshold = float(1 - value / 100);
        }
        if (keys.contains("crop")) e->crop = crop;
        if (keys.contains("rotation")) e->rotation = doc->rotation;
    }
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    say(Sync::resultMessage(keys, prefs.syncLevelsAuto, targets.size()));  // l10n: marked
    // Runs after the save and the message, since the job lands later and saves the session again
    // itself. It gets the targets only, so the open image's levels stay as they are.
    if (keys.contains("levels") && prefs.syncLevelsAuto) autoLevelsFrames(targets);
}

// Reads levels frame by frame on a background queue and changes no settings there: results are
// gathered in a map and applied by `landAutoLevels` through `post`. The worker holds the App
// weakly, and `paths` is copied into the job because the caller's vector may be gone before it
// runs.
void App::autoLevelsFrames(const std::vector<std::string>& paths) {
    if (busy || paths.empty()) return;
    noteLeaving();
    setBusy(true);
    cancelSecondWave();
    if (host.busyStart) host.busyStart("repair", "Auto Levels");
    // One flag with two holders: `jobCancel` for whoever stops the job, the worker's copy for
    // reading it. It is looked at between frames, so a stop takes effect after the frame in hand.
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    struct Open {
        std::string path;
        std::shared_ptr<const std::vector<uint8_t>> rgba;
        int64_t w = 0, h = 0;
    };
    std::optional<Open> open;
    // Shares ownership of the open picture's pixels, so the worker can read them even if the
    // document is closed meanwhile.
    if (doc) open = Open{doc->path, doc->rgba.share(), doc->w, doc->h};
    std::weak_ptr<App> weak = weak_from_this();
    // The landing always has a way back (the window's queue, else the main queue), so the job
    // never leaves the program busy.
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, flag, paths, open] {
        std::map<std::string, std::pair<float, float>> results;
        int64_t skipped = 0;
        const auto count = paths.size();
        for (size_t i = 0; i < count; ++i) {
            if (flag->isSet()) break;
            if (auto app = weak.lock()) {
                // Counts finished frames while the text names the current one: at i = 2 of 8 the
                // bar is at 0.25 and the text reads "3 of 8".
                const double fraction = double(i) / double(count);
                const std::string stage = std::to_string(i + 1) + " of " + std::to_string(count);
                app->post([weak, fraction, stage] {
                    if (auto app = weak.lock(); app && app->host.busyUpdate) app->host.busyUpdate("repair", fraction, stage);
                });
            } else {
                return;
            }
            const std::string& p = paths[i];
            std::optional<std::pair<float, float>> levels;
            if (open && open->path == p && open->rgba) {
                if (const auto b = Tone::autoLevelsBounds(*open->rgba, open->w, open->h, 0.1))
                    levels = std::pair{float(b->first), float(b->second)};
            } else {
                levels = Sync::frameLevels(p, [](const std::string& path) -> std::optional<PortableImage> {
                    try {
                        return PortableImage::load(path, true);
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                });
            }
            // Frames not reached because of a stop are in neither count.
            if (levels) results[p] = *levels;
            else ++skipped;
        }
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, results = std::move(results), skipped, flag] {
            if (auto app = weak.lock()) app->landAutoLevels(results, skipped, flag->isSet());
        });
    });
}

// Runs after a stop as well, and applies the levels found until then. Only the black and white
// points are replaced; gamma, curves and colour stay.
void App::landAutoLevels(const std::map<std::string, std::pair<float, float>>& results, int64_t skipped,
                         bool cancelled) {
    setBusy(false);
    jobCancel.reset();
    if (host.busyHide) host.busyHide("repair");
    int64_t changed = 0;
    for (const auto& [path, levels] : results) {
        // The document is compared by path at landing time, since another image may have been
        // opened during the job. The open image is changed in the document and redrawn, the others
        // in their strip entries; a path found in neither is passed over.
        if (doc && doc->path == path) {
            if (doc->adjust.blackPoint == levels.first && doc->adjust.whitePoint == levels.second) continue;
            doc->adjust.blackPoint = levels.first;
            doc->adjust.whitePoint = levels.second;
            doc->adjust.normalize();
            viewer.toneChanged();
            ++changed;
        } else if (StripEntry* e = filmstrip.entry(path)) {
            AdjustmentState base = e->adjust.value_or(AdjustmentState());
            // Levels that already match are not counted, so the message gives the number of images
            // really changed.
            if (base.blackPoint == levels.first && base.whitePoint == levels.second) continue;
            base.blackPoint = levels.first;
            base.whitePoint = levels.second;
            base.normalize();
            e->adjust = base;
            ++changed;
        }
    }
    filmstrip.saveSession();
    // Whole sentences, one for each combination, so that each is translated as one.
    const std::string plural = changed == 1 ? "" : "s";
    if (skipped >= 1 && cancelled)
        say("Auto Levels: " + std::to_string(changed) + " image" + plural + " set, " + std::to_string(skipped) +
            " skipped (unreadable or too little range). Stopped.");
    else if (skipped >= 1)
        say("Auto Levels: " + std::to_string(changed) + " image" + plural + " set, " + std::to_string(skipped) +
            " skipped (unreadable or too little range).");
    else if (cancelled)
        say("Auto Levels: " + std::to_string(changed) + " image" + plural + " set. Stopped.");
    else
        say("Auto Levels: " + std::to_string(changed) + " image" + plural + " set.");
}
