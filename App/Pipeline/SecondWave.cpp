/*
 * Checks a finished detection once more by hiding its marks and detecting again, then raises what
 * turns up in the document's probability map. Control alternates between threads: `start` takes
 * shared buffers on the window's thread, a worker copies them and runs `look`, and `land` puts the
 * ready map in place. A second worker then counts the new marks for the status line. The token
 * decides whether a landing still counts, the flag stops the work early, and buffer identity shows
 * whether the marks were edited meanwhile.
 */
#include "App/Pipeline/SecondWave.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "App/Pipeline/Models.h"
#include "Platform/Base/Format.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

using Text::format;

// The braces fill the fields by position, so this order must follow the declaration of `Networks`:
// detector, its URL, lama.
SecondWave::Networks SecondWave::Networks::of(const Pipeline::Models& models) {
    return {models.detectorNet(), models.detectorURL(), models.lama()};
}

std::optional<Pipeline::Finds> SecondWave::look(const Snapshot& s, const Flag& cancel) {
    const int64_t w = s.width, h = s.height;
    // Testing h < 1 first keeps the division from dividing by zero. Together the tests hold w * h
    // within INT32_MAX, so the int casts further down lose nothing.
    if (w < 1 || h < 1 || w > INT32_MAX / h || !s.detector) return std::nullopt;
    const size_t pixels = size_t(w) * size_t(h);
    // The picture may hold more bytes than the frame needs, since the span below cuts it to size,
    // but a shorter one or a map of another size ends the look.
    if (s.prob.size() != pixels || s.scan8.size() / 4 < pixels) return std::nullopt;
    // A user plane of another size holds no edits.
    const bool hasUser = s.user.size() == pixels;
    // Without a usable user plane this answers false for either value, so the detection alone
    // decides.
    const auto userIs = [&](size_t i, uint8_t value) { return hasUser && s.user[i] == value; };
    const std::span<const uint8_t> picture(s.scan8.data(), pixels * 4);
    const ShouldContinue always = [] { return true; };
    const ShouldContinue going = [&cancel] { return !cancel.isSet(); };

    BoolMask marked(pixels, 0);
    bool any = false;
    for (size_t i = 0; i < pixels; ++i) {
        // The user's word goes before the detector's. With a cut of 0.5, a pixel at 0.9 that was
        // erased by hand (2) stays unmarked, and one at 0.1 that was marked by hand (1) is marked.
        marked[i] = userIs(i, 1) || (!userIs(i, 2) && s.prob[i] > s.cut);
        any = any || marked[i];
    }
    if (!any || cancel.isSet()) return std::nullopt;

    const int iw = int(w), ih = int(h);
    // Refining is given `always` and so runs to its end; a cancel that arrives meanwhile is
    // noticed at the check after the erasures.
    BoolMask mask = Inpainter::refineMask(marked, picture, iw, ih, 2.5f, 2, false, always);
    mask = Imaging::dilate(mask, iw, ih, 1);
    // Refining and growing can spread a mark into pixels the user erased, so these are taken out
    // again after both steps. Done earlier, the growth could bring them back.
    for (size_t i = 0; i < pixels; ++i)
        if (userIs(i, 2)) mask[i] = 0;
    if (cancel.isSet()) return std::nullopt;

    // The options hold only a span over this plane, so it has to outlive the `inpaint` call.
    const BoolMask noBrush(pixels, 0);
    Inpainter::Options options;
    options.brushMask = std::span<const uint8_t>(noBrush);
    options.lama = s.lama;
    options.iterations = 400;
    options.allowPrepass = true;
    options.allowSegments = true;
    options.draft = true;
    options.shouldContinue = going;
    options.params = Inpainter::sharedParams();
    // `repaired` is a picture of its own that only the detector below sees; nothing of it reaches
    // the document.
    const auto repaired = Inpainter::inpaint(picture, std::nullopt, iw, ih, mask, options);
    if (!repaired || cancel.isSet()) return std::nullopt;

    DetectionEngine engine(s.detector, s.detectorURL);
    Pipeline::DetectOptions look;
    look.cameraScan = s.cameraScan;
    if (!s.icc.empty()) look.icc = std::span<const uint8_t>(s.icc);
    look.slideMode = s.slideMode;
    look.gate = false;
    look.shouldContinue = going;
    FloatPlane map;
    try {
        // No exception of these two kinds leaves the worker: a cancel ends the look quietly, a
        // failure leaves a log line, and both answer nothing.
        map = Pipeline::detect(engine, repaired->rgba, w, h, look).map;
    } catch (const DetectionEngine::Cancelled&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        dlog(std::string("secondwave: detection failed: ") + error.what());
        return std::nullopt;
    }
    if (cancel.isSet() || map.size() != pixels) return std::nullopt;

    // Pixels within this margin of a repaired mark are no finds, so traces of the repair at a
    // mark's border are not offered as new marks.
    const BoolMask grown = Imaging::dilate(mask, iw, ih, 3);
    std::optional<BoolMask> vetoZone;
    BoolMask zone(pixels, 0);
    bool anyVeto = false;
    for (const auto& mark : s.vetoed) {
        // A vetoed mark whose `confirmed` equals false adds nothing to the zone, so finds on it
        // are allowed. The others keep finds away from their pixels and a margin of 8 around them.
        if (mark.confirmed == false) continue;
        anyVeto = true;
        for (PixelIndex p : mark.px)
            if (p >= 0 && size_t(p) < pixels) zone[size_t(p)] = 1;
    }
    if (anyVeto) vetoZone = Imaging::dilate(zone, iw, ih, 8);

    Pipeline::Finds found;
    for (size_t i = 0; i < pixels; ++i) {
        // A find must pass the same strict cut as the first detection and lie outside the grown
        // marks, the erasures and the veto zone. The rising index gives the order the header
        // promises.
        if (map[i] > s.cut && !grown[i] && !userIs(i, 2) && !(vetoZone && (*vetoZone)[i]))
            found.emplace_back(int64_t(i), map[i]);
    }
    return found;
}

