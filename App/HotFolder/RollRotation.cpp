// Turning scans upright by faces: a frame with a face guess votes for its roll, a faceless frame
// follows the roll's consensus, or is held up to a minute and then delivered as scanned.

#include <algorithm>
#include <filesystem>

#include "App/HotFolder/HotFolder.h"
#include "Platform/Log/DebugLog.h"

// Returns the turn in degrees with its reason, or nullopt while the frame is held; the caller then
// has to ask again later. A frame's own guess wins at once, even against the rest of its roll.
// Otherwise the roll's votes decide, and they can grow between calls as other frames report.
std::optional<std::pair<int, std::string>> HotFolder::turnDecision(const std::string& path,
                                                                   const std::optional<Orientation::Guess>& own) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string roll = Orientation::rollKey(path);
    if (own) {
        // Votes are keyed by path, so a frame processed twice replaces its vote and does not count
        // double.
        rollGuesses[roll][path] = *own;
        heldSince.erase(path);
        dlog("hotfolder rotate: " + name + " own faces say " + std::to_string(own->degrees) + "\u00b0");
        return std::pair(int(own->degrees), std::string("by its faces"));
    }
    std::vector<Orientation::Guess> votes;
    if (const auto found = rollGuesses.find(roll); found != rollGuesses.end())
        for (const auto& [p, g] : found->second) votes.push_back(g);
    if (const auto decided = Orientation::consensus(votes)) {
        heldSince.erase(path);
        dlog("hotfolder rotate: " + name + " no face; roll of " + std::to_string(votes.size()) + " agrees on " +
             std::to_string(*decided) + "\u00b0");
        return std::pair(int(*decided), std::string("followed the roll"));
    }
    const auto now = Clock::now();
    auto found = heldSince.find(path);
    // The minute starts at the first undecided call, not when the file arrived; later calls find
    // the same start time.
    if (found == heldSince.end()) {
        found = heldSince.emplace(path, now).first;
        dlog("hotfolder rotate: " + name + " no face, roll undecided (" + std::to_string(votes.size()) +
             " vote(s)); holding up to a minute");
    }
    if (now - found->second >= std::chrono::seconds(60)) {
        // Forgotten on delivery, so the same path coming back gets a full minute again.
        heldSince.erase(found);
        dlog("hotfolder rotate: " + name + " no face and the roll never agreed; delivered as scanned");
        return std::pair(0, std::string("roll undecided, as scanned"));
    }
    return std::nullopt;
}

std::vector<int64_t> HotFolder::turnBox(const std::vector<int64_t>& box, int quarters, int64_t w, int64_t h) {
    // Keeps the turn within 0 to 3, negatives included: 5 becomes 1 and -1 becomes 3.
    const int q = quarters & 3;
    if (q == 0 || box.size() != 4) return box;
    // Corners are inclusive pixel positions, so mirroring uses w - 1 and h - 1. In a 100 by 50
    // image, one clockwise quarter takes {10, 5, 20, 15} to {34, 10, 44, 20}.
    const int64_t a = w - 1, b = h - 1;
    const int64_t x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    std::vector<int64_t> out;
    if (q == 1) out = {b - y1, x0, b - y0, x1};
    else if (q == 2) out = {a - x1, b - y1, a - x0, b - y0};
    else out = {y0, a - x1, y1, a - x0};
    // Puts the corners in rising order even if the box came in with them reversed.
    if (out[0] > out[2]) std::swap(out[0], out[2]);
    if (out[1] > out[3]) std::swap(out[1], out[3]);
    return out;
}

std::vector<uint16_t> HotFolder::turned16(std::span<const uint16_t> px, int64_t w, int64_t h, int quarters) {
    const int q = quarters & 3;
    // A buffer shorter than w * h * 4 comes back unturned, and so still has its old width and
    // height.
    if (q == 0 || px.size() < size_t(w) * size_t(h) * 4) return std::vector<uint16_t>(px.begin(), px.end());
    std::vector<uint16_t> out(px.size(), 0);
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            int64_t nx, ny, nw;
            // Uses the same clockwise mapping as turnBox, so boxes and pixels stay aligned. For
            // odd turns the new row width is h: in a 3 by 2 image, one quarter sends pixel (0, 0)
            // to (1, 0) and (2, 1) to (0, 2).
            if (q == 1) nx = h - 1 - y, ny = x, nw = h;
            else if (q == 2) nx = w - 1 - x, ny = h - 1 - y, nw = w;
            else nx = y, ny = w - 1 - x, nw = h;
            std::copy_n(px.begin() + (y * w + x) * 4, 4, out.begin() + (ny * nw + nx) * 4);
        }
    }
    return out;
}
