#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "App/L10n/L10n.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Pipeline/RimProof.h"
#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/FreePages.h"
#include "QuenbyEngine/ChainBridge/ChainBridge.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/Rects.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "QuenbyEngine/Networks/NetworkInterfaces.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const ShouldContinue alwaysContinue = [] { return true; };

// Checks the input once; throws a one-line `Failure` naming the sizes.
void validate(const Pipeline::RepairInput& in) {
    using Text::format;
    Inpainter::requiredParams(in.tuning, "repair");
    if (in.width < 1 || in.height < 1)
        throw Failure(format("repair: picture is %lldx%lld", (long long)in.width, (long long)in.height));
    if (in.width > std::numeric_limits<int>::max() || in.height > std::numeric_limits<int>::max() ||
        in.width > std::numeric_limits<PixelIndex>::max() / in.height)
        throw Failure(format("repair: picture of %lldx%lld has too many pixels", (long long)in.width,
                             (long long)in.height));
    const uint64_t pixels = uint64_t(in.width) * uint64_t(in.height);
    if (in.rgba.size() / 4 < pixels)
        throw Failure(format("repair: picture holds %zu bytes but %lldx%lld needs %llu", in.rgba.size(),
                             (long long)in.width, (long long)in.height, (unsigned long long)(pixels * 4)));
    if (in.rgba16 && in.rgba16->size() / 4 < pixels)
        throw Failure(format("repair: 16-bit copy holds %zu samples but %lldx%lld needs %llu", in.rgba16->size(),
                             (long long)in.width, (long long)in.height, (unsigned long long)(pixels * 4)));
    const size_t values = in.handedMap.empty() ? in.prob.size() : in.handedMap.size();
    if (values != pixels)
        throw Failure(format("repair: map holds %zu values but the picture has %llu pixels", values,
                             (unsigned long long)pixels));
}

// Buffers go as soon as the repair is done with them, so that the passes after them do not hold
// every earlier stage's planes at once.
using Dispatch::release;

// A frame of zero bytes that takes no memory until written: fresh anonymous pages read as zero
// without being made resident. (calloc would not do: below the allocator's fixed 32 MiB mmap
// threshold, a 24 MP plane comes from a heap and is cleared.)
class ZeroPlane {
public:
    explicit ZeroPlane(size_t bytes) : bytes_(std::max<size_t>(bytes, 1)) {
#if __has_include(<sys/mman.h>)
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#else
        data_ = static_cast<uint8_t*>(std::calloc(bytes_, 1));
#endif
        if (!data_) throw std::bad_alloc();
        bytes_ = bytes;
    }
    ~ZeroPlane() {
#if __has_include(<sys/mman.h>)
        ::munmap(data_, std::max<size_t>(bytes_, 1));
#else
        std::free(data_);
#endif
    }
    ZeroPlane(const ZeroPlane&) = delete;
    ZeroPlane& operator=(const ZeroPlane&) = delete;
    uint8_t& operator[](size_t i) { return data_[i]; }
    std::span<const uint8_t> span() const { return {data_, bytes_}; }

private:
    size_t bytes_;
    uint8_t* data_ = nullptr;
};

// A frame's mask counted in bands (whole numbers: any order gives the same count).
int64_t count(const BoolMask& mask, int height) {
    const size_t width = height > 0 ? mask.size() / size_t(height) : 0;
    const auto rows = Dispatch::bands(height, 64);
    std::vector<int64_t> part(rows.size(), 0);
    Dispatch::concurrentPerform(rows.size(), Dispatch::Cost::each(mask.size(), 0.3), [&](size_t b) {
        int64_t n = 0;
        for (size_t i = size_t(rows[b].first) * width, end = size_t(rows[b].second) * width; i < end; ++i) n += mask[i] != 0;
        part[b] = n;
    });
    int64_t n = 0;
    for (int64_t k : part) n += k;
    return n;
}

// The part of the frame a repair of some marks works in.
struct Crop : Imaging::Rect {
    bool whole(int w, int h) const { return x0 == 0 && y0 == 0 && width == w && height == h; }
};

