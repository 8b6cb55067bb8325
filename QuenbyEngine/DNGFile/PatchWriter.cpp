// The patch writer: a new DNG made from an open one by overwriting or appending changed tiles,
// patching the tile tables where they stand, giving the raw data a new RawDataUniqueID and
// appending a rebuilt IFD 0. Nothing is laid out anew, so every offset stored anywhere in the
// file stays valid.

#include <algorithm>
#include <array>
#include <random>

#include "QuenbyEngine/DNGFile/DNGFile.h"

namespace {

constexpr int64_t kCompression = 259, kRawImageDigest = 50858, kNewRawImageDigest = 51111, kRawDataUniqueID = 50781;
constexpr int64_t kOffsetLimit = int64_t(1) << 32;  // TIFF offsets and counts are 32-bit

DNGFile::Failure unsupported(const std::string& text) { return DNGFile::Failure::unsupported(text); }

struct Patch {
    std::vector<uint8_t> out;
    bool little;

    void put(int64_t at, int64_t width, uint64_t value) {
        for (int64_t i = 0; i < width; ++i) {
            const int64_t shift = little ? 8 * i : 8 * (width - 1 - i);
            out[size_t(at + i)] = uint8_t(value >> shift);
        }
    }
    bool inside(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at <= int64_t(out.size()) - n; }
    void padToEven() {
        if (out.size() % 2) out.push_back(0);
    }
    // The offset new bytes will start at, refused when a 32-bit offset could not name it.
    int64_t appendAt(int64_t extra) {
        padToEven();
        if (int64_t(out.size()) + extra >= kOffsetLimit) throw unsupported("the repaired copy would pass 4 GB");
        return int64_t(out.size());
    }
};

// The largest value a table entry of this element width can hold, per the tables the reader
// accepts: 4-byte tables hold 32-bit offsets, every other width is kept below 65536 (and a
// 1-byte table below 256, which is all it can hold).
int64_t tableLimit(int64_t width) {
    if (width == 4) return kOffsetLimit;
    if (width == 1) return 256;
    return 65536;
}

// Which byte ranges of the file belong to one thing alone. A damaged or hostile file can point a
// tile, a table or a value at bytes that something else uses too (a directory, another tile);
// writing those in place would break the other user, so such ranges are never overwritten.
struct Ownership {
    std::vector<bool> tile;         // by tile number
    std::map<int64_t, bool> entry;  // out-of-line entry values, by entry position
    bool alone(const DNGFile::Entry& e) const {
        if (DNGFile::width(e.type) * e.count <= 4) return true;  // inline: inside its own entry
        const auto found = entry.find(e.at);
        return found != entry.end() && found->second;
    }
};

Ownership ownership(const DNGFile& file, const std::vector<int64_t>& offsets, const std::vector<int64_t>& counts,
                    int64_t tileCount) {
    struct Span {
        int64_t start, end;
        int64_t tile;   // -1 when not a tile
        int64_t entry;  // entry position, -1 when not an entry value
    };
    const int64_t size = int64_t(file.data.size());
    std::vector<Span> spans = {{0, 8, -1, -1}};
    std::set<int64_t> directories;
    for (const DNGFile::IFD& ifd : file.ifds) {
        if (!directories.insert(ifd.offset).second) continue;
        spans.push_back({ifd.offset, ifd.offset + 2 + 12 * int64_t(ifd.entries.size()) + 4, -1, -1});
        for (const DNGFile::Entry& e : ifd.entries) {
            const int64_t n = DNGFile::width(e.type) * e.count;
            if (n > 4 && e.value >= 0 && e.value <= size && n <= size - e.value)
                spans.push_back({e.value, e.value + n, -1, e.at});
        }
    }
    for (int64_t i = 0; i < tileCount; ++i) {
        const int64_t a = std::clamp<int64_t>(offsets[size_t(i)], 0, size);
        const int64_t b = std::clamp<int64_t>(a + std::max<int64_t>(counts[size_t(i)], 0), a, size);
        spans.push_back({a, b, i, -1});
    }
    std::erase_if(spans, [](const Span& s) { return s.end <= s.start; });
    std::sort(spans.begin(), spans.end(),
              [](const Span& x, const Span& y) { return x.start != y.start ? x.start < y.start : x.end < y.end; });
    Ownership out;
    out.tile.assign(size_t(tileCount), true);
    int64_t reach = 0;  // furthest end of the spans before
    for (size_t k = 0; k < spans.size(); ++k) {
        const Span& s = spans[k];
        const bool shared = s.start < reach || (k + 1 < spans.size() && spans[k + 1].start < s.end);
        reach = std::max(reach, s.end);
        if (s.tile >= 0) out.tile[size_t(s.tile)] = !shared;
        if (s.entry >= 0) {
            const auto [it, fresh] = out.entry.emplace(s.entry, !shared);
            if (!fresh) it->second = false;  // one entry read in two directories
        }
    }
    return out;
}

std::array<uint8_t, 16> randomUUID() {
    std::random_device device;
    std::array<uint8_t, 16> id;
    for (size_t i = 0; i < id.size(); i += 4) {
        const uint32_t r = device();
        for (size_t k = 0; k < 4; ++k) id[i + k] = uint8_t(r >> (8 * k));
    }
    id[6] = uint8_t((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = uint8_t((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

}  // namespace

std::vector<uint8_t> DNGFile::patched(std::span<const uint16_t> image, const Layout& l,
                                      std::span<const std::optional<LJ92::Frame>> frames,
                                      const std::set<int64_t>& tiles, const std::optional<std::vector<uint8_t>>& rawID,
                                      std::map<int64_t, TagValue> set, const std::set<int64_t>& remove) const {
    Patch p{data, little};
    const int64_t tileCount = l.across * l.down;
    if (int64_t(image.size()) != l.width * l.height * l.samples)
        throw unsupported(std::to_string(image.size()) + " samples for a raw image of " + std::to_string(l.width) +
                          "x" + std::to_string(l.height) + "x" + std::to_string(l.samples));
    const auto offsets = ints(l.offsets), counts = ints(l.counts);
    if (int64_t(offsets.size()) < tileCount || int64_t(counts.size()) < tileCount)
        throw unsupported("tile table shorter than the image");

    const Ownership owned = ownership(*this, offsets, counts, tileCount);
    if (!owned.alone(l.offsets) || !owned.alone(l.counts)) throw unsupported("tile tables overlap other data");

    const bool jxl = l.compression == 52546;
    std::set<int64_t> todo = tiles;
    if (jxl) {
        todo.clear();
        for (int64_t i = 0; i < tileCount; ++i) todo.insert(i);
        const Entry* compression = raw[kCompression];
        if (!compression || !p.inside(compression->value, width(compression->type)) || !owned.alone(*compression))
            throw unsupported("no compression tag");
        p.put(compression->value, width(compression->type), 7);
    }

    const int64_t w1 = width(l.offsets.type), w2 = width(l.counts.type);
    const int64_t perTile = l.tileW * l.tileH * l.samples;
    std::vector<uint16_t> cut(static_cast<size_t>(perTile));
    for (int64_t n : todo) {
        if (n < 0 || n >= tileCount) throw unsupported("tile " + std::to_string(n) + " has no offset or byte count");
        const int64_t x0 = (n % l.across) * l.tileW, y0 = (n / l.across) * l.tileH;
        for (int64_t j = 0; j < l.tileH; ++j) {
            const int64_t y = std::min(y0 + j, l.height - 1);
            for (int64_t i = 0; i < l.tileW; ++i) {
                const int64_t x = std::min(x0 + i, l.width - 1);
                std::copy_n(image.begin() + (y * l.width + x) * l.samples, size_t(l.samples),
                            cut.begin() + (j * l.tileW + i) * l.samples);
            }
        }
        const int64_t old = offsets[size_t(n)], oldCount = counts[size_t(n)];

        if (l.compression == 7 || jxl) {
            std::optional<LJ92::Frame> frame = n < int64_t(frames.size()) ? frames[size_t(n)] : std::nullopt;
            const int64_t precision = l.bits < 3 ? 2 : std::min<int64_t>(l.bits, 16);
            if (!frame) {
                if (!jxl) throw unsupported("tile " + std::to_string(n) + " has no frame");
                frame = LJ92::Frame{l.tileW, l.tileH, l.samples, precision};
            }
            // A stored frame that does not hold exactly this tile's samples (the reader accepts
            // larger ones and keeps the first samples) is re-encoded in the tile's own shape; a
            // precision a 16-bit sample cannot be coded in becomes 16.
            if (frame->width * frame->height * frame->components != perTile)
                frame = LJ92::Frame{l.tileW, l.tileH, l.samples, frame->precision};
            if (frame->precision < 1 || frame->precision > 16) frame->precision = 16;
            if (frame->components == 1 && frame->width % 2 == 0)
                frame = LJ92::Frame{frame->width / 2, frame->height, 2, frame->precision};
            const std::vector<uint8_t> encoded = LJ92::encode(cut, *frame);
            const int64_t length = int64_t(encoded.size());
            int64_t offset = old;
            if (length <= oldCount && owned.tile[size_t(n)] && p.inside(old, length)) {
                std::copy(encoded.begin(), encoded.end(), p.out.begin() + old);
            } else {
                offset = p.appendAt(length);
                p.out.insert(p.out.end(), encoded.begin(), encoded.end());
            }
            if (offset >= tableLimit(w1) || length >= tableLimit(w2)) throw unsupported("16-bit tile offsets");
            p.put(l.offsets.value + n * w1, w1, uint64_t(offset));
            p.put(l.counts.value + n * w2, w2, uint64_t(length));
        } else {
            const int64_t bytesPer = l.bits == 16 ? 2 : 1;
            const int64_t room =
                old >= 0 && old <= int64_t(p.out.size()) ? (int64_t(p.out.size()) - old) / bytesPer : 0;
            const int64_t m = std::min({oldCount / bytesPer, perTile, room});
            if (m > 0 && !owned.tile[size_t(n)])
                throw unsupported("tile " + std::to_string(n) + " shares its bytes with other data");
            for (int64_t k = 0; k < m; ++k) {
                if (bytesPer == 2)
                    p.put(old + 2 * k, 2, cut[size_t(k)]);
                else
                    p.out[size_t(old + k)] = uint8_t(std::min<uint16_t>(cut[size_t(k)], 255));
            }
        }
    }

    std::array<uint8_t, 16> id;
    if (rawID && rawID->size() == 16)
        std::copy(rawID->begin(), rawID->end(), id.begin());
    else
        id = randomUUID();
    if (!set.contains(kRawDataUniqueID)) {
        const Entry* e = ifd0[kRawDataUniqueID];
        if (e && e->count == 16 && p.inside(e->value, 16) && owned.alone(*e))
            std::copy(id.begin(), id.end(), p.out.begin() + e->value);
        else
            set[kRawDataUniqueID] = TagValue{1, 16, {id.begin(), id.end()}};
    }

    std::set<int64_t> drop = {kRawImageDigest, kNewRawImageDigest};
    drop.insert(remove.begin(), remove.end());
    for (const auto& [tag, value] : set) drop.insert(tag);
    const bool dropsAny =
        std::any_of(ifd0.entries.begin(), ifd0.entries.end(), [&](const Entry& e) { return drop.contains(e.tag); });
    if (set.empty() && !dropsAny) return std::move(p.out);

    struct Raw12 {
        int64_t tag;
        std::array<uint8_t, 12> bytes;
    };
    std::vector<Raw12> entries;
    for (const Entry& e : ifd0.entries) {
        if (drop.contains(e.tag)) continue;
        Raw12 r{e.tag, {}};
        std::copy_n(p.out.begin() + e.at, 12, r.bytes.begin());
        entries.push_back(r);
    }
    for (const auto& [tag, value] : set) {
        Patch entry{std::vector<uint8_t>(12, 0), little};
        entry.put(0, 2, uint64_t(tag));
        entry.put(2, 2, uint64_t(value.type));
        entry.put(4, 4, uint64_t(value.count));
        if (value.bytes.size() <= 4) {
            std::copy(value.bytes.begin(), value.bytes.end(), entry.out.begin() + 8);
        } else {
            const int64_t at = p.appendAt(int64_t(value.bytes.size()));
            p.out.insert(p.out.end(), value.bytes.begin(), value.bytes.end());
            entry.put(8, 4, uint64_t(at));
        }
        Raw12 r{tag, {}};
        std::copy_n(entry.out.begin(), 12, r.bytes.begin());
        entries.push_back(r);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Raw12& a, const Raw12& b) { return a.tag < b.tag; });
    if (entries.size() > 65535) throw unsupported("too many tags for IFD 0");

    const int64_t count = int64_t(entries.size());
    const int64_t at = p.appendAt(2 + 12 * count + 4);
    p.out.resize(size_t(at + 2 + 12 * count + 4), 0);
    p.put(at, 2, uint64_t(count));
    for (int64_t k = 0; k < count; ++k)
        std::copy(entries[size_t(k)].bytes.begin(), entries[size_t(k)].bytes.end(), p.out.begin() + at + 2 + 12 * k);
    p.put(at + 2 + 12 * count, 4, uint64_t(ifd0.next));
    p.put(4, 4, uint64_t(at));
    return std::move(p.out);
}
