// The settings sheet's tabs, composed texts, counter lists and the data folder's categories.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <system_error>

#include "App/L10n/L10n.h"
#include "App/Settings/Settings.h"
#include "Platform/Base/Format.h"

namespace fs = std::filesystem;

// The ids are what the preferences remember and paneFor() compares, while the names are only
// shown. After a change of id, a remembered tab with the old one opens "general".
const std::vector<Settings::Tab>& Settings::tabs() {
    static const std::vector<Tab> list{  // l10n: table 1
        {"general", "General", 0xE713},   {"detect", "Detect", 0xE721},   {"editing", "Editing", 0xE76D},
        {"export", "Export", 0xE898},     {"updates", "Updates", 0xE896}, {"storage", "Storage", 0xEDA2},
        {"panels", "Panels", 0xE8A0},     {"contribute", "Contribute", 0xE7BE},
        {"privacy", "Privacy", 0xE72E},   {"stats", "Stats", 0xE9D2},
    };
    return list;
}

// The comparison is exact, so "Stats" with a capital falls back to "general" just as an empty or
// unknown id does.
std::string Settings::paneFor(const std::string& id) {
    for (const Tab& t : tabs())
        if (t.id == id) return id;
    return "general";
}

std::string Settings::byteCount(int64_t bytes) {
    // Negative counts end here too, so the code below works with positive numbers only.
    if (bytes <= 0) return "Zero bytes";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    static constexpr Unit units[] = {{1e3, "kB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    // A unit is left slightly before the next one is reached, at 99.95 percent of it, so that
    // rounding cannot show a thousand of the smaller unit. 999,600 bytes become "1 MB" and not
    // "1000 kB", while 999,400 bytes stay "999 kB". TB is the last unit and takes everything
    // larger.
    size_t u = 0;
    while (u + 1 < std::size(units) && double(bytes) >= units[u + 1].size * (1 - 0.5e-3)) ++u;
    // kB has no decimals and so no point, which keeps the trimming below away from it: 120,000
    // bytes read "120 kB", where cutting zeros would leave "12 kB".
    std::string number = Text::format("%.*f", units[u].decimals, double(bytes) / units[u].size);
    // "1.20 GB" reads "1.2 GB", "2.0 MB" reads "2 MB".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        // The point stops the loop above, so zeros before it survive: "10.0" becomes "10." and
        // then "10".
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[u].name;
}

// "0123456789abcdef.prob" gives its key and "prob". "prefs.json" fails because its first piece has
// 5 characters, and "0123456789abcdef.prob.tmp" because it has three pieces. Of the key only the
// length is tested, and the kind may be any text, so callers compare it with their own lists.
std::optional<Settings::EditFile> Settings::editFile(std::string_view name) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string_view::npos ? name.size() : dot;
        // Empty pieces are dropped, so a dot at either end or two in a row add nothing to the
        // count of pieces.
        if (end > start) pieces.push_back(name.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() != 2 || pieces[0].size() != 16) return std::nullopt;
    // The pieces are views into the caller's text, which may be a temporary, as in editFiles().
    // The result therefore gets strings of its own.
    return EditFile{std::string(pieces[0]), std::string(pieces[1])};
}

// l10n: returns
std::string Settings::paletteLabel(const std::string& key, const std::string& name) {
    // The key decides, not the name: for these two palettes the given name is ignored.
    if (key == "daylight") return "Daylight";
    if (key == "safelight") return "Safelight";
    return name;  // l10n: marked in the palette table
}

// l10n: returns
std::string Settings::historyLabel(int64_t sessions) {
    // Only 1 takes the singular. 0, which stepSessionHistory() allows, reads "Remember 0 past
    // sessions".
    return "Remember " + std::to_string(sessions) + " past session" + (sessions == 1 ? "" : "s");
}

int64_t Settings::sensitivityPercent(double defaultSensitivity) {
    // The stored number runs against the slider: a lower one means more sensitive. 0.3 gives 70;
    // 0.98 would give 2 and is raised to 5; 0 would give 100 and is lowered to 95. Rounding comes
    // before the cast, which would otherwise cut 69.99 down to 69.
    const double p = std::round((1 - defaultSensitivity) * 100);
    return int64_t(std::clamp(p, 5.0, 95.0));
}

// l10n: returns
std::string Settings::softnessText(int64_t softness) {
    return softness == 0 ? std::string("\u00A0") : std::to_string(softness) + " px soft";
}

namespace {

// Why the runtime put a model on the processor, in brackets, as the inference layer words it; they
// reach the interface tables from this list. The runtime's own message after a colon stays as the
// runtime wrote it.
[[maybe_unused]] constexpr const char* processorReasons[] = {  // l10n: table
    "(no DirectML in this libonnxruntime.so.1)",
    "(no DirectML in this libonnxruntime.so.1: %@)",
    "(DirectML refused: %@)",
    "(DirectML session failed: %@)",
    "(DirectML failed while running: %@)",
    "(test: the picked card was failed on purpose)",
};

}  // namespace

// Shown as made, in the interface language: each model's clause is a text of its own, so the
// sentence joins translated clauses.
std::string Settings::providerSummary(const std::vector<std::pair<std::string, std::string>>& opened) {
    if (opened.empty()) return L10n::tr("This session: no model has opened yet.");
    // Matched by the exact file name. A model that is not in this table is shown under its file
    // name, untranslated.
    static const std::vector<std::pair<std::string, std::string>> friendly{  // l10n: table 1
        {"DustDetector.onnx", "Detect"},
        {"DustDetectorDigital.onnx", "Detect (digital)"},
        {"LamaInpainter.onnx", "Repair"},
        {"Verifier.onnx", "Second look"},
        {"VerifierConfirm.onnx", "Second look (second checker)"},
        {"face_detection_yunet_2023mar.onnx", "Catchlights"},
    };
    // "LamaInpainter.onnx" with "DirectML" and "Verifier.onnx" with "CPU" give, in English, "This
    // session: Repair on the graphics card; Second look on the processor."
    std::string clauses;
    for (size_t i = 0; i < opened.size(); ++i) {
        const auto& [file, provider] = opened[i];
        std::string name = file;
        for (const auto& [known, shown] : friendly)
            if (known == file) name = L10n::tr(shown);  // l10n: marked in the table above
        std::string clause;
        // rfind with position 0 tests the beginning only, so "CPU (DirectML refused: ...)" is not
        // taken for the graphics card. In that case substr(4) drops "CPU " and keeps the reason
        // with its brackets. Any other provider text, plain "CPU" included, ends in the last
        // branch without a reason.
        if (provider.rfind("DirectML", 0) == 0) clause = L10n::tr(Text::format("%s on the graphics card", name.c_str()));
        else if (provider.rfind("CPU (", 0) == 0)
            clause = L10n::tr(Text::format("%s on the processor %s", name.c_str(),
                                           L10n::tr(provider.substr(4)).c_str()));  // l10n: marked in the reasons below
        else clause = L10n::tr(Text::format("%s on the processor", name.c_str()));
        clauses += (i ? "; " : "") + clause;
    }
    // The clauses go in as an argument, never as the format itself, so a percent sign in the
    // runtime's message does no harm.
    return L10n::tr(Text::format("This session: %s.", clauses.c_str()));
}

// l10n: returns
std::string Settings::channelHint(bool beta, bool startedBeta, std::string_view version) {
    // True when the chosen channel is not the one this run started on, unless the version text
    // contains "beta". With version "2.1", started on stable, choosing betas adds the sentence
    // about the next opening, and choosing stable again takes it away. A version such as
    // "2.1-beta" never shows that sentence.
    const bool changes = version.find("beta") == std::string_view::npos && beta != startedBeta;
    if (beta && changes)
        return "Betas get less testing. Keep backups of scans that matter, and send what breaks with Help \u25B8 Send "
               "Feedback. The new channel is used the next time Quenby opens.";
    if (beta)
        return "Betas get less testing. Keep backups of scans that matter, and send what breaks with Help \u25B8 Send "
               "Feedback. ";
    return changes ? "The new channel is used the next time Quenby opens." : "";
}

// The key names the counter and the label is what the user reads, so a label can be reworded
// freely while a changed key would point to another count.
const std::vector<Settings::Counter>& Settings::shownCounters() {
    static const std::vector<Counter> list{  // l10n: table 1
        {"detect.runs", "Images detected"},
        {"repair.full", "Repairs applied (Ctrl+R)"},
        {"heal.live", "Live heals"},
        {"heal.px", "Pixels healed"},
        {"lint.sweeps", "Dust Lasso sweeps"},
        {"line.levelings", "Scratch levelings"},
        {"heal.retry", "Re-tries (repeat strokes, re-rolls)"},
        {"erase.strokes", "Erase strokes (kept as film)"},
        {"export.frames", "Images exported"},
        {"export.saveback", "Save & Return"},
        {"reset.any", "Resets"},
        {"tone.levels", "Tone: levels"},
        {"tone.light", "Tone: light (exposure, contrast, whites, blacks)"},
        {"tone.highlightsShadows", "Tone: highlights and shadows"},
        {"tone.color", "Tone: color"},
        {"tone.curves", "Tone: curves"},
        {"tone.split", "Tone: split toning"},
        {"crop.used", "Crops drawn"},
        {"hotfolder.started", "Hot Folder runs started"},
        {"hotfolder.frames", "Hot Folder images"},
    };
    return list;
}

const std::vector<Settings::Counter>& Settings::secondThoughts() {
    static const std::vector<Counter> list{{"undo.strokes", "Strokes undone"}, {"redo.strokes", "Strokes redone"}};  // l10n: table 1
    return list;
}

// l10n: returns
std::string Settings::statsHeading(int64_t days) {
    // The first day counts as day 1, which is not a day ago.
    const int64_t ago = days - 1;
    // Day 1 gives 0 and reads "today", as does any lower number; day 2 reads "1 day ago" and day 6
    // "5 days ago".
    if (ago < 1) return "Since first launch: today";
    return "Since first launch: " + std::to_string(ago) + " day" + (ago == 1 ? "" : "s") + " ago";
}

// l10n: returns
std::string Settings::pendingText(int64_t corrections) {
    if (corrections < 1) return "No corrections pending.";
    return std::to_string(corrections) + " correction(s) pending upload";
}

// l10n: returns
std::string Settings::acceptanceText(double acceptedAt, const std::string& termsVersion, const std::string& privacyVersion) {
    // Written as a negation so that a value that is not a number also counts as not accepted;
    // every comparison with one is false.
    if (!(acceptedAt > 0)) return "The terms have not been accepted on this PC.";
    const std::time_t when = std::time_t(acceptedAt);
    std::tm local{};
    // The question mark stays when the time cannot be converted, so the sentence is still
    // complete.
    char date[64] = "?";
    // The date is that of the computer's own time zone, and "%-d" writes the day without a leading
    // zero: "5", not "05".
    if (localtime_r(&when, &local)) std::strftime(date, sizeof date, "%B %-d, %Y", &local);
    return "You accepted terms version " + termsVersion + " and privacy notice version " + privacyVersion + " on " +
           date + ".";
}

// The folder is listed once and the names are sorted into the two groups that vary; the other
// categories look for one fixed file each. All five come back even when the folder is missing,
// then with 0 files.
std::vector<Settings::Category> Settings::dataCategories(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::vector<std::string> edits, hot;
    for (const std::string& name : names) {
        // Every kind of edit file counts here, cached detections included, so this category can be
        // larger than what savedRepairs() reports.
        if (editFile(name)) edits.push_back(name);
        if (name.rfind("hotfolder", 0) == 0) hot.push_back(name);
    }
    const auto sized = [&](const std::string& label, const std::string& description, const std::vector<std::string>& files) {
        Category c{label, description};
        for (const std::string& name : files) {
            std::error_code e;
            const fs::file_status status = fs::status(folder / name, e);
            // The fixed names such as "session.json" do not come from the listing and may not
            // exist, and a listed file can vanish meanwhile. Either is left out of the count.
            if (e || !fs::exists(status)) continue;
            ++c.files;
            // Something that exists but is no regular file, such as a subfolder, counts as one
            // file and adds no bytes.
            if (fs::is_regular_file(status)) {
                const auto size = fs::file_size(folder / name, e);
                if (!e) c.bytes += int64_t(size);
            }
        }
        return c;
    };
    return {
        sized("Saved repairs", "Your marks, heals, and detections for each image, so an image comes back as you left it.",
              edits),
        sized("Session", "The filmstrip: which files, each one's sensitivity, tone, rotation, and crop.", {"session.json"}),
        sized("Settings", "The choices on these tabs.", {"prefs.json"}),
        sized("Hot Folder", "The watched folders, what has been processed, and what needed review.", hot),
        sized("Stats", "The counts on the Stats tab.", {"usage.json"}),
    };
}

// canonical() needs the path to exist and resolves its links, so a missing folder gives none, and
// a link to a folder gives the folder itself. A path to a file is refused by the second test.
std::optional<std::string> Settings::folderToOpen(const fs::path& folder) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(resolved, ec)) return std::nullopt;
    return resolved.string();
}

// l10n: returns
std::string Settings::categorySize(int64_t files, int64_t bytes) {
    // The number of files decides, not the bytes: one empty file is still "1 file" with "Zero
    // bytes", while 3 files of 12,345 bytes together read "3 files" and "12 kB".
    if (files == 0) return "nothing yet";
    return std::to_string(files) + " file" + (files == 1 ? "" : "s") + " \u00B7 " + byteCount(bytes);
}