// How far the repair reads or writes from a mark whose box's longer side is `side`: clone donors
// up to 2 side + 24 off with their box and a 12 px ring, the re-grain's displacements within
// side + 24 of a patch grown by up to 16, the diffusion's and the veil's windows, the crossing
// fix's margins, the line levelling kept `line.reach` along a line past its mark, and the
// network's windows (512, jittered by up to 128, feathered by 48). None: anywhere in the frame.
std::optional<int64_t> repairReach(int64_t side, const Inpainter::InpaintParams& p, bool network) {
    if (p.line.reach <= 0 || p.grain.fullFrameSigma) return std::nullopt;
    int64_t reach = 4 * side + 512 + p.line.reach;
    if (network) reach += 2 * (lamaWindowSize + 128 + 48);
    return reach;
}

// The box of `marks` grown by the repair's reach, clipped to the frame. Its origin lies on a
// multiple of 128, so that whatever the stages sample on a grid of the picture (every other pixel,
// tiles of a cached blur) falls on the frame's own grid.
Crop cropFor(const std::vector<PixelList>& marks, int w, int h, const Inpainter::InpaintParams& p, bool network) {
    int64_t x0 = w, y0 = h, x1 = -1, y1 = -1, side = 0;
    for (const PixelList& mark : marks) {
        int64_t mx0 = w, my0 = h, mx1 = -1, my1 = -1;
        for (PixelIndex q : mark) {
            const int64_t x = q % w, y = q / w;
            mx0 = std::min(mx0, x), mx1 = std::max(mx1, x);
            my0 = std::min(my0, y), my1 = std::max(my1, y);
        }
        side = std::max({side, mx1 - mx0 + 1, my1 - my0 + 1});
        x0 = std::min(x0, mx0), x1 = std::max(x1, mx1);
        y0 = std::min(y0, my0), y1 = std::max(y1, my1);
    }
    const std::optional<int64_t> reach = repairReach(side, p, network);
    if (!reach || x1 < 0) return {{0, 0, w, h}};
    constexpr int64_t kGrid = 128;
    const int64_t cx0 = std::max<int64_t>(0, x0 - *reach) / kGrid * kGrid;
    const int64_t cy0 = std::max<int64_t>(0, y0 - *reach) / kGrid * kGrid;
    const int64_t cx1 = std::min<int64_t>(w, x1 + 1 + *reach), cy1 = std::min<int64_t>(h, y1 + 1 + *reach);
    return {{cx0, cy0, cx1 - cx0, cy1 - cy0}};
}

// Pixels of marks the verifier set aside, grown by 3 px, added to `mask`.
void addSkipped(BoolMask& mask, std::span<const int32_t> skippedPixels, int w, int h) {
    if (skippedPixels.empty()) return;
    const size_t pixels = mask.size();
    BoolMask skipped(pixels, 0);
    for (int32_t p : skippedPixels)
        if (p >= 0 && size_t(p) < pixels) skipped[size_t(p)] = 1;
    const BoolMask grown = Imaging::dilate(skipped, w, h, 3);
    for (size_t i = 0; i < pixels; ++i) mask[i] |= grown[i];
}

// One repair's request and observers, as the phases below read them.
struct RepairRun {
    const Pipeline::RepairInput& in;
    const Pipeline::Log& log;
    const ShouldContinue& shouldContinue;
    const Pipeline::Progress& progress;
    Pipeline::RepairSwitches sw;
    std::shared_ptr<const Inpainter::InpaintParams> tuned;
    Inpainter::RefineShape refineShape{2.5f, 2, false};
    int w = 0;
    int h = 0;
    size_t pixels = 0;
    std::span<const uint8_t> rgba;
    std::optional<std::span<const uint16_t>> rgba16;
    std::optional<std::span<const uint8_t>> user;  // only when exactly as long as the map
    std::span<const float> prob;

    RepairRun(const Pipeline::RepairInput& input, const Pipeline::Log& log_, const ShouldContinue& shouldContinue_,
              const Pipeline::Progress& progress_)
        : in(input), log(log_), shouldContinue(shouldContinue_), progress(progress_) {}
    void say(const std::string& line) const {
        if (log) log(line);
    }
    void report(double fraction, const char* stage) const {
        if (progress) progress(fraction, stage);
    }
    bool proceed() const { return !shouldContinue || shouldContinue(); }
    bool userIs(size_t i, uint8_t value) const { return user && (*user)[i] == value; }
    void clearErased(BoolMask& mask) const {
        if (!user) return;
        for (size_t i = 0; i < pixels; ++i)
            if ((*user)[i] == 2) mask[i] = 0;
    }
};

