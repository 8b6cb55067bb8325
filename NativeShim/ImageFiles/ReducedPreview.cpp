// The reduced picture a large decode offers on its way (see qbimg_preview_fn).

#include <algorithm>

#include "NativeShim/ImageFiles/ShimImage.h"
#include "Platform/Dispatch/Dispatch.h"

namespace ShimImage {

namespace {

// Makes reduced rows j0 up to j1 - 1. Each reads the single source row j * stepY, with no
// averaging down the columns, so only those rows need to be decoded. Along the row, runs of stepX
// pixels are averaged channel by channel.
template <typename Sample>
void averageRuns(const uint8_t* pixels, uint64_t outRow, uint32_t width, uint32_t stepX, uint32_t stepY, int c,
                 uint32_t pw, uint32_t j0, uint32_t j1, Sample* out) {
    for (uint32_t j = j0; j < j1; ++j) {
        const auto* row = reinterpret_cast<const Sample*>(pixels + uint64_t(j) * stepY * outRow);
        Sample* o = out + size_t(j) * pw * c;
        for (uint32_t i = 0; i < pw; ++i) {
            const uint32_t x0 = i * stepX, x1 = std::min(width, x0 + stepX), count = x1 - x0;
            for (int k = 0; k < c; ++k) {
                uint64_t sum = 0;
                for (uint32_t x = x0; x < x1; ++x) sum += row[size_t(x) * c + k];
                // Half the count is added so that the division rounds to nearest: 10, 11, 11, 11
                // sum to 43, and (43 + 2) / 4 gives 11. The last run may be shorter, so each run
                // divides by its own count.
                o[size_t(i) * c + k] = Sample((sum + count / 2) / count);
            }
        }
    }
}

}  // namespace

// A preview pays for a large picture only: about 1,600 pixels on its long side.
std::optional<ReducedPreview> ReducedPreview::plan(const PreviewSink& sink, uint32_t width, uint32_t height,
                                                   int channels, int bytes, const uint8_t* icc, uint32_t iccLen,
                                                   uint32_t orientation, uint32_t rowsPerStrip) {
    constexpr uint64_t kMinBytes = uint64_t(48) << 20;
    if (!sink.fn || uint64_t(width) * height * uint64_t(channels * bytes) < kMinBytes) return std::nullopt;
    // Rounds up, so the long side ends at 1,600 pixels or fewer: 8000 gives (8000 + 1599) / 1600 =
    // 5, and 8000 / 5 = 1600.
    const uint32_t step = (std::max(width, height) + 1599) / 1600;
    if (step < 2) return std::nullopt;
    ReducedPreview p;
    p.sink_ = sink;
    p.stepX_ = p.stepY_ = step;
    if (rowsPerStrip > 0) {
        // The row step rounded up to whole strips, so each reduced row reads the first row of a
        // strip. Step 5 with 3 rows a strip gives 6, two strips apart. With 8 rows a strip it
        // would be one strip, no strip could be skipped, and the plain step stays.
        const uint32_t stepY = rowsPerStrip * ((step + rowsPerStrip - 1) / rowsPerStrip);
        if (stepY / rowsPerStrip >= 2 && stepY <= 2 * step) {
            p.stepY_ = stepY;
            p.every_ = stepY / rowsPerStrip;
        }
    }
    p.width_ = width;
    p.height_ = height;
    p.channels_ = channels;
    p.bytes_ = bytes;
    // Borrowed, not copied: the profile must outlive the preview.
    p.icc_ = icc;
    p.iccLen_ = iccLen;
    p.orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    p.reducedWidth_ = (width + step - 1) / step;
    p.reducedHeight_ = (height + p.stepY_ - 1) / p.stepY_;
    p.reduced_.resize(size_t(p.reducedWidth_) * p.reducedHeight_ * size_t(channels * bytes));
    return p;
}

void ReducedPreview::make(const uint8_t* pixels, uint64_t outRow, uint32_t j0, uint32_t j1) {
    if (bytes_ == 2)
        averageRuns(pixels, outRow, width_, stepX_, stepY_, channels_, reducedWidth_, j0, j1,
                    reinterpret_cast<uint16_t*>(reduced_.data()));
    else
        averageRuns(pixels, outRow, width_, stepX_, stepY_, channels_, reducedWidth_, j0, j1, reduced_.data());
}

void ReducedPreview::offer() {
    qbimg_image record{};
    record.width = int32_t(reducedWidth_);
    record.height = done_;
    record.bits = uint32_t(bytes_ * 8);
    record.channels = channels_;
    record.pixels = reduced_.data();
    record.icc = const_cast<uint8_t*>(icc_);
    record.icc_len = iccLen_;
    record.orientation = orientation_;
    const uint32_t rows = done_ == reducedHeight_ ? height_ : std::min(height_, done_ * stepY_);
    sink_.fn(sink_.context, &record, int32_t(width_), height_, rows);
}

void ReducedPreview::rowsDecoded(const uint8_t* pixels, uint64_t outRow, uint32_t rows) {
    // Rounds up because reduced row j needs only source row j * stepY_: at step 5, 32 decoded rows
    // include rows 0, 5 and so on to 30, enough for 7.
    const uint32_t ready = std::min(reducedHeight_, uint32_t((uint64_t(rows) + stepY_ - 1) / stepY_));
    if (ready <= done_) return;
    make(pixels, outRow, done_, ready);
    done_ = ready;
    // The next milestone passed: an eighth, a quarter, half, all of the reduced rows.
    uint32_t passed = offered_;
    while (passed < 4 && uint64_t(done_) * (uint64_t(1) << (3 - passed)) >= reducedHeight_) ++passed;
    // Milestones passed together make one offer: of 1000 reduced rows, a jump from 0 to 600 passes
    // three and offers once.
    if (passed > offered_) {
        offered_ = passed;
        offer();
    }
}

void ReducedPreview::offerWhole(const uint8_t* pixels, uint64_t outRow) {
    if (offeredWhole()) return;
    const uint32_t from = done_;
    if (from < reducedHeight_)
        Dispatch::forEachBand(int(reducedHeight_ - from), 64, [&](int j0, int j1) {
            // Bands count from the first missing row and write separate rows of reduced_, so they
            // need no lock.
            make(pixels, outRow, from + uint32_t(j0), from + uint32_t(j1));
        });
    // Marked whole before the offer, so later calls neither make rows again nor repeat it.
    done_ = reducedHeight_;
    offered_ = 4;
    offer();
}

}  // namespace ShimImage
