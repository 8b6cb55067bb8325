// File completeness from the bytes of one file: a scan still being copied into In is held back.

#include "App/HotFolder/FileCompleteness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Files/SafeFile.h"

namespace FileCompleteness {

namespace {

using Bytes = std::vector<uint8_t>;

// The whole of `n` bytes at `at`, or none on a failed or short read.
std::optional<Bytes> readAt(int fd, uint64_t at, uint64_t n) {
    // The buffer is allocated before anything is read, so callers check a length taken from the
    // file against its size first.
    Bytes out(static_cast<size_t>(n));
    uint64_t got = 0;
    // `pread` may deliver less than asked, hence the loop; 0 means the file ended early.
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, size_t(n - got), off_t(at + got));
        if (r <= 0) return std::nullopt;
        got += uint64_t(r);
    }
    return out;
}

// `incomplete` mostly means the file ends before something it points to; `undetermined` means a
// layout this check cannot judge.
Verdict tiff(int fd, uint64_t size) {
    const auto header = readAt(fd, 0, 8);
    if (!header) return Verdict::incomplete;
    bool little;
    if ((*header)[0] == 0x49 && (*header)[1] == 0x49) little = true;
    else if ((*header)[0] == 0x4D && (*header)[1] == 0x4D) little = false;
    else return Verdict::undetermined;
    // Both readers follow the header's byte order: the bytes 2A 00 are 42 in an "II" file, 00 2A
    // in an "MM" file.
    const auto u16 = [little](const Bytes& b, size_t i) -> uint64_t {
        return little ? uint64_t(b[i]) | uint64_t(b[i + 1]) << 8 : uint64_t(b[i]) << 8 | uint64_t(b[i + 1]);
    };
    const auto u32 = [little](const Bytes& b, size_t i) -> uint64_t {
        return little ? uint64_t(b[i]) | uint64_t(b[i + 1]) << 8 | uint64_t(b[i + 2]) << 16 | uint64_t(b[i + 3]) << 24
                      : uint64_t(b[i]) << 24 | uint64_t(b[i + 1]) << 16 | uint64_t(b[i + 2]) << 8 | uint64_t(b[i + 3]);
    };
    // BigTIFF carries 43 here and has wider fields, so it ends up undetermined.
    if (u16(*header, 2) != 42) return Verdict::undetermined;
    const uint64_t d = u32(*header, 4);
    // A directory may lie behind the pixels, so an offset past the end is a normal sight during a
    // copy. With d = 1000 and 10 entries the file needs 1000 + 2 + 120 = 1122 bytes.
    if (size < d + 2) return Verdict::incomplete;
    const auto countBytes = readAt(fd, d, 2);
    if (!countBytes) return Verdict::incomplete;
    const uint64_t n = u16(*countBytes, 0);
    if (size < d + 2 + 12 * n) return Verdict::incomplete;
    Bytes entries;
    if (n > 0) {
        const auto block = readAt(fd, d + 2, 12 * n);
        if (!block) return Verdict::incomplete;
        entries = *block;
    }
    // tag -> (type, count, position of the entry in the block); a later entry replaces an earlier one
    std::map<uint64_t, std::tuple<uint64_t, uint64_t, size_t>> index;
    // Each entry has 12 bytes: tag (2), type (2), count (4), then the value or its offset (4).
    for (uint64_t k = 0; k < n; ++k) {
        const size_t at = size_t(12 * k);
        index[u16(entries, at)] = {u16(entries, at + 2), u32(entries, at + 4), at};
    }
    // Answers none for an absent tag, a zero count, a type other than SHORT or LONG, and values
    // outside the file alike; the caller tells absence apart through `index`.
    const auto values = [&](uint64_t tag) -> std::optional<std::vector<uint64_t>> {
        const auto found = index.find(tag);
        if (found == index.end()) return std::nullopt;
        const auto [type, count, at] = found->second;
        if (count == 0) return std::nullopt;
        uint64_t width;
        if (type == 3) width = 2;
        else if (type == 4) width = 4;
        else return std::nullopt;
        const uint64_t length = count * width;
        Bytes data;
        // Values of up to four bytes sit in the entry itself: two SHORTs do, three need 6 bytes
        // and are stored at an offset.
        if (length <= 4) {
            data.assign(entries.begin() + std::ptrdiff_t(at + 8), entries.begin() + std::ptrdiff_t(at + 8 + length));
        } else {
            const uint64_t offset = u32(entries, at + 8);
            // Checked before `readAt` allocates, so a huge count cannot demand memory beyond the
            // file's size. The 64-bit sum of 32-bit fields cannot wrap.
            if (offset + length > size) return std::nullopt;
            const auto read = readAt(fd, offset, length);
            if (!read) return std::nullopt;
            data = *read;
        }
        std::vector<uint64_t> out(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) out[size_t(i)] = width == 2 ? u16(data, size_t(i * 2)) : u32(data, size_t(i * 4));
        return out;
    };
    // A tag that is present but unreadable has to be caught here; below it would look absent and
    // give `undetermined`.
    for (uint64_t tag : {273u, 279u, 324u, 325u})
        if (index.count(tag) && !values(tag)) return Verdict::incomplete;
    // Strips come first (offsets 273, byte counts 279), then tiles (324 and 325).
    auto offsets = values(273);
    if (!offsets) offsets = values(324);
    auto counts = values(279);
    if (!counts) counts = values(325);
    if (!offsets) return n == 0 ? Verdict::incomplete : Verdict::undetermined;
    if (!counts || counts->size() != offsets->size()) return Verdict::undetermined;
    // The furthest end counts, since strips may lie in any order: offsets {8, 5008} with counts
    // {5000, 3000} need 8008 bytes, so 8000 is incomplete.
    uint64_t end = 0;
    for (size_t i = 0; i < offsets->size(); ++i) end = std::max(end, (*offsets)[i] + (*counts)[i]);
    return size < end ? Verdict::incomplete : Verdict::complete;
}

