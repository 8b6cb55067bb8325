// Booking one finished frame into the lists and the monitor state, the QC log in In and the
// weight log beside the engine log.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "App/HotFolder/HotFolder.h"
#include "App/L10n/L10n.h"
#include "NativeShim/ImageFiles.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// `finish` puts new rows at the front of both monitor lists, so trimming to these limits drops the
// oldest. The marks pictures are kept on far fewer rows than the rows themselves, which bounds the
// memory they take.
constexpr size_t kRecentRows = 500;
constexpr size_t kRowsWithMarks = 40;
constexpr size_t kActivity = 60;

// One CSV field in double quotes, inner quotes doubled; a text that a spreadsheet would read as
// a formula gets a leading apostrophe.
std::string quoted(std::string text) {
    // Only the first character decides: `-12.tif` is logged as `"'-12.tif"`, while `a-12.tif` gets
    // no apostrophe.
    if (!text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@'))
        text.insert(0, "'");
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Wall-clock seconds with a fraction, so two values can run backwards when the system clock is
// set.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string HotFolder::isoNow() { return Text::isoNowUTC(); }

// The order of the fields must match the header that `qc` writes. Without a coverage the third
// field stays empty, so the row still has four columns.
std::string HotFolder::qcLine(const std::string& timestamp, const std::string& file, std::optional<float> coverage,
                              const std::string& action) {
    // Coverage is a fraction and is logged as a percentage: 0.0125 becomes `1.250`.
    const std::string masked = coverage ? Text::format("%.3f", double(*coverage) * 100.0) : "";
    return timestamp + "," + quoted(file) + "," + masked + "," + quoted(action) + "\n";
}

void HotFolder::makeQC(const std::string& input) {
    const fs::path folder = fs::path(input) / "_qc";
    std::error_code ec;
    // An existing folder is left as it is, so the hidden attribute is set only when this call
    // creates the folder; a later change of `showQC` does not reach it here.
    if (fs::exists(folder, ec)) return;
    fs::create_directories(folder, ec);
    if (!ec && !settings()->showQC) qbimg_set_hidden(folder.c_str(), 1);
}

// Logging is best effort: with no In folder, or a log that cannot be opened, the line is dropped
// and the caller is not told.
void HotFolder::qc(const std::string& path, std::optional<float> coverage, const std::string& action) {
    const auto s = settings();
    if (!s->input) return;
    const std::string line = qcLine(isoNow(), fs::path(path).filename().string(), coverage, action);
    // Held from the existence check to the append, so two frames ending together cannot both find
    // the log new and write the header twice.
    std::lock_guard guard(qcLock);
    makeQC(*s->input);
    const fs::path log = fs::path(*s->input) / "_qc" / "log.csv";
    std::error_code ec;
    // Never through a link: the log is ours, inside In.
    if (fs::is_symlink(fs::symlink_status(log, ec))) return;
    // Must be asked before the stream is opened, because opening for append creates the file.
    const bool fresh = !fs::exists(log, ec);
    std::ofstream out(log, std::ios::app | std::ios::binary);
    if (!out) return;
    if (fresh) out << "timestamp,file,masked%,action\n";
    out << line;
}

// These words are stored in `lists.processed` and in the monitor rows, so changing one changes
// recorded data. The switch has no default, which lets a compiler warn about an outcome not
// handled here.
const char* HotFolder::word(Outcome outcome) {
    switch (outcome) {
        case Outcome::repaired: return "repaired";
        case Outcome::flagged: return "flagged";
        case Outcome::failed: return "failed";
        case Outcome::deferred: return "deferred";
        case Outcome::canceled: return "canceled";
    }
    return "failed";
}

// A deferred or canceled frame books nothing, so no outcome is recorded that would mark it as
// dealt with. For the others, the rows and lists change together under `lock`, and reporting and
// saving follow once it is released.
void HotFolder::finish(const std::string& path, const std::string& fpt, const FrameResult& r) {
    if (r.outcome == Outcome::deferred || r.outcome == Outcome::canceled) return;
    const std::string name = fs::path(path).filename().string();
    {
        std::lock_guard guard(lock);
        const std::string outcome = word(r.outcome);
        lastOutcome = outcome;
        recentActivity.insert(recentActivity.begin(), {name, outcome});
        // The size is tested first because a bare `resize` would pad a shorter list with empty
        // entries.
        if (recentActivity.size() > kActivity) recentActivity.resize(kActivity);

        RecentFrame row;
        row.name = name;
        row.outcome = outcome;
        // The first file that exists for the outcome wins: the output, then the copy set aside for
        // review, then the scan itself if it failed. A flagged scan that could not be moved gets
        // no path here, though the flagged list below still names it.
        row.path = r.written ? r.written : r.flagged ? r.flagged : r.outcome == Outcome::failed ? std::optional(path) : std::nullopt;
        row.skipped = r.vetoed;
        row.at = secondsNow();
        row.original = r.original ? r.original : r.flagged;
        if (r.marks && r.srcW >= 1 && r.srcH >= 1) {
            row.marks = r.marks;
            for (const auto& b : r.boxes) {
                if (b.size() != 4) continue;
                // Boxes go from scan pixels to pixels of the marks picture, multiplying before
                // dividing so integer division does not cut the ratio to 0. With a 6000 x 4000
                // scan and a 900 x 600 picture, {3000, 1000, 3060, 1040} becomes {450, 150, 459,
                // 156}. They stay in the scan's own orientation, as the picture does.
                row.marksBoxes.push_back({b[0] * r.marks->w / r.srcW, b[1] * r.marks->h / r.srcH,
                                          b[2] * r.marks->w / r.srcW, b[3] * r.marks->h / r.srcH});
            }
        }
        row.losslessDNG = r.losslessDNG;
        recentFrames.insert(recentFrames.begin(), std::move(row));
        if (recentFrames.size() > kRecentRows) recentFrames.resize(kRecentRows);
        // Older rows lose their picture but keep their name, outcome and paths.
        for (size_t i = kRowsWithMarks; i < recentFrames.size(); ++i) recentFrames[i].marks.reset();

        // The fingerprint is part of the key, so a changed file at the same path counts as a new
        // one. When it equals the one `intoOut` journaled under, this replaces the "writing" entry
        // with the outcome.
        lists.processed[fpt + "|" + path] = outcome;
        const double now = secondsNow();
        const auto drop = [](std::vector<std::string>& list, const std::string& p) {
            list.erase(std::remove(list.begin(), list.end(), p), list.end());
        };
        if (r.outcome == Outcome::failed) {
            // A scan that fails again keeps its place in the list; only its time and reason are
            // renewed. Flagged and look entries move to the front instead.
            if (std::find(lists.failed.begin(), lists.failed.end(), path) == lists.failed.end())
                lists.failed.insert(lists.failed.begin(), path);
            lists.listedAt[path] = now;
            if (r.reason) lists.failReason[path] = *r.reason;
            else lists.failReason.erase(path);
        } else {
            // Any other booked outcome clears an earlier failure of the same scan.
            drop(lists.failed, path);
            lists.failReason.erase(path);
        }
        if (r.outcome == Outcome::flagged) {
            const std::string f = r.flagged.value_or(path);
            drop(lists.flagged, f);
            lists.flagged.insert(lists.flagged.begin(), f);
            lists.listedAt[f] = now;
        }
        if (r.outcome == Outcome::repaired && r.written) {
            const std::string& w = *r.written;
            drop(lists.look, w);
            // Without vetoed marks there is nothing to look at, so what an earlier pass noted for
            // the same output is taken out.
            if (r.vetoed < 1) {
                lists.skipped.erase(w);
                lists.boxes.erase(w);
                lists.sizes.erase(w);
            } else {
                lists.look.insert(lists.look.begin(), w);
                lists.skipped[w] = r.vetoed;
                lists.listedAt[w] = now;
                std::vector<std::vector<int64_t>> turned;
                // The boxes were found before the picture was turned, so they are turned with it
                // to fit the written file.
                for (const auto& b : r.boxes) turned.push_back(turnBox(b, r.turn, r.srcW, r.srcH));
                lists.boxes[w] = std::move(turned);
                // An odd number of quarter turns swaps the sides: 6000 x 4000 with turn 1 is
                // stored as {4000, 6000}, with turn 2 as {6000, 4000}. This is the scan's size,
                // before any print resize.
                lists.sizes[w] = r.turn % 2 ? std::vector<int64_t>{r.srcH, r.srcW} : std::vector<int64_t>{r.srcW, r.srcH};
            }
            // `original` is set only when the scan was archived; after an overwrite or a removal,
            // an older link for this output must go.
            if (r.original) lists.originalOf[w] = *r.original;
            else lists.originalOf.erase(w);
        }
        if (r.outcome == Outcome::repaired) done += 1;
    }
    // Whole sentences, so that each is translated as one; only these three outcomes are booked.
    if (r.outcome == Outcome::flagged)
        report(L10n::mark(
            Text::format("Hot Folder: %s needs review (over %g%% marked).", name.c_str(), settings()->reviewPercent)));
    else if (r.outcome == Outcome::failed)
        report(L10n::mark("Hot Folder: " + name + " FAILED (see In/_qc/log.csv)."));
    else
        report(L10n::mark("Hot Folder: " + name + " repaired."));
    bumpUsage("hotfolder.frames", 1);
    // Called after `lock` is released, since `weighLog` takes it again itself.
    saveLists();
    weighLog();
}

void HotFolder::weighLog() {
    int64_t bytes;
    double seconds;
    {
        // `fileLock` and `lock` are taken one after the other and never nested here, so this
        // method sets no lock order.
        std::lock_guard files(fileLock);
        bytes = lastSaveBytes;
        seconds = lastSaveSeconds;
    }
    int64_t count;
    std::string listPart;
    {
        std::lock_guard guard(lock);
        count = ++weighCount;
        const size_t withMarks = size_t(std::count_if(recentFrames.begin(), recentFrames.end(),
                                                      [](const RecentFrame& f) { return f.marks.has_value(); }));
        listPart = "processed " + std::to_string(lists.processed.size()) + ", look " + std::to_string(lists.look.size()) +
                   ", flagged " + std::to_string(lists.flagged.size()) + ", failed " + std::to_string(lists.failed.size()) +
                   ", boxes " + std::to_string(lists.boxes.size()) + ", originalOf " +
                   std::to_string(lists.originalOf.size()) + ", listedAt " + std::to_string(lists.listedAt.size()) +
                   ", recent " + std::to_string(recentFrames.size()) + " (" + std::to_string(withMarks) +
                   " with marks pictures)";
    }
    // Every call is counted, but only the 50th, 100th and so on writes a record.
    if (count % 50 != 0) return;
    double inUse = 0, committed = 0;
    qbdlg_process_memory_mb(&inUse, &committed);
    const std::string record =
        Text::format("hotfolder weight: %ld finished this session; memory %.0f MB in use, %.0f MB committed; record %ld KB "
                     "written in %.0f ms; ",
                     long(count), inUse, committed, long(bytes / 1024), seconds * 1000.0) +
        listPart;
    dlog(record);
    const fs::path file = fs::path(dlogPath()).parent_path() / "hotfolder-weight.log";
    // Held over reading, appending and replacing, so that two writers cannot lose each other's
    // line.
    std::lock_guard files(fileLock);
    std::string text;
    // If nothing can be read back, the text starts empty and the replacement holds just the new
    // record.
    if (const auto old = SafeFile::readAll(file, 1u << 24)) text.assign(old->begin(), old->end());
    text += isoNow() + " " + record + "\n";
    // At 512,100 bytes the search for a line end starts at byte 256,100, so at most 256,000 bytes
    // remain.
    if (text.size() > 512'000) {
        // The newest half, from a line's start, so no character is cut.
        const size_t cut = text.find('\n', text.size() - 256'000);
        text = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    }
    // The frame is already booked by now, so a failed write of this diagnostic file must not
    // surface as an error of `finish`.
    try {
        SafeFile::replace(file, text);
    } catch (const std::exception&) {
    }
}
