// Feeds arbitrary bytes as a DNG file: parsed, its entries, preview, stamp, crop and undo record
// read, its raw samples and calibration decoded, its polarity judged, and one tile patched and
// read back. Every input must end in a result or a one-line failure, without a crash, a leak or
// an allocation the file's size does not justify. A patched lossless tile must read back as the
// samples it was written from.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"

namespace {

volatile uint64_t sink;
volatile double levelSink;  // a black level may be any double: never converted to an integer

void checkLine(const ::Failure& f) {
    const char* text = f.description();
    if (!text[0] || std::strchr(text, '\n')) __builtin_trap();  // a failure says why, in one line
}

void readEntries(const DNGFile& file) {
    uint64_t touched = 0;
    for (const auto& ifd : file.ifds)
        for (const auto& e : ifd.entries) {
            touched += file.ints(e).size() + file.doubles(e).size() + file.bytes(e).size();
            if (e.type == 2) touched += file.string(e.tag, &ifd).value_or("").size();
        }
    if (auto preview = file.previewJPEG()) touched += preview->size();
    touched += DNGRepair::previewStamp(file).value_or("").size();
    if (const auto* xmp = file.ifd0[700]) {
        if (auto crop = DNGRepair::Crop::fromXMP(file.bytes(*xmp))) {
            DNGFile::Calibration cal;
            cal.activeW = 6000, cal.activeH = 4000;
            cal.defaultCrop = {0, 0, 6000, 4000};
            const auto box = crop->box(cal, true);
            const auto turned = crop->turnedBox(cal);
            touched += uint64_t(box.x1 - box.x0) + uint64_t(turned.y1) + crop->region(cal).contains(10, 10);
        }
    }
    if (auto record = RawUndo::find(file)) {
        if (RawUndo::decode(RawUndo::encode(*record)) != record) __builtin_trap();
        touched += record->indices.size();
    }
    touched += RawUndo::survivesLightroom(file);
    if (const auto* pd = file.ifd0[50740])
        touched += RawUndo::privateData(file.bytes(*pd), std::vector<uint8_t>{1, 2, 3}).has_value();
    sink = touched;
}

void decodeAndPatch(const DNGFile& file) {
    const DNGFile::Samples read = file.samples();
    std::optional<DNGFile::Calibration> cal;
    try {
        cal = file.calibration(read.layout);
        levelSink = cal->blackAt(0, 0, 0, read.layout.samples) + cal->blackAt(cal->activeH, cal->activeW, 3, 4);
    } catch (const DNGFile::Failure& f) {
        checkLine(f);
    }
    DNGRepair::scannerPolarity(file, read.layout, read.samples, cal, "fuzz.dng");

    std::vector<uint16_t> changed = read.samples;
    changed[0] ^= 1;
    std::map<int64_t, DNGFile::TagValue> set;
    set[RawUndo::tag] = DNGFile::TagValue::undefined({'Q', 'u', 'e', 'n', 'b', 'y', 0});
    const std::vector<uint8_t> out = file.patched(changed, read.layout, read.frames, {0}, std::nullopt, set, {50740});
    // A lossless tile coded at full precision holds exactly what it was given.
    const bool exact = read.layout.compression == 7 && read.frames[0] && read.frames[0]->precision >= 16;
    try {
        const DNGFile again(out);
        const auto back = again.samples();
        if (exact && back.samples != changed) __builtin_trap();
    } catch (const ::Failure& f) {
        if (exact) __builtin_trap();
        checkLine(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One thread: threads sharing the fuzzer's coverage counters slow a run many times over.
    static Dispatch::ParallelismLimit oneThread(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const DNGFile file(std::vector<uint8_t>(data, data + size));
        readEntries(file);
        decodeAndPatch(file);
    } catch (const ::Failure& f) {
        checkLine(f);
    }
    return 0;
}
