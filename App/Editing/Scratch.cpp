// The Scratch tool: the rows and columns a stroke covers are searched for scanner lines, and when
// there are none a long enough stroke levels the scratch along its path. The line engine writes
// the repaired pixels itself; they land as one undoable change.

#include <algorithm>
#include <cmath>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

// Reduces a stroke's stamps to a plan, runs the line engine on copies in a background job, then
// posts a step back to the app that copies the changed pixels into the document. The snapshots
// taken before the job is queued serve both as the engine's input and as the undo record. The app
// is busy from just before queuing until the posted step runs. A plan that leaves early, because
// the stroke touches no row or column of the picture, lacks the inside flag, and the stroke is
// then cleared without a job.
App::ScratchPlan App::scratchPlan(const std::vector<Document::Stamp>& stamps, int64_t W, int64_t H) {
    ScratchPlan plan;
    std::vector<int64_t> xs, ys;
    for (const auto& s : stamps) {
        // Each stamp's radius is capped at 64, so a brush of radius 100 covers at most 129 rows
        // and 129 columns around a stamp.
        const double r = std::min(s.radius, 64.0);
        plan.radius = std::max(plan.radius, r);
        const int64_t R = std::lround(r), px = int64_t(s.x), py = int64_t(s.y);
        for (int64_t y = std::max<int64_t>(py - R, 0); y <= std::min(py + R, H - 1); ++y) plan.rows.insert(y);
        for (int64_t x = std::max<int64_t>(px - R, 0); x <= std::min(px + R, W - 1); ++x) plan.cols.insert(x);
        xs.push_back(px);
        ys.push_back(py);
        plan.path.emplace_back(s.x, s.y);
    }
    if (plan.rows.empty() && plan.cols.empty()) return plan;
    const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
    const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
    const int64_t spanX = *maxX - *minX, spanY = *maxY - *minY;
    // A stroke at least twice as wide as it is high is searched by rows only, within its own
    // columns plus 150 on each side. From (200,50) to (400,60) in a picture 1000 wide, the spans
    // are 200 and 10, so the columns are dropped and rowSpan is 50 to 550.
    if (spanX >= 2 * spanY) {
        plan.rowSpan = std::pair<int64_t, int64_t>{std::clamp<int64_t>(*minX - 150, 0, W - 1),
                                                std::clamp<int64_t>(*maxX + 150, 0, W - 1)};
        plan.cols.clear();
    }
    if (spanY >= 2 * spanX) {
        plan.colSpan = std::pair<int64_t, int64_t>{std::clamp<int64_t>(*minY - 150, 0, H - 1),
                                                std::clamp<int64_t>(*maxY + 150, 0, H - 1)};
        plan.rows.clear();
    }
    plan.across = spanX >= spanY;
    double length = 0;
    // The length is summed from stamp to stamp, not end to end, so a short stroke rubbed back and
    // forth can reach the 20 px that levelling needs.
    for (size_t k = 1; k < stamps.size(); ++k)
        length += std::hypot(stamps[k].x - stamps[k - 1].x, stamps[k].y - stamps[k - 1].y);
    plan.levels = stamps.size() >= 2 && length >= 20;
    plan.inside = true;
    return plan;
}

