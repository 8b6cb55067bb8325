// What the inspector says of the open scan's detection: the marked share and the count of marks
// at the current sensitivity (counted in the background on a grid of at most 2200 cells a
// side, latest request wins), the notices of a detection made by another model and of a repair
// made at another threshold, and the per-image choice of the full-resolution pass.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "Platform/Base/Format.h"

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
    std::string line = total == 1 ? "1 mark" : std::to_string(total) + " marks";
    if (tiny) line += ", " + std::to_string(tiny) + " tiny";
    if (big) line += ", " + std::to_string(big) + " big";
    const std::string detail = std::to_string(total - byHand) + " found by Detect, " + std::to_string(byHand) +
                               " marked by hand " + "(a mark the brush touched counts as by hand). " +
                               "Tiny is under 10 px: many of these means the detector is " +
                               "reading grain or residue. Big is over 400 px: real debris or a hair.";
    return {line, detail};
}

void App::refreshMarkStats() {
    refreshStaleNotices();
    if (!doc) return;
    const int64_t serial = ++statsSerial;
    const auto prob = doc->prob.share();
    const auto user = doc->user.share();
    const int64_t w = doc->w, h = doc->h;
    const float t = threshold();
    if (!prob && std::none_of(user->begin(), user->end(), [](uint8_t v) { return v == 1; })) {
        if (host.markStats) host.markStats("—", "", "", "");
        return;
    }
    std::weak_ptr<App> weak = weak_from_this();
    // The count works on a copy of the marks and lets go of the document's plane at once: a
    // long count over a large scan holding it would make the next stroke copy it.
    auto held = std::make_shared<std::shared_ptr<const std::vector<uint8_t>>>(user);
    Dispatch::global(Dispatch::QoS::utility).async([weak, serial, prob, held, w, h, t] {
        const auto user = std::make_shared<const std::vector<uint8_t>>(**held);
        held->reset();
        const int64_t c = std::max<int64_t>(1, (std::max(w, h) + 2199) / 2200);
        const int64_t gw = (w + c - 1) / c, gh = (h + c - 1) / c;
        std::vector<bool> on(size_t(gw * gh), false), hand(size_t(gw * gh), false);
        int64_t count = 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const size_t i = size_t(y * w + x);
                const uint8_t u = i < user->size() ? (*user)[i] : 0;
                const size_t cell = size_t((y / c) * gw + x / c);
                bool marked = false;
                if (u == 2) marked = false;
                else if (u == 1) marked = true, hand[cell] = true;
                else marked = prob && i < prob->size() && (*prob)[i] > t;
                if (marked) ++count, on[cell] = true;
            }
        const double share = double(count) * 100.0 / double(std::max<int64_t>(w * h, 1));
        const MarkSummary summary = summarize(on, hand, gw, gh, c * c);
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, serial, share, summary] {
            auto a = weak.lock();
            if (!a || a->statsSerial != serial || !a->host.markStats) return;
            a->host.markStats(L10n::tr(Text::format("%.3f%%", share)), L10n::tr(Text::format("masked %.3f%%", share)),
                              summary.line, summary.detail);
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
    const std::string current = currentModelVersion();
    if (const auto stored = detectModel(doc->path, doc->prob.has()); stored && *stored != current) {
        tip = L10n::tr("This detection was made by " + *stored + "; the current model is " + current +
                       ". Re-detecting replaces the detection and keeps your brush edits.");
    }
    bool stale = false;
    if (doc->prob && (doc->repairedInMemory || hasRepairOnDisk(doc->path)))
        if (const auto r = repairThreshold(doc->path)) stale = std::fabs(*r - threshold()) > 0.005f;
    host.staleNotices(tip, stale, stale && panelsHidden && !gridOn && !tourStep);
}

bool App::defaultFine() const {
    if (prefs.fineDetect) return true;
    return prefs.fineAutoDetect && doc && std::max(doc->w, doc->h) >= 8001;
}

std::optional<bool> App::fineFor(const std::string& path) const {
    if (!prefs.showFineToggle) return std::nullopt;
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == path; });
    if (found == strip.end() || !found->fineOverride) return std::nullopt;
    if (*found->fineOverride == 1) return true;
    if (*found->fineOverride == 2) return false;
    return std::nullopt;
}

void App::setFineOverride(bool on) {
    if (!doc) return;
    StripEntry* e = entry(doc->path);
    if (!e) return;
    const int64_t code = on == defaultFine() ? 0 : on ? 1 : 2;
    if ((!e->fineOverride && code == 0) || e->fineOverride == code) return;
    e->fineOverride = code;
    saveSession();
    say(code == 0   ? "Full-res pass back to the default for this image—re-detect to apply."
        : code == 1 ? "Full-res pass on for this image—re-detect to apply."
                    : "Full-res pass off for this image—re-detect to apply.");
}

void App::refreshFineCheck() {
    if (!host.fineCheck) return;
    bool state = defaultFine();
    if (doc)
        if (const StripEntry* e = entry(doc->path); e && e->fineOverride &&
                                                                             (*e->fineOverride == 1 || *e->fineOverride == 2))
            state = *e->fineOverride == 1;
    host.fineCheck(prefs.showFineToggle, state);
}