// The mask of the map and the user's own edits.
BoolMask maskOfTheMap(const RepairRun& r) {
    BoolMask detected = Dispatch::freshVector<uint8_t>(r.pixels, 0);
    Dispatch::forEachBand(r.h, 64, Dispatch::Cost::each(r.pixels, 1), [&](int y0, int y1) {
        for (size_t i = size_t(y0) * size_t(r.w), end = size_t(y1) * size_t(r.w); i < end; ++i)
            detected[i] = (r.prob[i] > r.in.threshold || r.userIs(i, 1)) && !r.userIs(i, 2);
    });
    return detected;
}

// The map's mask refined to the marks' own pixels, the detector-certain ones restored and the
// user's marks and erasures honoured again. Without refinement the map's mask is the repair's
// as it stands: it is taken, not copied.
BoolMask refinedMask(const RepairRun& r, BoolMask& detected, int64_t masked) {
    using Text::format;
    if (r.sw.noRefine) return std::move(detected);
    // The marks refinement labelled serve the restore too.
    std::optional<std::vector<PixelList>> marks;
    BoolMask mask =
        Inpainter::refineMask(detected, r.rgba, r.w, r.h, r.refineShape, r.tuned->refine, alwaysContinue, &marks);
    if (const auto keep = r.tuned->refine.keepSure) {
        const int64_t restored =
            Inpainter::restoreSure(mask, detected, r.prob, *keep, r.rgba, r.w, r.h, marks ? &*marks : nullptr);
        r.say(format("refine: %lld detector-certain px (>= %g) restored", (long long)restored, double(*keep)));
    }
    r.say(format("refine: %lld -> %lld px", (long long)masked, (long long)count(mask, r.h)));
    if (r.user) {
        for (size_t i = 0; i < r.pixels; ++i) {
            if ((*r.user)[i] == 1) mask[i] = 1;
            if ((*r.user)[i] == 2) mask[i] = 0;
        }
    }
    return mask;
}

// What the first look half saw (above half the threshold), kept for the second pass's rims
// before the map goes.
std::vector<std::pair<PixelIndex, float>> halfSeenByTheMap(const RepairRun& r) {
    std::vector<std::pair<PixelIndex, float>> halfSeen;
    if (r.in.secondPass && !r.sw.noPass2 && !r.sw.pass2Anywhere)
        for (size_t i = 0; i < r.pixels; ++i)
            if (r.prob[i] > r.in.threshold / 2) halfSeen.emplace_back(PixelIndex(i), r.prob[i]);
    return halfSeen;
}

// Gaps between collinear marks closed, then the mask grown and the user's erasures cleared.
BoolMask bridgedAndGrown(const RepairRun& r, BoolMask& mask) {
    using Text::format;
    if (!r.sw.noBridge) {
        auto bridged = ChainBridge::bridge(mask, r.w, r.h, ChainBridge::Params{.trace = r.sw.bridgeTrace});
        mask = std::move(bridged.mask);
        r.say(format("bridge: %lld gaps closed between collinear marks, +%lld px", (long long)bridged.bridges,
                     (long long)bridged.added));
    }
    BoolMask grown = r.sw.dilate > 0 ? Imaging::dilate(mask, r.w, r.h, r.sw.dilate) : std::move(mask);
    r.clearErased(grown);
    return grown;
}

// The first pass's request to the engine: every stage, sections of long marks, the repair's
// tuning, progress from 0.02 to 0.5.
Inpainter::Options firstPassOptions(const RepairRun& r) {
    Inpainter::Options first;
    first.lama = r.in.lama;
    first.attempt = 0;
    first.destripe = r.in.destripe && !r.sw.noDestripe;
    first.iterations = 400;
    first.allowPrepass = true;
    first.allowSegments = true;
    first.draft = false;
    first.shouldContinue = r.shouldContinue;
    first.progress = [&r](double p) { r.report(0.02 + 0.48 * p, L10n::mark("Repairing")); };
    first.params = r.tuned;
    return first;
}

