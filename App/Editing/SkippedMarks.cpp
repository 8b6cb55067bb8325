// The marks the second look skipped, across detections: earlier answers carried to a new list,
// the rims older builds left around them cleared from a restored map, and the detected marks
// beside a mark the user called "not dust" erased with it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <filesystem>
#include <unordered_set>

#include "App/App/App.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;

namespace {

// Files of "vetoed" payloads written before this instant come from builds that cleared a
// skipped mark's tips and rims only partly.
const std::chrono::system_clock::time_point wholeClearShipped = std::chrono::system_clock::from_time_t(1794636000);

// Boxes match when they overlap over half of the smaller one (or the smaller has no area).
bool boxesMatch(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    // Exactly half is enough. For [0,0,10,10] and [5,0,15,10] the overlap is 5 by 10, and 2 * 50
    // >= 100 matches; shifted by 6 instead of 5 it is 40, and 80 fails. Boxes that only touch at
    // an edge have a zero overlap and don't match. Both boxes must have four entries, which the
    // caller checks.
    const int64_t iw = std::min(a[2], b[2]) - std::max(a[0], b[0]);
    const int64_t ih = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    if (iw <= 0 || ih <= 0) return false;
    const int64_t inter = iw * ih;
    const int64_t small = std::min((a[2] - a[0]) * (a[3] - a[1]), (b[2] - b[0]) * (b[3] - b[1]));
    return small < 1 || 2 * inter >= small;
}

std::string boxText(const std::vector<int64_t>& box) {
    std::string out = "[";
    for (size_t k = 0; k < box.size(); ++k) out += (k ? ", " : "") + std::to_string(box[k]);
    return out + "]";
}

bool writtenByOlderBuild(const std::string& path) {
    std::error_code error;
    const auto time = fs::last_write_time(SavedEdits::payloadURL(path, "vetoed"), error);
    // A payload whose time can't be read counts as not older, so its map gets only the faint rim
    // clearing.
    if (error) return false;
    // File times may count from another epoch than the system clock, so they are converted before
    // the comparison.
    return std::chrono::file_clock::to_sys(time) < wholeClearShipped;
}

}  // namespace

int64_t App::carryVerdicts(const std::vector<VetoedMark>& old, std::vector<VetoedMark>& fresh, FloatPlane& prob) {
    int64_t carried = 0;
    for (VetoedMark& mark : fresh) {
        if (mark.box.size() != 4) continue;
        for (const VetoedMark& before : old) {
            // Only answered marks are carried. The first match in the old list wins, and one old
            // mark can pass its answer to several fresh ones.
            if (!before.confirmed || before.box.size() != 4 || !boxesMatch(before.box, mark.box)) continue;
            mark.confirmed = before.confirmed;
            mark.laidRim = before.laidRim;
            ++carried;
            // An answer of false means the user sent the mark to repair, so its pixels go back
            // into the map the new detection produced. Scores are stored as 0 to 255, so 204
            // becomes 0.8, and taking the maximum means a pixel the detection rated higher is not
            // lowered.
            if (!*before.confirmed) {
                const size_t n = std::min(mark.px.size(), mark.sc.size());
                for (size_t j = 0; j < n; ++j) {
                    const int64_t p = mark.px[j];
                    if (p >= 0 && size_t(p) < prob.size()) prob[size_t(p)] = std::max(prob[size_t(p)], float(mark.sc[j]) / 255.f);
                }
            }
            break;
        }
    }
    return carried;
}

void App::saveVetoes(Document& d) {
    std::vector<uint8_t> bytes;
    if (!d.vetoed.empty()) {
        // The list is encoded here rather than in the queued job, which gets its own bytes and
        // path and so doesn't depend on later changes to the document. An empty list leaves no
        // bytes, which the job takes as the order to remove the payload.
        const std::string text = VetoedFile{d.w, d.h, d.vetoed}.encode();
        bytes.assign(text.begin(), text.end());
    }
    const std::string path = d.path;
    SavedEdits::onEditsLane(path, [path, bytes] {
        if (bytes.empty()) SavedEdits::putPayload(path, "vetoed", std::nullopt);
        else SavedEdits::putPayload(path, "vetoed", std::span<const uint8_t>(bytes));
    });
}

