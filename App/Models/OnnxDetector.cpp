/*
 * Turns square tiles of an RGBA picture into probability maps, on one of several inference
 * sessions. Opening a detector settles whether those sessions hold the whole network or only its
 * body. With a body, a tile passes through the feature stages, a session, the growth and the tail,
 * in that order; with the whole network it goes from colour planes to the answer in one run. Calls
 * from several threads share the busy flags, which a mutex guards and which give a session to one
 * tile at a time, and the tail, which has no such flag.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "App/Models/OnnxAdapters.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

// byte / 255 for every byte, computed once: the same values as the division, without it.
const std::array<float, 256>& unitScale() {
    // Filled on first use, which the language makes happen once even when threads race here;
    // afterwards the table is only read, so bands can share it. Byte 51 maps to 0.2.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int b = 0; b < 256; ++b) values[b] = float(b) / 255.0f;
        return values;
    }();
    return table;
}

// 64-bit FNV-1a of a file's bytes, in 16 hex digits; empty when it cannot be read.
std::string fileHash(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    uint64_t h = 0xcbf29ce484222325ull;
    std::vector<char> block(1 << 20);
    // The last read usually comes up short and ends the loop, but its bytes still count: gcount
    // tells how many arrived, and they are hashed before the stream is tested again.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        const auto got = size_t(in.gcount());
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and flip the upper bits of the hash too.
        for (size_t i = 0; i < got; ++i) h = (h ^ uint8_t(block[i])) * 0x100000001b3ull;
    }
    // Sixteen digits and the terminating zero. Leading zeros are kept, so the text has a fixed
    // length and can be compared as a string with the metadata.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The stages a body's metadata names; none when it is not a body or names stages this code
// cannot compute.
std::optional<DetectorStages> stagesOf(const OnnxNet& body) {
    // A missing entry is an empty optional, which is unequal to any text, so an ordinary network
    // leaves here as well.
    if (body.metadata("quenby.split") != "1") return std::nullopt;
    const auto centre = body.metadata("quenby.centre"), radii = body.metadata("quenby.tophat_radii"),
               gain = body.metadata("quenby.tophat_gain"), steps = body.metadata("quenby.grow_steps");
    if (!centre || !radii || !gain || !steps) return std::nullopt;
    DetectorStages stages;
    // Text that is no number, or one out of range, makes these conversions throw standard
    // exceptions. They must be caught here, since open catches only OnnxNet::Failure and would let
    // them through instead of falling back to the whole file.
    try {
        stages.centre = std::stof(*centre);
        stages.gain = std::stof(*gain);
        stages.growSteps = std::stoi(*steps);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::istringstream list(*radii);
    for (int r; list >> r;) {
        if (r < 1 || r > 64) return std::nullopt;
        stages.radii.push_back(r);
    }
    // Reading stops either at the end of the text or at something that is no integer. Only the
    // first sets eof, so "3 5" is accepted and "3 x" refused, rather than running with part of the
    // radii. Zero growth steps are valid and skip the growth.
    if (!list.eof() || stages.growSteps < 0 || stages.growSteps > 1000) return std::nullopt;
    return stages;
}

}  // namespace

std::filesystem::path OnnxDetector::bodyPath(const std::filesystem::path& whole) {
    // stem drops only the last extension: "DustDetector.onnx" becomes "DustDetector.body.onnx" in
    // the same directory.
    return whole.parent_path() / (whole.stem().string() + ".body.onnx");
}

std::filesystem::path OnnxDetector::tailPath(const std::filesystem::path& whole) {
    return whole.parent_path() / (whole.stem().string() + ".tail.onnx");
}

// Tries the split network first and falls back to the whole file when a part is absent, does not
// match or fails to open. A failure to open the whole file is not caught and reaches the caller.
std::shared_ptr<OnnxDetector> OnnxDetector::open(const std::filesystem::path& whole, int lanes, int threads) {
    const auto body = bodyPath(whole), tail = tailPath(whole);
    std::error_code error;
    // With an error code, a path that cannot be examined counts as no file instead of throwing.
    if (std::filesystem::is_regular_file(body, error) && std::filesystem::is_regular_file(tail, error)) {
        try {
            // One session is opened before anything is decided because the metadata is read
            // through it; the other lanes are opened only once the hash agrees.
            std::vector<std::shared_ptr<OnnxNet>> sessions{std::make_shared<OnnxNet>(body.string(), threads)};
            const auto stages = stagesOf(*sessions.front());
            const auto hash = fileHash(whole);
            // An unreadable whole file hashes to empty text, which must not count as a match with
            // an empty metadata value.
            if (stages && !hash.empty() && sessions.front()->metadata("quenby.whole_fnv64") == hash) {
                for (int k = 1; k < lanes; ++k) sessions.push_back(std::make_shared<OnnxNet>(body.string(), threads));
                return std::make_shared<OnnxDetector>(std::move(sessions), *stages,
                                                      std::make_shared<OnnxNet>(tail.string(), threads));
            }
        } catch (const OnnxNet::Failure&) {
        }
    }
    std::vector<std::shared_ptr<OnnxNet>> sessions;
    for (int k = 0; k < lanes; ++k) sessions.push_back(std::make_shared<OnnxNet>(whole.string(), threads));
    return std::make_shared<OnnxDetector>(std::move(sessions));
}

OnnxDetector::OnnxDetector(std::vector<std::shared_ptr<OnnxNet>> lanes, DetectorStages stages,
                           std::shared_ptr<OnnxNet> tail)
    : OnnxDetector(std::move(lanes)) {
    // The lanes were already checked by the constructor delegated to, so only the tail is left to
    // check.
    if (!tail) throw OnnxNet::Failure("detector: a body without its tail");
    stages_ = std::move(stages);
    tail_ = std::move(tail);
}

OnnxDetector::OnnxDetector(std::vector<std::shared_ptr<OnnxNet>> lanes) : nets_(std::move(lanes)) {
    if (nets_.empty()) throw OnnxNet::Failure("detector: no session");
    for (const auto& net : nets_)
        if (!net) throw OnnxNet::Failure("detector: a lane without a session");
    // One flag per session, at the same index as in nets_; neither list changes length afterwards.
    busy_.assign(nets_.size(), 0);
}

// Two lanes on 15 threads, 24 MP map, paired runs at load 57-77: wall 0.72-0.85x, CPU
// 0.92x of one lane; three lanes took more CPU (1.17x) for their wall time and a third arena.
int OnnxDetector::lanesFor(int threads) { return threads >= 8 ? 2 : 1; }

void OnnxDetector::giveBackMemory(bool on) {
    for (const auto& net : nets_) net->giveBackMemory(on);
    if (tail_) tail_->giveBackMemory(on);
}

std::vector<float> OnnxDetector::probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                                 int tile) {
    if (tile < 1 || tile > maxTile) throw OnnxNet::Failure("detector: tile edge " + std::to_string(tile) + " out of range");
    // Negative sides are refused first, since as unsigned numbers they would become huge. Dividing
    // the byte count by 4, rather than multiplying the pixel count, keeps the comparison from
    // overflowing.
    if (width < 0 || height < 0 || static_cast<uint64_t>(rgba.size()) / 4 < uint64_t(width) * uint64_t(height))
        throw OnnxNet::Failure("detector: picture of " + std::to_string(width) + "x" + std::to_string(height) + " but " +
                               std::to_string(rgba.size()) + " bytes");
    const size_t plane = size_t(tile) * size_t(tile);
    std::vector<float> planes(3 * plane, 0.0f);
    // The part of the tile inside the picture; a tile origin off the picture reads nothing
    // outside it.
    int64_t x0 = std::max<int64_t>(ox, 0), y0 = std::max<int64_t>(oy, 0);
    // The sums are taken in 64 bits because origin plus edge may not fit an int. For a picture
    // 1000 wide, ox 900 and tile 256, x runs from 900 to 1000: tile columns 0 to 99 are filled and
    // 100 to 255 keep their zeros.
    int64_t x1 = std::min<int64_t>(int64_t(ox) + tile, width), y1 = std::min<int64_t>(int64_t(oy) + tile, height);
    if (x0 < x1 && y0 < y1) {
        float* red = planes.data();
        float* green = red + plane;
        float* blue = green + plane;
        const auto& scale = unitScale();
        int rows = static_cast<int>(y1 - y0);
        Dispatch::forEachBand(rows, 64, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                int64_t y = y0 + r;
                const uint8_t* src = rgba.data() + (size_t(y) * size_t(width) + size_t(x0)) * 4;
                // Position inside the tile, counted from the tile's own origin: with oy -10,
                // picture row 0 lands in tile row 10. Bands cover different rows, so they never
                // write the same element.
                size_t dst = size_t(y - oy) * size_t(tile) + size_t(x0 - ox);
                for (int64_t x = x0; x < x1; ++x, src += 4, ++dst) {
                    red[dst] = scale[src[0]];
                    green[dst] = scale[src[1]];
                    blue[dst] = scale[src[2]];
                }
            }
        });
    }
    std::vector<float> features;
    if (stages_) {
        features = stages_->features(planes, tile);
        // Swapping with an empty vector releases the planes' memory before the wait for a session;
        // clear would keep it allocated.
        std::vector<float>().swap(planes);
    }
    OnnxNet::Input image = stages_ ? OnnxNet::Input{"features", features, {1, int64_t(stages_->featurePlanes()), tile, tile}}
                                   : OnnxNet::Input{"image", planes, {1, 3, tile, tile}};
    // The body's answers, on a free session; the growth runs after the session is given back,
    // so that another tile's run overlaps it.
    std::vector<std::vector<float>> answers;
    {
        // A free session for this run; the caller never has more tiles in flight than sessions,
        // but another caller sharing the detector may.
        size_t lane = 0;
        {
            std::unique_lock lock(mutex_);
            // The test also does the choosing: when it returns true, lane is the first free
            // session. It runs with the mutex held, and the flag is set before the mutex is
            // released, so two callers cannot pick the same one.
            freed_.wait(lock, [&] {
                for (lane = 0; lane < busy_.size(); ++lane)
                    if (!busy_[lane]) return true;
                return false;
            });
            busy_[lane] = 1;
        }
        // Gives the session back on every way out of the block, a throwing run included. Otherwise
        // the lane would stay busy for good and later callers could wait forever.
        struct Free {
            OnnxDetector* self;
            size_t lane;
            ~Free() {
                {
                    std::lock_guard lock(self->mutex_);
                    self->busy_[lane] = 0;
                }
                // Called after the mutex is released, so the woken thread need not wait for it.
                // One freed session can serve one waiter, so waking one is enough.
                self->freed_.notify_one();
            }
        } free{this, lane};
        if (!stages_) return nets_[lane]->run({image}, "probability", int64_t(tile) * tile);
        // Without growth steps only the first output is requested, and answers then has no second
        // element; the test before grow relies on the same condition.
        const OnnxNet::Output outputs[] = {{"logits", int64_t(tile) * tile}, {"ceiling", int64_t(tile) * tile}};
        answers = nets_[lane]->runMany(std::span<const OnnxNet::Input>(&image, 1),
                                       std::span(outputs, stages_->growSteps > 0 ? 2 : 1));
    }
    if (stages_->growSteps > 0) stages_->grow(answers[0], answers[1], tile);
    // The tail takes the logits after any growth. No lane is held by now, so several tiles may be
    // in the tail's session at once.
    return tail_->run({{"logits", answers[0], {1, 1, tile, tile}}}, "probability", int64_t(tile) * tile);
}
