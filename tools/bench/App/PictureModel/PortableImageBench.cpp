// The picture model on the benchmark scans: loading into RGBA buffers and resampling to 2048 px.

#include <benchmark/benchmark.h>

#include "App/PictureModel/PortableImage.h"
#include "BenchImages.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

// The path is made before the loop, so an iteration times the load alone; handing the buffer's
// pointer to DoNotOptimize keeps the compiler from dropping the unused result.
void BM_PortableImageLoad(benchmark::State& state, const char* name) {
    const auto path = BenchImages::file(name).string();
    for (auto _ : state) benchmark::DoNotOptimize(PortableImage::load(path).rgba.data());
}
void BM_PortableImageLoadTiff16Lzw(benchmark::State& s) { BM_PortableImageLoad(s, "tiff16-lzw.tif"); }
void BM_PortableImageLoadTiff16None(benchmark::State& s) { BM_PortableImageLoad(s, "tiff16-none.tif"); }
void BM_PortableImageLoadJpeg(benchmark::State& s) { BM_PortableImageLoad(s, "rgb-24mp.jpg"); }

template <typename Sample>
std::vector<Sample> rgbaOf(const std::vector<Sample>& rgb, Sample top) {
    // Filling with `top` first sets every alpha, as the copy below writes only three samples of
    // each four: 6 RGB samples are 2 pixels and give 8. Dividing before multiplying drops an
    // incomplete last pixel.
    std::vector<Sample> rgba(rgb.size() / 3 * 4, top);
    for (size_t p = 0; p < rgb.size() / 3; ++p) std::copy_n(&rgb[p * 3], 3, &rgba[p * 4]);
    return rgba;
}

// Down to 2048 px on the long side; range(0) is the thread limit (0: all).
template <typename Sample>
void BM_Resampled(benchmark::State& state) {
    // Static in a template: built once per sample type, outside the timed loop, and shared by the
    // runs with different thread limits.
    static const auto src = [] {
        if constexpr (sizeof(Sample) == 2) return rgbaOf<uint16_t>(BenchImages::rgb16(), 65535);
        else return rgbaOf<uint8_t>(BenchImages::rgb8(), 255);
    }();
    // Declared outside the `if` so that the limit lasts through the loop; at 0 none is made.
    std::optional<Dispatch::ParallelismLimit> limit;
    if (state.range(0) > 0) limit.emplace(size_t(state.range(0)));
    // Full scale of the sample type, the same value the source's alpha holds.
    const float top = sizeof(Sample) == 2 ? 65535.0f : 255.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            PortableImage::resampled(src, BenchImages::kWidth, BenchImages::kHeight, 2048, 1365, top).data());
}

}  // namespace

BENCHMARK(BM_PortableImageLoadTiff16Lzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PortableImageLoadTiff16None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PortableImageLoadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
// One thread, then all. Wall time is reported because the default CPU time counts the calling
// thread only and would miss work done on others.
BENCHMARK(BM_Resampled<uint8_t>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resampled<uint16_t>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