void App::takeVetoes(Document& d, std::vector<VetoedMark> vetoes, FloatPlane& prob) {
    // The answers must be carried while d.vetoed still holds the old list; the next line replaces
    // it.
    const int64_t carried = carryVerdicts(d.vetoed, vetoes, prob);
    d.vetoed = std::move(vetoes);
    // A Change::Answer names its mark by position in d.vetoed, and that position can mean a
    // different mark once the list is replaced.
    d.detachRepairMarkUndo();
    // Saving comes before the empty test, so a detection that skipped nothing also removes the
    // payload of the previous list.
    saveVetoes(d);
    if (d.vetoed.empty()) return;
    const int64_t ringed = std::count_if(d.vetoed.begin(), d.vetoed.end(), [](const VetoedMark& m) { return !m.confirmed; });
    dlog("skipped: " + std::to_string(d.vetoed.size()) + " mark(s) skipped by the second look, " + std::to_string(carried) +
         " answered before, " + std::to_string(ringed) + " ringed");
}

int64_t App::clearOldRims(FloatPlane& prob, const std::vector<VetoedMark>& marks, int64_t w, int64_t h,
                          const std::string& path) {
    std::vector<const VetoedMark*> kept;
    // An unset answer also differs from false, so unanswered marks are taken along with those
    // confirmed as not dust. Marks answered false were sent to repair and must keep their
    // probability.
    for (const auto& m : marks)
        if (m.confirmed != false && m.whole != true) kept.push_back(&m);
    if (kept.empty() || w * h != int64_t(prob.size())) return 0;
    const bool older = writtenByOlderBuild(path);
    const auto value = [&](int64_t x, int64_t y) { return prob[size_t(y * w + x)]; };
    const auto inPicture = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
    int64_t total = 0, touched = 0;
    for (const VetoedMark* m : kept) {
        // Clearing starts from the mark's own pixels; for an older payload, the leftovers found
        // just outside the box are added as further seeds.
        PixelList seeds(m->px.begin(), m->px.end());
        if (older && m->box.size() == 4) {
            const int64_t x0 = m->box[0], y0 = m->box[1], x1 = m->box[2], y1 = m->box[3];
            // Pixels 17 outside the box that still carry probability beside a cleared pixel 16 outside.
            const auto ring = [&](int64_t x, int64_t y, int64_t ix, int64_t iy) {
                if (!inPicture(x, y) || !inPicture(ix, iy)) return;
                // An exact zero on the inner pixel is the trace of an earlier clearing that
                // stopped there. With a box starting at x = 100, a pixel at 83 above 0.05 beside a
                // zero at 84 becomes a seed.
                if (value(x, y) > 0.05f && value(ix, iy) == 0.f) seeds.push_back(PixelIndex(y * w + x));
            };
            for (int64_t x = std::max<int64_t>(x0 - 17, 0); x <= std::min(x1 + 17, w - 1); ++x) {
                // At the corners the outer pixel has no inner one in its own column, so the column
                // is clamped and the diagonal neighbor is tested: x0 - 17 is compared with x0 -
                // 16.
                const int64_t cx = std::clamp(x, x0 - 16, x1 + 16);
                ring(x, y0 - 17, cx, y0 - 16);
                ring(x, y1 + 17, cx, y1 + 16);
            }
            // The rows stop at 16 outside the box because the loop above already covered the
            // corners at 17.
            for (int64_t y = std::max<int64_t>(y0 - 16, 0); y <= std::min(y1 + 16, h - 1); ++y) {
                ring(x0 - 17, y, x0 - 16, y);
                ring(x1 + 17, y, x1 + 16, y);
            }
        }
        int64_t cleared = 0;
        if (older) cleared += Verifier::clearMark(prob, seeds, m->box, w, h);
        cleared += Verifier::clearFaintRim(prob, seeds, m->box, w, h);
        if (cleared > 0) {
            total += cleared;
            ++touched;
        }
    }
    if (total > 0)
        dlog("skippedrims: " + fs::path(path).filename().string() + " " + std::to_string(total) + " px (" +
             (older ? "tips and faint rim" : "faint rim") + ") cleared around " + std::to_string(touched) +
             " skipped mark(s) from an older build");
    return total;
}

