// Repair on the open scan: the scan as read, its detection map overridden by the user's marks
// and the skipped marks that must stay untouched go to the repair pipeline on a worker; the
// result enters the document as one undo record "Repair", with the hand work laid back on it,
// the second pass's finds folded into the map, and everything saved. A cancelled or failed
// repair changes nothing.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Pipeline/Models.h"
#include "App/L10n/L10n.h"
#include "App/Shell/ProgressGate.h"
#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace {

struct RepairInputs {
    std::shared_ptr<const std::vector<uint8_t>> scan8, user;
    std::shared_ptr<const std::vector<uint16_t>> scan16;
    std::shared_ptr<const FloatPlane> prob;
    std::vector<int32_t> skipped;
    std::optional<std::vector<uint8_t>> icc;
    std::string path;
    int64_t w = 0, h = 0;
    float threshold = 0.5f;
    bool destripe = false, secondPass = true;
    // The working pixels and hand work when the repair began: the landing's record, the hand
    // work laid back and the saved patch are made from them on the worker, and used when the
    // document still holds them at the landing.
    std::shared_ptr<const std::vector<uint8_t>> before8;
    std::shared_ptr<const std::vector<uint16_t>> before16;
    std::shared_ptr<const TouchLayer> touch;
    std::vector<int64_t> leveled;
};

// The hand work of `touch` and `leveled`, ascending, once each.
std::vector<int64_t> handWork(const TouchLayer& touch, const std::vector<int64_t>& leveled) {
    std::vector<int64_t> hand;
    for (const auto& [index, rgb] : touch) hand.push_back(index);
    hand.insert(hand.end(), leveled.begin(), leveled.end());
    std::sort(hand.begin(), hand.end());
    hand.erase(std::unique(hand.begin(), hand.end()), hand.end());
    return hand;
}

// The fill's own values at pixels the hand work is laid back on, to take the laying back again.
struct FillUnder {
    std::vector<int64_t> idx;
    std::vector<uint8_t> rgb8;
    std::vector<uint16_t> rgb16;
};

// Hand work done since the scan was read is laid back on the fresh fill, from `now8` / `now16`;
// `under` keeps what it covered.
int64_t relay(Pipeline::Repaired& result, const std::vector<int64_t>& hand, const std::vector<uint8_t>& now8,
              const std::vector<uint16_t>* now16, size_t n, FillUnder* under = nullptr) {
    const bool both16 = result.rgba16 && now16;
    int64_t relaid = 0;
    for (int64_t i : hand) {
        if (i < 0 || size_t(i) >= n) continue;
        if (under) under->idx.push_back(i);
        for (size_t c = 0; c < 3; ++c) {
            const size_t at = size_t(4 * i) + c;
            if (under) under->rgb8.push_back(result.rgba[at]);
            if (under && result.rgba16) under->rgb16.push_back((*result.rgba16)[at]);
            result.rgba[at] = now8[at];
            if (both16) (*result.rgba16)[at] = (*now16)[at];
        }
        ++relaid;
    }
    return relaid;
}

void takeBack(Pipeline::Repaired& result, const FillUnder& under) {
    for (size_t k = 0; k < under.idx.size(); ++k)
        for (size_t c = 0; c < 3; ++c) {
            const size_t at = size_t(4 * under.idx[k]) + c;
            result.rgba[at] = under.rgb8[3 * k + c];
            if (result.rgba16 && !under.rgb16.empty()) (*result.rgba16)[at] = under.rgb16[3 * k + c];
        }
}

}  // namespace

struct App::RepairLanding {
    Change record;
    std::shared_ptr<const RepairPixelPatch> patch;
    std::optional<std::pair<FloatPlane, int64_t>> folded;  // the second pass's finds in the map
    int64_t relaid = 0;
    FillUnder under;
    // The document as the repair found it.
    Document::Generations at{};
    uint64_t touchAt = 0, userAt = 0, probAt = 0;
    std::vector<int64_t> leveled;
    std::array<int64_t, 2> marks{};  // hand marks added and erased, for the question to contribute

    bool holdsFor(const Document& d) const {
        return d.generations() == at && d.touch8.generation() == touchAt && d.user.generation() == userAt &&
               d.prob.generation() == probAt &&
               std::equal(d.leveled.begin(), d.leveled.end(), leveled.begin(), leveled.end());
    }
};

namespace {

App::RepairLanding prepare(RepairInputs& in, Pipeline::Repaired& result) {
    App::RepairLanding out;
    const size_t n = size_t(in.w * in.h);
    out.relaid = relay(result, handWork(*in.touch, in.leveled), *in.before8, in.before16.get(), n, &out.under);
    // The record "Repair" as the document's own would make it: the frame's pixels that changed.
    out.record.name = "Repair";
    const bool deep = in.before16 && result.rgba16 && in.before16->size() == 4 * n;
    if (deep) out.record.old16.emplace(), out.record.new16.emplace();
    Document::comparePixels(out.record, Bounds{0, 0, in.w - 1, in.h - 1}, in.w, in.before8->data(),
                            deep ? in.before16->data() : nullptr, result.rgba.data(),
                            deep ? result.rgba16->data() : nullptr);
    const bool deepPatch = result.rgba16 && in.scan16;
    out.patch = std::make_shared<const RepairPixelPatch>(
        Document::patchOf(result.rgba.data(), in.scan8->data(), deepPatch ? result.rgba16->data() : nullptr,
                          deepPatch ? in.scan16->data() : nullptr, n));
    if (in.prob && !result.pass2Found.empty()) out.folded = Pipeline::folded(*in.prob, result.pass2Found);
    out.marks = Contribution::markCounts(*in.user);
    return out;
}

}  // namespace

