#pragma once

// The reference fill of the repair benchmarks: OpenCV's Telea inpainting (fast marching, radius
// 3) run on each mark's own window, as a tool built on it inpaints a frame's marks. Marks are the
// mask's 8-connected components; a mark's window is its box grown by `kMargin` px (clipped to
// the picture), and inside it every masked pixel is a hole (a neighbour's pixels are not film),
// but only the mark's own pixels are written back. Windows read the input, never the output, so
// marks run side by side on Dispatch's lanes and the answer does not depend on their order.
// 8-bit RGB only (OpenCV's Telea takes colour in 8 bits alone; the repair also makes a 16-bit
// picture). Without OpenCV's photo module at build time `available()` is false and `fill` does
// nothing: the benchmark then skips the peer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#if QUENBY_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

#include "Platform/Dispatch/Dispatch.h"

namespace TeleaPerCrop {

inline constexpr int kMargin = 8;  // film around a mark's box: Telea's radius of 3 and more
inline constexpr double kRadius = 3;

inline bool available() { return QUENBY_BENCH_OPENCV != 0; }

struct Filled {
    int64_t marks = 0;
    int64_t windowPixels = 0;   // the windows' pixels, summed
    int64_t largestWindow = 0;  // pixels of the largest window
    int64_t largestHole = 0;    // masked pixels in it
    double slowestSeconds = 0;  // the slowest mark's fill
};

// Fills the masked pixels of `input` (width x height x 4) into `out`, a copy of it made by the
// caller (alpha left alone).
inline Filled fill(std::span<const uint8_t> input, std::span<uint8_t> out, std::span<const uint8_t> mask, int width,
                   int height) {
    Filled done;
#if QUENBY_BENCH_OPENCV
    cv::Mat hole(height, width, CV_8UC1, const_cast<uint8_t*>(mask.data()));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(hole, labels, stats, centroids, 8, CV_32S);
    done.marks = count - 1;
    std::vector<int64_t> windowPixels(size_t(count), 0), holePixels(size_t(count), 0);
    std::vector<double> seconds(size_t(count), 0);
    Dispatch::concurrentPerform(size_t(count - 1), [&](size_t k) {
        const int label = int(k) + 1;
        const int x0 = std::max(0, stats.at<int>(label, cv::CC_STAT_LEFT) - kMargin);
        const int y0 = std::max(0, stats.at<int>(label, cv::CC_STAT_TOP) - kMargin);
        const int x1 = std::min(width, stats.at<int>(label, cv::CC_STAT_LEFT) + stats.at<int>(label, cv::CC_STAT_WIDTH) + kMargin);
        const int y1 = std::min(height, stats.at<int>(label, cv::CC_STAT_TOP) + stats.at<int>(label, cv::CC_STAT_HEIGHT) + kMargin);
        const int w = x1 - x0, h = y1 - y0;
        const auto start = std::chrono::steady_clock::now();
        int64_t holes = 0;
        cv::Mat crop(h, w, CV_8UC3), cropMask(h, w, CV_8UC1), filled;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = input.data() + (size_t(y0 + y) * width + x0) * 4;
            const uint8_t* m = mask.data() + size_t(y0 + y) * width + x0;
            auto* dst = crop.ptr<uint8_t>(y);
            auto* dm = cropMask.ptr<uint8_t>(y);
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
                dm[x] = m[x] ? 255 : 0;
                holes += m[x] != 0;
            }
        }
        cv::inpaint(crop, cropMask, filled, kRadius, cv::INPAINT_TELEA);
        for (int y = 0; y < h; ++y) {
            const int* own = labels.ptr<int>(y0 + y) + x0;
            const auto* src = filled.ptr<uint8_t>(y);
            uint8_t* dst = out.data() + (size_t(y0 + y) * width + x0) * 4;
            for (int x = 0; x < w; ++x)
                if (own[x] == label) {
                    dst[4 * x] = src[3 * x];
                    dst[4 * x + 1] = src[3 * x + 1];
                    dst[4 * x + 2] = src[3 * x + 2];
                }
        }
        windowPixels[size_t(label)] = int64_t(w) * h;
        holePixels[size_t(label)] = holes;
        seconds[size_t(label)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    for (size_t k = 0; k < windowPixels.size(); ++k) {
        done.windowPixels += windowPixels[k];
        if (windowPixels[k] > done.largestWindow) done.largestWindow = windowPixels[k], done.largestHole = holePixels[k];
        done.slowestSeconds = std::max(done.slowestSeconds, seconds[k]);
    }
#else
    (void)input, (void)out, (void)mask, (void)width, (void)height;
#endif
    return done;
}

}  // namespace TeleaPerCrop
