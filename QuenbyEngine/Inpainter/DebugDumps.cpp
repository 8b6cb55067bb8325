// Developer aids of the repair: raw pixel dumps of stages into QUENBY_DUMP_DIR, and the repair
// log with its phase timings. None of them ever fails a repair.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "QuenbyEngine/RawPixels/RawPixels.h"

namespace fs = std::filesystem;

namespace Inpainter {

namespace {

// Dump names come from stage names and callers' labels: keep them to one plain file name, so a
// name can never leave the dump folder or hide as a dot file.
std::string safeName(std::string_view name) {
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        out.push_back(plain ? c : '_');
    }
    // Only a leading dot is replaced, so "../a b" becomes "_._a_b.raw". Different names can end up
    // the same: "a/b" and "a_b" both give "a_b.raw".
    if (!out.empty() && out.front() == '.') out.front() = '_';
    if (out.empty()) out = "dump";
    // The cut comes before the extension is added, so a long name still ends in ".raw" and the
    // result has at most 204 characters.
    if (out.size() > 200) out.resize(200);
    return out + ".raw";
}

void writeRaw(const fs::path& folder, std::string_view name, std::span<const uint8_t> rgba, int width, int height) {
    const RawPixels record{width, height, std::vector<uint8_t>(rgba.begin(), rgba.end()), std::nullopt};
    try {
        // An exception from the write ends here, and the stage being dumped carries on without its
        // file.
        record.write(folder / safeName(name));
    } catch (const std::exception&) {
    }
}

bool phaseLogOn() {
    const Tuning::DebugSwitches debug = Tuning::debugSwitches();
    return debug.trace || debug.directMode;
}

}  // namespace

// Empty means dumps are off, which callers take as their cue to return early. The switch is read
// and the folder made again on each call.
std::optional<fs::path> dumpDir() {
    const std::optional<std::string> value = Tuning::debugSwitches().dumpDir;
    if (!value) return std::nullopt;
    fs::path folder(*value);
    Paths::makeFolders(folder);
    return folder;
}

void dumpRGBA(std::span<const uint8_t> rgba, int width, int height, std::string_view name) {
    auto folder = dumpDir();
    // The sign tests come before the casts, since a negative size would turn into a huge size_t.
    // The product is taken in size_t so that it can't overflow int.
    if (!folder || width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4) return;
    writeRaw(*folder, name, rgba.first(size_t(width) * size_t(height) * 4), width, height);
}

void dumpMask(std::span<const uint8_t> mask, int width, int height, std::string_view name) {
    auto folder = dumpDir();
    if (!folder || width <= 0 || height <= 0 || mask.size() < size_t(width) * size_t(height)) return;
    // Starts as opaque white and only zero mask entries are blackened, so any nonzero mask value
    // shows as white and alpha stays 255.
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 4, 255);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        if (!mask[i]) picture[4 * i] = picture[4 * i + 1] = picture[4 * i + 2] = 0;
    writeRaw(*folder, name, picture, width, height);
}

void dumpStage(std::span<const uint8_t> rgba, int width, int height, std::span<const Box> boxes,
               std::string_view name) {
    if (boxes.empty()) return;
    auto folder = dumpDir();
    if (!folder) return;
    // One crop covers all the boxes together. Their edges are inclusive, hence the + 1 in the
    // sizes below.
    int64_t x0 = boxes[0].x0, y0 = boxes[0].y0, x1 = boxes[0].x1, y1 = boxes[0].y1;
    for (const Box& b : boxes) {
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
    }
    // A margin of 64 px, clipped to the picture: columns 100 to 199 of a 1000 px wide picture
    // become 36 to 263, so cw is 228.
    x0 = std::max<int64_t>(0, x0 - 64);
    y0 = std::max<int64_t>(0, y0 - 64);
    x1 = std::min<int64_t>(width - 1, x1 + 64);
    y1 = std::min<int64_t>(height - 1, y1 + 64);
    const int64_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    // Boxes too far outside the picture leave nothing after clipping.
    if (cw <= 0 || ch <= 0) return;
    if (cw * ch > 16'000'000) {
        dlog("dumpstage: " + std::string(name) + " skipped, box " + std::to_string(cw) + "x" + std::to_string(ch) +
             " is over the 16-megapixel limit");
        return;
    }
    std::vector<uint8_t> crop(size_t(cw * ch) * 4, 255);
    for (int64_t y = 0; y < ch; ++y)
        for (int64_t x = 0; x < cw; ++x) {
            const size_t from = size_t(((y0 + y) * width + x0 + x) * 4), to = size_t((y * cw + x) * 4);
            crop[to] = rgba[from];
            crop[to + 1] = rgba[from + 1];
            crop[to + 2] = rgba[from + 2];
        }
    // The crop's top left corner goes into the name, so the dump can be placed back in the
    // picture.
    writeRaw(*folder, "stage-" + std::string(name) + "-" + std::to_string(x0) + "x" + std::to_string(y0), crop,
             int(cw), int(ch));
}

fs::path repairLogPath() { return Paths::logsDir() / "quenby-repair.log"; }

void appendRepairLog(std::string_view line) {
    const fs::path file = repairLogPath();
    // O_APPEND puts each write at the current end of the file, and a newly created log is readable
    // by its owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = line.data();
    size_t size = line.size();
    // write may take only part of the line, so the loop goes on with the rest. An interrupted call
    // is retried; any other failure drops what is left.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        size -= size_t(n);
    }
    ::close(fd);
}

void phaseLog(std::string_view phase, std::chrono::steady_clock::time_point start) {
    if (!phaseLogOn()) return;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Phases under 50 ms are left out to keep the log short.
    if (ms < 50) return;
    appendRepairLog(Text::isoNowUTC() + "  " + std::string(phase) + "  " + InpaintSupport::format("%.0f", ms) + " ms\n");
}

}  // namespace Inpainter