std::vector<int32_t> App::skippedPixels(const std::vector<VetoedMark>& marks) {
    std::vector<int32_t> out;
    for (const VetoedMark& m : marks)
        if (!m.confirmed || *m.confirmed)
            for (PixelIndex p : m.px) out.push_back(int32_t(p));
    return out;
}

FloatPlane App::markedMap(const std::optional<FloatPlane>& prob, std::span<const uint8_t> user, size_t n) {
    return markedMap(prob ? &*prob : nullptr, user, n);
}

FloatPlane App::markedMap(const FloatPlane* prob, std::span<const uint8_t> user, size_t n) {
    FloatPlane map = prob && prob->size() == n ? *prob : FloatPlane(n, 0.0f);
    for (size_t i = 0; i < n && i < user.size(); ++i)
        if (user[i] != 0) map[i] = user[i] == 1 ? 1.0f : 0.0f;
    return map;
}

void App::runRepair() {
    if (!doc || busy) return;
    std::weak_ptr<App> weak = weak_from_this();
    const auto loaded = runs.ensureModels([weak] {
        if (auto a = weak.lock()) a->runRepair();
    });
    if (!loaded) return;
    const std::shared_ptr<Document> d = doc;
    const bool something = d->prob || std::any_of(d->user->begin(), d->user->end(), [](uint8_t v) { return v == 1; });
    if (!something) {
        say("Detect first, or mark something to repair.");
        return;
    }
    auto in = std::make_shared<RepairInputs>();
    setBusy(true);
    cancelSecondWave();
    if (prefs.hideMarksOnRepair && d->showMarks) {
        d->showMarks = false;
        if (host.show) host.show();
    }
    say("Repairing…");
    startRow("repair", L10n::mark("Repairing"));
    in->threshold = threshold();
    in->destripe = prefs.removeScannerLines;
    in->secondPass = prefs.secondPass && d->prob.has();
    in->skipped = skippedPixels(d->vetoed);
    in->scan8 = d->scan8.share();
    in->scan16 = d->scan16.share();
    in->user = d->user.share();
    in->prob = d->prob.share();
    in->icc = d->icc;
    in->path = d->path;
    in->w = d->w;
    in->h = d->h;
    in->before8 = d->rgba.share();
    in->before16 = d->rgba16.share();
    in->touch = d->touch8.share();
    in->leveled.assign(d->leveled.begin(), d->leveled.end());
    auto ready = std::make_shared<RepairLanding>();
    ready->at = d->generations();
    ready->touchAt = d->touch8.generation();
    ready->userAt = d->user.generation();
    ready->probAt = d->prob.generation();
    ready->leveled = in->leveled;
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    auto gate = std::make_shared<ProgressGate>();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, loaded, d, in, flag, gate, ready] {
        const auto start = std::chrono::steady_clock::now();
        // The map handed to the repair is made here, off the window's thread: a plane of the scan's size.
        Pipeline::RepairInput input;
        input.handedMap = markedMap(in->prob.get(), *in->user, size_t(in->w * in->h));
        input.rgba = *in->scan8;
        if (in->scan16) input.rgba16 = std::span<const uint16_t>(*in->scan16);
        input.width = in->w;
        input.height = in->h;
        input.threshold = in->threshold;
        input.destripe = in->destripe;
        input.lama = loaded->lama();
        input.tuning = Inpainter::sharedParams();
        input.secondPass = in->secondPass;
        input.user = std::span<const uint8_t>(*in->user);
        input.cameraScan = RunsSide::isCameraScan(in->path);
        if (in->icc) input.icc = std::span<const uint8_t>(*in->icc);
        input.skipped = in->skipped;
        std::optional<Pipeline::Repaired> result;
        try {
            result = Pipeline::repair(
                *loaded->detector(), std::move(input), [](const std::string& line) { dlog(line); },
                [flag] { return !flag->isSet(); },
                [weak, gate](double fraction, const std::string& stage) {
                    if (!gate->pass(fraction, stage)) return;
                    if (auto app = weak.lock()) {
                        app->post([weak, fraction, stage] {
                            auto a = weak.lock();
                            if (a && a->host.busyUpdate) a->host.busyUpdate("repair", fraction, stage);
                        });
                    }
                });
        } catch (const std::exception& error) {
            if (!flag->isSet()) dlog(std::string("repair: failed: ") + error.what());
        }
        // The landing's record, hand work and patch are made here; the pictures of the start
        // are let go here too, not on the window's thread.
        bool prepared = false;
        if (result && !flag->isSet()) {
            try {
                RepairLanding made = prepare(*in, *result);
                made.at = ready->at, made.touchAt = ready->touchAt, made.userAt = ready->userAt;
                made.probAt = ready->probAt, made.leveled = std::move(ready->leveled);
                *ready = std::move(made);
                prepared = true;
            } catch (const std::bad_alloc&) {
                dlog("repair: no memory to prepare the landing; the window's thread makes it");
            }
        }
        in->before8.reset(), in->before16.reset(), in->touch.reset();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto app = weak.lock();
        if (!app) return;
        auto shared = std::make_shared<std::optional<Pipeline::Repaired>>(std::move(result));
        app->post([weak, d, in, flag, shared, ready, prepared, elapsed] {
            if (auto a = weak.lock())
                a->landRepair(d, std::move(*shared), in->threshold, flag->isSet(), elapsed, prepared ? ready.get() : nullptr);
        });
    });
}

