// The heal queue: hand heals run one at a time, first in first out, each over copies of its
// work box taken on the window's thread (the live picture is never read from another thread),
// with its own cancel token. A landing writes the patches as one undo record and starts the next.

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "App/App/App.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"
#include "App/Pipeline/Models.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Rects.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace {

// The box's rows of a w-wide picture with `channels` samples a pixel.
template <typename T>
std::vector<T> cropOf(const std::vector<T>& full, int64_t w, const Bounds& box, int64_t channels) {
    // Both ends of a Bounds are inclusive, hence the +1: x0 = 4 and x1 = 7 cut four columns.
    return Imaging::cutRect<T>(full, w, {box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1}, size_t(channels));
}

// What one heal works on: copies of its box, indices local to the box.
struct HealWork {
    int64_t cw = 0, ch = 0;
    // The picture planes hold the document as healed so far, the scan planes hold it as loaded.
    // The 16-bit pointers stay null when the document has no such plane, and runHeal branches on
    // that.
    std::shared_ptr<const std::vector<uint8_t>> picture8, scan8;
    std::shared_ptr<const std::vector<uint16_t>> picture16, scan16;
    // Copied after healMarked has set this job's own pixels to 1, so the strokes being healed are
    // already marked here.
    std::vector<uint8_t> user;
    std::unordered_set<int64_t> touched;
    std::vector<int64_t> idxs;
};

// An unset p8 means there is nothing to land, which the landing tells apart from a list of
// patches. p16 stays empty when the engine gave no 16-bit values.
struct HealLanding {
    std::optional<std::vector<LiveHeal::Patch8>> p8;  // full-picture indices
    std::vector<LiveHeal::Patch16> p16;
    double elapsed = 0;
};

// Runs on a worker thread and touches nothing but the copies in work and job. A plain heal goes
// through LiveHeal::fill, while a job carrying an answer is inpainted directly; both leave their
// result as patches in full-picture indices.
HealLanding runHeal(const HealWork& work, const App::HealJob& job, int64_t w,
                    const std::shared_ptr<InpaintModel>& lama, const std::shared_ptr<LiveHeal::Cancel>& cancel) {
    const auto t0 = std::chrono::steady_clock::now();
    HealLanding out;
    // Turns a box index into a picture index. With the box at x0 = 100, y0 = 50, cw = 512 and a
    // picture 2000 wide, local 1030 is row 2, column 6, so it becomes 52 * 2000 + 106 = 104106.
    const auto global = [&](int64_t local) { return (job.box.y0 + local / work.cw) * w + job.box.x0 + local % work.cw; };
    try {
        if (!job.answer) {
            const Inpainter::PixelSource cleaned(work.cw, work.ch, work.picture8, work.picture16);
            LiveHeal::FillInput in;
            in.cleaned = &cleaned;
            in.cw = work.cw;
            in.ch = work.ch;
            // The engine is told that the box is the whole picture, which is why every index
            // handed to it has to be local.
            in.w = work.cw;
            in.h = work.ch;
            in.rgba = *work.scan8;
            if (work.scan16) in.rgba16 = std::span<const uint16_t>(*work.scan16);
            in.deep = work.scan16 != nullptr;
            in.idxs = work.idxs;
            in.user = std::span<const uint8_t>(work.user);
            in.touched = &work.touched;
            in.tuning = Inpainter::sharedParams();
            // Passed by address like cleaned and touched, so it has to outlive the fill call
            // below.
            const std::unordered_set<int64_t> pinned;
            in.clonePinned = &pinned;
            in.traceConnected = job.traceConnected;
            in.healAttempt = job.attempt;
            in.lama = lama;
            in.cancelToken = cancel;
            in.status = [](const std::string&) {};
            std::chrono::system_clock::time_point tFill = std::chrono::system_clock::now();
            const LiveHeal::FillResult result = LiveHeal::fill(in, &tFill);
            // Another kind of result leaves p8 unset, and the landing then writes nothing.
            if (result.kind == LiveHeal::FillResult::Kind::patches) {
                out.p8.emplace();
                for (const auto& p : result.rgba) out.p8->push_back({global(p.index), p.rgb});
                for (const auto& p : result.rgba16) out.p16.push_back({global(p.index), p.rgb});
            }
        } else if (!cancel->isSet()) {
            // A skipped mark restarts from the scan as loaded at its pixels.
            std::vector<uint8_t> crop = *work.picture8;
            std::optional<std::vector<uint16_t>> crop16;
            // Deep work happens only when the scan has 16 bits. If the picture has no 16-bit plane
            // of its own yet, one of the same sample count is built from the 8-bit crop.
            if (work.scan16) crop16 = work.picture16 ? *work.picture16 : std::vector<uint16_t>(crop.size());
            // Multiplying by 257 maps the 8-bit range exactly onto 16 bits: 0 stays 0 and 255
            // becomes 65535.
            if (crop16 && !work.picture16)
                for (size_t i = 0; i < crop.size(); ++i) (*crop16)[i] = uint16_t(crop[i] * 257);
            BoolMask mask(size_t(work.cw * work.ch), 0);
            // Only the marked pixels go back to the scan, all four channels in both depths. Their
            // surroundings keep the heals already landed, so the inpainter continues from the
            // picture the user sees.
            for (const int64_t k : work.idxs) {
                mask[size_t(k)] = 1;
                for (size_t c = 0; c < 4; ++c) {
                    crop[size_t(4 * k) + c] = (*work.scan8)[size_t(4 * k) + c];
                    if (crop16) (*crop16)[size_t(4 * k) + c] = (*work.scan16)[size_t(4 * k) + c];
                }
            }
            Inpainter::Options options;
            options.brushMask = std::span<const uint8_t>(mask);
            options.lama = lama;
            options.iterations = 400;
            options.allowPrepass = true;
            options.allowSegments = true;
            // The token is polled through this callback, so a cancel can end the work before its
            // iterations are used up.
            options.shouldContinue = [cancel] { return !cancel->isSet(); };
            options.params = Inpainter::sharedParams();
            std::optional<std::span<const uint16_t>> deep16;
            if (crop16) deep16 = std::span<const uint16_t>(*crop16);
            const auto result = Inpainter::inpaint(crop, deep16, int(work.cw), int(work.ch), mask, options);
            if (result) {
                out.p8.emplace();
                // The inpainter returns the whole crop, but only the marked pixels become patches;
                // the rest of the box is left as it was.
                for (const int64_t k : work.idxs) {
                    const size_t o = size_t(4 * k);
                    out.p8->push_back({global(k), {result->rgba[o], result->rgba[o + 1], result->rgba[o + 2]}});
                    if (result->rgba16)
                        out.p16.push_back({global(k), {(*result->rgba16)[o], (*result->rgba16)[o + 1], (*result->rgba16)[o + 2]}});
                }
            }
        }
    } catch (const std::exception& failure) {
        // Caught here so that the exception does not leave the worker's closure. Dropping p8 also
        // discards patches gathered before the throw, so half a heal cannot land.
        dlog(std::string("heal: ") + failure.what());
        out.p8.reset();
    }
    out.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return out;
}

}  // namespace