int64_t App::eraseJoinedMarks(Document& d, const VetoedMark& mark) {
    const int64_t W = d.w, H = d.h;
    if (!d.prob || int64_t(d.prob->size()) != W * H || mark.box.size() != 4 || mark.px.empty()) {
        dlog("skipped: joined-mark erase skipped: no detection map, or the mark has no pixels");
        return 0;
    }
    // The erase below goes through markFound and eraseStroke, so it doesn't start while the user
    // has a stroke pending.
    if (painting || d.painted != 0) {
        dlog("skipped: joined-mark erase skipped: a stroke is in progress");
        return 0;
    }
    // Higher sensitivity lowers the threshold: at 70 a pixel joins when its probability is above
    // about 0.3.
    const float thr = float(1 - sensitivityValue() / 100);
    // The work area is the box plus 24 px, clipped to the picture, so the masks stay small. The
    // margin equals the dilation radius below; a smaller one would cut off part of the
    // neighborhood, so change the two together.
    const int64_t rx0 = std::max<int64_t>(mark.box[0] - 24, 0), rx1 = std::min(mark.box[2] + 24, W - 1);
    const int64_t ry0 = std::max<int64_t>(mark.box[1] - 24, 0), ry1 = std::min(mark.box[3] + 24, H - 1);
    if (rx1 < rx0 || ry1 < ry0) return 0;
    const int64_t rw = rx1 - rx0 + 1, rh = ry1 - ry0 + 1;
    BoolMask own(size_t(rw * rh), 0);
    for (const PixelIndex p : mark.px) {
        const int64_t x = int64_t(p) % W, y = int64_t(p) / W;
        if (p >= 0 && x >= rx0 && x <= rx1 && y >= ry0 && y <= ry1) own[size_t((y - ry0) * rw + x - rx0)] = 1;
    }
    const BoolMask near = Imaging::dilate(own, int(rw), int(rh), 24);
    const FloatPlane& prob = *d.prob;
    const std::vector<uint8_t>& user = *d.user;
    // Pixels that already carry a user mark neither join nor let the flood pass through them.
    const auto joins = [&](int64_t p) { return prob[size_t(p)] > thr && user[size_t(p)] == 0; };
    std::unordered_set<int64_t> visited;
    std::vector<int64_t> stack, set;
    for (int64_t k = 0; k < rw * rh; ++k) {
        if (!near[size_t(k)]) continue;
        // k counts inside the work area and is turned back into a picture index: with rw = 60, k =
        // 125 is row 2, column 5 of the area.
        const int64_t p = (ry0 + k / rw) * W + rx0 + k % rw;
        if (!joins(p)) continue;
        visited.insert(p);
        stack.push_back(p);
        set.push_back(p);
    }
    if (set.empty()) {
        dlog("skipped: no marks joined to the skipped mark (box " + boxText(mark.box) + ", " +
             std::to_string(mark.px.size()) + " px, threshold " + SavedEdits::thresholdText(thr) + ")");
        return 0;
    }
    // The cap grows with the mark: 300 px allow 6000, while 20000 px would allow 400000 and are
    // held to 200000.
    const size_t cap = std::min<size_t>(20 * mark.px.size(), 200000);
    // The flood runs over the whole picture, not just the work area, so a joined mark is taken to
    // its full extent. Marking a pixel as visited when it is accepted keeps it from entering the
    // set twice, and the last callback turns false once the cap is passed.
    Imaging::flood(
        stack, W, H, Imaging::kRowByRow8,
        [&](int64_t q) {
            if (visited.contains(q) || !joins(q)) return false;
            visited.insert(q);
            set.push_back(q);
            return true;
        },
        [&](int64_t) { return set.size() <= cap; });
    // Past the cap nothing is erased, not even the part collected so far, since the set may be cut
    // off in the middle of a mark.
    if (set.size() > cap) {
        dlog("skipped: joined marks past the cap (" + std::to_string(cap) + " px) beside the skipped mark; none erased");
        return 0;
    }
    markFound(d, set);
    dlog("skipped: " + std::to_string(set.size()) + " px of marks joined to the skipped mark erased with it");
    eraseStroke(d);
    return int64_t(set.size());
}

