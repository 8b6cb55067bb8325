// The live heal as the section re-heal's brush pipeline: a heal of the section's crop with a
// fresh token that traces the connected defect and writes all of it (the heal tool's way, not
// the brush's), with the mask read as a defect rather than a brush footprint, so that line bands
// inside the section are levelled; and the rebate model.

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

namespace {

class HealPipeline final : public Inpainter::BrushPipeline {
public:
    std::optional<Inpainter::BrushPatches> fill(const Inpainter::CleanedSource& cleaned, std::span<const uint8_t> rgba,
                                                std::optional<std::span<const uint16_t>> rgba16, int cw, int ch,
                                                bool deep, std::span<const PixelIndex> idxs,
                                                const Inpainter::BrushRun& run) override {
        const std::vector<int64_t> stroke(idxs.begin(), idxs.end());
        FillInput in;
        in.cleaned = &cleaned;
        in.cw = in.w = cw;
        in.ch = in.h = ch;
        in.rgba = rgba;
        in.rgba16 = rgba16;
        in.deep = deep;
        in.idxs = stroke;
        in.traceConnected = true;
        in.healAttempt = 0;
        in.lama = run.lama;
        in.tuning = run.tuning;
        in.cancelToken = std::make_shared<Cancel>();  // nothing sets it: a section heal runs to its end
        in.brushFootprint = false;
        in.status = [](const std::string&) {};
        FillResult result;
        try {
            result = LiveHeal::fill(in);
        } catch (const ::Failure& failure) {
            dlog(std::string("reheal: brush heal refused: ") + failure.description());
            return std::nullopt;
        }
        if (result.kind != FillResult::Kind::patches) return std::nullopt;
        Inpainter::BrushPatches out;
        out.rgba.reserve(result.rgba.size());
        for (const Patch8& p : result.rgba) out.rgba.push_back({PixelIndex(p.index), p.rgb});
        out.rgba16.reserve(result.rgba16.size());
        for (const Patch16& p : result.rgba16) out.rgba16.push_back({PixelIndex(p.index), p.rgb});
        return out;
    }

    std::optional<RebateModel> rebateModel(const RebateInput& crop, float side, float bar, const RebateFull& full,
                                           const std::vector<EdgeLine>* fixedLines) override {
        try {
            return LiveHeal::rebateModel(crop, side, bar, full, fixedLines);
        } catch (const ::Failure& failure) {
            dlog(std::string("reheal: rebate model refused: ") + failure.description());
            return std::nullopt;
        }
    }
};

}  // namespace

std::shared_ptr<Inpainter::BrushPipeline> pipeline() {
    static const std::shared_ptr<Inpainter::BrushPipeline> shared = std::make_shared<HealPipeline>();
    return shared;
}

}  // namespace LiveHeal
