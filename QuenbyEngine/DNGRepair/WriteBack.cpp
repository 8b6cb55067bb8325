// Writing a repair made on the program's view of a raw scan back into its sensor samples, in a
// new copy: the original is never written.

#include <chrono>
#include <cstdio>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Turns a repaired 16-bit picture into changed sensor samples in a new file. render starts from a
// repair on the full raw frame; renderFromView starts from one on a warped render, which it first
// lays back onto the sensor grid. Both then undo the look, hand the plain positive and the
// repaired one to carryBack with a copy of the samples, and write through Call::finish. Call
// carries the clock, progress hook and file name through these steps, and a failed check leaves
// through its fail as an exception.
const char* const kDash = "\xE2\x80\x94";

// One write-back call: its clock, its progress reports and the copy's name.
struct Call {
    // Has its own initializer, so both entry points leave it out and timing begins when their Call
    // is built; the logged seconds therefore include decoding.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const Progress& progress;
    std::string name;

    void report(const char* label, double fraction) const {
        if (progress) progress(label, fraction);
    }
    [[noreturn]] void fail(const std::string& why) const { throw Failure("Couldn't save " + name + kDash + why); }
    // The original decoded as the user saw it, with its view file when one exists.
    Decoded read(const std::filesystem::path& original, const std::optional<std::filesystem::path>& viewFile) const {
        std::optional<std::filesystem::path> view;
        // The error_code overload keeps a file system error from throwing. Such an error, a
        // missing file or a folder all leave view empty, and the original is decoded without it.
        std::error_code ec;
        if (viewFile && std::filesystem::is_regular_file(*viewFile, ec)) view = viewFile;
        return decode(original, view, true, false, std::nullopt, std::nullopt, std::nullopt);
    }
    // Writes the copy and logs it; `how` goes between the file names and the counts.
    Result finish(const Decoded& decoded, std::span<const uint16_t> samples, const RawNegative::CarriedBack& carried,
                  const std::filesystem::path& to, const std::filesystem::path& original, const std::string& how) const {
        report("Writing", 0.75);
        Result result;
        result.bytesOut = write(decoded, samples, carried.tiles, to);
        report("Written", 1.0);
        result.sitesWritten = carried.sites;
        result.tilesWritten = int64_t(carried.tiles.size());
        result.bytesIn = int64_t(decoded.file.data.size());
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f s", result.seconds);
        dlog("dng: saved " + name + " from " + original.filename().string() + how + ": " +
             std::to_string(carried.sites) + " sensor sites in " + std::to_string(carried.tiles.size()) + " tiles, " +
             secs);
        return result;
    }
};

}  // namespace

Result render(const std::filesystem::path& original, std::span<const uint16_t> repaired16, int64_t width,
              int64_t height, const std::filesystem::path& to, const std::optional<Crop>& crop,
              const std::optional<std::filesystem::path>& viewFile, const Progress& progress) {
    const Call call{.progress = progress, .name = to.filename().string()};
    call.report("Reading the raw", 0.05);
    // Compared before decoding, so a save onto the original ends before the costly read and before
    // anything is written.
    if (namesSameFile(to, original)) call.fail("a raw original is never written over");
    const Decoded decoded = call.read(original, viewFile);
    const RawNegative& neg = decoded.neg;
    int64_t pixels = 0;
    // The builtin stores the product as well as reporting overflow, so pixels is usable only after
    // it in this chain. The remainder test catches a broken last pixel: a 10x10 frame needs 400
    // values, and 403 / 4 is still 100 but 403 % 4 is 3.
    if (width != neg.width || height != neg.height || __builtin_mul_overflow(width, height, &pixels) ||
        int64_t(repaired16.size()) / 4 != pixels || int64_t(repaired16.size()) % 4 != 0)
        call.fail("the repair is " + std::to_string(width) + "x" + std::to_string(height) + ", the raw frame " +
                  std::to_string(neg.width) + "x" + std::to_string(neg.height));

    call.report("Carrying the repair back", 0.35);
    const std::vector<uint16_t> plain = neg.softPositive().rgba16;
    const std::vector<uint16_t> shown = decoded.look ? decoded.positive().rgba16 : plain;
    std::vector<uint16_t> repaired(repaired16.begin(), repaired16.end());
    const std::optional<Crop> working = crop ? crop : decoded.cameraRawCrop;
    // Has to come before unapply: repaired and shown both still carry the look here, while
    // afterwards repaired is comparable with plain instead.
    if (working && !working->isWholeFrame())
        dropOutsideCrop(repaired, shown, width, height, *working, decoded.file.calibration(decoded.layout));
    if (decoded.look) repaired = decoded.look->unapply(repaired, shown, plain, width, height, false);

    std::vector<uint16_t> samples = decoded.samples;
    const RawNegative::CarriedBack carried = neg.carryBack(plain, repaired, samples);
    return call.finish(decoded, samples, carried, to, original, "");
}