// The format the first bytes say, which is what the reader goes by; else the name's.
// A DNG's first directory is its preview, which says nothing of the raw data: left undetermined.
std::string formatOf(int fd, const std::string& ext) {
    // Has to precede the look at the bytes: a DNG starts with a TIFF header and would be judged as
    // `tif`.
    if (ext == "dng") return ext;
    if (const auto head = readAt(fd, 0, 8)) {
        const Bytes& b = *head;
        if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
        if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
        if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) return "tif";
    }
    // Reached when the first bytes are not recognized: a .png that still starts with zeros is
    // judged as PNG, and is incomplete unless IEND is already at its end.
    if (ext == "jpeg") return "jpg";
    if (ext == "tiff") return "tif";
    return ext;
}

Verdict judge(int fd, const std::string& ext) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return Verdict::incomplete;
    const uint64_t size = uint64_t(end);
    // This minimum also lets the 8-byte header and the 12-byte PNG tail be read without `size -
    // 12` wrapping below zero.
    if (size < 17) return Verdict::incomplete;
    const std::string format = formatOf(fd, ext);
    if (format == "jpg") {
        const uint64_t n = std::min<uint64_t>(size, 16384);
        const auto tail = readAt(fd, size - n, n);
        if (!tail) return Verdict::undetermined;
        // Runs backwards from the last pair of bytes, as `i` is lowered before its first use and
        // `i + 1` stays inside. The marker may lie anywhere in the tail, so bytes appended after
        // it do no harm.
        for (size_t i = size_t(n - 1); i-- > 0;)
            if ((*tail)[i] == 0xFF && (*tail)[i + 1] == 0xD9) return Verdict::complete;
        return Verdict::incomplete;
    }
    if (format == "png") {
        const auto tail = readAt(fd, size - 12, 12);
        if (!tail) return Verdict::undetermined;
        // The last PNG chunk is 12 bytes: length, type, checksum. Its type is at bytes 4 to 7, so
        // anything following IEND makes the file incomplete.
        return std::equal(tail->begin() + 4, tail->begin() + 8, "IEND") ? Verdict::complete : Verdict::incomplete;
    }
    if (format == "tif") return tiff(fd, size);
    return Verdict::undetermined;
}

}  // namespace

Verdict check(const std::filesystem::path& file) {
    // Opened non-blocking after a look at what the path is, so a pipe or a device never stalls the poll.
    const SafeFile::Reading reading = SafeFile::openForReading(file);
    // A file that cannot be opened is undetermined, not incomplete.
    if (reading.fd < 0) return Verdict::undetermined;
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // `judge` expects the extension in lower case without its dot: "scan.TIFF" gives "tiff". The
    // `unsigned char` parameter matters because `tolower` is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const Verdict verdict = judge(reading.fd, ext);
    ::close(reading.fd);
    return verdict;
}

}  // namespace FileCompleteness
