#pragma once

// Sync Settings' table of choices and its texts, headless; the sheet (App/Panels/SyncSheet)
// shows them and `App::syncSettings` copies. Texts are English; the callers translate.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/PictureModel/PortableImage.h"

namespace Sync {

struct Option {
    std::string key;    // stored in the preferences
    std::string title;  // the check box's label
    std::string blurb;  // the line under it
};
// The choices in sheet order, which is also the order of the result message.
const std::vector<Option>& options();

// "Synced levels, curves to 3 images." ("auto levels" when the levels come from each image).
std::string resultMessage(const std::set<std::string>& keys, bool levelsAuto, size_t targets);
std::string subtitle(const std::string& fileName, size_t targets);
// Which images the sheet acts on, in words.
std::string scopeNote(size_t selected, const std::string& filter, size_t shown);
// Ticking appends the key, unticking removes it: the stored order is the order of ticking.
void toggle(std::vector<std::string>& chosen, const std::string& key, bool on);
// Sync is offered with a target and at least one choice of the table ticked.
bool canSync(const std::vector<std::string>& chosen, size_t targets);

// One frame's black and white points from its own histogram (0.1 % clipped at each end), its
// saved repair laid in first; none when it cannot be read or has too little range.
using FrameLoader = std::function<std::optional<PortableImage>(const std::string& path)>;
std::optional<std::pair<float, float>> frameLevels(const std::string& path, const FrameLoader& load);

}  // namespace Sync
