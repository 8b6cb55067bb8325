/*
 * Derives the short side's pixel target and the sentence that explains it, so the number shown is
 * the one PortableImage::applying aims for. Digit grouping is left to L10n.
 */
#include "App/PictureModel/PrintSize.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "App/L10n/L10n.h"

int64_t PrintSize::clampedDpi(int64_t dpi) { return std::clamp<int64_t>(dpi, 1, 4800); }

int64_t PrintSize::targetShort() const {
    double inches = shortInches;
    // Non-finite input is replaced before the comparisons, since NaN would slip through both. Zero
    // or negative inches give a target of 0, which PortableImage::applying takes as no resizing.
    if (!std::isfinite(inches)) inches = 8;
    else if (inches <= 0) inches = 0;
    else if (inches > 200) inches = 200;
    return int64_t(std::round(double(clampedDpi(dpi)) * inches));
}

// l10n: returns
std::string PrintSize::note(bool replacing, const std::string& locale) const {
    // A locale passed by the caller wins over the interface language.
    const std::string grouping = locale.empty() ? L10n::lang().value_or("") : locale;
    switch (mode) {
    case Mode::keep:
        return "";
    case Mode::tag:
        return "Every pixel is kept; files are marked " + std::to_string(dpi) + " DPI.";
    case Mode::resize:
        // Replacing overrides both resize outcomes, so it is decided before enlarge is looked at.
        if (replacing)
            return "With the original replaced or removed, nothing is resized: every pixel is kept and files are marked " +
                   std::to_string(clampedDpi(dpi)) + " DPI.";
        if (enlarge)
            return "The short side becomes " + L10n::grouped(targetShort(), grouping) +
                   " px. Larger scans are scaled down and lose detail; smaller ones are enlarged and look softer.";
        return "The short side becomes " + L10n::grouped(targetShort(), grouping) +
               " px. Larger scans are scaled down and lose detail; smaller ones keep their size and are marked " +
               std::to_string(dpi) + " DPI.";
    }
    return "";
}
