// What the inspector says of the open scan's detection: the marked share and the count of marks
// at the current sensitivity (counted in the background on a grid of at most 2200 cells a
// side, latest request wins), the notices of a detection made by another model and of a repair
// made at another threshold, and the per-image choice of the full-resolution pass.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "App/App/App.h"
#include "App/Document/PlaneValues.h"
#include "App/L10n/L10n.h"
#include "Platform/Base/Format.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace {

// Union-find with path halving over the grid's cells.
int64_t root(std::vector<int64_t>& parent, int64_t i) {
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

}  // namespace

// The mark count by cells of c x c pixels (the grid the summary reads): how many pixels of each
// cell are marked at the sensitivity `t`, and how many by hand, with the frame's totals, as of
// the detection map's generation `probAt` and the marks' `userAt`.
struct MarkCells {
    int64_t w = 0, h = 0, c = 1, gw = 0, gh = 0;
    float t = 0;
    bool prob = false;
    uint64_t probAt = 0, userAt = 0;
    std::vector<uint32_t> marked, hand;
    int64_t total = 0, byHand = 0;

    MarkCells(int64_t w_, int64_t h_, float t_) : w(w_), h(h_), t(t_) {
        c = std::max<int64_t>(1, (std::max(w, h) + 2199) / 2200);
        gw = (w + c - 1) / c, gh = (h + c - 1) / c;
        marked.assign(size_t(gw * gh), 0);
        hand.assign(size_t(gw * gh), 0);
    }

    // Counts the cells that meet `box` (inside the frame) anew from the planes: a pixel is
    // marked by hand (1), erased back (2), or marked where the map passes the sensitivity.
    void recount(std::span<const uint8_t> user, const FloatPlane* map, const Bounds& box) {
        const int64_t cx0 = box.x0 / c, cx1 = box.x1 / c, cy0 = box.y0 / c, cy1 = box.y1 / c;
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                const size_t k = size_t(cy * gw + cx);
                total -= marked[k], byHand -= hand[k];
                marked[k] = hand[k] = 0;
            }
        const size_t users = user.size(), maps = map ? map->size() : 0;
        for (int64_t y = cy0 * c; y < std::min((cy1 + 1) * c, h); ++y) {
            const size_t row = size_t((y / c) * gw);
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                uint32_t m = 0, byHandHere = 0;
                for (int64_t x = cx * c; x < std::min((cx + 1) * c, w); ++x) {
                    const size_t i = size_t(y * w + x);
                    const uint8_t u = i < users ? user[i] : 0;
                    if (u == 1) ++m, ++byHandHere;
                    else if (u != 2 && i < maps && (*map)[i] > t) ++m;
                }
                marked[row + size_t(cx)] += m;
                hand[row + size_t(cx)] += byHandHere;
            }
        }
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                const size_t k = size_t(cy * gw + cx);
                total += marked[k], byHand += hand[k];
            }
    }

    // Counts the whole frame from the map and the runs of the marks (what `recount` finds),
    // reading no plane of marks.
    void countWhole(const std::vector<EditsPayload::MaskRun>& runs, const FloatPlane* map) {
        std::fill(marked.begin(), marked.end(), 0);
        std::fill(hand.begin(), hand.end(), 0);
        const size_t maps = map ? std::min(map->size(), size_t(w * h)) : 0;
        const auto over = [&](size_t i) { return i < maps && (*map)[i] > t; };
        if (maps > 0)
            for (int64_t y = 0; y < h; ++y) {
                const size_t row = size_t((y / c) * gw);
                for (int64_t cx = 0; cx < gw; ++cx) {
                    uint32_t m = 0;
                    for (int64_t x = cx * c; x < std::min((cx + 1) * c, w); ++x) m += over(size_t(y * w + x));
                    marked[row + size_t(cx)] += m;
                }
            }
        for (const auto& r : runs)
            for (int64_t i = std::max<int64_t>(r.start, 0); i < std::min(r.start + r.length, w * h); ++i) {
                const size_t k = size_t((i / w / c) * gw + (i % w) / c);
                if (r.value == 1) ++hand[k], marked[k] += !over(size_t(i));
                else if (r.value == 2) marked[k] -= over(size_t(i));
            }
        total = byHand = 0;
        for (size_t k = 0; k < marked.size(); ++k) total += marked[k], byHand += hand[k];
    }

    std::pair<double, App::MarkSummary> summary() const {
        std::vector<bool> on(marked.size()), by(hand.size());
        for (size_t k = 0; k < marked.size(); ++k) on[k] = marked[k] > 0, by[k] = hand[k] > 0;
        const double share = double(total) * 100.0 / double(std::max<int64_t>(w * h, 1));
        return {share, App::summarize(on, by, gw, gh, c * c)};
    }
};

