// The road of a scan through the application's pipeline, with the shipped networks:
//   DetectPath/threads   the detection of a 6000 x 4000 scan as a job runs it: the picture for
//                        the detector, the probability map, the catchlight guard and the
//                        verifier gate; arg: the model set's thread count (0: the runtime's
//                        default, one lane; from 8 threads on the detector runs two tiles at
//                        once on two sessions of half the threads each: at 15 threads, paired
//                        runs at load 57-77, wall 1.70-2.60 -> 1.44-1.86 s/MP, CPU 3.23-3.33 ->
//                        2.98-3.07 s/MP, growth 593 -> 1,082-1,089 MB, same map hash
//                        9d060d99; at load 10-18 wall 0.96-1.09 -> 0.75-0.84 s/MP, CPU
//                        2.80-3.01 -> 2.96-3.10 s/MP). The shipped detector runs as its body
//                        with the top-hats and the growth of marks computed in bands on all
//                        threads (the runtime ran those 64 one-channel pools and 40 minima on
//                        one thread): same map 9d060d99; paired runs at load 68-83 wall
//                        1.18-1.44 -> 1.21-1.34 s/MP (0.89-1.03 pair by pair), CPU 2.99-3.39 ->
//                        3.07-3.20 s/MP, growth 1,045-1,089 -> 972-986 MB; one 1,024 tile on
//                        one thread 1.90-2.23 -> 1.82-2.16 CPU s (the stages cost less than the
//                        runtime's pools; their gain is the wall time a loaded machine hides).
//                        One lane instead of two with the body, paired at load 39-57: growth
//                        969-978 -> 568 MB, CPU 3.48-3.49 -> 3.30-3.50 s/MP, wall 0.95-1.20x
//                        pair by pair; again in nine pairs at load 15-80: growth 968-986 ->
//                        566-568 MB, held 250-270 -> 147 MB, CPU 2.27-2.61 -> 2.26-2.53 s/MP
//                        (the same), wall 0.38-1.01 -> 0.49-1.11 s/MP, 0.79-1.41x pair by
//                        pair, seven of nine slower, the quietest pair (load 15-18) 0.38 ->
//                        0.49 s/MP (1.29x): two lanes stay; one lane's 400 MB less costs
//                        about a sixth more wall.
//                        Where the CPU goes (perf at 1,000 samples a second, 15 threads,
//                        load 28, map 2b9dd20d, 3.17 CPU s/MP): the runtime 78 % of the
//                        process's samples, the kernel 9 % (page faults, scheduling), memmove
//                        and memset 4.3 %, the detector's own stages 2.7 % (the top-hats' and
//                        growth's max and min 2.2, the features 0.5), the Lanczos downscales
//                        1.1 %, the verifier's crops 0.5 % (the rest is the scan's making).
//                        Outside the network there is at most a sixth to win: on 8 free cores
//                        the network alone is over 0.3 s/MP. Of the 35 tiles, the base pass's
//                        last column (3 tiles) covers 16 px of picture; dropping it would change
//                        the map where its window weighs (0.2 % at its edge).
//                        Counters s/MP (wall) and cpu_s/MP (the process's CPU
//                        seconds, every thread), so that a loaded machine still tells the cost;
//                        growth_MB, the process's peak resident size during the detection less
//                        what it held before, and held_MB what it still holds after (the
//                        runtime's arena kept for the next run); hash, 32 bits of a hash of the
//                        probability map's bytes (all 32 in hex in the label: the counter shows
//                        six digits).
//   Repair/mp/pass2      `Pipeline::repair` of the benchmark scan (16-bit, grainy, 1,100 dust
//                        marks and 100 hairs at 24 MP, four times as many at 96 MP), the mask
//                        given as the map, with and without the second pass. Counters: peak/
//                        picture, the process's peak resident size during the repair over the
//                        picture's own bytes (8-bit and 16-bit RGBA); growth/picture, the same
//                        less what the process held before (input picture and map); hash, 32
//                        bits of a hash of the repaired pixels (hex in the label); cpu_s, the
//                        process's CPU seconds. The mask is given up once the map is made from
//                        it, and the map is handed to the repair, which lets it go once its mask
//                        is made, so that the input held through the passes is the picture.
//   Road/mp/pass2        the detection of the benchmark scan and `Pipeline::repair` of the
//                        map it makes, as the application's automatic repair runs them, with and
//                        without the second pass. Counters: detect_s and repair_s (wall),
//                        detect_cpu_s and repair_cpu_s; hashes of the map and the repaired pixels
//                        in the label.
// What is resident at the peak of the 24 MP repair without the second pass (heap profile, 1.10 GB
// of heap, in pictures' bytes): the input picture 1.00 (16-bit 0.67, 8-bit 0.33) and its map 0.33,
// the repair's 8-bit and 16-bit output 1.00, the grain amplitude's crops of a batch of marks in
// the diffusion fill (2^21 px in flight) 0.29, the marks' pixel lists 0.26, the first pass's mask
// and the core's working mask 0.17, the rest 0.19; the process's code, libraries and weights
// ~0.3 more. The brush plane (0.08 of zeros without a user plane) is mapped anonymous pages,
// never made resident unless painted: 4.03-4.19 -> 3.94-4.04 at load 28-70, same pixels
// 4dc378af; at 96 MP 3.71 -> 3.61-3.65, same pixels 37788ad4. Halving the grain amplitude's
// pixels in flight (2^20) left the peak where it was (4.09). The 8-bit output is not the 16-bit
// one rounded: the matching passes (level, segment, tone and guided tone, chroma to tone, the re-grains) and the
// line levelling, scratch correction and crossing bridges move each copy by its own rounded
// step, so 477,874 of the 2,731,260 changed colour samples here differ by one level from the
// 16-bit value rounded; made at the end, the 8-bit picture would change. The boundary bleed's
// window of the largest mark, 1.23 before its box sums were made a row at a time, now holds a
// flag a cell and 2 radius + 2 rows of sums.
// Then the peak moved between the stages' largest windows: the diffusion grain's ring lists of a
// long hair (140 MB of d3 / m3 lists grown by doubling, beside its 81 MB crop) are one exact list
// at a time; the veil's window of the largest hair (39 bytes a cell, 240 MB) frees each plane
// after its step and keeps its depths in bytes (22 bytes a cell at most); and the map is handed
// over (`RepairInput::handedMap`, as the application's repair hands the map it made for it) once
// the mask is made. Three pairs at load 22-28, 16-18 GB free: peak/picture 4.00 / 4.14 / 4.12 ->
// 3.48 / 3.51 / 3.47, wall 34.2 / 30.3 / 33.4 -> 33.7 / 34.3 / 32.8 s (noise), CPU 81.7 / 76.7
// / 74.6 -> 78.5 / 74.5 / 62.4 s, same pixels 57a285e0 (and on one core, taskset, peak 3.18); with the
// second pass at load 44-58, 4.26 -> 3.90, wall 115.6 -> 101.9 s, CPU 158.8 -> 160.1 s, same
// pixels b7a6cf0f; at 96 MP at load 49-57, 3.59 -> 3.22, wall 157 -> 155 s, CPU 280 -> 297 s,
// same pixels 964baa45. At the 24 MP peak now (heap profile, 873 MB of heap, in pictures): the
// input 1.00, the repair's output 1.00, the core's working mask 0.08 and its labels and pixel
// lists 0.13, the first pass's mask 0.08, the diffusion's planes 0.19, the film level's lumas of
// the largest hair's window 0.36 (a double for every film pixel of its box), the runtime's
// sessions 0.09; the resident size adds code and weights (~0.25) and what the worker threads'
// heaps keep free (0.2-0.35).
// Giving the heaps' free pages back after every stage of the core took 0.13-0.17 off the peak
// (3.40-3.49 -> 3.28-3.32) but cost 16 % more CPU (76.7-83.4 -> 92.7-96.5 s, two pairs at
// load 35-44): not landed. The film level and ring spread of a window over 2^15 px now count an
// integer key of the luma instead of holding a double per film pixel: same pixels, CPU 74-79 ->
// 72-77 s, but the peak stayed (3.40-3.57 -> 3.43-3.53, three pairs at load 15-30), as it was set
// elsewhere: sampled stage by stage, the resident size between the core's stages was 836-861 MiB
// (2.0 pictures mapped for the input and the output, 0.37 in use in the heaps, 0.55-0.65 free in
// them), and the diffusion and the total variation each raised it 90-110 MiB more. Single runs
// at load 22-45 with one heap a thread: the free pages given back before the diffusion and the
// total variation, 3.40-3.42; blocks of 1 MiB and more mapped alone, 3.45-3.51, of 4 MiB, 3.43-3.45
// (head 3.42-3.46). With the heaps capped: 8, 3.28-3.42; 4, 3.24-3.35; 2, 3.24-3.28; 4 with
// 4 MiB blocks mapped alone, 3.22-3.24; 2 with them, 3.20-3.22, CPU no higher in any. Landed:
// four heaps and 4 MiB (Dispatch.cpp): paired at load 30-39, 3.38-3.41 -> 3.21-3.28, CPU 62.7 /
// 64.7 -> 63.0 / 61.7 s, wall 37.2 / 30.6 -> 36.4 / 28.2 s, same pixels 57a285e0 (one core:
// 3.18, same pixels); with the second pass 3.98 -> 3.76, CPU 136 -> 123 s, same pixels b7a6cf0f;
// at 96 MP 3.04 / 3.13 -> 2.95 / 2.95, CPU 244 / 256 -> 245 / 236 s, wall 97 / 92 -> 111 / 84 s,
// same pixels 964baa45 (the second pass one pair at load 24-28, 96 MP two at load 13-36);
// DetectPath/threads:15 in five pairs at load 17-24, wall 0.91-1.10x pair by pair, CPU the same,
// growth 963-978 -> 909-922 MB. What holds the 24 MP peak now (3.2): the input and the output
// 2.0, code and weights ~0.25, and the stages' working sets over what the heaps keep; giving
// the skirt clone's blur tiles back (0.3 free after it) left the peak where it was (3.21-3.28
// against 3.23-3.25) for 8-13 % more CPU: the later stages reuse those pages.
// Sampled stage by stage (peak resident size since the last stage, heap in use and heap size),
// the 24 MP peak sat in the diffusion's grain stage: the grain amplitude's crop of the largest
// hair (13 bytes a pixel of a 6.2 MP box, 81 MB) beside the ring's list of tones, then the
// shaped grain's ring measures of a batch of hairs, the level match's ring trust of the largest
// hair (its film as doubles, two int32 planes of the window and the ring as doubles, ~140 MB) and
// the grain distribution's film field (mean and spread as doubles, 17 bytes a cell). The grain
// amplitude now takes its means a row at a time and keeps a float and a flag per ring pixel; the
// ring trust counts the grey sums (766 values) instead of listing doubles; the grain
// distribution's field keeps no spreads; the diffusion lets its guides (64 bytes a hole pixel)
// and neighbour lists go before the grain stage; the ring measure frees its blurred planes before
// its outlier planes; the seeded-noise blur keeps a ring of rows instead of a plane-sized copy.
// Three pairs at load 16-29: peak/picture 3.25 / 3.23 / 3.25 -> 3.12 / 3.10 / 3.12, CPU 48.1 /
// 53.1 / 55.0 -> 47.6 / 52.7 / 51.6 s, wall 23.3 / 24.8 / 22.3 -> 26.5 / 25.1 / 21.4 s, same
// pixels 57a285e0 (one core: 2.95, same pixels). The grain distribution's band then holds its
// colours and weights in bytes (4 bytes a pixel instead of 48; its heap in use at its height 753
// -> 734 MiB). Ten runs of main and seven of this at load 17-46: 3.21-3.26 -> 3.07-3.14, CPU
// 47.1-55.0 -> 45.5-53.9 s, diffusion 3.0-4.3 -> 3.1-4.2 s and total variation 3.3-3.7 -> 2.6-3.9
// s (trace, three pairs), same pixels 57a285e0 (one core 2.95); at 96 MP 2.99 -> 2.87, CPU 197 ->
// 206 s (load 24 / 37), same pixels 964baa45. What sets the peak now is spread over the total
// variation, the grain distribution and the shaped grain (each 0.1-0.2 over the 2.9 held between
// stages): the heaps grow during the total variation (151 -> 169-189 MiB, in use about the same)
// while their free pages (110-135 MiB, most of them the skirt clone's blur tiles) stay resident.
// Heap in use at each stage's height (MiB, over the 634 held between the stages): the skirt
// clone 746 (the blur's tiles, every one a hair crossed), the diffusion 747 (its guides, 64 bytes
// a hole pixel, and terms beside the passes' planes), the total variation 739 (its own slot and
// labels of the hole list), the veil 727 (grey plane, row pass and blur of the largest hair's
// window), the grain distribution 727, the level match 708. The diffusion now frees its guides,
// seeds and terms before the passes' planes, the total variation lets its slot and mark numbers
// go once the holes are grouped, the veil blurs its grey plane in the plane's own room, the ring
// grain measure makes its residual in the blurred values' room, and the first pass's mask waits
// as its marked pixels through the core's middle stages (a `Parked` mask, 24 -> 4.5 MB):
// diffusion 730, total variation 706, veil 704, but peak/picture 3.05 / 3.08 / 3.12 -> 3.02 /
// 3.09 / 3.05 (load 29-37), as the 88 MiB the tiles left free in the main heap held the floor.
// The skirt clone then gives back the tiles above the rows the marks still to come can read
// (skirt 679; resident between the stages 800-824 -> 715-733 MiB): seven pairs at load 21-37,
// peak/picture 3.05-3.12 -> 2.83-2.87, CPU +4.8 % pair by pair (-1 to +8.6 %), wall 0.87-1.20x,
// same pixels 57a285e0 (one core 2.76); the second pass 3.71 (b7a6cf0f); 96 MP 2.58 (964baa45).
// The CPU is page faults: the later stages fault in again the planes the tiles' free pages had
// served (minor faults 0.58-0.76 M -> 0.94-1.04 M a run, system time 4.3-6.2 -> 5.6-6.8 s). A
// top pad of 12 MiB a heap (M_TOP_PAD) took them back to 0.54-0.66 M at peak/picture 2.92-2.96
// with no more CPU, but a detection then held 44 MB more after it (177-180 -> 221-222 MB) and
// the second pass's peak went 3.71 -> 3.78: not landed.
// With the second pass the peak is its detection (heap 1,114 MB): the
// runtime's working set of the 1,024 tile 1.92, the input 1.00, the 8-bit result 0.33, the
// detector's features, native map and downscaled picture 0.38, the waiting changes 0.05.
// With the second pass the peak is its detection: the runtime's working set of a 1,024 tile on
// one lane, 553 MB (1.92), the detector's maps 0.43, on top of the input and the 8-bit result.
// The repair's 16-bit result (0.67) and its mask (0.08) are held as their changes from the input
// while it runs (7.3 MB, 0.03), as are both pictures while a crop is repaired after it (here 8
// marks in 1479 x 2207), and the repair gives the allocator's free pages back when it starts (a
// case run after another in one process began 0.6-0.8 pictures higher): heap at the peak 1.41 ->
// 1.21 GB, peak/picture alone 5.02 -> 4.27, after pass2:0 in one process 5.04-5.11 -> 4.28-4.42
// at load 37-70, same pixels cdd7e37b; at 96 MP 3.77 -> 3.57-3.62 (13f395a9), where the first
// pass is the peak. Without the runtime's arena (tensors from malloc) or with one arena shared
// by the sessions and grown as requested, DetectPath/threads:15 took 1.43 and
// 1.38 s/MP against 0.94-0.97 and 3.67 and 3.04 CPU s/MP against 2.43-2.49 (single runs, load
// 40-67), and held 685 and 391 MB after the run: the arena stays.
// The second pass's detector reads only its scaled copies in its two passes (no fine pass at 24
// MP), so the repaired 8-bit picture waits as its changes from the input while each runs
// (a `Parked` picture), the heaps' free pages go back after each pass's tiles and after
// the downscales, and the middle pass runs first, so that the base pass's copy and map lie beside
// its finished map only: peak/picture 3.64-3.80 -> 3.23-3.28 (main against this, eight runs each
// at load 8-31), same pixels 741332ca. At the peak now (a tile of the base pass; MiB, resident):
// the input 275, code and libraries 40, weights, sessions and small heap blocks ~60, the heaps'
// free pages ~25, the middle pass's map 49 with the base pass's copy 33 and map 33, the waiting
// changes ~12, and the runtime's arena for the 1,024 tile ~350 (a 64 MiB region of it outlives
// the shrinking between passes) beside our features, logits and ceiling (48). The runtime's arena options change little of it: without the arena
// 3.22 against 3.34 (single runs, load 36-40) for 23 % more CPU (131 against 107 s); one arena
// shared by the sessions and grown as requested 4.08; shared and doubling, or with 1 MiB of dead
// bytes a chunk at most, 3.33-3.34 (one run each, same pixels). On one core (taskset) 3.16.
// Where the 96 MP repair's time goes (Repair/mp:96/pass2:0, stage laps, load 41-44): before the
// lanes that take ready marks, the donor range's ranges made once and gathered by tile, the grain
// distribution's marks after their overlaps and the skirt's guides side by side, 178.7 s wall and
// 228 CPU s; after, 89.3 s and 133 CPU s, same pixels cb167537, peak/picture 2.78 -> 2.57 (at 24
// MP, two pairs at load 20-36: 30.7 / 41.3 -> 17.8 / 28.6 s, 52.7 / 47.4 -> 30.9 / 33.2 CPU s,
// peak/picture 3.34 -> 3.12 / 2.97, same pixels 9712bbbe). The
// donor range was 95.9 s of it (0.8 cores: a long hair's window searched all its donors for each
// of its tiles, in each of eight rounds), now 5.0 s. What the 89 s holds now: the grain
// distribution 19.8 s (1.2 cores: the longest hairs' windows), the section re-heal 20.4 s, the
// diffusion 17.0 s, the level match 5.5 s, the total variation 4.5 s, refinement and bridging
// 3.1 s, the bleed 2.9 s, the membrane 1.9 s, the veil and line levels 1.9 s. The 96 MP road adds
// the detection, whose full-resolution pass (the long edge is over 8,000 px) is some 96 tiles of
// 1.5-1.6 CPU s beside the 35 of the two scaled passes: over 25 s on 8 free cores before the
// second pass, so the road's 60 s needs a cheaper network as much as a faster repair.
// With the detector of map 2b9dd20d, single runs: 24 MP at load 30-42, without the second pass 36.2
// s wall, 40.6 CPU s, peak 2.85 (57a285e0), with it 93.0 s, 116.7 CPU s, peak 3.12 (741332ca): the
// second pass 1.57 times the first pass's wall; 96 MP with it at load 28-40, 212 s, 542 CPU s,
// peak 2.64 (6c1a3001), without it 96 s, 186 CPU s, peak 2.56 (964baa45; two runs side by side at
// load 28-47).
// Where the 96 MP repair's time went at the start of this round (stage laps, load 19-24, 48.5 and
// 57.8 s wall, 168-172 CPU s, same pixels dd993a78): refinement 0.8-1.3 s, the restore of certain
// pixels 0.48-0.50 s on one thread, the bleed 1.4-2.8, the membrane 0.9-1.6, the skirt 0.8-1.1,
// the diffusion 9.3-13.0 (its grain 5.6), the total variation 2.9-3.0, the level match 2.4-2.8,
// the grain distribution 8.3-10.3, the veil 0.8, the donor range 3.3-3.7 (2.1 cores), the
// crossing fix 0.6-0.75 and the section re-heal 10.6-13.4 s; each stage kept 3.4-4.6 cores of the
// 15 the machine's other work left. The grain distribution's 27 windows over a megapixel (the
// longest hairs, up to 3,000 x 4,486) spend nine tenths of their time in the bands' smoothing,
// already made side by side. The serial tails are now cut: the certain marks restored side by
// side once the earlier marks their surrounds meet are done, a long hair's surround counted in
// bands; the donor range's steps counted in each row's span about its mark (a long hair's window
// was some 18 bytes a cell, 230 MB for the largest, made on one thread while no other mark ran),
// its later rounds over the marks beside a move only (3.3-3.7 -> 1.4 s, 6.8-7.6 -> 2.9 CPU s); the
// diffusion's start values, seed layer and pass planes in chunks side by side (0.3 s on one thread
// before). Same pixels dd993a78; one run at load 35-40 after all three, 81.1 s wall (the machine
// gave it 1.9 cores), 153 CPU s against 168-172.
// Road/mp:96/pass2:0, the detection and the repair of its map, one run at load 34-39: detection
// 169.6 s wall and 286 CPU s (3.0 CPU s/MP), the repair of the map 182.7 s and 255 CPU s (the
// map's marks, refined and bridged, cost more than the given mask's 153-172), 352 s and 542 CPU s
// in all, map dcd1b1d3, pixels 7660af42. So the 60 s road needs over 9 cores' work at perfect use
// even on a free machine, and the network is over half of it: on 8 free cores the detection alone
// is over 25 s.
// The 24 MP scan and its mask are also written to the benchmark folder as "dusty-24mp.png" and
// "dusty-24mp-mask.png" for the reference inpainting script beside this file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "BenchImages.h"
#include "Fingerprint.h"
#include "NativeShim/ImageFiles.h"
#include "ProcessCpu.h"
#include "QuenbyEngine/Inpainter/DustyScan.h"

