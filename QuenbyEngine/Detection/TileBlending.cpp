// The native pass: the detector on overlapping tiles, blended with a separable Hann window.
//
// Tiles may run on several lanes, but they are added to the accumulator strictly in tile order
// on the caller's thread, so every pixel sums its (at most four) contributions in the same
// order as a one-lane run and the map is identical bit for bit.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/FreePages.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/PackedMap.h"

namespace {

struct TileSpot {
    int ox = 0;
    int oy = 0;
    int tw = 0;
    int th = 0;
};

std::vector<TileSpot> tileList(int width, int height) {
    std::vector<TileSpot> tiles;
    const auto xs = DetectionEngine::tileOrigins(width);
    for (int oy : DetectionEngine::tileOrigins(height)) {
        for (int ox : xs) {
            tiles.push_back({ox, oy, std::min(width - ox, DetectionEngine::tile), std::min(height - oy, DetectionEngine::tile)});
        }
    }
    return tiles;
}

// The window weights the tiles covering one coordinate contribute, in grid order. The stride
// leaves at most two tiles over any coordinate.
struct Cover {
    float weight[2] = {0, 0};
    int count = 0;
};

std::vector<Cover> covers(int extent, const std::vector<float>& window) {
    std::vector<Cover> out(static_cast<size_t>(extent));
    for (int origin : DetectionEngine::tileOrigins(extent)) {
        const int end = std::min(extent, origin + DetectionEngine::tile);
        for (int i = origin; i < end; ++i) {
            Cover& c = out[static_cast<size_t>(i)];
            c.weight[c.count++] = window[static_cast<size_t>(i - origin)];
        }
    }
    return out;
}

// Adds a tile into the accumulator, whose row 0 is the map's row `first`.
void accumulate(std::vector<float>& acc, int width, int first, const std::vector<float>& result, const TileSpot& t,
                const std::vector<float>& window) {
    const size_t needed = static_cast<size_t>(t.th - 1) * DetectionEngine::tile + static_cast<size_t>(t.tw);
    if (result.size() < needed) {
        throw Failure("detection: the detector answered " + std::to_string(result.size()) + " values for the tile at " +
                      std::to_string(t.ox) + "," + std::to_string(t.oy) + ", which needs " + std::to_string(needed));
    }
    for (int l = 0; l < t.th; ++l) {
        float* row = acc.data() + static_cast<size_t>(t.oy - first + l) * width + t.ox;
        const float* src = result.data() + static_cast<size_t>(l) * DetectionEngine::tile;
        const float wl = window[static_cast<size_t>(l)];
        for (int m = 0; m < t.tw; ++m) row[m] += (window[static_cast<size_t>(m)] * wl) * src[m];
    }
}

// What the lanes hand back: one slot per tile, filled by whichever thread ran it.
struct Lanes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<float>> results;
    std::vector<std::exception_ptr> errors;
    std::vector<uint8_t> finished;
    int running = 0;
    bool anyError = false;
};

}  // namespace

const std::vector<float>& DetectionEngine::hannWindow() {
    // Never destroyed: a detection still running on a worker as the process ends reads it.
    static const std::vector<float>* window = [] {
        auto* w = new std::vector<float>(static_cast<size_t>(tile));
        for (int i = 0; i < tile; ++i) {
            (*w)[static_cast<size_t>(i)] = (1.0f - std::cos(static_cast<float>(i) * 6.283185f / 1023.0f)) * 0.5f;
        }
        return w;
    }();
    return *window;
}

std::vector<int> DetectionEngine::tileOrigins(int extent) {
    std::vector<int> origins;
    for (int64_t o = 0; o < extent; o += tileStride) origins.push_back(static_cast<int>(o));
    return origins;
}