Result renderFromView(const std::filesystem::path& original, std::span<const uint16_t> render16,
                      std::span<const uint16_t> repaired16, int64_t renderW, int64_t renderH, const RenderMap& map,
                      const std::filesystem::path& to, const std::optional<std::filesystem::path>& viewFile,
                      const Progress& progress) {
    const Call call{.progress = progress, .name = to.filename().string()};
    call.report("Reading the raw", 0.05);
    if (namesSameFile(to, original)) call.fail("a raw original is never written over");
    int64_t pixels = 0;
    // The sizes are held against the map, not the raw frame, so this can fail before decoding. The
    // render and its repair must be equally long because they are compared value by value below.
    if (map.renderW != renderW || map.renderH != renderH || renderW < 0 || renderH < 0 ||
        __builtin_mul_overflow(renderW, renderH, &pixels) || int64_t(render16.size()) / 4 != pixels ||
        render16.size() % 4 != 0 || repaired16.size() != render16.size())
        call.fail("the repair is " + std::to_string(renderW) + "x" + std::to_string(renderH) + ", the render's map " +
                  std::to_string(map.renderW) + "x" + std::to_string(map.renderH));
    const Decoded decoded = call.read(original, viewFile);
    if (!decoded.look) call.fail("the frame has no look to carry a render's repair back through");
    call.report("Carrying the repair back", 0.35);
    const RawNegative& neg = decoded.neg;
    const std::vector<uint16_t> plain = neg.softPositive().rgba16;
    // Both pictures go through the same warp, so whatever resampling does to the values is in
    // both, and a pixel the repair left alone still compares equal to its render.
    const RenderMap::Warped renderOnSensor = map.warpToSensor(render16, neg.width, neg.height);
    std::vector<uint16_t> repairedOnSensor = map.warpToSensor(repaired16, neg.width, neg.height).rgba16;
    int64_t masked = 0;
    for (int64_t p = 0; p < neg.width * neg.height; ++p) {
        const size_t i = size_t(p * 4);
        const uint16_t* r = &renderOnSensor.rgba16[i];
        uint16_t* q = &repairedOnSensor[i];
        // Where the render does not reach, the repair takes the render's values, so the two show
        // no difference there. Elsewhere a pixel counts once however many channels differ: (100,
        // 210, 290) against (100, 200, 300) adds 1. The fourth channel is neither compared nor
        // copied.
        if (renderOnSensor.covered[size_t(p)]) {
            masked += q[0] != r[0] || q[1] != r[1] || q[2] != r[2];
        } else {
            q[0] = r[0], q[1] = r[1], q[2] = r[2];
        }
    }
    dlog("dng: " + original.filename().string() + " repair on the render " + std::to_string(renderW) + "x" +
         std::to_string(renderH) + " warped onto the sensor (" + map.summary() + "): " + std::to_string(masked) +
         " px changed");
    const std::vector<uint16_t> repaired =
        decoded.look->unapply(repairedOnSensor, renderOnSensor.rgba16, plain, neg.width, neg.height, true);
    std::vector<uint16_t> samples = decoded.samples;
    const RawNegative::CarriedBack carried = neg.carryBack(plain, repaired, samples);
    Result result = call.finish(decoded, samples, carried, to, original, " through the render");
    result.maskedPixels = masked;
    return result;
}

}  // namespace DNGRepair