namespace {

// The document's cells brought up to the marks now through their box edits; none when they
// were counted at another sensitivity or map, or the edits do not reach the marks now.
std::shared_ptr<const MarkCells> cellsNow(Document& d, float t) {
    auto& m = d.markCells;
    if (!m || m->t != t || m->prob != d.prob.has() || m->probAt != d.prob.generation() || m->w != d.w || m->h != d.h)
        return nullptr;
    const auto first = chainSince(d.userTrack.edits, m->userAt, d.user.generation());
    if (!first) return nullptr;
    if (*first < d.userTrack.edits.size()) {
        // A summary still reading the cells keeps its own.
        if (m.use_count() > 1) m = std::make_shared<MarkCells>(*m);
        for (size_t k = *first; k < d.userTrack.edits.size(); ++k) {
            const Bounds b = withinFrame(d.userTrack.edits[k].box, d.w, d.h);
            if (b.x1 >= b.x0 && b.y1 >= b.y0) m->recount(*d.user, d.prob ? &*d.prob : nullptr, b);
        }
        m->userAt = d.user.generation();
    }
    return m;
}

}  // namespace

App::MarkSummary App::summarize(const std::vector<bool>& on, const std::vector<bool>& hand, int64_t w, int64_t h,
                                int64_t cell) {
    const size_t n = size_t(std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0));
    if (on.size() < n || std::none_of(on.begin(), on.begin() + int64_t(n), [](bool v) { return v; }))
        return {"no marks", "Nothing is marked at this sensitivity."};
    std::vector<int64_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    const auto join = [&](int64_t a, int64_t b) {
        const int64_t ra = root(parent, a), rb = root(parent, b);
        if (ra != rb) parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
    };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t i = y * w + x;
            if (!on[size_t(i)]) continue;
            if (x > 0 && on[size_t(i - 1)]) join(i, i - 1);
            if (y > 0) {
                if (x > 0 && on[size_t(i - w - 1)]) join(i, i - w - 1);
                if (on[size_t(i - w)]) join(i, i - w);
                if (x + 1 < w && on[size_t(i - w + 1)]) join(i, i - w + 1);
            }
        }
    std::map<int64_t, std::pair<int64_t, bool>> marks;  // root -> cells, by hand
    for (size_t i = 0; i < n; ++i) {
        if (!on[i]) continue;
        auto& m = marks[root(parent, int64_t(i))];
        ++m.first;
        if (i < hand.size() && hand[i]) m.second = true;
    }
    int64_t tiny = 0, big = 0, byHand = 0;
    for (const auto& [r, m] : marks) {
        const int64_t area = m.first * std::max<int64_t>(cell, 1);
        if (area < 10) ++tiny;
        else if (area > 400) ++big;
        if (m.second) ++byHand;
    }
    const int64_t total = int64_t(marks.size());
    // Shown as made, so each clause comes translated; the count leads each one.
    std::string line = L10n::tr(total == 1 ? std::string("1 mark") : Text::format("%lld marks", (long long)total));
    if (tiny) line += ", " + L10n::tr(tiny == 1 ? std::string("1 tiny") : Text::format("%lld tiny", (long long)tiny));
    if (big) line += ", " + L10n::tr(big == 1 ? std::string("1 big") : Text::format("%lld big", (long long)big));
    const std::string detail = L10n::tr(Text::format(
        "%lld found by Detect, %lld marked by hand (a mark the brush touched counts as by hand). Tiny is under 10 px: "
        "many of these means the detector is reading grain or residue. Big is over 400 px: real debris or a hair.",
        (long long)(total - byHand), (long long)byHand));
    return {line, detail};
}

