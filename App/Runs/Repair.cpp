// Repair on the open scan: the scan as read, its detection map overridden by the user's marks
// and the skipped marks that must stay untouched go to the repair pipeline on a worker; the
// result enters the document as one undo record "Repair", with the hand work laid back on it,
// the second pass's finds folded into the map, and everything saved. A cancelled or failed
// repair changes nothing.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/Shell/ProgressGate.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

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
};

}  // namespace

std::vector<int32_t> App::skippedPixels(const std::vector<VetoedMark>& marks) {
    std::vector<int32_t> out;
    for (const VetoedMark& m : marks)
        if (!m.confirmed || *m.confirmed)
            for (PixelIndex p : m.px) out.push_back(int32_t(p));
    return out;
}

FloatPlane App::markedMap(const std::optional<FloatPlane>& prob, std::span<const uint8_t> user, size_t n) {
    FloatPlane map = prob && prob->size() == n ? *prob : FloatPlane(n, 0.0f);
    for (size_t i = 0; i < n && i < user.size(); ++i)
        if (user[i] != 0) map[i] = user[i] == 1 ? 1.0f : 0.0f;
    return map;
}

void App::runRepair() {
    if (!doc || busy) return;
    std::weak_ptr<App> weak = weak_from_this();
    const auto loaded = ensureModels([weak] {
        if (auto a = weak.lock()) a->runRepair();
    });
    if (!loaded) return;
    const std::shared_ptr<Document> d = doc;
    const bool painted = std::any_of(d->user->begin(), d->user->end(), [](uint8_t v) { return v == 1; });
    if (!painted && !d->prob) {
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
    startRow("repair", "Repairing");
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
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    auto gate = std::make_shared<ProgressGate>();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, loaded, d, in, flag, gate] {
        const auto start = std::chrono::steady_clock::now();
        // The map handed to the repair is made here, off the window's thread: a plane of the scan's size.
        const FloatPlane map = markedMap(in->prob ? std::optional<FloatPlane>(*in->prob) : std::nullopt, *in->user,
                                         size_t(in->w * in->h));
        Pipeline::RepairInput input;
        input.rgba = *in->scan8;
        if (in->scan16) input.rgba16 = std::span<const uint16_t>(*in->scan16);
        input.width = in->w;
        input.height = in->h;
        input.prob = map;
        input.threshold = in->threshold;
        input.destripe = in->destripe;
        input.lama = loaded->lama();
        input.secondPass = in->secondPass;
        input.user = std::span<const uint8_t>(*in->user);
        input.cameraScan = isCameraScan(in->path);
        if (in->icc) input.icc = std::span<const uint8_t>(*in->icc);
        input.skipped = in->skipped;
        std::optional<Pipeline::Repaired> result;
        try {
            result = Pipeline::repair(
                *loaded->detector(), input, [](const std::string& line) { dlog(line); },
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
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto app = weak.lock();
        if (!app) return;
        auto shared = std::make_shared<std::optional<Pipeline::Repaired>>(std::move(result));
        app->post([weak, d, in, flag, shared, elapsed] {
            if (auto a = weak.lock()) a->landRepair(d, std::move(*shared), in->threshold, flag->isSet(), elapsed);
        });
    });
}

void App::landRepair(const std::shared_ptr<Document>& d, std::optional<Pipeline::Repaired> result, float thr,
                     bool cancelled, double elapsed) {
    setBusy(false);
    jobCancel.reset();
    hideRow("repair");
    if (!result) {
        say(cancelled ? "Repair canceled." : "Repair failed.");
        return;
    }
    if (host.bumpUsage) host.bumpUsage("repair.full", 1);
    const auto before8 = d->rgba.share();
    const auto before16 = d->rgba16.share();
    // Hand work done since the scan was read is laid back on the fresh fill.
    std::vector<int64_t> hand;
    for (const auto& [index, rgb] : *d->touch8) hand.push_back(index);
    hand.insert(hand.end(), d->leveled.begin(), d->leveled.end());
    std::sort(hand.begin(), hand.end());
    hand.erase(std::unique(hand.begin(), hand.end()), hand.end());
    const size_t n = size_t(d->pixels());
    const bool both16 = result->rgba16 && d->rgba16;
    int64_t relaid = 0;
    for (int64_t i : hand) {
        if (i < 0 || size_t(i) >= n) continue;
        for (size_t c = 0; c < 3; ++c) {
            result->rgba[size_t(4 * i) + c] = (*d->rgba)[size_t(4 * i) + c];
            if (both16) (*result->rgba16)[size_t(4 * i) + c] = (*d->rgba16)[size_t(4 * i) + c];
        }
        ++relaid;
    }
    if (relaid > 0) dlog("relay (apply): " + std::to_string(relaid) + " touch-up px re-laid on the fresh fill");
    d->rgba = std::move(result->rgba);
    if (result->rgba16) d->rgba16 = std::move(*result->rgba16);
    else d->rgba16.reset();
    d->record("Repair", before8, before16, d->user.share(), d->touch8.share());
    if (d->prob && !result->pass2Found.empty()) {
        auto [map, raised] = Pipeline::folded(*d->prob, result->pass2Found);
        d->prob = std::move(map);
        dlog("pass2marks: " + std::to_string(result->pass2Found.size()) + " second-pass px, " + std::to_string(raised) +
             " raised in the detection map");
    }
    d->repairedInMemory = true;
    if (doc == d) persist();
    writeRepairThreshold(d->path, thr);
    if (StripEntry* e = entry(d->path)) {
        e->threshold = thr;
        e->hasEdits = true;
    }
    refresh(View::inspector);
    refreshStaleNotices();
    refreshMenus();
    captureCorrection(*d, thr);
    maybeAskToContribute(*d);
    if (host.rebuildStrip) host.rebuildStrip();
    d->showMarks = false;
    if (host.show) host.show();
    dlog(Text::format("repair: done in %.1f s", elapsed));
    say("Repaired. Paint over anything left; Export when done.");
}
