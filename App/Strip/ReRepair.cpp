// The re-repair chip's state: how many of the listed images still need repairing, and what a
// click on it does to the list and its filter.

#include <algorithm>

#include "App/Strip/Filmstrip.h"

Filmstrip::ReRepairChip Filmstrip::reRepairChip() {
    ReRepairChip chip;
    for (const StripEntry& e : strip)
        if (std::find(reRepair.begin(), reRepair.end(), e.path) != reRepair.end()) {
            ++chip.listed;
            if (!needs.reRepairDone(e.path)) ++chip.left;
        }
    if (chip.listed == 0) {
        // None of the list is in the filmstrip any more: the list ends.
        reRepair.clear();
        reRepairFilterOn = false;
        return chip;
    }
    chip.shown = true;
    chip.text = chip.left > 0 ? "Needs Re-repair · " + std::to_string(chip.left) + " of " + std::to_string(chip.listed) + " left"
                              : "All " + std::to_string(chip.listed) + " repaired" + (reRepairFilterOn ? " · Show All" : "");
    chip.toolTip = reRepairFilterOn ? "Show every image" : "Show only the images that need repairing again";
    return chip;
}

void Filmstrip::reRepairChipClicked(bool allDone) {
    if (allDone && reRepairFilterOn) {
        reRepair.clear();
        reRepairFilterOn = false;
    } else if (allDone) {
        reRepairFilterOn = true;
    } else {
        reRepairFilterOn = !reRepairFilterOn;
    }
    rebuild();
}