// Pads the marks by 96 pixels of context, then widens each short axis to 512 where the picture is
// large enough. In a picture 2000 wide, marks 300..309 become 204..405 and then 49..560.
Bounds App::healBox(const Bounds& marks, int64_t w, int64_t h) {
    Bounds b{std::max<int64_t>(marks.x0 - 96, 0), std::max<int64_t>(marks.y0 - 96, 0),
             std::min<int64_t>(marks.x1 + 96, w - 1), std::min<int64_t>(marks.y1 + 96, h - 1)};
    const auto widen = [](int64_t& lo, int64_t& hi, int64_t limit) {
        if (hi - lo + 1 > 511) return;
        const int64_t pad = (512 - (hi - lo + 1)) / 2;
        lo = std::max<int64_t>(lo - pad, 0);
        hi = std::min<int64_t>(lo + 511, limit - 1);
        // When the right or bottom edge cut the span short, the missing length is taken from the
        // other side. Marks 1990..1995 of 2000 pad to 1894..1999, and this line moves lo from 1691
        // to 1488, again 512 long. A picture narrower than that gives its full width.
        lo = std::max<int64_t>(hi - 511, 0);
    };
    widen(b.x0, b.x1, w);
    widen(b.y0, b.y1, h);
    return b;
}

// Adds found pixels to the stroke mask as if they had been painted. Indices outside the picture
// and pixels already in the mask are skipped, so painted counts a duplicate once and the bounding
// box grows only by real pixels.
void App::markFound(Document& d, const std::vector<int64_t>& idxs) {
    for (const int64_t i : idxs) {
        if (i < 0 || i >= d.pixels() || d.mask[size_t(i)]) continue;
        d.mask[size_t(i)] = 1;
        ++d.painted;
        const int64_t x = i % d.w, y = i / d.w;
        d.bbox.x0 = std::min(d.bbox.x0, x);
        d.bbox.y0 = std::min(d.bbox.y0, y);
        d.bbox.x1 = std::max(d.bbox.x1, x);
        d.bbox.y1 = std::max(d.bbox.y1, y);
    }
}