// The first pass, its mask in `heldMask`; throws `Cancelled` or a `Failure` when the engine
// answers nothing.
Inpainter::Repaired repairFirstPass(const RepairRun& r, Inpainter::Options first, Parked<uint8_t>& heldMask) {
    using Text::format;
    const auto inpaintStart = Clock::now();
    // Only the pages the user's brush painted are ever made resident.
    std::optional<ZeroPlane> brush(r.pixels);
    if (r.user)
        for (size_t i = 0; i < r.pixels; ++i)
            if ((*r.user)[i] == 1) (*brush)[i] = 1;
    first.brushMask = brush->span();
    auto repaired = Inpainter::inpaint(r.rgba, r.rgba16, r.w, r.h, heldMask, first);
    first.brushMask.reset();
    brush.reset();
    if (!repaired) {
        // The input was checked above, so this is a cancel; should the engine still refuse,
        // that is a failure, never a cancel the user did not ask for.
        if (!r.proceed()) throw Pipeline::Cancelled();
        throw Failure("repair: the inpainting refused the picture");
    }
    r.say(format("inpaint: %.1fs", secondsSince(inpaintStart)));
    return std::move(*repaired);
}

// The long marks of the first pass's mask healed again section by section, in place: the
// repaired picture is this call's own, so no second copy of it is needed.
void rehealLongMarks(const RepairRun& r, Inpainter::Repaired& repaired, const BoolMask& firstMask) {
    using Text::format;
    if (!r.tuned->reheal.sections) return;
    r.report(0.5, L10n::mark("Re-healing long marks"));
    const std::span<uint16_t> out16 =
        repaired.rgba16 ? std::span<uint16_t>(*repaired.rgba16) : std::span<uint16_t>();
    const auto healed = Inpainter::sectionRehealInPlace(repaired.rgba, out16, {r.rgba, r.rgba16, r.w, r.h, firstMask,
                                                        r.in.lama, alwaysContinue, r.user}, {}, r.in.brush.get(),
                                                        r.tuned);
    r.say(format("reheal: %lld long mark(s), %lld section(s) re-healed as brush", (long long)healed.marks,
                 (long long)healed.sections));
}

// The second pass's marks beside the first repair: the rims of repaired marks that the repair's
// surroundings prove (RimProof.h) and the first look half saw, marked in `fresh` and shown as
// finds. Answers how many rims it took.
int64_t rimsBesideTheRepair(const RepairRun& r, Pipeline::Repaired& result,
                            std::vector<std::pair<PixelIndex, float>>& halfSeen, BoolMask& fresh) {
    using Text::format;
    const size_t pixels = r.pixels;
    BoolMask leave = Imaging::dilate(result.mask, r.w, r.h, 3);
    addSkipped(leave, r.in.skipped, r.w, r.h);
    for (size_t i = 0; i < pixels; ++i) leave[i] |= r.userIs(i, 2);
    const Pipeline::Rims rims = Pipeline::rimCandidates(r.rgba, result.rgba, r.w, r.h, result.mask, leave);
    release(leave);
    if (!r.proceed()) throw Pipeline::Cancelled();
    int64_t taken = 0;
    if (rims.count > 0) {
        BoolMask seen(pixels, 0);
        for (const auto& [p, v] : halfSeen) seen[size_t(p)] = 1;
        BoolMask onRim(pixels, 0);
        for (PixelIndex p : rims.pixels) onRim[size_t(p)] = 1;
        for (const PixelList& rim : Imaging::components8(onRim, r.w, r.h)) {
            if (std::none_of(rim.begin(), rim.end(), [&](PixelIndex p) { return seen[size_t(p)] != 0; })) continue;
            ++taken;
            for (PixelIndex p : rim) fresh[size_t(p)] = 1;
        }
        // The rims taken show as marks: their first-look value, at least just above the threshold.
        const float shown = std::nextafter(r.in.threshold, 1.0f);
        size_t k = 0;
        for (PixelIndex p : rims.pixels) {
            if (!fresh[size_t(p)]) continue;
            while (k < halfSeen.size() && halfSeen[k].first < p) ++k;
            const float v = k < halfSeen.size() && halfSeen[k].first == p ? halfSeen[k].second : 0.0f;
            result.pass2Found.emplace_back(int64_t(p), std::max(v, shown));
        }
    }
    release(halfSeen);
    r.say(format("pass2: %lld rim(s) beside the first repair, %lld px, %lld half seen by the first look; refused: "
                 "%lld run on, %lld apart, %lld as strong as their mark, %lld larger, %lld unattached",
                 (long long)rims.count, (long long)rims.pixels.size(), (long long)taken, (long long)rims.runOn,
                 (long long)rims.apart, (long long)rims.strong, (long long)rims.large, (long long)rims.unattached));
    return taken;
}

