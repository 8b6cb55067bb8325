// The heal's small types.

#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

// Looks for a marked loop pixel in a square around a picture point, shifting each sample into box
// coordinates and stopping at the first hit.
bool LoopClip::contains(int64_t x, int64_t y, int64_t rim) const {
    if (rim < 0 || cw <= 0 || ch <= 0 || inside.size() < size_t(cw) * size_t(ch)) return false;
    for (int64_t dy = -rim; dy <= rim; ++dy) {
        const int64_t by = y + dy - y0;
        if (by < 0 || by >= ch) continue;
        for (int64_t dx = -rim; dx <= rim; ++dx) {
            // With x0 = 100, x = 99 and dx = 1 give column 0.
            const int64_t bx = x + dx - x0;
            if (bx >= 0 && bx < cw && inside[size_t(by * cw + bx)]) return true;
        }
    }
    return false;
}

}  // namespace LiveHeal
