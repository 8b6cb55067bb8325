// The ".thumb" cache files: their bytes, their names and reading them as outside input.

#include "App/Viewer/Thumbs.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/EditsPayload/LittleEndian.h"

namespace Thumbs {

namespace LE = EditsPayload::LittleEndian;

std::vector<uint8_t> encodeCache(const Thumb& t) {
    std::vector<uint8_t> out;
    out.reserve(t.bgra.size() + 9);
    LE::append(out, uint32_t(t.w));
    LE::append(out, uint32_t(t.h));
    out.insert(out.end(), t.bgra.begin(), t.bgra.end());
    out.push_back(uint8_t(((t.exifTurn / 90) % 4 + 4) % 4));
    return out;
}

std::optional<Thumb> decodeCache(std::span<const uint8_t> bytes) {
    if (bytes.size() < 9) return std::nullopt;
    // 64-bit arithmetic on sides capped first: a header of two large u32 values cannot wrap the
    // expected length round to the file's.
    const uint64_t w = LE::read<uint32_t>(bytes, 0), h = LE::read<uint32_t>(bytes, 4);
    if (w < 1 || h < 1 || w > uint64_t(maxCachedSide) || h > uint64_t(maxCachedSide)) return std::nullopt;
    if (bytes.size() != 4 * w * h + 9) return std::nullopt;
    const uint8_t quarters = bytes.back();
    if (quarters > 3) return std::nullopt;
    Thumb t;
    t.w = int64_t(w);
    t.h = int64_t(h);
    t.bgra.assign(bytes.begin() + 8, bytes.end() - 1);
    t.exifTurn = int64_t(quarters) * 90;
    t.preTurned = false;
    return t;
}

std::optional<Thumb> readCache(const std::filesystem::path& file) {
    constexpr uint64_t largest = 4 * uint64_t(maxCachedSide) * uint64_t(maxCachedSide) + 9;
    const auto bytes = SafeFile::readAll(file, largest);
    if (!bytes) return std::nullopt;
    return decodeCache(*bytes);
}

std::filesystem::path cacheFile(const std::filesystem::path& dataDir, const std::string& path) {
    return dataDir / "thumbs" / (EditsPayload::key(path) + ".thumb");
}

}  // namespace Thumbs
