// The roll model and its use on a frame: the typical shape of every band learned over the
// frames of a roll, and one frame cleaned of the model's thin lines and bands.

#include <cmath>

#include "QuenbyEngine/RollLines/RollLines.h"
#include "QuenbyEngine/RollLines/RollSupport.h"

namespace RollLines {

namespace {

// Learns the typical shape of a roll's bands and takes thin lines and bands out of a picture's
// pixels. `model` gathers every available frame's departure at each band and reduces them to one
// smoothed median shape. `apply` turns the picture into a float frame, fixes the thin lines, then
// subtracts and regrains the bands, while `fix` handles thin lines alone. Both copy the float
// values before the first change, because `writeBack` stores the difference between the old and
// new values.
int64_t lineCount(Axis axis, int64_t width, int64_t height) { return axis == Axis::rows ? height : width; }
int64_t lineLength(Axis axis, int64_t width, int64_t height) { return axis == Axis::rows ? width : height; }

std::optional<std::span<const uint16_t>> readOnly(std::optional<std::span<uint16_t>> rgba16) {
    if (!rgba16) return std::nullopt;
    return std::span<const uint16_t>(*rgba16);
}

}  // namespace

// The 8-bit picture gets the new value itself, while the 16-bit one is shifted by the change times
// 257 (65535 / 255), which keeps its finer detail. Going from 100 to 98.5 writes 99 in 8 bits and
// takes 385.5 off the 16-bit value. Alpha is never written.
void writeBack(std::span<const float> old, const Frame& frame, std::span<uint8_t> rgba,
               std::optional<std::span<uint16_t>> rgba16) {
    checkFrame("RollLines::writeBack", frame);
    const int64_t n = frame.w * frame.h;
    PixelCount::require("RollLines::writeBack", "earlier frame", old.size(), 3 * n);
    PixelCount::require("RollLines::writeBack", "picture", rgba.size(), 4 * n);
    // A 16-bit plane too short for the frame is left alone and only the 8-bit picture is written.
    const bool deep = rgba16 && int64_t(rgba16->size()) >= 4 * n;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t c = 0; c < 3; ++c) {
            const float now = frame.v[size_t(3 * i + c)];
            const float d = now - old[size_t(3 * i + c)];
            // Skipping unchanged values leaves their stored bytes exactly as they were. A NaN
            // difference is not equal to 0, so it goes on to the NaN cases below.
            if (d == 0) continue;
            const size_t at = size_t(4 * i + c);
            // NaN has to be caught before the cast, since clamping lets it through and converting
            // it to an integer is undefined.
            rgba[at] = std::isnan(now) ? 255 : uint8_t(std::clamp(std::round(double(now)), 0.0, 255.0));
            if (!deep) continue;
            const double moved = double(d) * 257 + double((*rgba16)[at]);
            (*rgba16)[at] = std::isnan(moved) ? 65535 : uint16_t(std::clamp(std::round(moved), 0.0, 65535.0));
        }
}

