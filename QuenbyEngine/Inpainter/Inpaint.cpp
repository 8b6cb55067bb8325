// The repair entry: the core, with long marks optionally cut into overlapping sections along
// their length, then the guided tone of the filled holes and the crossing-line fix.

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// Runs a repair whole or, when a segment length is set, cuts long marks into overlapping sections
// and repairs them one after another, each on the picture the last one left. The public entries
// all go through `inpaintWith` and differ only in the memory they lend. Each section is itself an
// `inpaint` call with segments switched off, which stops further cutting and leaves the
// crossing-line fix to the outer run. A cancel in any section drops the whole answer.
enum class SectionOutcome { notApplicable, cancelled, repaired };

// The picture is filled in only when the outcome is `repaired`.
struct Sections {
    SectionOutcome outcome = SectionOutcome::notApplicable;
    Repaired picture;
};

// The span borrows from `p`, which must stay alive and unchanged while it is used.
std::optional<std::span<const uint16_t>> deepOf(const Repaired& p) {
    if (!p.rgba16) return std::nullopt;
    return std::span<const uint16_t>(*p.rgba16);
}

void crossingLines(Repaired& picture, std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                   int width, int height, std::span<const uint8_t> mask, const ShouldContinue& shouldContinue,
                   const LineParams& params) {
    std::span<uint16_t> out16 = picture.rgba16 ? std::span<uint16_t>(*picture.rgba16) : std::span<uint16_t>();
    crossingLineFix(picture.rgba, out16, rgba, rgba16 ? *rgba16 : std::span<const uint16_t>(), width, height, mask,
                    shouldContinue, params);
}

Sections segmentedInpaint(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16, int width,
                          int height, std::span<const uint8_t> mask, const Options& o, int64_t L) {
    Sections result;
    const std::vector<PixelList> components = Imaging::components(mask, width, height);
    // Neighbours share about a quarter of their length: L = 100 gives a step of 75 and an overlap
    // of 25. The floor of 1 keeps the division by `step` below valid.
    const int64_t step = std::max<int64_t>(1, L - L / 4), half = L / 2;
    BoolMask rest(mask.begin(), mask.end());
    std::vector<PixelList> sections;
    for (const PixelList& c : components) {
        // A walk over at most L pixels cannot reach a distance of L, so the costlier distance test
        // is skipped.
        if (int64_t(c.size()) <= L) continue;
        const Geodesic d = geodesicFromEnd(c, width);
        const int64_t m = d.distance.empty() ? 0 : *std::max_element(d.distance.begin(), d.distance.end());
        if (m <= L) continue;
        // A mark that is cut leaves `rest` entirely, so the run over the short marks does not fill
        // it as well.
        for (PixelIndex p : c) rest[size_t(p)] = 0;
        // With L = 100 and m = 300 this gives 3 sections reaching 250; the 50 left over is not
        // more than half, so the third stretches to the end. At m = 310 the 60 left over earns a
        // fourth section, starting at 225.
        int64_t count = std::max<int64_t>(1, (m - L) / step + 1);
        const int64_t rem = m - ((count - 1) * step + L);
        if (rem > half) ++count;
        std::vector<PixelList> parts(static_cast<size_t>(count));
        for (size_t i = 0; i < d.pixels.size(); ++i) {
            const int64_t t = d.distance[i];
            for (int64_t j = 0; j < count; ++j) {
                const int64_t s = j * step;
                // The last section has no upper bound, so the far end is always covered. A pixel
                // in an overlap goes into both sections and is filled twice, the later fill
                // starting from the earlier one's picture.
                const bool in = j < count - 1 ? (t >= s && t < s + L) : t >= s;
                if (in) parts[size_t(j)].push_back(d.pixels[i]);
            }
        }
        for (PixelList& part : parts)
            if (!part.empty()) sections.push_back(std::move(part));
    }
    // No mark was long enough: the outcome stays `notApplicable` and the caller repairs the
    // picture whole.
    if (sections.empty()) return result;

    // One unit of progress for each section and one for the run over `rest`.
    const double total = double(sections.size() + 1);
    double done = 0;
    // Repairs the pixels of `plane` alone, starting from `current`, or from the source picture
    // when that is null. `brush` and `others` are lent to the nested run as spans, so they must
    // live until it returns.
    auto nested = [&](const Repaired* current, const BoolMask& plane, bool destripe) -> std::optional<Repaired> {
        Options sub = o;
        BoolMask brush;
        if (o.brushMask) {
            // The brush restricted to this part of the stroke.
            brush.resize(plane.size());
            for (size_t i = 0; i < plane.size(); ++i) brush[i] = plane[i] && (*o.brushMask)[i];
            sub.brushMask = std::span<const uint8_t>(brush);
        }
        sub.destripe = destripe;
        // Guided tone also depends on this flag, so each nested run tones its own fill.
        sub.allowPrepass = true;
        sub.allowSegments = false;
        // The rest of the mark (still dust, or healed by an earlier section) is no film to
        // measure grain or tone on.
        BoolMask others(plane.size());
        // A plane of another size is left out here, since it could not be indexed by the same
        // pixels.
        const bool given = o.unreliable && o.unreliable->size() == plane.size();
        for (size_t i = 0; i < plane.size(); ++i) others[i] = (mask[i] && !plane[i]) || (given && (*o.unreliable)[i]);
        sub.unreliable = std::span<const uint8_t>(others);
        // Otherwise the caller's callbacks would be called by every nested run with only that
        // run's pixels.
        sub.absorbedOut = nullptr;
        sub.clonedOut = nullptr;
        sub.progress = [&](double p) {
            if (o.progress) o.progress((done + p) / total);
        };
        if (current) return inpaint(current->rgba, deepOf(*current), width, height, plane, sub);
        return inpaint(rgba, rgba16, width, height, plane, sub);
    };

    std::optional<Repaired> current;
    RunStats stats;
    bool first = true;
    // Short marks go first, in one run. If there are none, the first section starts from the
    // source picture and takes over the destriping, which must happen only once.
    if (std::any_of(rest.begin(), rest.end(), [](uint8_t v) { return v != 0; })) {
        current = nested(nullptr, rest, o.destripe);
        if (!current) {
            result.outcome = SectionOutcome::cancelled;
            return result;
        }
        stats.add(current->stats);
        done = 1;
        first = false;
    }
    for (const PixelList& section : sections) {
        BoolMask plane(mask.size(), 0);
        for (PixelIndex p : section) plane[size_t(p)] = 1;
        if (o.shouldContinue && !o.shouldContinue()) {
            result.outcome = SectionOutcome::cancelled;
            return result;
        }
        // `current` is replaced only after the call returns, because the nested run reads its
        // pixels through spans.
        std::optional<Repaired> next = nested(current ? &*current : nullptr, plane, o.destripe && first);
        if (!next) {
            result.outcome = SectionOutcome::cancelled;
            return result;
        }
        stats.add(next->stats);
        current = std::move(next);
        done += 1;
        first = false;
    }
    dlog("segments: " + std::to_string(sections.size()) + " sections of " + std::to_string(L) + " px, " +
         std::to_string(sections.size() + 1) + " fills");
    // The last picture carries the record of its own run only; the sum over all runs takes its
    // place.
    current->stats = std::move(stats);
    crossingLines(*current, rgba, rgba16, width, height, mask, o.shouldContinue, o.params->line);
    result.outcome = SectionOutcome::repaired;
    result.picture = std::move(*current);
    return result;
}

