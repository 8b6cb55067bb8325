#pragma once

// The tuning record a test's repair runs with: the switches as the test has set them, read when
// the repair is asked for, as the program reads them where its work starts.

#include <memory>

#include "QuenbyEngine/Inpainter/Inpainter.h"

// `o` with the switches' record when it carries none.
inline Inpainter::Options tuned(Inpainter::Options o = {}) {
    if (!o.params) o.params = Inpainter::sharedParams();
    return o;
}

// The switches' record with its re-heal part replaced by `reheal`.
inline std::shared_ptr<const Inpainter::InpaintParams> tunedWith(const Inpainter::RehealParams& reheal) {
    Inpainter::InpaintParams p = Inpainter::resolvedParams();
    p.reheal = reheal;
    return std::make_shared<const Inpainter::InpaintParams>(std::move(p));
}
