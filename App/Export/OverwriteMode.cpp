// Overwrite mode: one switch that turns every export into a write over the originals. Turning
// it on asks first, since a replaced file cannot be brought back; each change is counted, logged
// and said, and the banner follows the mode.

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

void Export::setOverwriteMode(bool on, std::function<void()> done) {
    const auto finish = [done] {
        if (done) done();
    };
    if (on == overwriting()) return finish();
    if (!on) {
        applyOverwriteMode(false);
        return finish();
    }
    Question q;
    q.title = "Turn on Overwrite Mode?";
    q.message = "While this is on, Export REPLACES the original files on disk\u2014no copies, no suffixes. There is no "
                "undo for a replaced file.\n\nA banner stays across the window the whole time the mode is on.";
    q.buttons = {"Turn On Overwrite Mode", "Cancel"};
    ask(q, [finish](const std::shared_ptr<Export>& app, int chosen) {
        if (chosen == 0) app->applyOverwriteMode(true);
        finish();
    });
}

void Export::applyOverwriteMode(bool on) {
    needs.prefs.overwriteMode = on;
    needs.prefs.save();
    if (needs.refreshToneSummary) needs.refreshToneSummary();
    if (needs.bumpUsage) needs.bumpUsage(on ? "overwrite.enabled" : "overwrite.disabled", 1);
    dlog(std::string("overwrite: mode turned ") + (on ? "ON\u2014exports now REPLACE originals" : "off"));
    if (needs.showOverwriteBanner) needs.showOverwriteBanner(overwriting());
    if (needs.refreshExportSummary) needs.refreshExportSummary();
    needs.say(on ? "OVERWRITE MODE\u2014exports replace original files." : "Overwrite mode off\u2014exports write copies again.");
}