// l10n: returns
std::string App::busyAnswerNotice() const {
    // The file is named only when the running work's label starts with "Repair"; other work gets
    // the general sentence.
    if (!repairRowLabel.empty() && repairRowLabel.rfind("Repair", 0) == 0 && doc)
        return "Repairing " + fs::path(doc->path).filename().string() + "\u2014answer the ring when the repair finishes.";
    return "Answer the ring when the current work finishes.";
}

void App::confirmSkipped(int64_t k) {
    if (!doc || k < 0 || size_t(k) >= doc->vetoed.size()) return;
    if (busy) {
        say(busyAnswerNotice());  // l10n: marked
        return;
    }
    Document& d = *doc;
    VetoedMark& m = d.vetoed[size_t(k)];
    m.confirmed = true;
    // A redo of an earlier answer for this mark would now contradict the user's word.
    for (auto& change : d.redoStack)
        if (change.answer && change.answer->k == k) change.answer.reset();
    saveVetoes(d);
    dlog("skipped: mark " + std::to_string(k) + " at " + boxText(m.box) + " confirmed not dust");
    // The answer is already stored and saved at this point, so it stands even when no joined marks
    // are erased; the count only selects the message.
    const int64_t n = eraseJoinedMarks(d, d.vetoed[size_t(k)]);
    const std::string name = fs::path(d.path).filename().string();
    say(n < 1 ? name + ": marked as not dust. It stays skipped."
              : name + ": marked as not dust, with the marks joined to it. Ctrl+Z brings those back.");
    if (host.drawSkipRings) host.drawSkipRings();
}

void App::resetSkippedAnswers() {
    if (!doc) return;
    Document& d = *doc;
    int64_t n = 0;
    // Only "not dust" answers are taken back. Marks answered false were sent to repair and keep
    // that answer.
    for (auto& m : d.vetoed)
        if (m.confirmed == true) {
            m.confirmed.reset();
            ++n;
        }
    if (n == 0) return;
    saveVetoes(d);
    dlog("skipped: " + std::to_string(n) + " answer(s) taken back");
    const std::string name = fs::path(d.path).filename().string();
    say(n == 1 ? name + ": 1 skipped mark is ringed again." : name + ": " + std::to_string(n) + " skipped marks are ringed again.");
    // layoutSkipRings lays out no rings while marks are hidden, so the marks are switched on for
    // the reopened rings to appear.
    if (!d.showMarks) {
        d.showMarks = true;
        refresh(View::overlayCheck);
    }
    if (host.show) host.show();
    if (host.drawSkipRings) host.drawSkipRings();
}

// ---- the rings on the canvas ----