namespace {

const std::filesystem::path shipped = QUENBY_SHIPPED_MODELS;

struct Case {
    int width, height;
    BoolMask mask;
    DustyScan::Scan scan;
};

// The benchmark scan at `scale` times 6000 x 4000 per side; the marks grow with the area.
Case benchScan(int scale) {
    Case c{DustyScan::kWidth * scale, DustyScan::kHeight * scale, {}, {}};
    c.mask = DustyScan::marks(1100 * scale * scale, 100 * scale * scale, c.width, c.height);
    c.scan = DustyScan::dusty(c.mask, c.width, c.height);
    return c;
}

// The reference script's input: the 8-bit picture as RGB and the mask as 0 / 255.
void writeReference(const Case& c) {
    const auto picture = BenchImages::folder() / "dusty-24mp.png";
    const auto mask = BenchImages::folder() / "dusty-24mp-mask.png";
    if (std::filesystem::exists(picture) && std::filesystem::exists(mask)) return;
    const size_t n = size_t(c.width) * c.height;
    std::vector<uint8_t> rgb(n * 3), gray(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < 3; ++k) rgb[i * 3 + k] = c.scan.rgba[i * 4 + k];
        gray[i] = c.mask[i] ? 255 : 0;
    }
    char err[256];
    qbimg_write_png(picture.c_str(), c.width, c.height, 8, 3, rgb.data(), nullptr, 0, err, sizeof err);
    qbimg_write_png(mask.c_str(), c.width, c.height, 8, 1, gray.data(), nullptr, 0, err, sizeof err);
}