Model model(int64_t width, int64_t height, const std::vector<Band>& bands, const std::vector<Thin>& thin,
            int64_t frames, const std::function<std::optional<Frame>(int64_t)>& frame) {
    const int64_t n = PixelCount::checked("RollLines::model", width, height);
    for (const Band& b : bands) checkBand("RollLines::model", b, lineCount(b.axis, width, height));
    Model out{width, height, bands, thin, {}};
    // Thin lines need no learning, so without bands no frame is ever requested.
    if (bands.empty()) return out;

    std::vector<std::vector<std::vector<float>>> seen(bands.size());
    for (int64_t i = 0; i < frames; ++i) {
        // A frame that cannot be supplied is skipped and has no say in the medians.
        const std::optional<Frame> f = frame ? frame(i) : std::nullopt;
        if (!f) continue;
        if (f->w != width || f->h != height || int64_t(f->v.size()) != 3 * n)
            throw Failure("RollLines::model: frame " + std::to_string(i) + " is " + std::to_string(f->w) + "x" +
                          std::to_string(f->h) + " with " + std::to_string(f->v.size()) + " values, the roll " +
                          std::to_string(width) + "x" + std::to_string(height));
        for (size_t b = 0; b < bands.size(); ++b) seen[b].push_back(departure(*f, bands[b]));
    }

    std::vector<float> column;
    for (size_t b = 0; b < bands.size(); ++b) {
        const int64_t bw = bands[b].end - bands[b].start + 1, L = lineLength(bands[b].axis, width, height);
        std::vector<float> shape(size_t(bw * L * 3), 0);
        // With no usable frame the shape stays all zero but is still pushed, so `shapes[b]` keeps
        // belonging to `bands[b]`.
        if (!seen[b].empty()) {
            for (size_t u = 0; u < shape.size(); ++u) {
                column.clear();
                for (const std::vector<float>& dep : seen[b]) column.push_back(dep[u]);
                shape[u] = median(column);
            }
            // Each line of the band is smoothed on its own along its length, so neighbouring lines
            // keep their separate levels.
            for (int64_t d = 0; d < bw; ++d) {
                const auto line = std::span<float>(shape).subspan(size_t(d * L * 3), size_t(L * 3));
                const std::vector<float> smooth = boxAlong(line, L, 33);
                std::copy(smooth.begin(), smooth.end(), line.begin());
            }
        }
        out.shapes.push_back(std::move(shape));
    }
    return out;
}

Applied apply(const Model& model, std::span<uint8_t> rgba, std::optional<std::span<uint16_t>> rgba16, int64_t width,
              int64_t height) {
    Applied applied;
    if (model.isEmpty() || width != model.width || height != model.height) return applied;
    Frame frame = makeFrame(rgba, readOnly(rgba16), width, height);
    const size_t pairs = std::min(model.bands.size(), model.shapes.size());
    // Every band and shape is checked before any pixel is written, so a mismatch throws with the
    // picture still intact.
    for (size_t b = 0; b < pairs; ++b) {
        const Band& band = model.bands[b];
        checkBand("RollLines::apply", band, lineCount(band.axis, width, height));
        checkShape("RollLines::apply", band, lineLength(band.axis, width, height), model.shapes[b].size());
    }
    const std::vector<float> old = frame.v;

    // Fixes run one after another on the same frame, each seeing what the earlier ones left. A
    // line at 500 is searched from 482 to 518, less whatever falls in the edge margin.
    for (const Thin& thin : model.thin) applied.thinFixed += fixThin(frame, thin, 18, 1.05f).has_value();
    for (size_t b = 0; b < pairs; ++b) {
        const Band moved = subtractBand(frame, model.bands[b], model.shapes[b]);
        // Regraining uses the band returned by the subtraction, so it has to follow it.
        applied.grainAdded += regrain(frame, moved);
        ++applied.bandsFixed;
    }
    writeBack(old, frame, rgba, rgba16);
    return applied;
}

std::vector<FixedLine> fix(const std::vector<Thin>& thin, std::span<uint8_t> rgba,
                           std::optional<std::span<uint16_t>> rgba16, int64_t width, int64_t height, int64_t radius) {
    std::vector<FixedLine> out;
    if (thin.empty()) return out;
    Frame frame = makeFrame(rgba, readOnly(rgba16), width, height);
    const std::vector<float> old = frame.v;
    for (const Thin& line : thin) {
        std::optional<FixedLine> first = fixThin(frame, line, radius, 1.05f);
        // A line not found in the first pass gets no second one. A line found twice adds two
        // entries to the result.
        if (!first) continue;
        out.push_back(std::move(*first));
        // What the first pass left of a strong line goes in a second, stricter pass.
        if (std::optional<FixedLine> second = fixThin(frame, line, radius, 2.0f)) out.push_back(std::move(*second));
    }
    writeBack(old, frame, rgba, rgba16);
    return out;
}

}  // namespace RollLines