// Turns the current stroke into a queued job and starts it if no heal is running. While a heal
// runs, busy is set too, so only a busy state from some other work turns the stroke away.
void App::healMarked(bool traceConnected, bool reroll, const std::optional<Change::Answer>& answer) {
    if (reroll && host.bumpUsage) host.bumpUsage("heal.retry", 1);
    if (!doc || doc->painted == 0 || (busy && !healing)) return;
    Document& d = *doc;
    HealJob job;
    job.idxs = d.strokePixels();
    const std::vector<uint8_t>& userNow = *d.user;
    const bool allMarked = std::all_of(job.idxs.begin(), job.idxs.end(), [&](int64_t i) { return userNow[size_t(i)] == 1; });
    // Painting again over a healed spot asks for another answer. It counts as a repeat only with
    // six or more pixels, all marked before this stroke and at least one of them already healed.
    const bool repeat = job.idxs.size() >= 6 && allMarked &&
                        std::any_of(job.idxs.begin(), job.idxs.end(), [&](int64_t i) { return d.touch8->contains(i); });
    // The old marks have to be saved before putMarks overwrites them with 1; cancel, failure and
    // undo all restore from this list.
    for (const int64_t i : job.idxs) job.prevUser.push_back(userNow[size_t(i)]);
    d.putMarks(job.idxs, std::vector<uint8_t>(job.idxs.size(), 1));
    job.box = healBox(d.bbox, d.w, d.h);
    const int64_t key = Document::attemptKey(job.idxs, d.w).value_or(-1);
    // Rerolls and repeats are counted apart, each under a key made from the stroke's pixels. A new
    // key starts at zero, so the first repeat gets attempt 1.
    if (reroll) job.attempt = ++d.rerollAttempts[key];
    else if (repeat) job.attempt = ++d.healAttempts[key];
    job.traceConnected = traceConnected;
    job.answer = answer;
    job.doc = doc;
    // The job has its own pixels, box and key by now, so the stroke can be cleared and the next
    // one painted while this heal waits.
    d.clearStrokeMask();
    d.lastPoint.reset();
    healQueue.push_back(std::move(job));
    if (host.show) host.show();
    if (healing) say("Healing\u2026 " + std::to_string(healQueue.size()) + " waiting.");
    else runNextHeal();
}

