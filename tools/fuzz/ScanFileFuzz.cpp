// Feeds arbitrary bytes as a scan file: loaded from its path (the only way PNG comes in), asked
// the scan questions, and used as the source of the metadata carry-over into freshly written
// JPEG, PNG and TIFF destinations. The layer's own EXIF, segment, chunk and resource walkers
// must never read outside the file, and no failure may go without a message.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NativeShim/ImageFiles.h"

namespace {

std::string scratch(const char* name) {
    return std::string("/dev/shm/quenby-fuzz-scan-") + std::to_string(getpid()) + "-" + name;
}

bool writeAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// The three destinations, written once by the layer's own writers.
const std::vector<std::vector<uint8_t>>& destinations() {
    static const std::vector<std::vector<uint8_t>> made = [] {
        std::vector<std::vector<uint8_t>> out;
        const std::vector<uint8_t> pixels(4 * 4 * 3, 100);
        char err[256];
        const std::string path = scratch("template");
        qbimg_write_jpeg(path.c_str(), 4, 4, 3, pixels.data(), nullptr, 0, err, sizeof err);
        out.push_back(readAll(path));
        qbimg_write_png(path.c_str(), 4, 4, 8, 3, pixels.data(), nullptr, 0, err, sizeof err);
        out.push_back(readAll(path));
        qbimg_write_tiff(path.c_str(), 4, 4, 8, 3, pixels.data(), nullptr, 0, err, sizeof err);
        out.push_back(readAll(path));
        std::remove(path.c_str());
        return out;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string source = scratch("source"), destination = scratch("destination");
    if (!writeAll(source, data, size)) return 0;
    qbimg_image image{};
    char loadErr[256] = {};
    if (qbimg_load(source.c_str(), &image, loadErr, sizeof loadErr) != 0 && loadErr[0] == 0) __builtin_trap();
    qbimg_free(&image);
    char make[64], model[64], software[64];
    int dpi = 0;
    qbimg_scan_tags(source.c_str(), make, model, software, sizeof make, &dpi);
    qbimg_camera_scan(source.c_str());
    qbimg_orientation(source.c_str());
    int len = 0;
    qbimg_free_bytes(qbimg_read_xmp(source.c_str(), &len));
    static const char packet[] = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    int round = 0;
    for (const auto& dest : destinations()) {
        if (!writeAll(destination, dest.data(), dest.size())) return 0;
        char err[256] = {};
        const bool withPacket = (size + round) % 2 == 0;
        if (qbimg_carry_meta_dpi(source.c_str(), destination.c_str(), int(size % 3 == 0),
                                 withPacket ? reinterpret_cast<const uint8_t*>(packet) : nullptr,
                                 withPacket ? uint32_t(sizeof packet - 1) : 0, round == 1 ? 0 : 300, err, sizeof err) != 0 &&
            err[0] == 0)
            __builtin_trap();  // a failure must say why
        ++round;
    }
    return 0;
}
