// Loading and writing the benchmark scans through the shim, beside the same decodes done with
// the libraries' own calls and nothing else (the figure the shim should stay close to).

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "BenchImages.h"

namespace {

// Each benchmark gets its file or pixels ready before the timed loop, so making a missing scan or
// filling the pixel arrays is not counted. The read benchmarks then open, decode and release a
// whole picture on every pass, either through the shim here or with bare libtiff, libjpeg and
// libpng calls further down, on the same files. The write benchmarks encode one shared picture
// over the same output file again and again.
void loadFile(benchmark::State& state, const char* name) {
    const auto path = BenchImages::file(name);
    for (auto _ : state) {
        qbimg_image image{};
        char err[256];
        if (qbimg_load(path.c_str(), &image, err, sizeof err) != 0) state.SkipWithError(err);
        benchmark::DoNotOptimize(image.pixels);
        // Freed inside the loop, so the release is part of the measured time and one decoded
        // 24-megapixel picture does not pile up on another.
        qbimg_free(&image);
    }
}

void BM_LoadTiff16Lzw(benchmark::State& s) { loadFile(s, "tiff16-lzw.tif"); }
void BM_LoadTiff16None(benchmark::State& s) { loadFile(s, "tiff16-none.tif"); }
void BM_LoadJpeg24MP(benchmark::State& s) { loadFile(s, "rgb-24mp.jpg"); }
void BM_LoadPng24MP(benchmark::State& s) { loadFile(s, "rgb-24mp.png"); }

void BM_WriteTiff16(benchmark::State& state) {
    const auto path = BenchImages::folder() / "out.tif";
    // The first call fills a static array of 72 million samples; calling it here keeps that out of
    // the timing.
    const auto& px = BenchImages::rgb16();
    char err[256];
    for (auto _ : state)
        if (qbimg_write_tiff2(path.c_str(), BenchImages::kWidth, BenchImages::kHeight, 16, 3, px.data(), nullptr, 0,
                              int(state.range(0)), err, sizeof err) != 0)
            state.SkipWithError(err);
}

void BM_WriteJpeg24MP(benchmark::State& state) {
    const auto path = BenchImages::folder() / "out.jpg";
    const auto& px = BenchImages::rgb8();
    char err[256];
    for (auto _ : state)
        if (qbimg_write_jpeg(path.c_str(), BenchImages::kWidth, BenchImages::kHeight, 3, px.data(), nullptr, 0, err, sizeof err) != 0)
            state.SkipWithError(err);
}

void BM_WritePng24MP(benchmark::State& state) {
    const auto path = BenchImages::folder() / "out.png";
    const auto& px = BenchImages::rgb8();
    char err[256];
    for (auto _ : state)
        if (qbimg_write_png(path.c_str(), BenchImages::kWidth, BenchImages::kHeight, 8, 3, px.data(), nullptr, 0, err, sizeof err) != 0)
            state.SkipWithError(err);
}

// ---- the libraries alone ----

void BM_LibtiffDecode(benchmark::State& state, const char* name) {
    const auto path = BenchImages::file(name);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        const tmsize_t strip = TIFFStripSize(tif);
        // 6000 x 3 samples x 2 bytes is 36,000 bytes a row, 144,000,000 in all. One spare strip is
        // added because every read below is offered a full strip's room, even the last, which may
        // be shorter.
        std::vector<uint8_t> out(size_t(TIFFScanlineSize(tif)) * BenchImages::kHeight + size_t(strip));
        size_t at = 0;
        // The offset grows by the bytes actually decoded, so strips land end to end.
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) at += size_t(TIFFReadEncodedStrip(tif, s, out.data() + at, strip));
        benchmark::DoNotOptimize(out.data());
        TIFFClose(tif);
    }
}
void BM_LibtiffDecodeLzw(benchmark::State& s) { BM_LibtiffDecode(s, "tiff16-lzw.tif"); }
void BM_LibtiffDecodeNone(benchmark::State& s) { BM_LibtiffDecode(s, "tiff16-none.tif"); }

void BM_LibjpegDecode(benchmark::State& state) {
    const auto path = BenchImages::file("rgb-24mp.jpg");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct d;
        jpeg_error_mgr e;
        // The error manager must be in place before the decompressor is created, since creation
        // can already report through it.
        d.err = jpeg_std_error(&e);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, f);
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        // The output sizes are settled only once decompression has started: here 6000 x 3 = 18,000
        // bytes a row.
        const size_t row = size_t(d.output_width) * d.output_components;
        std::vector<uint8_t> out(row * d.output_height);
        // libjpeg advances output_scanline itself, so it serves as both loop condition and row
        // index: row 100 starts at byte 1,800,000.
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = out.data() + row * d.output_scanline;
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LibpngDecode(benchmark::State& state) {
    const auto path = BenchImages::file("rgb-24mp.png");
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_file(&image, path.c_str());
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it: 72,000,000 bytes for RGB.
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

// Each shim load is registered just before its library counterpart, so the two figures print
// together. Wall-clock time also counts waiting on the disk and work on other threads.
BENCHMARK(BM_LoadTiff16Lzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffDecodeLzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTiff16None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffDecodeNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPng24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument is the shim's compression choice: 1 writes LZW, 0 uncompressed, as for the two
// benchmark TIFFs.
BENCHMARK(BM_WriteTiff16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePng24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