FloatPlane DetectionEngine::probabilityMapNative(std::span<const uint8_t> rgba, int width, int height,
                                                 const ShouldContinue& shouldContinue, const Progress& progress,
                                                 int maxLanes, bool packRows) {
    const auto& window = hannWindow();
    const auto tiles = tileList(width, height);
    const int count = static_cast<int>(tiles.size());
    if (count == 0) return FloatPlane(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);

    // With `packRows` the accumulator holds only the rows from `first` on, which the tiles still
    // to come may reach (a tile's height at most); the rows above are final, so they are
    // normalised and packed as each row of tiles starts, and the whole map is unpacked at the
    // end. A pixel sums the same contributions in the same order as in a whole-map accumulator.
    const int bandRows = packRows ? std::min(height, static_cast<int>(tile)) : height;
    const size_t rowValues = static_cast<size_t>(width);
    FloatPlane acc(static_cast<size_t>(bandRows) * rowValues, 0.0f);
    int first = 0;
    detail::PackedMap finished;
    const auto rows = covers(height, window);
    const auto cols = covers(width, window);
    auto finish = [&](int end) {
        const int done = end - first;
        Dispatch::forEachBand(done, 16, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const Cover& r = rows[static_cast<size_t>(first + y)];
                float* line = acc.data() + static_cast<size_t>(y) * rowValues;
                for (int x = 0; x < width; ++x) {
                    const Cover& c = cols[static_cast<size_t>(x)];
                    float weight = 0.0f;
                    for (int i = 0; i < r.count; ++i) {
                        for (int j = 0; j < c.count; ++j) weight += c.weight[j] * r.weight[i];
                    }
                    line[x] = weight > 1e-8f ? line[x] / weight : 0.0f;
                }
            }
        });
        if (!packRows) return;
        finished.append(std::span<const float>(acc.data(), static_cast<size_t>(done) * rowValues));
        const size_t kept = static_cast<size_t>(bandRows - done) * rowValues;
        std::copy(acc.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(done) * rowValues), acc.end(),
                  acc.begin());
        std::fill(acc.begin() + static_cast<std::ptrdiff_t>(kept), acc.end(), 0.0f);
        first = end;
    };

    DetectorNet& net = *net_;
    const int lanes = std::clamp(maxLanes > 0 ? std::min(maxLanes, net.concurrentLanes()) : net.concurrentLanes(), 1, count);
    auto state = std::make_shared<Lanes>();
    state->results.resize(tiles.size());
    state->errors.resize(tiles.size());
    state->finished.assign(tiles.size(), 0);

    auto runTile = [state, rgba, width, height, &net, &tiles](int k) {
        std::vector<float> result;
        std::exception_ptr error;
        try {
            const TileSpot& t = tiles[static_cast<size_t>(k)];
            result = net.probabilityTile(rgba, width, height, t.ox, t.oy, tile);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->results[static_cast<size_t>(k)] = std::move(result);
        state->errors[static_cast<size_t>(k)] = error;
        state->finished[static_cast<size_t>(k)] = 1;
        state->anyError = state->anyError || error;
        --state->running;
        state->changed.notify_all();
    };
    // Lanes read `rgba`, `net` and `tiles` by reference: never leave while one still runs.
    auto waitForLanes = [&state] {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->running == 0; });
    };

    try {
        int next = 0;
        int blended = 0;
        while (blended < count) {
            bool start = false;
            {
                std::lock_guard lock(state->mutex);
                start = next < count && next - blended < lanes && !state->anyError;
                if (start) ++state->running;
            }
            if (start) {
                if (shouldContinue && !shouldContinue()) {
                    {
                        std::lock_guard lock(state->mutex);
                        --state->running;
                    }
                    throw Cancelled();
                }
                const int k = next++;
                // The map's last lane-full of tiles gives the network's working memory back, so
                // that a detector kept open between jobs holds none of it while the repair
                // works: each lane may run on a session (and arena) of its own, and each
                // lane's last tile is among them. A lane that ends on an earlier tile keeps its
                // arena; a tile that gives back costs a little time and changes no answer.
                if (k == count - lanes) net.giveBackMemory(true);
                if (lanes == 1) runTile(k);
                else Dispatch::global(Dispatch::QoS::userInitiated).async([runTile, k] { runTile(k); });
                continue;
            }
            std::vector<float> result;
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, [&] { return state->finished[static_cast<size_t>(blended)] != 0; });
                if (auto error = state->errors[static_cast<size_t>(blended)]) std::rethrow_exception(error);
                result = std::move(state->results[static_cast<size_t>(blended)]);
            }
            const TileSpot& spot = tiles[static_cast<size_t>(blended)];
            if (packRows && spot.oy > first) finish(spot.oy);
            accumulate(acc, width, first, result, spot, window);
            ++blended;
            if (progress) progress(static_cast<double>(blended) / count);
        }
    } catch (...) {
        waitForLanes();
        net.giveBackMemory(false);
        throw;
    }
    net.giveBackMemory(false);
    // The heaps' free pages the tiles left go back with the network's working memory, before
    // the next pass's working set is grown on top of them.
    Dispatch::releaseFreePages();

    finish(height);
    if (!packRows) return acc;
    FloatPlane().swap(acc);
    return finished.unpack();
}
