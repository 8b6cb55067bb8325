// Overwrite mode: one switch that turns every export into a write over the originals. Turning
// it on asks first, since a replaced file cannot be brought back; each change is counted, logged
// and said, and the banner follows the mode.

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

void App::setOverwriteMode(bool on, std::function<void()> done) {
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
    ask(q, [finish](const std::shared_ptr<App>& app, int chosen) {
        if (chosen == 0) app->applyOverwriteMode(true);
        finish();
    });
}

void App::applyOverwriteMode(bool on) {
    prefs.overwriteMode = on;
    prefs.save();
    if (host.refreshToneSummary) host.refreshToneSummary();
    if (host.bumpUsage) host.bumpUsage(on ? "overwrite.enabled" : "overwrite.disabled", 1);
    dlog(std::string("overwrite: mode turned ") + (on ? "ON\u2014exports now REPLACE originals" : "off"));
    if (host.showOverwriteBanner) host.showOverwriteBanner(overwriting());
    if (host.refreshExportSummary) host.refreshExportSummary();
    say(on ? "OVERWRITE MODE\u2014exports replace original files." : "Overwrite mode off\u2014exports write copies again.");
}
