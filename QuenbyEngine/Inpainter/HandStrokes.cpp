// Which marks count as made by hand, and walking distances along a stroke.

#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

// Decides which marks count as hand-made from the share of brushed pixels in them, and orders a
// mark's pixels by walking distance from one of its ends. The distances come from two
// breadth-first walks over the same member lookup, the first only to find an end.
std::vector<uint8_t> handComponents(std::span<const PixelIndex> indices, std::span<const int32_t> componentOf,
                                    int64_t count, std::optional<std::span<const uint8_t>> brushMask,
                                    bool handStroke) {
    if (count <= 0) return {};
    if (handStroke) return std::vector<uint8_t>(size_t(count), 1);
    std::vector<uint8_t> out(size_t(count), 0);
    if (!brushMask) return out;
    std::vector<int64_t> total(size_t(count), 0), brushed(size_t(count), 0);
    for (size_t k = 0; k < indices.size() && k < componentOf.size(); ++k) {
        const int32_t c = componentOf[k];
        if (c < 0 || c >= count) continue;
        ++total[size_t(c)];
        const PixelIndex p = indices[k];
        if (p >= 0 && size_t(p) < brushMask->size() && (*brushMask)[size_t(p)]) ++brushed[size_t(c)];
    }
    // A quarter is enough: 10 brushed pixels of 40 pass, 9 do not. The test for at least one keeps
    // out a mark with no pixels counted, where 0 >= 0 would hold.
    for (size_t c = 0; c < out.size(); ++c) out[c] = brushed[c] >= 1 && 4 * brushed[c] >= total[c];
    return out;
}

namespace {

// Breadth-first walk over the members from `start`: up, down, left, right.
Geodesic walk(std::span<const PixelIndex> members, const Slot& member, PixelIndex start, int width) {
    Geodesic out;
    std::vector<int32_t> seen(members.size(), -1);
    out.pixels.push_back(start);
    out.distance.push_back(0);
    seen[size_t(member.find(start))] = 0;
    // The output list is also the queue and grows inside the loop, hence the index rather than an
    // iterator.
    for (size_t head = 0; head < out.pixels.size(); ++head) {
        const PixelIndex e = out.pixels[head];
        const int32_t d = out.distance[head] + 1;
        const int64_t x = e % width;
        // Left and right stop at the row's ends, or the walk would wrap into the neighbouring row.
        const int64_t around[4] = {int64_t(e) - width, int64_t(e) + width, x > 0 ? e - 1 : -1,
                                   x < width - 1 ? e + 1 : -1};
        for (int64_t q : around) {
            if (q < 0 || q > INT32_MAX) continue;
            const int32_t at = member.find(PixelIndex(q));
            if (at < 0 || seen[size_t(at)] >= 0) continue;
            seen[size_t(at)] = d;
            out.pixels.push_back(PixelIndex(q));
            out.distance.push_back(d);
        }
    }
    return out;
}

}  // namespace

Geodesic geodesicFromEnd(std::span<const PixelIndex> component, int width) {
    if (component.empty()) return {};
    const Slot member(component);
    // From an arbitrary pixel the farthest one is an end: a straight line of 10 entered at its
    // fourth pixel reaches distance 6, and the second walk then runs 0 to 9.
    const Geodesic first = walk(component, member, component.front(), width);
    size_t end = 0;
    for (size_t i = 1; i < first.pixels.size(); ++i)
        if (first.distance[i] > first.distance[end]) end = i;
    return walk(component, member, first.pixels[end], width);
}

}  // namespace Inpainter
