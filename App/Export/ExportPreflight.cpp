// The checks before an export: no job running, saved repairs that still fit their scans, and a
// repair at all; each kind of trouble is asked about before the dialog (or, in overwrite mode,
// the overwrite) gets the list. Also the two file probes the checks and the hot folders use.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "App/App/App.h"
#include "App/Export/ExportWork.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// A file opened for the probes: regular files only, closed when it goes away. Every read that
// comes back short ends the probe.
class Probe {
public:
    explicit Probe(const fs::path& file) : fd_(SafeFile::openForReading(file).fd) {}
    ~Probe() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    bool open() const { return fd_ >= 0; }
    // Succeeds only when all the bytes asked for arrive. Each read names its own offset, so probes
    // can jump around the file without keeping a position.
    bool read(uint64_t offset, uint8_t* into, size_t count) const {
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_, into + got, count - got, off_t(offset + got));
            // A signal may interrupt the call before any data is read; that is retried, while end
            // of file or another error ends the read.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }
    std::optional<uint64_t> size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return std::nullopt;
        return uint64_t(info.st_size);
    }

private:
    int fd_;
};

// The casts come before the shifts because a top byte of 128 or more would not fit a signed int
// shifted by 24.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The signature takes 8 bytes and the first chunk's length and type another 8, so width and height
// start at offset 16, both big-endian.
std::optional<std::pair<int64_t, int64_t>> pngSize(const Probe& f) {
    uint8_t b[8];
    if (!f.read(16, b, 8)) return std::nullopt;
    return std::pair<int64_t, int64_t>{be32(b), be32(b + 4)};
}

// Walks the segments after the two-byte start marker until a frame header gives the size. The
// limit of 512 segments bounds the walk on odd files.
std::optional<std::pair<int64_t, int64_t>> jpegSize(const Probe& f) {
    uint64_t at = 2;
    for (int segment = 0; segment < 512; ++segment) {
        uint8_t b[4];
        if (!f.read(at, b, 4) || b[0] != 0xFF) return std::nullopt;
        const uint8_t marker = b[1];
        // Compressed image data starts here; without a frame header before it, the size stays
        // unknown.
        if (marker == 0xDA) return std::nullopt;
        // Frame headers use C0 to CF, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditions).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            uint8_t s[4];
            // Marker, length and sample precision take five bytes. Height comes before width, so
            // the pair is swapped on return.
            if (!f.read(at + 5, s, 4)) return std::nullopt;
            return std::pair<int64_t, int64_t>{be16(s + 2), be16(s)};
        }
        // The stored length includes its own two bytes but not the marker: a length of 16 at
        // offset 2 puts the next segment at 20.
        at += 2 + be16(b + 2);
    }
    return std::nullopt;
}

// Reads width and height from the first image directory only, in the byte order the file's first
// two bytes declare. Files with a version number other than 42, BigTIFF among them, give no size.
std::optional<std::pair<int64_t, int64_t>> tiffSize(const Probe& f) {
    uint8_t h[8];
    if (!f.read(0, h, 8)) return std::nullopt;
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M')) return std::nullopt;
    const auto u16 = [little](const uint8_t* p) { return little ? uint16_t(p[0] | p[1] << 8) : be16(p); };
    const auto u32 = [little](const uint8_t* p) {
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : be32(p);
    };
    if (u16(h + 2) != 42) return std::nullopt;
    const uint64_t ifd = u32(h + 4);
    uint8_t c[2];
    if (!f.read(ifd, c, 2)) return std::nullopt;
    const int entries = std::min<int>(u16(c), 512);
    std::optional<int64_t> width, height;
    for (int e = 0; e < entries; ++e) {
        uint8_t d[12];
        // Entries are 12 bytes each and follow the two-byte entry count.
        if (!f.read(ifd + 2 + 12 * uint64_t(e), d, 12)) return std::nullopt;
        const uint16_t tag = u16(d), type = u16(d + 2);
        if (tag != 256 && tag != 257) continue;
        std::optional<int64_t> value;
        // Type 3 is a 16-bit value and type 4 a 32-bit one. Both sit inside the entry from byte 8,
        // so no further read is needed. Another type leaves the size unknown.
        if (type == 3) value = u16(d + 8);
        else if (type == 4) value = u32(d + 8);
        (tag == 256 ? width : height) = value;
    }
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

}  // namespace

