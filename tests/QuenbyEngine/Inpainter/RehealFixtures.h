#pragma once

// A stand-in for the live heal's brush pipeline and rebate model, for the section re-heal's tests.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"

namespace RehealFixtures {

struct RebateCall {
    std::vector<uint8_t> stroke;
    bool fixedLines = false;
    int cw = 0, ch = 0;
    float side = 0, bar = 0;
};

class FakeBrush : public Inpainter::BrushPipeline {
public:
    // The answer to a brush heal of the crop pixels `idxs` (crop width `cw`), or nothing.
    std::function<std::optional<Inpainter::BrushPatches>(std::span<const PixelIndex> idxs, int cw, int ch)> answer;
    // The model of a rebate crop, or nothing.
    std::function<std::optional<Inpainter::RebateModel>(const RebateCall& call, const Inpainter::RebateFull& full,
                                                        std::span<const uint8_t> pic)>
        model;

    std::optional<Inpainter::BrushPatches> fill(const Inpainter::CleanedSource&, std::span<const uint8_t>,
                                                std::optional<std::span<const uint16_t>>, int cw, int ch, bool,
                                                std::span<const PixelIndex> idxs, const Inpainter::BrushRun&) override {
        std::lock_guard lock(mutex_);
        ++fills;
        return answer ? answer(idxs, cw, ch) : std::nullopt;
    }
    std::optional<Inpainter::RebateModel> rebateModel(const Inpainter::RebateInput& crop, float side, float bar,
                                                      const Inpainter::RebateFull& full,
                                                      const std::vector<Inpainter::EdgeLine>* fixedLines) override {
        std::lock_guard lock(mutex_);
        RebateCall call{std::vector<uint8_t>(crop.stroke.begin(), crop.stroke.end()), fixedLines != nullptr,
                        int(crop.cw), int(crop.ch), side, bar};
        calls.push_back(call);
        return model ? model(call, full, crop.pic) : std::nullopt;
    }

    int fills = 0;
    std::vector<RebateCall> calls;

private:
    std::mutex mutex_;
};

}  // namespace RehealFixtures