// The constructor is private, so `std::make_shared` cannot reach it. The controller must be owned
// by a shared_ptr, because `weak_from_this` yields an empty pointer otherwise and no wave would
// ever land.
std::shared_ptr<SecondWave::Controller> SecondWave::Controller::make(Host host) {
    return std::shared_ptr<Controller>(new Controller(std::move(host)));
}

SecondWave::Controller::Controller(Host host) : host_(std::move(host)) {}

void SecondWave::Controller::post(Dispatch::Block block) {
    if (host_.post) host_.post(std::move(block));
    else Dispatch::main().async(std::move(block));
}

// The flag makes the worker stop at its next check, while the raised token drops a landing that is
// already posted and can no longer be stopped.
void SecondWave::Controller::cancel() {
    if (cancel_) cancel_->set();
    cancel_.reset();
    ++token_;
    if (host_.showChip) host_.showChip(false);
}

bool SecondWave::Controller::start(const std::shared_ptr<Document>& doc, const StartContext& context) {
    // This comes before every test, so a start that is refused still ends the wave that was
    // running.
    cancel();
    auto& store = Defaults::standard();
    // Only a stored boolean false turns the wave off; a missing key or a value of another type
    // leaves it on.
    if (const auto stored = store.object("secondWaveAtDetect"); stored && stored->is_boolean() && !stored->get<bool>())
        return false;
    if (!context.secondPass || context.busy || !doc || !context.models || !context.models->detector) return false;
    if (!host_.openDocument || host_.openDocument() != doc) return false;
    if (doc->width < 1 || doc->height < 1 || doc->width > INT32_MAX / doc->height) return false;
    const size_t pixels = size_t(doc->width) * size_t(doc->height);
    if (!doc->prob || doc->prob->size() != pixels) return false;

    if (!doc->scan8) return false;

    // The frame-sized copies are made on the worker; the buffers taken here tell the landing
    // whether the marks are still the ones looked at.
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->width = doc->width;
    snapshot->height = doc->height;
    // Higher sensitivity lowers the cut: 50 gives 0.5, and 80 gives 0.2.
    snapshot->cut = float(1.0 - context.sensitivity / 100.0);
    snapshot->icc = doc->icc;
    snapshot->vetoed = doc->vetoed;
    snapshot->cameraScan = context.cameraScan;
    snapshot->slideMode = context.slideMode;
    snapshot->lama = context.models->lama;
    snapshot->detector = context.models->detector;
    snapshot->detectorURL = context.models->detectorURL;
    const std::string name = std::filesystem::path(doc->path).filename().string();
    const auto t0 = std::chrono::steady_clock::now();

    // The landing carries this number, and any later start or cancel raises `token_` past it.
    const int64_t token = ++token_;
    auto flag = std::make_shared<Flag>();
    cancel_ = flag;
    if (host_.showChip) host_.showChip(true);

    // Holding the buffers keeps their addresses from being reused, so equal pointers at the
    // landing really mean the same, unedited planes. `vetoed` is a plain vector and is compared by
    // value instead.
    auto taken = std::make_shared<Taken>();
    taken->scan8 = doc->scan8;
    taken->prob = doc->prob.share();
    taken->user = doc->user.share();
    taken->vetoed = doc->vetoed;
    // A weak pointer, so a running wave does not keep the controller alive; if it is gone by the
    // time the work ends, the result is discarded.
    std::weak_ptr<Controller> weak = weak_from_this();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, token, doc, snapshot, taken, name, t0, flag] {
        snapshot->scan8 = *taken->scan8;
        snapshot->prob = *taken->prob;
        if (taken->user) snapshot->user = *taken->user;
        // The landing does not compare the picture, so its buffer is let go as soon as the copy is
        // made.
        taken->scan8.reset();
        auto found = look(*snapshot, *flag);
        // The map with the finds folded in, made here: the landing only puts it in place.
        if (found) std::tie(taken->folded, taken->raised) = Pipeline::folded(snapshot->prob, *found);
        // Swapping with an empty plane frees the memory at once. The landing reads `folded` only
        // when `raised` is above 0.
        if (taken->raised == 0) FloatPlane().swap(taken->folded);
        auto self = weak.lock();
        if (!self) return;
        self->post([weak, token, doc, taken, name, t0, found = std::move(found)]() mutable {
            if (auto self = weak.lock()) self->land(token, doc, *taken, name, std::move(found), t0);
        });
    });
    return true;
}