uint32_t fingerprint(const std::vector<uint8_t>& rgba, const std::optional<std::vector<uint16_t>>& rgba16) {
    Fnv h;
    h.mix(rgba.data(), rgba.size());
    if (rgba16) h.mix(rgba16->data(), rgba16->size() * 2);
    return h.value();
}

uint32_t fingerprint(const FloatPlane& map) {
    Fnv h;
    h.mix(map.data(), map.size() * sizeof(float));
    return h.value();
}

void DetectPath(benchmark::State& state) {
    const Case c = benchScan(1);
    std::optional<Pipeline::Models> models;
    try {
        models.emplace(shipped, std::nullopt, int(state.range(0)));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    double seconds = 0, mapSeconds = 0, cpu = 0, growth = 0, held = 0;
    uint32_t hash = 0;
    for (auto _ : state) {
        DustyScan::resetPeak();
        const double before = double(DustyScan::statusKb("VmRSS:")) / 1024;
        const double cpu0 = processCpuSeconds();
        const auto start = Clock::now();
        {
            Pipeline::Detected found = Pipeline::detect(*models->detector(), c.scan.rgba, c.width, c.height, {});
            mapSeconds = found.mapSeconds;
            seconds = since(start);
            cpu = processCpuSeconds() - cpu0;
            hash = fingerprint(found.map);
            benchmark::DoNotOptimize(found.gated);
        }
        growth = double(DustyScan::statusKb("VmHWM:")) / 1024 - before;
        held = double(DustyScan::statusKb("VmRSS:")) / 1024 - before;
    }
    const double mp = double(c.width) * c.height / 1e6;
    state.counters["s/MP"] = seconds / mp;
    state.counters["cpu_s/MP"] = cpu / mp;
    state.counters["map_s"] = mapSeconds;
    state.counters["gate_s"] = seconds - mapSeconds;
    state.counters["growth_MB"] = growth;
    state.counters["held_MB"] = held;
    state.counters["hash"] = double(hash);
    state.SetLabel("map " + hex(hash));
}
BENCHMARK(DetectPath)
    ->Arg(0)
    ->Arg(int64_t(Pipeline::Models::threadsFor()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void Repair(benchmark::State& state) {
    const int scale = int(state.range(0)) == 96 ? 2 : 1;
    const bool secondPass = state.range(1) != 0;
    std::optional<Pipeline::Models> models;
    try {
        models.emplace(shipped, std::nullopt, Pipeline::Models::threadsFor());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Case c = benchScan(scale);
    if (scale == 1) writeReference(c);
    FloatPlane prob(c.mask.begin(), c.mask.end());
    BoolMask().swap(c.mask);
    Pipeline::RepairInput in;
    in.rgba = c.scan.rgba;
    in.rgba16 = std::span<const uint16_t>(c.scan.rgba16);
    in.width = c.width;
    in.height = c.height;
    // Handed over as the application's repair hands the map it made for it.
    in.handedMap = std::move(prob);
    in.lama = models->lama();
    in.tuning = Inpainter::sharedParams();
    in.secondPass = secondPass;
    const double pictureBytes = double(c.scan.rgba.size()) + 2.0 * double(c.scan.rgba16.size());
    double peak = 0, growth = 0, cpu = 0;
    uint32_t hash = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        DustyScan::resetPeak();
        const double before = double(DustyScan::statusKb("VmRSS:")) * 1024;
        auto result = Pipeline::repair(*models->detector(), std::move(in), {}, {});
        cpu = processCpuSeconds() - cpu0;
        const double high = double(DustyScan::statusKb("VmHWM:")) * 1024;
        peak = high / pictureBytes;
        growth = (high - before) / pictureBytes;
        hash = fingerprint(result.rgba, result.rgba16);
        benchmark::DoNotOptimize(result.rgba.data());
    }
    state.counters["peak/picture"] = peak;
    state.counters["growth/picture"] = growth;
    state.counters["hash"] = double(hash);
    state.counters["cpu_s"] = cpu;
    state.SetLabel("pixels " + hex(hash));
}
BENCHMARK(Repair)
    ->ArgsProduct({{24, 96}, {0, 1}})
    ->ArgNames({"mp", "pass2"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The detection of the 8-bit picture, then the repair of the 16-bit scan with its map, handed
// over once the repair's mask is made.
void Road(benchmark::State& state) {
    const int scale = int(state.range(0)) == 96 ? 2 : 1;
    std::optional<Pipeline::Models> models;
    try {
        models.emplace(shipped, std::nullopt, Pipeline::Models::threadsFor());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Case c = benchScan(scale);
    BoolMask().swap(c.mask);
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    double detectWall = 0, detectCpu = 0, repairWall = 0, repairCpu = 0;
    uint32_t mapHash = 0, hash = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto start = Clock::now();
        Pipeline::Detected found = Pipeline::detect(*models->detector(), c.scan.rgba, c.width, c.height, {});
        detectWall = since(start);
        detectCpu = processCpuSeconds() - cpu0;
        mapHash = fingerprint(found.map);
        Pipeline::RepairInput in;
        in.rgba = c.scan.rgba;
        in.rgba16 = std::span<const uint16_t>(c.scan.rgba16);
        in.width = c.width;
        in.height = c.height;
        in.handedMap = std::move(found.map);
        in.lama = models->lama();
        in.tuning = Inpainter::sharedParams();
        in.secondPass = state.range(1) != 0;
        const double cpu1 = processCpuSeconds();
        const auto repairStart = Clock::now();
        auto result = Pipeline::repair(*models->detector(), std::move(in), {}, {});
        repairWall = since(repairStart);
        repairCpu = processCpuSeconds() - cpu1;
        state.SetIterationTime(detectWall + repairWall);
        hash = fingerprint(result.rgba, result.rgba16);
    }
    state.counters["detect_s"] = detectWall;
    state.counters["detect_cpu_s"] = detectCpu;
    state.counters["repair_s"] = repairWall;
    state.counters["repair_cpu_s"] = repairCpu;
    state.counters["hash"] = double(hash);
    state.SetLabel("map " + hex(mapHash) + " pixels " + hex(hash));
}
BENCHMARK(Road)
    ->ArgsProduct({{24, 96}, {0, 1}})
    ->ArgNames({"mp", "pass2"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