void App::lineResolve(const std::vector<Document::Stamp>& stamps) {
    if (!doc || busy || stamps.empty()) return;
    Document& d = *doc;
    auto plan = std::make_shared<const ScratchPlan>(scratchPlan(stamps, d.w, d.h));
    if (!plan->inside) {
        clearStroke(d);
        return;
    }
    const auto before8 = d.rgba.share();
    const auto before16 = d.rgba16.share();
    const auto userBefore = d.user.share();
    const auto touchBefore = d.touch8.share();
    setBusy(true);
    say("Scratch: measuring\u2026");
    // The job holds the app weakly, so a long measurement doesn't keep it alive, but holds the
    // document strongly, so the identity test in the posted step compares against a live object.
    std::weak_ptr<App> weak = weak_from_this();
    const std::shared_ptr<Document> target = doc;
    const int W = int(d.w), H = int(d.h);
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, plan, before8, before16, userBefore, touchBefore, target,
                                                          W, H] {
        // The engine corrects a copy; the document's buffers are only read here.
        auto out8 = std::make_shared<std::vector<uint8_t>>(*before8);
        auto out16 = std::make_shared<std::vector<uint16_t>>(before16 ? *before16 : std::vector<uint16_t>());
        auto changed = std::make_shared<Inpainter::PixelSet>();
        std::optional<Inpainter::LineRefusal> refused;
        const auto range = [](const std::optional<std::pair<int64_t, int64_t>>& span) {
            return span ? std::optional<Inpainter::PositionRange>(Inpainter::PositionRange{span->first, span->second})
                        : std::nullopt;
        };
        const auto rowSpan = range(plan->rowSpan), colSpan = range(plan->colSpan);
        try {
            const std::set<int64_t> none;
            // A levelling stroke is searched along one axis even where the plan kept both: with
            // spans of 100 and 80, across is true and only the rows are passed.
            if (plan->levels) {
                *changed = Inpainter::destripeLines(
                    *out8, *out16, *before8, W, H,
                    {plan->across ? plan->rows : none, plan->across ? none : plan->cols, rowSpan, colSpan}, true);
                if (changed->empty()) {
                    Inpainter::PathLevelling levelled = Inpainter::levelAlongPath(*out8, *out16, *before8, W, H, plan->path,
                                                                                  plan->radius, true, Inpainter::lineParams());
                    *changed = std::move(levelled.changed);
                    refused = levelled.refused;
                }
            } else {
                *changed = Inpainter::destripeLines(*out8, *out16, *before8, W, H,
                                                    {plan->rows, plan->cols, rowSpan, colSpan}, true);
            }
        } catch (const std::exception& failure) {
            // A failure becomes an empty change set instead of leaving the job, so the posted step
            // still runs and releases the busy state.
            dlog(std::string("scratch: the line engine failed: ") + failure.what());
            changed->clear();
        }
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, changed, refused, out8, out16, before8, before16, userBefore, touchBefore, target] {
            auto app = weak.lock();
            if (!app) return;
            app->setBusy(false);
            // A document closed meanwhile keeps nothing of it: it would not be saved.
            if (app->doc != target) {
                dlog("scratch: the stroke's document was closed before it landed");
                app->clearStroke();
                return;
            }
            Document& d = *target;
            app->clearStroke(d);
            if (changed->empty()) {
                // The table is indexed by the LineRefusal value, so its order and length must
                // follow that enum.
                static const char* texts[] = {  // l10n: table
                    "Scratch: this mark needs the brush.", "Scratch: that's a picture edge, not a scratch.",
                    "Scratch: too faint to tell from the grain here. Try the brush."};
                app->say(refused ? texts[int(*refused)] : "Scratch: nothing found under the stroke.");  // l10n: marked
                return;
            }
            auto& rgba = d.rgba.edit();
            // The 16-bit pixels are written only if the document has them now, had them when the
            // stroke began, and the sizes agree; otherwise the indexes into out16 would not be
            // valid.
            const bool deep = d.rgba16 && before16 && out16->size() == d.rgba16->size();
            std::vector<uint16_t>* rgba16 = deep ? &d.rgba16.edit() : nullptr;
            Bounds box;
            for (const PixelIndex p : *changed) {
                // Three of the four channels are copied; the fourth keeps the document's value.
                for (size_t c = 0; c < 3; ++c) {
                    rgba[size_t(4 * p) + c] = (*out8)[size_t(4 * p) + c];
                    if (rgba16) (*rgba16)[size_t(4 * p) + c] = (*out16)[size_t(4 * p) + c];
                }
                const int64_t x = p % d.w, y = p / d.w;
                // The maxima are the last changed column and row themselves, not one past them.
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
                d.leveled.insert(p);
            }
            d.record("Scratch", before8, before16, userBefore, touchBefore);
            app->edits.persist();
            if (app->host.showRegion) app->host.showRegion(box);
            if (app->host.bumpUsage) app->host.bumpUsage("line.levelings", 1);
            app->say("Scratch: leveled " + std::to_string(changed->size()) + " px. Ctrl+Z undoes.");
        });
    });
}