// Holds the role weakly while the question is open, so an answer that arrives after the role is
// gone does nothing. During the answer, the locked pointer keeps the role alive.
void Export::ask(const Question& question, std::function<void(const std::shared_ptr<Export>&, int)> answer) {
    needs.ask(question, [weak = needs.self(), answer = std::move(answer)](int chosen) {
        if (auto role = weak.lock()) answer(role, chosen);
    });
}

// The extension picks the parser. No result means the size is unknown, and savedRepairProblem does
// not count that as trouble.
std::optional<std::pair<int64_t, int64_t>> Export::headerSize(const std::string& path) {
    const Probe f(path);
    if (!f.open()) return std::nullopt;
    const std::string ext = ExportWork::lowerExt(path);
    if (ext == "png") return pngSize(f);
    if (ext == "jpg" || ext == "jpeg") return jpegSize(f);
    if (ext == "tif" || ext == "tiff") return tiffSize(f);
    return std::nullopt;
}

// Returns the reason a saved repair can't be used, or nothing if it fits or there is none. The
// file has a nine-byte head, with 8 or 16 and then width and height as little-endian 32-bit
// numbers, followed by records of fixed length.
std::optional<std::string> Export::savedRepairProblem(const std::string& path) {
    const Probe f(SavedEdits::payloadURL(path, "repair"));
    if (!f.open()) return std::nullopt;
    uint8_t head[9];
    if (!f.read(0, head, 9) || (head[0] != 8 && head[0] != 16)) return "the saved repair is damaged";
    const auto size = f.size();
    const uint64_t record = head[0] == 8 ? 7 : 10;
    // With 7-byte records, three records make 9 + 21 = 30 bytes, so a 29-byte file is refused. The
    // check for fewer than 9 comes first because the unsigned subtraction would wrap.
    if (!size || *size < 9 || (*size - 9) % record != 0) return "the saved repair is truncated";
    const auto le32 = [](const uint8_t* p) {
        return int64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    };
    const auto scan = headerSize(path);
    if (!scan || (scan->first == le32(head + 1) && scan->second == le32(head + 5))) return std::nullopt;
    return "its saved repair was a different size than the image, so it could not be reused";
}

// Runs the checks in order and ends in a message, a question, the overwrite or the dialog. The
// answer to askSavedRepair calls it again with exportLostSettled set, so the same question does
// not come back. With copy set, the export goes to the dialog even in overwrite mode.
void Export::beginExport(const std::vector<std::string>& paths, bool copy) {
    if (needs.busy) {
        needs.say("Export not started\u2014a job is running. Export again when it finishes.");
        return;
    }
    needs.noteLeaving();
    if (paths.empty()) {
        needs.say("Nothing to export.");
        return;
    }
    // A fresh export forgets the earlier choice of originals; the second pass has to keep the set
    // just filled by the answer.
    if (!exportLostSettled) exportAsOriginals.clear();

    std::vector<std::pair<std::string, std::string>> problems;
    for (const auto& path : paths) {
        if (needs.doc && needs.doc->path == path) continue;  // what is in memory is exported
        if (auto why = savedRepairProblem(path)) problems.emplace_back(path, std::move(*why));
    }
    if (!problems.empty() && !exportLostSettled) {
        for (const auto& [path, why] : problems) dlog("exportcheck: " + nameOf(path) + "\u2014" + why);
        askSavedRepair(paths, copy, problems);
        return;
    }

    if (overwriting() && !copy) {
        overwriteInPlace(paths);
        return;
    }

    std::vector<std::string> repaired, unrepaired;
    for (const auto& path : paths) {
        // The open image may have a repair that exists only in memory, so it counts as repaired
        // even without a saved payload.
        const bool has = SavedEdits::hasPayload(path, "repair") || (needs.doc && needs.doc->path == path && !needs.doc->touch8->empty());
        (has ? repaired : unrepaired).push_back(path);
    }
    if (unrepaired.empty()) {
        // The list has to be in place before the dialog is shown.
        exportPending = paths;
        if (needs.showExportDialog) needs.showExportDialog();
        return;
    }
    askNoRepair(paths);
}