void App::landRepair(const std::shared_ptr<Document>& d, std::optional<Pipeline::Repaired> result, float thr,
                     bool cancelled, double elapsed, RepairLanding* ready) {
    setBusy(false);
    jobCancel.reset();
    hideRow("repair");
    // A cancel that came while the finished repair waited for the window's thread still holds:
    // the user was told it was canceling, so nothing lands (the result is freed on a worker).
    if (!result || cancelled) {
        if (result) Dispatch::letGo(std::make_shared<const Pipeline::Repaired>(std::move(*result)));
        say(cancelled ? "Repair canceled." : "Repair failed.");
        return;
    }
    if (host.bumpUsage) host.bumpUsage("repair.full", 1);
    if (ready && !ready->holdsFor(*d)) {
        // The document changed while the repair ran: the landing is made here, from it as it is.
        takeBack(*result, ready->under);
        ready = nullptr;
    }
    // The pictures and map replaced are let go on a worker: freeing a frame's pages takes a while.
    std::shared_ptr<const void> old8 = d->rgba.share(), old16 = d->rgba16.share(), oldProb = d->prob.share();
    if (ready) {
        if (ready->relaid > 0)
            dlog("relay (apply): " + std::to_string(ready->relaid) + " touch-up px re-laid on the fresh fill");
        d->rgba = std::move(result->rgba);
        if (result->rgba16) d->rgba16 = std::move(*result->rgba16);
        else d->rgba16.reset();
        if (!ready->record.idx.empty()) d->push(std::move(ready->record));
        d->patchCache = Document::PatchCache{ready->patch, d->generations(), d->rgba16 && d->scan16};
        d->boxEdits.clear();
        if (d->prob && ready->folded) {
            const int64_t raised = ready->folded->second;
            d->prob = std::move(ready->folded->first);
            dlog("pass2marks: " + std::to_string(result->pass2Found.size()) + " second-pass px, " +
                 std::to_string(raised) + " raised in the detection map");
        }
    } else {
        const auto before8 = d->rgba.share();
        const auto before16 = d->rgba16.share();
        const size_t n = size_t(d->pixels());
        std::vector<int64_t> leveled(d->leveled.begin(), d->leveled.end());
        const int64_t relaid = relay(*result, handWork(*d->touch8, leveled), *d->rgba, d->rgba16 ? &*d->rgba16 : nullptr, n);
        if (relaid > 0) dlog("relay (apply): " + std::to_string(relaid) + " touch-up px re-laid on the fresh fill");
        d->rgba = std::move(result->rgba);
        if (result->rgba16) d->rgba16 = std::move(*result->rgba16);
        else d->rgba16.reset();
        d->record("Repair", before8, before16, d->user.share(), d->touch8.share());
        if (d->prob && !result->pass2Found.empty()) {
            auto [map, raised] = Pipeline::folded(*d->prob, result->pass2Found);
            d->prob = std::move(map);
            dlog("pass2marks: " + std::to_string(result->pass2Found.size()) + " second-pass px, " +
                 std::to_string(raised) + " raised in the detection map");
        }
    }
    Dispatch::letGo(std::move(old8));
    Dispatch::letGo(std::move(old16));
    Dispatch::letGo(std::move(oldProb));  // replaced when the second pass raised it
    // What is left of the result (its mask of the frame, the second pass's finds) goes too.
    Dispatch::letGo(std::make_shared<const Pipeline::Repaired>(std::move(*result)));
    d->repairedInMemory = true;
    if (doc == d) edits.persist();
    SavedEdits::writeRepairThreshold(d->path, thr);
    if (StripEntry* e = filmstrip.entry(d->path)) {
        e->threshold = thr;
        e->hasEdits = true;
    }
    refresh(View::inspector);
    refreshStaleNotices();
    refreshMenus();
    contribution.captureCorrection(*d, thr);
    contribution.maybeAskToContribute(*d, ready ? std::optional(ready->marks) : std::nullopt);
    if (host.rebuildStrip) host.rebuildStrip();
    d->showMarks = false;
    if (host.show) host.show();
    dlog(Text::format("repair: done in %.1f s", elapsed));
    say("Repaired. Paint over anything left; Export when done.");
}