void App::refreshMarkStats() {
    refreshStaleNotices();
    const int64_t serial = ++statsSerial;  // a count still running for the last picture lands nowhere
    if (!doc) {
        // As at launch: no share, no count.
        if (host.markStats) host.markStats("", "", "", "");
        return;
    }
    const float t = threshold();
    const std::shared_ptr<const MarkCells> cells = cellsNow(*doc, t);
    // Whether anything is marked by hand, asked only without a map, and of the cells or the
    // runs of the marks when they reach the marks now: a scan of a big scan's plane would stall
    // the window's thread at every save.
    const auto noHandMarks = [&] {
        if (cells) return cells->byHand == 0;
        return !anyValue(doc->userTrack, doc->user, doc->w, doc->h, [](uint8_t v) { return v == 1; });
    };
    if (!doc->prob && noHandMarks()) {
        if (host.markStats) host.markStats("—", "", "", "");
        return;
    }
    std::weak_ptr<App> weak = weak_from_this();
    const auto report = [weak, serial](double share, const MarkSummary& summary) {
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, serial, share, summary] {
            auto a = weak.lock();
            if (!a || a->statsSerial != serial || !a->host.markStats) return;
            a->host.markStats(L10n::tr(Text::format("%.3f%%", share)), L10n::tr(Text::format("masked %.3f%%", share)),
                              summary.line, summary.detail);
        });
    };
    if (cells) {
        Dispatch::global(Dispatch::QoS::utility).async([cells, report] {
            const auto [share, summary] = cells->summary();
            report(share, summary);
        });
        return;
    }
    // Counted whole from the runs of the marks, or else on a copy of them that lets go of the
    // document's plane at once: a count holding it would make the next stroke copy it. The
    // cells then go back to the document, which keeps them in step with the strokes.
    const auto prob = doc->prob.share();
    const auto runs = doc->userTrack.current(doc->user, doc->w, doc->h);
    auto held = std::make_shared<std::shared_ptr<const std::vector<uint8_t>>>(runs ? nullptr : doc->user.share());
    const int64_t w = doc->w, h = doc->h;
    const uint64_t probAt = doc->prob.generation(), userAt = doc->user.generation();
    std::weak_ptr<Document> target = doc;
    Dispatch::global(Dispatch::QoS::utility).async([weak, target, prob, runs, held, w, h, t, probAt, userAt, report] {
        // The cells of a big scan are tens of megabytes to clear: made here, off the window's thread.
        auto fresh = std::make_shared<MarkCells>(w, h, t);
        fresh->prob = prob != nullptr;
        fresh->probAt = probAt;
        fresh->userAt = userAt;
        if (runs) {
            fresh->countWhole(*runs, prob.get());
        } else {
            const std::vector<uint8_t> user = **held;
            held->reset();
            if (fresh->w > 0 && fresh->h > 0) fresh->recount(user, prob.get(), Bounds{0, 0, fresh->w - 1, fresh->h - 1});
        }
        const auto [share, summary] = fresh->summary();
        report(share, summary);
        if (auto app = weak.lock())
            app->post([target, fresh] {
                auto d = target.lock();
                if (!d || (d->markCells && d->markCells->t == fresh->t && cellsNow(*d, fresh->t))) return;
                if (chainSince(d->userTrack.edits, fresh->userAt, d->user.generation())) d->markCells = fresh;
            });
    });
}

void App::refreshStaleNotices() {
    if (!host.staleNotices) return;
    if (!doc) {
        host.staleNotices(std::nullopt, false, false);
        return;
    }
    std::optional<std::string> tip;
    const std::string current = SavedEdits::currentModelVersion();
    if (const auto stored = SavedEdits::detectModel(doc->path, doc->prob.has()); stored && *stored != current) {
        tip = L10n::tr("This detection was made by " + *stored + "; the current model is " + current +
                       ". Re-detecting replaces the detection and keeps your brush edits.");
    }
    bool stale = false;
    if (doc->prob && (doc->repairedInMemory || hasRepairOnDisk(doc->path)))
        if (const auto r = SavedEdits::repairThreshold(doc->path)) stale = std::fabs(*r - threshold()) > 0.005f;
    host.staleNotices(tip, stale, stale && panelsHidden && !gridOn && !support.tourStep);
}

bool App::defaultFine() const {
    if (prefs.fineDetect) return true;
    return prefs.fineAutoDetect && doc && std::max(doc->w, doc->h) >= 8001;
}

std::optional<bool> App::fineFor(const std::string& path) const {
    if (!prefs.showFineToggle) return std::nullopt;
    const std::vector<StripEntry>& strip = filmstrip.strip;
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == path; });
    if (found == strip.end() || !found->fineOverride) return std::nullopt;
    if (*found->fineOverride == 1) return true;
    if (*found->fineOverride == 2) return false;
    return std::nullopt;
}

void App::setFineOverride(bool on) {
    if (!doc) return;
    StripEntry* e = filmstrip.entry(doc->path);
    if (!e) return;
    const int64_t code = on == defaultFine() ? 0 : on ? 1 : 2;
    if ((!e->fineOverride && code == 0) || e->fineOverride == code) return;
    e->fineOverride = code;
    filmstrip.saveSession();
    say(code == 0   ? "Full-res pass back to the default for this image—re-detect to apply."
        : code == 1 ? "Full-res pass on for this image—re-detect to apply."
                    : "Full-res pass off for this image—re-detect to apply.");
}

void App::refreshFineCheck() {
    if (!host.fineCheck) return;
    bool state = defaultFine();
    if (doc)
        if (const StripEntry* e = filmstrip.entry(doc->path); e && e->fineOverride &&
                                                                             (*e->fineOverride == 1 || *e->fineOverride == 2))
            state = *e->fineOverride == 1;
    host.fineCheck(prefs.showFineToggle, state);
}
