// Where the undo record lives: the DNGPrivateData container and the lookup in a DNG's IFD 0.

#include <algorithm>

#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"

namespace RawUndo {

namespace {

constexpr int64_t kDNGPrivateData = 50740;

bool ours(const Section& s) { return s.first == sectionKey; }

// A missing tag, a malformed container, no matching section and an undecodable record all answer
// none. Only the first matching section is tried.
std::optional<Record> fromPrivateData(const DNGFile& file) {
    const DNGFile::Entry* e = file.ifd0[kDNGPrivateData];
    if (!e) return std::nullopt;
    const auto list = sections(file.bytes(*e));
    if (!list) return std::nullopt;
    const auto section = std::find_if(list->begin(), list->end(), ours);
    if (section == list->end()) return std::nullopt;
    return decode(section->second);
}

}  // namespace

std::optional<std::vector<Section>> sections(std::span<const uint8_t> b) {
    const int64_t size = int64_t(b.size());
    // The size test comes first so that the comparison never runs past a short input.
    if (size < int64_t(adobe.size()) || !std::equal(adobe.begin(), adobe.end(), b.begin())) return std::nullopt;
    std::vector<Section> out;
    int64_t pos = int64_t(adobe.size());
    // A tail of fewer than 8 bytes cannot hold a key and a length; it is ignored, not treated as
    // damage.
    while (size - pos >= 8) {
        Section s;
        std::copy_n(b.begin() + pos, 4, s.first.begin());
        const int64_t length = int64_t(uint32_t(b[size_t(pos + 4)]) << 24 | uint32_t(b[size_t(pos + 5)]) << 16 |
                                       uint32_t(b[size_t(pos + 6)]) << 8 | uint32_t(b[size_t(pos + 7)]));
        pos += 8;
        // One length that runs past the end rejects the whole container, including the sections
        // already read.
        if (length > size - pos) return std::nullopt;
        s.second.assign(b.begin() + pos, b.begin() + pos + length);
        out.push_back(std::move(s));
        // Skips the pad byte: 5 data bytes advance by 6. If the last pad byte is absent, pos ends
        // one past size and the loop stops on the negative remainder.
        pos += length + (length % 2);
    }
    return out;
}

std::vector<uint8_t> container(const std::vector<Section>& list) {
    std::vector<uint8_t> out(adobe.begin(), adobe.end());
    for (const auto& [key, data] : list) {
        out.insert(out.end(), key.begin(), key.end());
        const uint32_t length = uint32_t(data.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
        out.insert(out.end(), data.begin(), data.end());
        // The pad byte is not counted in the stored length.
        if (data.size() % 2) out.push_back(0);
    }
    return out;
}

std::optional<std::vector<uint8_t>> privateData(const std::optional<std::vector<uint8_t>>& existing,
                                                const std::optional<std::vector<uint8_t>>& undo) {
    std::vector<Section> list;
    // An absent value and an empty one both start from an empty list, so a new container can be
    // made.
    if (existing && !existing->empty()) {
        auto read = sections(*existing);
        if (!read) return std::nullopt;
        list = std::move(*read);
    }
    // Dropping the old sections before appending leaves at most one of ours, at the end; the
    // others keep their order.
    std::erase_if(list, ours);
    if (undo) list.push_back({sectionKey, *undo});
    if (!undo && list.empty()) return std::vector<uint8_t>{};
    return container(list);
}

std::optional<Record> find(const DNGFile& file) {
    // A record under the private tag that does not decode is passed over, and the container gets
    // its turn.
    if (const DNGFile::Entry* e = file.ifd0[tag])
        if (auto r = decode(file.bytes(*e))) return r;
    return fromPrivateData(file);
}

bool survivesLightroom(const DNGFile& file) { return find(file).has_value() && fromPrivateData(file).has_value(); }

}  // namespace RawUndo