// Takes the next job off the queue, or ends the healing state when none is left. It is called by
// healMarked for the first job and by each landing for the next, which keeps the heals strictly
// one after another.
void App::runNextHeal() {
    if (!doc || healQueue.empty()) {
        if (healing && host.busyHide) host.busyHide("heal");
        healing = false;
        healRunning.reset();
        healCanceled = false;
        healUndone = false;
        if (busy) setBusy(false);
        clearStroke();
        refreshMenus();
        return;
    }
    HealJob job = std::move(healQueue.front());
    healQueue.erase(healQueue.begin());
    // healing stays true between queued jobs, so the busy display starts once per run of heals and
    // is hidden once the queue is empty.
    if (!healing && host.busyStart) host.busyStart("heal", "healing");
    healing = true;
    healRunning = job;
    if (!busy) setBusy(true);
    say("Healing " + std::to_string(job.idxs.size()) + " px\u2026" +
        (healQueue.empty() ? std::string() : " " + std::to_string(healQueue.size()) + " waiting."));
    // Each heal gets a fresh token, so stopping one does not stop a stroke that is queued
    // afterwards.
    auto cancel = std::make_shared<LiveHeal::Cancel>();
    healCancel = cancel;

    Document& d = *doc;
    auto work = std::make_shared<HealWork>();
    work->cw = job.box.x1 - job.box.x0 + 1;
    work->ch = job.box.y1 - job.box.y0 + 1;
    const bool deep = d.scan16.has();
    work->scan8 = std::make_shared<std::vector<uint8_t>>(cropOf(*d.scan8, d.w, job.box, 4));
    work->picture8 = std::make_shared<std::vector<uint8_t>>(cropOf(*d.rgba, d.w, job.box, 4));
    if (deep) work->scan16 = std::make_shared<std::vector<uint16_t>>(cropOf(*d.scan16, d.w, job.box, 4));
    if (d.rgba16) work->picture16 = std::make_shared<std::vector<uint16_t>>(cropOf(*d.rgba16, d.w, job.box, 4));
    work->user = cropOf(*d.user, d.w, job.box, 1);
    const auto local = [&](int64_t i) { return (i / d.w - job.box.y0) * work->cw + (i % d.w - job.box.x0); };
    // touch8 covers the whole picture, so only entries inside the box are carried over; local()
    // would give a wrong index for a pixel outside it.
    for (const auto& [i, rgb] : *d.touch8) {
        const int64_t x = i % d.w, y = i / d.w;
        if (x >= job.box.x0 && x <= job.box.x1 && y >= job.box.y0 && y <= job.box.y1) work->touched.insert(local(i));
    }
    for (const int64_t i : job.idxs) work->idxs.push_back(local(i));

    // The worker holds the app weakly, so a long heal does not keep a closed window alive. It is
    // locked again in the posted closure, because the app may go away between the two.
    std::weak_ptr<App> weak = weak_from_this();
    const int64_t w = d.w;
    std::shared_ptr<InpaintModel> network = runs.models ? runs.models->lama() : nullptr;
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, work, job, w, network, cancel] {
        auto landing = std::make_shared<HealLanding>(runHeal(*work, job, w, network, cancel));
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, landing, job, cancel] {
            auto app = weak.lock();
            if (!app) return;
            app->healCancel.reset();
            // The job shares ownership of its document, so the address cannot be reused by another
            // one and comparing pointers is enough to tell whether it is still open.
            const bool same = app->doc && app->doc == job.doc;
            const auto waiting = [&] {
                return app->healQueue.empty() ? std::string() : " " + std::to_string(app->healQueue.size()) + " waiting.";
            };
            if (landing->p8 && !cancel->isSet() && same) {
                Document& d = *app->doc;
                // The heal stays inside its box: the undo record compares and keeps that box only.
                const std::vector<uint8_t> before8 = cropOf(*d.rgba, d.w, job.box, 4);
                std::optional<std::vector<uint16_t>> before16;
                if (d.rgba16) before16 = cropOf(*d.rgba16, d.w, job.box, 4);
                // The snapshots of the touched pixels and the generations have to be taken before
                // the edit() calls below, or the undo record would describe the healed state.
                const auto touchBefore = d.touch8.share();
                const Document::Generations unhealed = d.generations();
                auto& rgba = d.rgba.edit();
                auto& touch = d.touch8.edit();
                for (const auto& p : *landing->p8) {
                    for (size_t c = 0; c < 3; ++c) rgba[size_t(4 * p.index) + c] = p.rgb[c];
                    touch[p.index] = p.rgb;
                }
                if (d.rgba16) {
                    auto& rgba16 = d.rgba16.edit();
                    for (const auto& p : landing->p16)
                        for (size_t c = 0; c < 3; ++c) rgba16[size_t(4 * p.index) + c] = p.rgb[c];
                }
                d.noteBoxEdit(unhealed, job.box);
                d.attempt = job.attempt;
                std::vector<uint8_t> userBefore = cropOf(*d.user, d.w, job.box, 1);
                const int64_t bw = job.box.x1 - job.box.x0 + 1;
                // The mark plane already shows this stroke as marked, since healMarked set it when
                // queueing. Putting the saved values into the copy makes undo return to the marks
                // from before the stroke.
                for (size_t k = 0; k < job.idxs.size(); ++k) {
                    const int64_t x = job.idxs[k] % d.w, y = job.idxs[k] / d.w;
                    if (x >= job.box.x0 && x <= job.box.x1 && y >= job.box.y0 && y <= job.box.y1)
                        userBefore[size_t((y - job.box.y0) * bw + x - job.box.x0)] = job.prevUser[k];
                }
                const size_t depth = d.undoStack.size();
                d.recordWithin(job.answer ? "Repair This Mark" : "Heal", job.box, before8, before16 ? &*before16 : nullptr,
                               userBefore, touchBefore);
                // The answer is attached only if a record was added. A changed depth shows that;
                // at the undo limit an unchanged depth proves nothing, so that case is accepted
                // too.
                if (job.answer && !d.undoStack.empty() && (d.undoStack.size() != depth || depth == Document::undoLimit))
                    d.undoStack.back().answer = job.answer;
                if (app->host.showRegion) app->host.showRegion(job.box);
                app->edits.persist();
                if (app->host.bumpUsage) {
                    app->host.bumpUsage("heal.live", 1);
                    app->host.bumpUsage("heal.px", int64_t(job.idxs.size()));
                }
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", landing->elapsed);
                // Attempts are stored from zero but shown from one: a stored 1, the first repeat,
                // reads "attempt 2", and a first heal shows no number.
                const std::string attempt = job.attempt >= 1 ? " (attempt " + std::to_string(job.attempt + 1) + ")" : "";
                app->say("Healed " + std::to_string(job.idxs.size()) + " px in " + seconds + " s" + attempt + "." +
                         (app->healQueue.empty() ? std::string(" Paint again to try another answer, or Revert all.")
                                                 : waiting()));
            } else if (cancel->isSet()) {
                if (same) {
                    if (job.answer) app->takeBackRepairAnswer(*job.answer);
                    app->doc->putMarks(job.idxs, job.prevUser);
                    if (app->host.show) app->host.show();
                }
                // cancelHeals emptied the queue, so whatever waits here was painted after the
                // cancel and is to run normally.
                if (!app->healQueue.empty()) app->healCanceled = false;
                else if (app->healUndone) app->healCanceled = true;
                if (app->healUndone) {
                    app->healUndone = false;
                    app->say("Undid the last stroke.");
                } else {
                    app->say("Healing stopped. The strokes that hadn't landed were removed; finished ones stay.");
                }
            } else if (job.answer && same) {
                // The engine had no result for a skipped mark. Both the painted marks and the
                // stored answer go back, so the mark is skipped again just as before the try.
                app->doc->putMarks(job.idxs, job.prevUser);
                app->takeBackRepairAnswer(*job.answer);
                if (app->host.show) app->host.show();
                app->say("The mark could not be repaired here\u2014it is skipped again. Ctrl+R repairs the image.");
            } else {
                app->say("The engine returned nothing.");
            }
            // Reached after every outcome for a living app, failures included; without it the
            // queue would stall and the window stay busy.
            app->runNextHeal();
        });
    });
}

