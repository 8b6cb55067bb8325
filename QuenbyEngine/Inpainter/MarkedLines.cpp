// Destriping of the rows and columns a Scratch stroke marked: a line that carries a scanner-line
// stripe over most of its length is rebuilt by the stripe fill; a partial line over the stroke's
// span may be levelled locally instead.

#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Inpainter/StripeSupport.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

// Repairs the marked rows first and the marked columns second, carrying one result set through
// both passes. Each pass looks for stripes in `rgba`, not in the output, so what the row pass
// wrote does not change which column stripes are found. One strong stripe sends the whole axis to
// the stripe fill; without one, local levelling is tried if the axis has a span, with the fill as
// fallback. An empty `out16` is accepted.
PixelSet destripeLines(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
                       int height, const LineMarks& lines, bool scannerOnly) {
    const int64_t n = PixelCount::checked("destripeLines", width, height);
    PixelCount::require("destripeLines", "picture", rgba.size(), 4 * n);
    PixelCount::require("destripeLines", "output", into.size(), 4 * n);
    if (!out16.empty()) PixelCount::require("destripeLines", "16-bit output", out16.size(), 4 * n);
    PixelSet result;
    for (int axis = 0; axis < 2; ++axis) {
        const std::set<int64_t>& marked = axis == 0 ? lines.rows : lines.cols;
        if (marked.empty()) continue;
        const std::optional<PositionRange>& span = axis == 0 ? lines.rowSpan : lines.colSpan;
        const int64_t length = axis == 0 ? width : height;
        const std::vector<Stripe> found =
            StripeSupport::findInPicture(rgba, width, height, -1, axis, marked, 2.5, 2.0).stripes;
        // On a 1000 px line, 700 bad pixels with field 9 is strong; 699 bad pixels, or field 10,
        // is not.
        auto strong = [&](const Stripe& s) {
            return double(StripeSupport::badCount(s)) >= 0.7 * double(length) && s.field < 10;
        };
        // Stays true when no stripe was found, so an axis with marks but no stripes can still
        // reach local levelling.
        bool allWeak = true;
        for (const Stripe& s : found) allWeak = allWeak && !strong(s);
        auto fill = [&](auto keep) {
            std::vector<Stripe> chosen;
            for (const Stripe& s : found)
                if (keep(s)) chosen.push_back(s);
            if (!chosen.empty()) fillStripes(into, out16, rgba, width, height, chosen, axis, result);
        };
        auto fieldBelow10 = [](const Stripe& s) { return s.field < 10; };
        if (span) {
            int64_t longest = 0;
            std::string fields;
            for (const Stripe& s : found) {
                const int64_t bad = StripeSupport::badCount(s);
                longest = std::max(longest, bad);
                // Tests length alone, so a long stripe with field 10 or more is listed here though
                // it is not strong.
                if (double(bad) >= 0.7 * double(length)) fields += (fields.empty() ? "" : ", ") + std::to_string(s.field);
            }
            dlog("linetool: axis " + std::to_string(axis) + ", " + std::to_string(found.size()) +
                 " stripe(s) over the full line, longest bad run " + std::to_string(longest) + " of " +
                 std::to_string(length) + " px, field [" + fields + "] -> " +
                 (allWeak ? "partial, local leveling" : "scanner line, whole-line repair"));
        }
        if (scannerOnly) {
            if (!allWeak) fill(strong);
        } else if (!allWeak) {
            // A single strong stripe brings in every stripe found on this axis, weak ones
            // included.
            fill([](const Stripe&) { return true; });
        } else if (span) {
            const std::vector<int64_t> lines(marked.begin(), marked.end());
            // Takes all marked lines, not just those where a stripe was found.
            const PixelSet levelled = levelLocalLines(into, out16, rgba, width, height, axis, lines, span->lower, span->upper);
            if (!levelled.empty()) result = InpaintSupport::unite(result, levelled);
            else fill(fieldBelow10);
        } else {
            fill(fieldBelow10);
        }
    }
    return result;
}

}  // namespace Inpainter
