// Stand-in for the live heal's services to the section re-heal until the live heal is built:
// there is no brush pipeline, so sections on a hard edge keep the first repair and no mark on the
// rebate is rebuilt from an edge model.

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

static_assert(!Built::liveHeal, "the live heal is built: delete its stand-in");

std::shared_ptr<BrushPipeline> liveHealPipeline() { return nullptr; }

}  // namespace Inpainter
