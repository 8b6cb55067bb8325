// Stand-ins for the matching passes until they are built: fills keep the tone, level, grain and
// colour the fills gave them.

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

// Compilation stops once Built::matching is true, so these empty bodies cannot be linked in place
// of working passes. Until then a caller may run the passes in whatever order it likes: the void
// ones read and write nothing.
static_assert(!Built::matching, "the matching passes are built: delete their stand-ins");

// The switch is still read here, so this can return true while guidedTone leaves its buffers
// untouched. A true answer means the flag is on, not that tone was changed.
bool guidedToneEnabled() { return Switches::flagOn("QUENBY_GUIDEDTONE"); }

void guidedTone(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                std::span<const uint8_t>) {}

void toneMatch(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int, std::span<const uint8_t>,
               const Holes&, const MarkSet&, const Footprints&) {}

// The optional limits and the flags are ignored too, so no combination of settings makes this
// shift a level.
void levelMatch(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                std::span<const uint8_t>, const Holes&, const MarkSet&, std::optional<int64_t>,
                std::optional<double>, bool, bool) {}

void segmentMatch(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                  std::span<const uint8_t>, const Holes&) {}

void matchGrainDistribution(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                            std::span<const uint8_t>, const Holes&, const MarkSet&,
                            std::optional<std::span<const uint8_t>>, bool) {}

void matchChromaToTone(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                       std::span<const uint8_t>, const Holes&, const MarkSet&,
                       std::optional<std::span<const uint8_t>>) {}

// The pixel set goes unread: pixels filled at 2x keep the values they were given, in both the
// 8-bit and the 16-bit plane.
void postPassOver2xFills(const PixelSet&, std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                         std::span<const uint8_t>, std::optional<std::span<const uint8_t>>) {}

}  // namespace Inpainter