// The second pass's marks anywhere outside the first: the whole frame detected again (and its
// pinholes with QUENBY_PASS2_PINHOLES), marked in `fresh` and listed as finds. Answers how many
// pixels it marked. The first pass's planes are gone, and while the detector runs the repair's
// 16-bit copy and its mask are held as their changes from the input's copy and from an empty
// mask (a few per cent of the frame); their pages go back before the detector's working set is
// grown on top of them.
int64_t findsAnywhereElse(const RepairRun& r, DetectionEngine& detector, Pipeline::Repaired& result, BoolMask& fresh) {
    using Text::format;
    using namespace Pipeline;
    const size_t pixels = r.pixels;
    std::optional<Parked<uint16_t>> held16;
    if (result.rgba16) {
        held16.emplace(std::move(*result.rgba16), *r.rgba16, r.h, 4);
        held16->park();
    }
    Parked<uint8_t> heldMask(std::move(result.mask), {}, r.h, 1);
    heldMask.park();
    Dispatch::releaseFreePages();
    DetectOptions look;
    look.cameraScan = r.in.cameraScan;
    look.icc = r.in.icc;
    look.gate = r.sw.pass2Verifier;
    look.shouldContinue = r.shouldContinue;
    look.progress = [&](double p) { r.report(0.8 + 0.15 * p, L10n::mark("Second pass")); };
    look.gateContinue = alwaysContinue;
    // One tile at a time: each lane's working set (some 490 MB at 1,024 px) would sit on top of
    // the repaired picture and the first pass's mask at the repair's peak.
    look.maxLanes = 1;
    // While the detector reads only its scaled copies, the repaired 8-bit picture waits as its
    // changes from the input too. The detector parks it once a pass and reads nothing of it in
    // between, so its changes are taken once and kept until the detection ends; the heaps'
    // free pages go back with the downscales' planes, before the tiles' working set is grown.
    Parked<uint8_t> held8(std::move(result.rgba), r.rgba, r.h, 4, {.reuseChanges = true, .freePages = true});
    FloatPlane map;
    try {
        Detected found = detect(detector, held8, r.w, r.h, look);
        map = std::move(found.map);
        if (found.gated) r.say("pass2 " + found.gated->line());
    } catch (const DetectionEngine::Cancelled&) {
        throw Cancelled();
    }
    result.rgba = held8.take();
    if (map.size() != pixels)
        throw Failure(format("repair: second-pass map holds %zu values for %zu pixels", map.size(), pixels));
    result.mask = heldMask.take();

    BoolMask handled = Imaging::dilate(result.mask, r.w, r.h, 3);
    addSkipped(handled, r.in.skipped, r.w, r.h);
    int64_t counted = 0;
    for (size_t i = 0; i < pixels; ++i) {
        if (map[i] > r.in.threshold && !handled[i] && !r.userIs(i, 2)) {
            fresh[i] = 1;
            ++counted;
            result.pass2Found.emplace_back(int64_t(i), map[i]);
        }
    }
    release(map);
    if (r.sw.pass2Pinholes) {
        int64_t spots = 0, added = 0;
        for (const auto& dots : SpotsVisualizer::pinholes(result.rgba, r.w, r.h, 6.0f, 80.0f, 0.25f)) {
            int64_t here = 0;
            for (PixelIndex p : dots) {
                if (p < 0 || size_t(p) >= pixels) continue;
                if (handled[size_t(p)] || fresh[size_t(p)] || r.userIs(size_t(p), 2)) continue;
                fresh[size_t(p)] = 1;
                ++here;
            }
            added += here;
            spots += here > 0;
        }
        counted += added;
        r.say(format("pinholes: %lld spots, %lld px, added to pass 2", (long long)spots, (long long)added));
    }
    release(handled);
    if (held16) result.rgba16 = held16->take();
    return counted;
}