// Drops the waiting jobs and signals the running one, which restores its own marks when it lands.
void App::cancelHeals() {
    if (!healing) return;
    healCanceled = true;
    // Searches compare the epoch they started with when they land, so raising it makes those still
    // under way drop their results instead of queueing new heals.
    ++findEpoch;
    pendingFinds.clear();
    std::erase_if(looks, [](const std::pair<int64_t, bool>& look) { return !look.second; });
    if (doc) {
        // Newest first, because overlapping strokes save each other's marks. If A changes a pixel
        // from 0 to 1, B over it saves 1; restoring B and then A ends at 0, while the other order
        // would leave it marked.
        for (auto job = healQueue.rbegin(); job != healQueue.rend(); ++job) {
            if (job->doc != doc) continue;
            doc->putMarks(job->idxs, job->prevUser);
        }
        for (auto job = healQueue.rbegin(); job != healQueue.rend(); ++job)
            if (job->answer && job->doc == doc) takeBackRepairAnswer(*job->answer);
        if (host.show) host.show();
    }
    dlog("healcancel: " + std::to_string(healQueue.size()) + " waiting dropped, running heal stopped");
    healQueue.clear();
    if (healCancel) healCancel->set();
}

void App::flushPendingFinds() {
    std::vector<std::function<void()>> finds;
    // The list is swapped out first, since a find ends in healMarked and may reach code that
    // changes pendingFinds while this loop runs.
    finds.swap(pendingFinds);
    for (const auto& find : finds) find();
}

void App::takeBackRepairAnswer(const Change::Answer& answer) {
    if (!doc || answer.k < 0 || size_t(answer.k) >= doc->vetoed.size()) return;
    if (doc->prob) {
        auto& prob = doc->prob.edit();
        // Walked backwards so that a pixel listed twice ends with its earliest saved value, the
        // one from before the answer.
        for (auto it = answer.probBefore.rbegin(); it != answer.probBefore.rend(); ++it)
            if (it->first >= 0 && size_t(it->first) < prob.size()) prob[size_t(it->first)] = it->second;
    }
    doc->vetoed[size_t(answer.k)].confirmed.reset();
    doc->vetoed[size_t(answer.k)].laidRim.reset();
    // The answer is cleared in memory before this call, so what is saved no longer holds it.
    saveVetoes(*doc);
    if (host.drawSkipRings) host.drawSkipRings();
    dlog("skipped: mark " + std::to_string(answer.k) +
         " Repair This Mark never landed; its answer taken back, the ring asks again");
}