// The entry with what its caller lends (see `CoreMemory`); sections borrow none of it.
std::optional<Repaired> inpaintWith(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                    int width, int height, std::span<const uint8_t> mask, const Options& options,
                                    CoreMemory memory) {
    // One record for the whole repair, its sections and nested runs included.
    requiredParams(options.params, "inpaint");
    const Options& o = options;
    // A size of -1 matches no mask, so bad dimensions skip the sections and reach the core, which
    // refuses them.
    const int64_t n = (width > 0 && height > 0) ? int64_t(width) * int64_t(height) : -1;
    // Sizes are checked before cutting because the sections index the mask and the brush by pixel
    // without further tests.
    if (o.allowPrepass && o.allowSegments && int64_t(mask.size()) == n &&
        (!o.brushMask || int64_t(o.brushMask->size()) == n)) {
        if (auto L = o.params->routing.segmentLength) {
            Sections sections = segmentedInpaint(rgba, rgba16, width, height, mask, o, *L);
            if (sections.outcome == SectionOutcome::cancelled) return std::nullopt;
            if (sections.outcome == SectionOutcome::repaired) return std::move(sections.picture);
        }
    }
    // Kept aside because `memory` is moved into the core on the next line.
    Parked<uint8_t>* const held = memory.mask;
    std::optional<Repaired> result = inpaintCore(rgba, rgba16, width, height, mask, o, std::move(memory));
    // The core may park the mask while it works, so the old span can no longer be relied on; the
    // view is taken again before the passes below read it.
    if (held) mask = held->view();
    if (!result) return std::nullopt;
    if (o.params->routing.guidedTone && o.allowPrepass && int64_t(mask.size()) == n && int64_t(rgba.size()) == 4 * n) {
        std::span<uint16_t> out16 = result->rgba16 ? std::span<uint16_t>(*result->rgba16) : std::span<uint16_t>();
        guidedTone({result->rgba, out16, rgba, width, height, mask}, o.params->level);
    }
    // True only for the outermost run, so the fix sees the finished picture and the full mask, not
    // one section.
    if (o.allowPrepass && o.allowSegments)
        crossingLines(*result, rgba, rgba16, width, height, mask, o.shouldContinue, o.params->line);
    return result;
}

}  // namespace

std::optional<Repaired> inpaint(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                int width, int height, std::span<const uint8_t> mask, const Options& options) {
    return inpaintWith(rgba, rgba16, width, height, mask, options, {});
}

std::optional<Repaired> inpaint(std::span<const uint8_t> rgba, std::optional<std::span<const uint16_t>> rgba16,
                                int width, int height, Parked<uint8_t>& mask, const Options& options) {
    return inpaintWith(rgba, rgba16, width, height, mask.view(), options, {&mask, std::nullopt});
}

// The canvas must already hold the picture's pixels: the core paints on it as it is when its
// planes match the source in size, and makes fresh copies otherwise.
std::optional<Repaired> inpaintIn(Repaired canvas, std::span<const uint8_t> rgba,
                                  std::optional<std::span<const uint16_t>> rgba16, int width, int height,
                                  std::span<const uint8_t> mask, const Options& options) {
    return inpaintWith(rgba, rgba16, width, height, mask, options, {nullptr, std::move(canvas)});
}

}  // namespace Inpainter
