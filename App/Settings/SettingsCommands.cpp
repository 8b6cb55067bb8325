// What the settings panes ask of the application beyond storing a preference: opening the
// sheet, the session history's length, the palette, the JPEG XL choice, the update channel,
// and the arrangement of the Tone sections and the inspector's panels. Every change is saved
// to "prefs.json" at once.

#include <algorithm>

#include "App/App/App.h"
#include "App/Updater/Updater.h"

void App::openSettings(const std::optional<std::string>& tab) {
    if (tab) {
        prefs.settingsTab = *tab;
        prefs.save();
    }
    if (host.openSettings) host.openSettings();
}

void App::stepSessionHistory(int64_t delta) {
    prefs.sessionHistoryCount = std::clamp<int64_t>(prefs.sessionHistoryCount + delta, 0, 20);
    prefs.save();
    // At either end too: the history is trimmed and the menus rebuilt all the same.
    trimSessionHistory();
    refreshMenus();
}

void App::choosePalette(const std::string& key, const std::string& name) {
    prefs.chromeStyle = key;
    prefs.save();
    say(name + ": applies the next time Quenby starts.");
}

void App::pickJXL(const std::string& value) {
    prefs.jxlSaveAs = value;
    prefs.save();
    // The new choice applies at once, over an answer given earlier in this run.
    jxlAnswerThisLaunch.reset();
}

void App::setAutoCheckAppUpdates(bool on) {
    prefs.autoCheckAppUpdates = on;
    qb_update_set_auto(on ? 1 : 0);
}

bool App::setUpdateChannel(bool beta) {
    if (beta == prefs.betaUpdates) return false;
    prefs.betaUpdates = beta;
    prefs.save();
    support.switchUpdateChannel(beta);
    return true;
}

void App::setToneSectionShown(const std::string& id, bool shown) {
    auto& hidden = prefs.toneHidden;
    hidden.erase(std::remove(hidden.begin(), hidden.end(), id), hidden.end());
    if (!shown) hidden.push_back(id);
    prefs.save();
    arrangeTone();
}

bool App::moveToneSection(size_t index, bool up) {
    auto& order = prefs.toneOrder;
    if (index >= order.size() || (up && index == 0) || (!up && index + 1 >= order.size())) return false;
    std::swap(order[index], order[up ? index - 1 : index + 1]);
    prefs.save();
    arrangeTone();
    return true;
}

void App::resetToneLayout() {
    prefs.toneOrder.assign(Prefs::toneSections.begin(), Prefs::toneSections.end());
    prefs.toneHidden = {"scope"};
    prefs.save();
    arrangeTone();
}

void App::arrangeTone() {
    if (host.arrangeTone) host.arrangeTone();
}

void App::arrangeInspector() {
    if (host.arrangeInspector) host.arrangeInspector();
}

std::vector<std::string> App::inspectorPanels(bool hotExists, bool toneExists) const {
    std::vector<std::string> panels;
    if (!prefs.hideHotFolder && hotExists) panels.push_back("hot");
    if (toneExists) panels.push_back("tone");
    if (prefs.hotFolderBelowTone && panels.size() == 2) std::reverse(panels.begin(), panels.end());
    return panels;
}