// The second pass's marks refined, grown and repaired, in the crop they and the repair's reach
// lie in with the first pass's result as its input: the frame's buffers are not held twice for
// a few marks. Answers how many marks it repaired.
size_t repairSecondPass(const RepairRun& r, Pipeline::Repaired& result, BoolMask& fresh,
                        const Inpainter::Options& first) {
    using Text::format;
    const int w = r.w, h = r.h;
    const size_t pixels = r.pixels;
    BoolMask second =
        Inpainter::refineMask(fresh, result.rgba, w, h, r.refineShape, r.tuned->refine, alwaysContinue);
    release(fresh);
    second = Imaging::dilate(second, w, h, r.sw.dilate);
    r.clearErased(second);
    const std::vector<PixelList> found = Imaging::components(second, w, h, alwaysContinue);
    const Crop crop = cropFor(found, w, h, *r.tuned, r.in.lama != nullptr);
    const bool whole = crop.whole(w, h);
    const size_t cells = size_t(crop.width) * size_t(crop.height);
    Inpainter::Options again = first;
    const ZeroPlane noBrush(cells);
    again.brushMask = noBrush.span();
    again.destripe = false;
    again.shouldContinue = {};
    again.progress = {};
    if (!whole) {
        auto cropTuning = std::make_shared<Inpainter::InpaintParams>(*r.tuned);
        cropTuning->grain.frameOrigin = {crop.x0, crop.y0};
        again.params = std::move(cropTuning);
    }
    const std::vector<uint8_t> partRgba = whole ? std::vector<uint8_t>() : Imaging::cutRect<uint8_t>(result.rgba, w, crop, 4);
    const std::vector<uint16_t> part16 =
        whole || !result.rgba16 ? std::vector<uint16_t>() : Imaging::cutRect<uint16_t>(*result.rgba16, w, crop, 4);
    const BoolMask partMask = whole ? BoolMask() : Imaging::cutRect<uint8_t>(second, w, crop, 1);
    const std::span<const uint8_t> pass2Rgba = whole ? std::span<const uint8_t>(result.rgba) : partRgba;
    std::optional<std::span<const uint16_t>> pass16;
    if (result.rgba16) pass16 = whole ? std::span<const uint16_t>(*result.rgba16) : std::span<const uint16_t>(part16);
    const std::span<const uint8_t> pass2Mask = whole ? std::span<const uint8_t>(second) : partMask;
    // While a crop is repaired, the frame's pictures wait as their changes from the input: the
    // crop's copies and its repair (each up to a frame) are not held on top of them.
    std::optional<Parked<uint8_t>> waiting8;
    std::optional<Parked<uint16_t>> waiting16;
    if (!whole) {
        waiting8.emplace(std::move(result.rgba), r.rgba, h, 4);
        waiting8->park();
        if (result.rgba16) {
            waiting16.emplace(std::move(*result.rgba16), *r.rgba16, h, 4);
            waiting16->park();
        }
        Dispatch::releaseFreePages();
    }
    auto pass2 = Inpainter::inpaint(pass2Rgba, pass16, int(crop.width), int(crop.height), pass2Mask, again);
    if (waiting8) result.rgba = waiting8->take();
    if (waiting16) result.rgba16 = waiting16->take();
    if (pass2) {
        if (whole) {
            result.rgba = std::move(pass2->rgba);
            if (pass2->rgba16) result.rgba16 = std::move(pass2->rgba16);
        } else {
            Imaging::pasteRect<uint8_t>(result.rgba, w, crop, 4, pass2->rgba);
            if (pass2->rgba16 && result.rgba16) Imaging::pasteRect<uint16_t>(*result.rgba16, w, crop, 4, *pass2->rgba16);
        }
        for (size_t i = 0; i < pixels; ++i) result.mask[i] |= second[i];
    }
    if (!whole)
        r.say(format("pass2: repaired in a crop of %lldx%lld at (%lld, %lld)", (long long)crop.width,
                     (long long)crop.height, (long long)crop.x0, (long long)crop.y0));
    return found.size();
}

}  // namespace

