/*
 * Stores a RawPixels record as one flat file and loads it back. Writing assembles the whole file
 * in memory and hands it to SafeFile::replace in a single call. Reading checks the file type, the
 * magic, the header and the size in that order, and only then allocates the pixel buffers. Errors
 * from open, fstat and pread go through fileError, which quotes errno, while a file with the wrong
 * content raises RawPixels::Failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/RawPixels/RawPixels.h"

namespace fs = std::filesystem;

namespace {

// 8 magic bytes plus three u32 fields: 8 + 3 x 4 = 20.
constexpr size_t headerSize = 20;
// The largest value a u32 header field can hold.
constexpr int64_t largestSide = 0xffffffffll;

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    // Shifting makes the byte order independent of the host: 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t readU32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Call it straight after the failed system call, because errno is only read here.
[[noreturn]] void fileError(const char* what, const fs::path& file) {
    throw Failure(std::string("rawPixels: cannot ") + what + " " + file.string() + ": " + std::strerror(errno));
}

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool readExactly(int fd, uint8_t* into, size_t size, off_t offset, const fs::path& file) {
    while (size > 0) {
        // pread may deliver fewer bytes than asked for, so the loop advances by what arrived and
        // asks for the rest.
        const ssize_t n = ::pread(fd, into, size, offset);
        if (n < 0) {
            // A signal interrupted the call before any data came; that is not a failure, so the
            // read is retried.
            if (errno == EINTR) continue;
            fileError("read", file);
        }
        if (n == 0) return false;
        into += n;
        offset += n;
        size -= size_t(n);
    }
    return true;
}

// Closes the descriptor on every way out of `read`, including the throws.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

void RawPixels::write(const fs::path& file) const {
    // Must come before the casts to uint32_t below, which would silently drop the high bits of a
    // larger side.
    if (width < 0 || width > largestSide || height < 0 || height > largestSide)
        throw ::Failure("rawPixels: size " + std::to_string(width) + "x" + std::to_string(height) +
                        " cannot be stored");
    std::vector<uint8_t> bytes;
    bytes.reserve(headerSize + rgba.size() + (rgba16 ? 2 * rgba16->size() : 0));
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    appendU32(bytes, uint32_t(width));
    appendU32(bytes, uint32_t(height));
    // The flag follows the presence of the 16-bit copy, not its length: a present but empty buffer
    // still writes 1.
    appendU32(bytes, rgba16 ? 1 : 0);
    bytes.insert(bytes.end(), rgba.begin(), rgba.end());
    if (rgba16)
        for (uint16_t value : *rgba16) {
            bytes.push_back(uint8_t(value));
            bytes.push_back(uint8_t(value >> 8));
        }
    SafeFile::replace(file, std::span<const uint8_t>(bytes));
}

RawPixels RawPixels::read(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fileError("open", file);
    FileCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) fileError("read", file);
    // open succeeds on a directory too, and st_size is a content length only for a regular file,
    // which the size check below relies on.
    if (!S_ISREG(info.st_mode)) throw Failure(Failure::Kind::notRaw, "rawPixels: " + file.string() + " is not a file");

    uint8_t header[headerSize];
    if (!readExactly(fd, header, headerSize, 0, file) || std::memcmp(header, magic.data(), magic.size()) != 0)
        throw Failure(Failure::Kind::notRaw, "rawPixels: " + file.string() + " is not a raw pixel dump");

    RawPixels record;
    record.width = readU32(header + 8);
    record.height = readU32(header + 12);
    const bool deep = readU32(header + 16) == 1;
    // Only an absurd header overflows these sizes, and no file could hold what it claims.
    const uint64_t pixels = uint64_t(record.width) * uint64_t(record.height);
    // The product of two u32 sides still fits in 64 bits, but four or eight times that may not,
    // hence the checked steps. A 2x3 picture with its 16-bit copy needs 24 + 48 + 20 = 92 bytes.
    uint64_t shallowBytes = 0, deepBytes = 0, needed = 0;
    const bool representable = !__builtin_mul_overflow(pixels, uint64_t(4), &shallowBytes) &&
                               !__builtin_mul_overflow(pixels, uint64_t(deep ? 8 : 0), &deepBytes) &&
                               !__builtin_add_overflow(shallowBytes, deepBytes, &needed) &&
                               !__builtin_add_overflow(needed, uint64_t(headerSize), &needed);
    if (!representable || uint64_t(info.st_size) < needed)
        throw Failure(Failure::Kind::truncated, "rawPixels: " + file.string() + " is shorter than its " +
                                                    std::to_string(record.width) + "x" +
                                                    std::to_string(record.height) + " header needs");

    record.rgba.resize(size_t(shallowBytes));
    bool complete = readExactly(fd, record.rgba.data(), record.rgba.size(), off_t(headerSize), file);
    if (complete && deep) {
        std::vector<uint16_t> values(static_cast<size_t>(deepBytes / 2));
        // The file's little-endian bytes land directly in the u16 storage, so only a big-endian
        // host has to swap them afterwards.
        complete = readExactly(fd, reinterpret_cast<uint8_t*>(values.data()), size_t(deepBytes),
                               off_t(headerSize + shallowBytes), file);
        if constexpr (std::endian::native == std::endian::big)
            for (uint16_t& v : values) v = uint16_t(v >> 8 | v << 8);
        record.rgba16 = std::move(values);
    }
    // The file shrank between the size check and the read.
    if (!complete) throw Failure(Failure::Kind::truncated, "rawPixels: " + file.string() + " is truncated");
    return record;
}