void Export::askSavedRepair(const std::vector<std::string>& paths, bool copy,
                         const std::vector<std::pair<std::string, std::string>>& problems) {
    const size_t p = problems.size();
    // One block per reason, in the order the reasons were first met.
    std::vector<std::pair<std::string, std::vector<std::string>>> blocks;
    // A linear search keeps the reasons in the order met, which a map would not.
    for (const auto& problem : problems) {
        const std::string& why = problem.second;
        auto block = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == why; });
        if (block == blocks.end()) block = blocks.insert(blocks.end(), {why, {}});
        block->second.push_back(nameOf(problem.first));
    }
    std::string reasons;
    for (const auto& [why, names] : blocks) {
        std::string block = why;
        if (!block.empty()) block[0] = char(std::toupper(static_cast<unsigned char>(block[0])));
        block += ":\n";
        // At most ten names are listed per reason; with 13, ten appear and the last line says "and
        // 3 more".
        for (size_t i = 0; i < std::min<size_t>(names.size(), 10); ++i) block += (i ? "\n" : "") + std::string("\u2022 ") + names[i];
        if (names.size() > 10) block += "\n\u2026and " + std::to_string(names.size() - 10) + " more";
        reasons += (reasons.empty() ? "" : "\n\n") + block;
    }
    // Exporting originals is offered only when new files are written, not when the scans
    // themselves would be overwritten.
    const bool exporting = !overwriting() || copy;
    Question q;
    q.about = paths;
    q.title = p == 1 ? nameOf(problems[0].first) + " needs to be repaired again."
                     : std::to_string(p) + " images need to be repaired again.";
    q.message = "Their saved repairs can't be used:\n\n" + reasons +
                "\n\nStop and Show Them cancels this export\u2014nothing is written\u2014and selects these images, so you "
                "can repair them and export again.";
    // The button order fixes the meaning of the answer: index 1 is Export Originals with three
    // buttons but Skip Them with two, so the handler also tests exporting.
    q.buttons = exporting ? std::vector<std::string>{"Stop and Show Them", "Export Originals", "Skip Them"}
                          : std::vector<std::string>{"Stop and Show Them", "Skip Them"};
    std::vector<std::string> problemPaths;
    for (const auto& [path, why] : problems) problemPaths.push_back(path);

    // The lists are captured by value because the answer may come after this method has returned.
    ask(q, [paths, copy, problemPaths, exporting](const std::shared_ptr<Export>& app, int chosen) {
        const size_t p = problemPaths.size();
        if (chosen == 0) {
            const std::set<std::string> chosenSet(problemPaths.begin(), problemPaths.end());
            if (app->needs.selection != chosenSet) {
                app->needs.selection = chosenSet;
                if (app->needs.refreshExportButton) app->needs.refreshExportButton();
                if (app->needs.refreshSelectionCount) app->needs.refreshSelectionCount();
            }
            app->needs.reRepair = problemPaths;
            app->needs.reRepairFilterOn = true;
            if (app->needs.refreshReRepairChip) app->needs.refreshReRepairChip();
            // If one of the images is already open, rebuilding the strip is enough; otherwise the
            // first of them is opened for repair.
            if (app->needs.doc && chosenSet.contains(app->needs.doc->path)) {
                if (app->needs.rebuildStrip) app->needs.rebuildStrip();
            } else {
                app->needs.reopen(problemPaths.front());
            }
            app->needs.say(p == 1 ? "Export canceled\u2014nothing was written. Repair the image shown, then export again."
                            : "Export canceled\u2014nothing was written. Repair the " + std::to_string(p) +
                                  " selected images, then export again.");
            dlog("exportcheck: stopped\u2014" + std::to_string(p) + " frame(s) to re-repair");
            return;
        }
        // The flag covers just the call to beginExport below and is lowered afterwards, so the
        // next export is checked anew.
        app->exportLostSettled = true;
        if (chosen == 1 && exporting) {
            dlog("exportcheck: " + std::to_string(p) + " frame(s) will export as originals");
            // This has to be filled before beginExport runs, with the flag already up, or the set
            // would be cleared there.
            app->exportAsOriginals = std::set<std::string>(problemPaths.begin(), problemPaths.end());
            app->beginExport(paths, copy);
        } else {
            dlog("exportcheck: " + std::to_string(p) + " frame(s) skipped");
            std::vector<std::string> rest;
            for (const auto& path : paths)
                if (std::find(problemPaths.begin(), problemPaths.end(), path) == problemPaths.end()) rest.push_back(path);
            // An empty list is caught here so that the message gives the real reason rather than
            // beginExport's general one.
            if (!rest.empty()) app->beginExport(rest, copy);
            else app->needs.say("Nothing exported: every image asked for needs to be repaired again.");
        }
        app->exportLostSettled = false;
    });
}