void App::layoutSkipRings(double z) {
    // The old rings go before the early return, so hiding the marks leaves nothing for pickRing to
    // hit.
    drawnRings.clear();
    if (!doc || !doc->showMarks) return;
    z = std::max(z, 0.01);
    // pickRing compares this with the view's zoom to tell whether the rings are out of date.
    drawnZoom = z;
    const double W = double(doc->w), H = double(doc->h);
    for (size_t k = 0; k < doc->vetoed.size(); ++k) {
        const VetoedMark& m = doc->vetoed[k];
        // Either answer, true or false, removes the ring; this tests whether there is one, not its
        // value.
        if (m.confirmed || m.box.size() != 4) continue;
        const double x0 = double(m.box[0]), y0 = double(m.box[1]), x1 = double(m.box[2]), y1 = double(m.box[3]);
        double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        // The margins are divided by the zoom so they keep their size on screen. A 30 by 40 box at
        // zoom 2 gets 25 + 4 = 29; a 3 by 4 box at zoom 0.5 gets 2.5 + 16 = 18.5 and is raised to
        // the minimum of 28.
        const double r = std::max(std::hypot(x1 - x0, y1 - y0) / 2 + 8 / z, 14 / z);
        // The center is moved inward so the ring stays within the picture, but only when the ring
        // fits; otherwise the clamp's lower limit would exceed its upper one.
        if (2 * r < W) cx = std::clamp(cx, r, W - r);
        if (2 * r < H) cy = std::clamp(cy, r, H - r);
        drawnRings.push_back({int64_t(k), cx, cy, r});
    }
}

std::optional<int64_t> App::pickRing(double z, double zoomFactor) {
    if (!doc || !lastPress) return std::nullopt;
    const double px = lastPress->first, py = lastPress->second;
    z = std::max(z, 0.01);
    const bool anyOpen = std::any_of(doc->vetoed.begin(), doc->vetoed.end(), [](const VetoedMark& m) { return !m.confirmed; });
    const auto hit = [&]() -> std::optional<int64_t> {
        if (!doc->showMarks) return std::nullopt;
        std::optional<int64_t> best;
        double bestD = 0;
        for (const SkipRing& ring : drawnRings) {
            // The rings are a copy made at the last layout, so each index and answer is checked
            // again against the current list.
            if (ring.k < 0 || size_t(ring.k) >= doc->vetoed.size() || doc->vetoed[size_t(ring.k)].confirmed) continue;
            const double d = std::hypot(px - ring.x, py - ring.y);
            // A press up to 6 screen pixels outside the ring still counts; where rings overlap,
            // the nearest center wins.
            if (!std::isfinite(d) || d > ring.r + 6 / z) continue;
            if (!best || d < bestD) best = ring.k, bestD = d;
        }
        return best;
    };
    if (anyOpen) {
        // Ring radii depend on the zoom, so beyond a 2% difference they are laid out again before
        // the hit test. At a view zoom of 1, rings drawn at 1.01 are kept and those drawn at 1.05
        // are not.
        if (std::fabs(drawnZoom - z) > 0.02 * z) {
            dlog(Text::format("ringpress: rings were drawn at zoom %.3f and the view is at %.3f, drawn again", drawnZoom, z));
            if (host.drawSkipRings) host.drawSkipRings();
            else layoutSkipRings(z);
        }
        // The nearest ring is worked out for the log alone; the result comes from hit().
        std::string nearest = "no rings drawn";
        double nearestD = 0;
        for (const SkipRing& ring : drawnRings) {
            const double d = std::hypot(px - ring.x, py - ring.y);
            if (nearest == "no rings drawn" || d < nearestD) {
                nearestD = d;
                nearest = Text::format("nearest ring %lld at %.0f,%.0f r %.1f, press %.1f from its center",
                                       static_cast<long long>(ring.k), ring.x, ring.y, ring.r, d);
            }
        }
        const auto h = hit();
        dlog(Text::format("ringpress: at %.0f,%.0f of %lldx%lld, zoom %.3f (factor %.3f x base %.3f), %lld rings, %s, hit %s", px,
                          py, static_cast<long long>(doc->w), static_cast<long long>(doc->h), z, zoomFactor,
                          viewer.zoomBase, static_cast<long long>(drawnRings.size()), nearest.c_str(),
                          h ? std::to_string(*h).c_str() : "none"));
    }
    if (drawnRings.empty()) return std::nullopt;
    return hit();
}

// ---- Repair This Mark ----