Pipeline::Repaired Pipeline::repair(DetectionEngine& detector, RepairInput in, const Log& log,
                                    const ShouldContinue& shouldContinue, const Progress& progress) {
    using Text::format;
    validate(in);
    // What earlier work left free in the allocator's heaps goes back before this repair's planes
    // are laid over it.
    Dispatch::releaseFreePages();
    RepairRun r(in, log, shouldContinue, progress);
    r.report(0.02, L10n::mark("Repairing"));
    r.sw = in.switches ? *in.switches : repairSwitches();
    r.tuned = in.tuning;
    r.w = static_cast<int>(in.width);
    r.h = static_cast<int>(in.height);
    r.pixels = size_t(r.w) * size_t(r.h);
    r.rgba = in.rgba.first(r.pixels * 4);
    r.rgba16 = in.rgba16 ? std::optional(in.rgba16->first(r.pixels * 4)) : std::nullopt;
    r.user = in.user && in.user->size() == r.pixels ? in.user : std::nullopt;
    r.prob = in.handedMap.empty() ? in.prob : std::span<const float>(in.handedMap);

    // The first pass's mask.
    BoolMask detected = maskOfTheMap(r);
    const int64_t masked = count(detected, r.h);
    r.say(format("masked @%.2f: %lld px (%.4f%%)", double(in.threshold), (long long)masked,
                 double(masked) * 100.0 / double(r.pixels)));
    BoolMask mask = refinedMask(r, detected, masked);
    std::vector<std::pair<PixelIndex, float>> halfSeen = halfSeenByTheMap(r);
    release(in.handedMap);
    BoolMask grown = bridgedAndGrown(r, mask);
    release(detected);
    release(mask);

    // The first pass. Through the core's middle stages its mask waits as its marked pixels (a
    // few per cent of the frame), beside their working sets.
    Parked<uint8_t> heldMask(std::move(grown), {}, r.h, 1);
    const Inpainter::Options first = firstPassOptions(r);
    Inpainter::Repaired repaired = repairFirstPass(r, first, heldMask);
    BoolMask firstMask = heldMask.take();
    // This repair's own statistics: the process-wide last run may belong to a section re-heal
    // below or to a repair running beside this one.
    const Inpainter::RunStats stats = repaired.stats;
    rehealLongMarks(r, repaired, firstMask);
    r.say(format("marks: %lld found, %lld to LaMa (%lld px masked, %lld px to LaMa)", (long long)stats.marks,
                 (long long)stats.toLama, (long long)stats.maskedPixels, (long long)stats.lamaPixels));

    Repaired result{std::move(repaired.rgba), std::move(repaired.rgba16), std::move(firstMask), {}};
    if (!in.secondPass || r.sw.noPass2) return result;

    // The second pass. Beside the first repair it repairs the rims of repaired marks that the
    // repair's surroundings prove and the first look half saw: away from the repair the picture
    // is the one the first detection judged, and a second detection there takes picture content
    // as often as dust, at the cost of a detection. QUENBY_PASS2_ANYWHERE detects again over the
    // whole frame and takes its finds anywhere outside the first pass, for measuring.
    const auto pass2Start = Clock::now();
    if (!r.proceed()) throw Cancelled();
    r.report(0.8, L10n::mark("Second pass"));
    BoolMask fresh(r.pixels, 0);
    const bool anyFound = r.sw.pass2Anywhere ? findsAnywhereElse(r, detector, result, fresh) > 0
                                             : rimsBesideTheRepair(r, result, halfSeen, fresh) > 0;
    if (!anyFound) {
        r.say(format("pass2: nothing new outside the first pass, %.1fs", secondsSince(pass2Start)));
        if (r.sw.pass2Anywhere) result.pass2Found.clear();
        return result;
    }
    const size_t marks = repairSecondPass(r, result, fresh, first);
    r.say(format("pass2: %lld new marks outside the first pass, %.1fs", (long long)marks, secondsSince(pass2Start)));
    return result;
}
