// What the settings panes ask of the application beyond storing a preference: opening the
// sheet, the session history's length, the palette, the JPEG XL choice, the update channel,
// and the arrangement of the Tone sections and the inspector's panels. Every change is saved
// to "prefs.json" at once.

#include <algorithm>

#include "App/Settings/Settings.h"
#include "App/Prefs/Prefs.h"

#include "App/Updater/Updater.h"

void Settings::openSettings(const std::optional<std::string>& tab) {
    if (tab) {
        needs.prefs.settingsTab = *tab;
        needs.prefs.save();
    }
    if (needs.openSettings) needs.openSettings();
}

void Settings::stepSessionHistory(int64_t delta) {
    needs.prefs.sessionHistoryCount = std::clamp<int64_t>(needs.prefs.sessionHistoryCount + delta, 0, 20);
    needs.prefs.save();
    // At either end too: the history is trimmed and the menus rebuilt all the same.
    needs.trimSessionHistory();
    needs.refreshMenus();
}

void Settings::choosePalette(const std::string& key, const std::string& name) {
    needs.prefs.chromeStyle = key;
    needs.prefs.save();
    needs.say(name + ": applies the next time Quenby starts.");
}

void Settings::pickJXL(const std::string& value) {
    needs.prefs.jxlSaveAs = value;
    needs.prefs.save();
    // The new choice applies at once, over an answer given earlier in this run.
    if (needs.forgetJxlAnswer) needs.forgetJxlAnswer();
}

void Settings::setAutoCheckAppUpdates(bool on) {
    needs.prefs.autoCheckAppUpdates = on;
    qb_update_set_auto(on ? 1 : 0);
}

bool Settings::setUpdateChannel(bool beta) {
    if (beta == needs.prefs.betaUpdates) return false;
    needs.prefs.betaUpdates = beta;
    needs.prefs.save();
    needs.switchUpdateChannel(beta);
    return true;
}

void Settings::setToneSectionShown(const std::string& id, bool shown) {
    auto& hidden = needs.prefs.toneHidden;
    hidden.erase(std::remove(hidden.begin(), hidden.end(), id), hidden.end());
    if (!shown) hidden.push_back(id);
    needs.prefs.save();
    arrangeTone();
}

bool Settings::moveToneSection(size_t index, bool up) {
    auto& order = needs.prefs.toneOrder;
    if (index >= order.size() || (up && index == 0) || (!up && index + 1 >= order.size())) return false;
    std::swap(order[index], order[up ? index - 1 : index + 1]);
    needs.prefs.save();
    arrangeTone();
    return true;
}

void Settings::resetToneLayout() {
    needs.prefs.toneOrder.assign(Prefs::toneSections.begin(), Prefs::toneSections.end());
    needs.prefs.toneHidden = {"scope"};
    needs.prefs.save();
    arrangeTone();
}

void Settings::arrangeTone() {
    if (needs.arrangeTone) needs.arrangeTone();
}

void Settings::arrangeInspector() {
    if (needs.arrangeInspector) needs.arrangeInspector();
}

std::vector<std::string> Settings::inspectorPanels(bool hotExists, bool toneExists) const {
    std::vector<std::string> panels;
    if (!needs.prefs.hideHotFolder && hotExists) panels.push_back("hot");
    if (toneExists) panels.push_back("tone");
    if (needs.prefs.hotFolderBelowTone && panels.size() == 2) std::reverse(panels.begin(), panels.end());
    return panels;
}
