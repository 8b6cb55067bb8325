#pragma once

// What the Hot Folder window shows, worked out without widgets: a snapshot of the hot folder,
// the header's texts and counters, the preview column's choice of picture or message, the rows
// of each list tab, and the pick (one row, or several with Shift and Ctrl). The window
// (App/Window/HotFolderWindow.cpp) only draws these and calls back. English texts; the window
// translates them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/HotFolder/HotFolder.h"

namespace HotWindow {

// Opens the window (or brings it forward); set by the main window.
inline std::function<void()> openWindow;

// Opaque RGB.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb green{48, 209, 88}, orange{255, 159, 10}, red{255, 69, 58}, yellow{255, 214, 10};

// The reasons a failed image can be listed with, as the readers and writers give them (a file
// name or a number as a placeholder): each one is translated where it is shown.
const std::vector<std::string>& failureReasons();

// "Repaired", "Set aside for review", "Failed"; none for another word.
std::optional<std::string> outcomeLabel(const std::string& outcome);
std::optional<Rgb> outcomeColor(const std::string& outcome);

struct Snapshot {
    bool running = false;
    bool paused = false;
    HotFolder::Lists lists;
    HotFolder::Monitor monitor;
    std::vector<HotFolder::RecentFrame> recent;
    std::vector<std::string> held;
    std::vector<std::string> inWork;
    int done = 0;
    std::optional<std::string> missingFolder;
    std::string statusLine;
    std::pair<int, std::optional<double>> queue;  // waiting, and the seconds left when known
    HotFolder::Settings settings;
};
Snapshot snapshot(const HotFolder& hot, bool paused);

struct Counter {
    int value = 0;
    std::string label;
    std::optional<Rgb> color;
};
struct Header {
    std::string title;   // "Not watching", "Paused", "Watching"
    enum class Dot { idle, paused, running } dot = Dot::idle;
    std::string badge;   // empty: hidden
    std::string waiting; // empty: hidden
    std::string folders;
    std::vector<Counter> counters;
    bool canStart = false;
    bool showPause = false;
};
Header header(const Snapshot& s);

// ---- the pick ----

struct Pick {
    std::optional<std::string> picked;
    std::vector<std::string> more;
    std::optional<std::string> anchor;
    int skipIndex = 0;
    int viewing = 0;  // 0 Marks, 1 Original, 2 Repaired
    bool refocus = false;
};
// Changes the pick for a click on `key` (Shift: `extend`, Ctrl: `toggle`) among `rowKeys`.
void pick(Pick& p, const std::string& key, bool extend, bool toggle, const std::vector<std::string>& rowKeys,
          const Snapshot& s, const std::function<bool(const std::string&)>& exists);
std::vector<std::string> pickedRows(const Pick& p, const std::vector<std::string>& rowKeys);

// ---- the lists ----

struct Row {
    std::string name;
    std::string detail;        // already translated: its pieces are, and it is shown as it is
    std::optional<Rgb> color;  // none: the secondary text colour
    std::optional<std::string> key;
};
struct Tab {
    std::vector<Row> rows;
    std::vector<std::string> files;  // every file of the tab, also beyond the rows shown
    std::string note;
    std::string empty;
    std::vector<std::string> titles;  // the four tab titles with their counts
};
inline constexpr size_t kMaxRows = 500;
Tab tab(int index, const Snapshot& s, const std::function<std::string(std::optional<double>)>& when);
// Changes whenever the rows would; the list is rebuilt only then.
std::string listKey(const Pick& p, int tabIndex, const Snapshot& s);

// ---- the preview ----

struct Preview {
    bool picked = false;
    std::string name, outcome;
    // Exactly one of these: a picture (with rings around `boxes`), a preview to fetch (then
    // "Reading…" shows meanwhile), or a message.
    std::optional<Thumb> picture;
    std::optional<std::string> fetch;
    bool ringFetched = false;
    std::vector<std::vector<int64_t>> boxes;  // in the picture's pixels; scaled after a fetch by `sourceSize`
    std::optional<std::pair<int64_t, int64_t>> sourceSize;
    std::string title, text;
    std::string reason;  // a failed image's reason, shown after `text`
    bool titleWarn = false;
    std::string note;
    bool noteWarn = false;
    std::optional<std::string> skipText;
    bool nextEnabled = false;
    std::optional<std::pair<std::string, std::vector<int64_t>>> skipTarget;
    std::optional<std::string> reviewTarget;
};
Preview preview(const Pick& p, const Snapshot& s, const std::function<bool(const std::string&)>& exists);
std::optional<std::string> reviewTarget(const std::string& key, const Snapshot& s,
                                        const std::function<bool(const std::string&)>& exists);
// Boxes in the source's pixels scaled to a preview of `w` x `h`.
std::vector<std::vector<int64_t>> scaledBoxes(const std::vector<std::vector<int64_t>>& boxes,
                                              const std::optional<std::pair<int64_t, int64_t>>& source, int64_t w, int64_t h);

}  // namespace HotWindow

namespace HotWindow {

// ---- the settings column's text boxes (none: leave the setting as it is) ----

// A review percentage ("2,5" reads 2.5), limited to 0.5 ... 25.
std::optional<double> reviewPercentFrom(const std::string& text);
// Print inches ("8,5" reads 8.5), above 0 and at most 200 (a larger size could not be printed).
std::optional<double> inchesFrom(const std::string& text);
// A DPI from the digits typed ("3 0 0", "300dpi"), 1 ... 4800.
std::optional<int64_t> dpiFrom(const std::string& text);
// The suffix without \ / : * ? " < > | and cut to 40 characters.
std::string suffixFrom(const std::string& text);

}  // namespace HotWindow