void SecondWave::Controller::land(int64_t token, const std::shared_ptr<Document>& doc, Taken& taken,
                                  const std::string& name, std::optional<Pipeline::Finds> found,
                                  std::chrono::steady_clock::time_point t0) {
    // This must come first: the chip and `cancel_` may already belong to a newer wave, which an
    // outdated landing must not touch.
    if (token != token_) return;
    cancel_.reset();
    if (host_.showChip) host_.showChip(false);
    // The very buffers looked at: any edit since made new ones.
    const bool same = found && host_.openDocument && host_.openDocument() == doc && doc->prob &&
                      doc->prob.share() == taken.prob && doc->user.share() == taken.user && doc->vetoed == taken.vetoed;
    // An empty `found` takes this path too, so a look that had nothing to work on or whose
    // detector failed also ends with `finished`.
    if (!same) {
        dlog("secondwave: " + name + " dropped (canceled, or the marks changed while it ran)");
        if (host_.finished) host_.finished();
        return;
    }
    const int64_t raised = taken.raised;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    dlog(format("secondwave: %s %zu px in the second wave, %lld raised in the detection map, %.1f s", name.c_str(),
                found->size(), (long long)raised, seconds));
    if (raised == 0) {
        if (host_.say) host_.say(name + ": looked again, nothing more found\u2014review, then Repair.");
        if (host_.finished) host_.finished();
        return;
    }
    // Letting go of the old planes here, rather than when the posted block dies, means the wave no
    // longer holds them when the host redraws, saves and edits.
    taken.prob.reset(), taken.user.reset();
    doc->prob = std::move(taken.folded);
    const size_t pixels = doc->prob->size();
    const int64_t w = doc->width, h = doc->height;
    // The new map is already in the document, so both the redraw and the save include the finds.
    if (host_.show) host_.show();
    if (host_.persist) host_.persist();
    if (host_.finished) host_.finished();

    std::weak_ptr<Controller> weak = weak_from_this();
    // Grouping pixels into marks goes over the whole frame, so it runs on a worker. The block
    // takes the finds and sizes as values and only passes `doc` along.
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, doc, name, w, h, pixels, found = std::move(*found)] {
        BoolMask mask(pixels, 0);
        for (const auto& [index, probability] : found)
            if (index >= 0 && size_t(index) < pixels) mask[size_t(index)] = 1;
        // The user is told connected groups, not pixels: 40 found pixels in two separate clumps
        // count as 2 marks.
        const size_t marks = Imaging::components(mask, w, h).size();
        auto self = weak.lock();
        if (!self) return;
        self->post([weak, doc, name, marks] {
            auto self = weak.lock();
            if (!self || !self->host_.openDocument) return;
            const bool open = self->host_.openDocument() == doc;
            // This is the second `finished` of a wave that raised something, so the host must bear
            // being called twice. It runs even when another scan is open by now; only the message
            // is held back then.
            if (self->host_.finished) self->host_.finished();
            if (!open || !self->host_.say) return;
            if (marks == 1) self->host_.say(name + ": 1 more mark found on a second look\u2014review, then Repair.");
            else
                self->host_.say(name + ": " + std::to_string(marks) +
                                " more marks found on a second look\u2014review, then Repair.");
        });
    });
}
