// The look learning's switch, read where its tuning is resolved.

#include <string>

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

DNGRepair::LookParams DNGRepair::lookParams() {
    LookParams p;
    p.boxOrientation = Switches::envInt("QUENBY_LOOK_ORIENT");
    Tuning::logResolved("look", "box orientation " + (p.boxOrientation ? std::to_string(*p.boxOrientation)
                                                                        : std::string("chosen")));
    return p;
}