// Asks what to do with images that have no repair, then hands the chosen list to the dialog. Of 5
// images with 2 repaired, the title says 3 of 5, and the buttons offer all 5, the 2 repaired, or
// Cancel.
void Export::askNoRepair(const std::vector<std::string>& paths) {
    std::vector<std::string> repaired;
    // This has to be the same test as in beginExport, or the counts in the question would not
    // match the reason for asking it.
    for (const auto& path : paths)
        if (SavedEdits::hasPayload(path, "repair") || (needs.doc && needs.doc->path == path && !needs.doc->touch8->empty())) repaired.push_back(path);
    const size_t n = paths.size(), r = repaired.size(), u = n - r;
    Question q;
    q.about = paths;
    if (n == 1) {
        q.title = "This image has no repair.";
        q.message = "Export it as it is? Nothing will be cleaned up; the file is written with your tone and crop settings.";
        q.buttons = {"Export As Is", "Cancel"};
    } else {
        q.title = std::to_string(u) + " of " + std::to_string(n) + " images have no repair.";
        q.message = "Export them as they are, so the destination has every image of the order? Or write only the "
                    "repaired ones.";
        q.buttons = {"Export All " + std::to_string(n)};
        if (r >= 1) q.buttons.push_back("Export " + std::to_string(r) + " Repaired Only");
        q.buttons.push_back("Cancel");
    }
    ask(q, [paths, repaired](const std::shared_ptr<Export>& app, int chosen) {
        std::optional<std::vector<std::string>> pending;
        if (chosen == 0) pending = paths;
        else if (chosen == 1 && paths.size() > 1 && !repaired.empty()) pending = repaired;
        if (!pending) return;
        app->exportPending = std::move(*pending);
        if (app->needs.showExportDialog) app->needs.showExportDialog();
    });
}

// Exports the images in the strip that still exist on disk and have a saved repair. It asks for a
// copy, so overwrite mode does not apply here.
void Export::exportRepairedFrames() {
    std::vector<std::string> kept;
    for (const auto& e : needs.strip) {
        std::error_code ec;
        // The error code form keeps an unreachable path from throwing; such an image is left out.
        if (fs::exists(e.path, ec) && SavedEdits::hasPayload(e.path, "repair")) kept.push_back(e.path);
    }
    if (kept.empty()) {
        needs.say("Nothing to export: no image in the list has a repair yet.");
        return;
    }
    beginExport(kept, true);
}