void App::repairSkipped(int64_t k) {
    if (!doc || k < 0 || size_t(k) >= doc->vetoed.size() || !doc->prob) return;
    if (busy) {
        say(busyAnswerNotice());  // l10n: marked
        return;
    }
    Document& d = *doc;
    const int64_t n = d.pixels();
    Change::Answer answer{k, {}};
    {
        const VetoedMark& m = d.vetoed[size_t(k)];
        auto& prob = d.prob.edit();
        const size_t count = std::min(m.px.size(), m.sc.size());
        for (size_t j = 0; j < count; ++j) {
            const int64_t p = m.px[j];
            if (p < 0 || size_t(p) >= prob.size()) continue;
            const float s = float(m.sc[j]) / 255.f;
            // Probabilities are only raised, and the old value is kept for just the pixels that
            // change, so the answer carries what is needed to put the map back.
            if (prob[size_t(p)] < s) {
                answer.probBefore.emplace_back(p, prob[size_t(p)]);
                prob[size_t(p)] = s;
            }
        }
    }
    const auto repaired = [&] { return d.repairedInMemory || SavedEdits::hasPayload(d.path, "repair"); };
    // The mark widened by 4 px, in ascending index order.
    BoolMask laid(size_t(n), 0);
    for (const PixelIndex p : d.vetoed[size_t(k)].px)
        if (p >= 0 && p < n) laid[size_t(p)] = 1;
    laid = Imaging::dilate(laid, int(d.w), int(d.h), 4);
    const std::set<int64_t> own(d.vetoed[size_t(k)].px.begin(), d.vetoed[size_t(k)].px.end());
    std::vector<int64_t> free;
    // Pixels with a user mark of any kind are left out, so the user's own strokes are not
    // overwritten.
    for (int64_t p = 0; p < n; ++p)
        if (laid[size_t(p)] && (*d.user)[size_t(p)] == 0) free.push_back(p);
    const auto setAnswer = [&] {
        VetoedMark& m = d.vetoed[size_t(k)];
        m.confirmed = false;
        PixelList rim;
        // The rim is the widened band without the mark's own pixels and without those already
        // under a user mark.
        for (const int64_t p : free)
            if (!own.contains(p)) rim.push_back(PixelIndex(p));
        m.laidRim = std::move(rim);
        saveVetoes(d);
    };
    const std::string name = fs::path(d.path).filename().string();
    const std::string box = boxText(d.vetoed[size_t(k)].box);

    // With a repair already there, only this mark is healed. A pending stroke, or no free pixel to
    // mark, leads to the general path below instead.
    if (repaired() && d.painted == 0 && !painting && !free.empty()) {
        markFound(d, free);
        setAnswer();
        dlog("skipped: mark " + std::to_string(k) + " at " + box + " healed on its own, " + std::to_string(free.size()) +
             " px as a brush mark");
        if (host.drawSkipRings) host.drawSkipRings();
        say(name + ": repairing the mark the second look skipped\u2026");
        // No change is pushed on this path; the answer is handed to healMarked instead.
        healMarked(false, false, answer);
        return;
    }

    Change change;
    change.name = "Repair This Mark";
    auto& user = d.user.edit();
    for (const int64_t p : free) {
        user[size_t(p)] = 1;
        // The value before is always 0 here, because free was built from pixels without a user
        // mark.
        change.userDelta.push_back({p, 0, 1});
    }
    change.answer = answer;
    d.push(std::move(change));
    setAnswer();
    dlog("skipped: mark " + std::to_string(k) + " at " + box + " sent to repair, " + std::to_string(free.size()) +
         " px laid as a brush mark");
    if (host.show) host.show();
    edits.persist();
    if (host.drawSkipRings) host.drawSkipRings();
    // An earlier repair is run again to take in the new mark; without one the mark just waits,
    // laid down and saved, for the user to start a repair.
    if (repaired()) {
        say(name + ": repairing the mark the second look skipped\u2026");
        runRepair();
    } else {
        say(name + ": the skipped mark is marked for repair.");
    }
}
