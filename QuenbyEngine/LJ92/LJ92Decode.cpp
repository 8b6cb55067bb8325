// Lossless JPEG decoding: the marker scan up to SOS, then the predictive decode of the samples.

#include <algorithm>
#include <optional>

#include "QuenbyEngine/LJ92/LJ92.h"

namespace LJ92 {

namespace {

// Reads a big-endian pair without a range check, so the caller must know that `at + 1` lies inside
// the data.
int be16(std::span<const uint8_t> d, int64_t at) { return (int(d[size_t(at)]) << 8) | d[size_t(at + 1)]; }

std::string hexByte(int value) {
    static const char digits[] = "0123456789abcdef";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// The SOFn markers other than C3. C4, C8 and CC are left out because they are not frame headers
// (DHT, a reserved code and DAC).
bool isOtherProcess(int marker) {
    switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF: return true;
    default: return false;
    }
}

// Everything the sample loop needs from the segments before the entropy-coded data. `ids` and
// `tableOf` run in parallel, one entry per frame component. A table slot stays empty until a DHT
// segment fills it, which is how a missing table is noticed at SOS.
struct Header {
    Frame frame;
    std::vector<int> ids;      // frame component identifiers
    std::vector<int> tableOf;  // DC table id per frame component
    std::array<std::optional<Huffman>, 16> tables;
    int restart = 0;
    int predictor = 1;
    int pointTransform = 0;
    int64_t scanStart = 0;
};

// Walks the segments after SOI and returns at the first SOS, with `scanStart` on the first
// entropy-coded byte. The other ways out are throws, so a returned header has a frame and a
// decoding table for each component.
Header readHeader(std::span<const uint8_t> d) {
    const int64_t size = int64_t(d.size());
    if (size < 5 || d[0] != 0xFF || d[1] != 0xD8) throw Failure::notLosslessJPEG();
    Header h;
    bool haveFrame = false;
    int64_t pos = 2;
    for (;;) {
        // Marker and length take four bytes. A stream without SOS ends here too, since `pos` grows
        // on each turn.
        if (pos + 4 > size) throw Failure::truncated();
        // Moving by one byte lets the second FF of a pair be tried as the start of the marker.
        if (d[size_t(pos)] != 0xFF || d[size_t(pos + 1)] == 0xFF) {
            ++pos;  // stray byte or fill byte
            continue;
        }
        const int marker = d[size_t(pos + 1)];
        const int64_t payload = pos + 4;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 17
        // ends at 21. Even a length of 0 moves `pos` on by two, so the loop cannot stall.
        const int64_t end = pos + 2 + be16(d, pos + 2);
        if (end > size) throw Failure::truncated();
        // Fields that run past their own segment are a damaged header.
        auto need = [&](int64_t upTo) {
            if (upTo > end) throw Failure::notLosslessJPEG();
        };
        if (marker == 0xC3) {
            need(payload + 6);
            h.frame.precision = d[size_t(payload)];
            h.frame.height = be16(d, payload + 1);
            h.frame.width = be16(d, payload + 3);
            h.frame.components = d[size_t(payload + 5)];
            // Each component takes three bytes, of which the identifier alone is kept. The count
            // comes from the stream, so the room for it is checked before the loop reads.
            need(payload + 6 + 3 * h.frame.components);
            h.ids.assign(size_t(h.frame.components), 0);
            h.tableOf.assign(size_t(h.frame.components), 0);
            for (int64_t i = 0; i < h.frame.components; ++i) h.ids[size_t(i)] = d[size_t(payload + 6 + 3 * i)];
            haveFrame = true;
        } else if (marker == 0xC4) {
            int64_t p = payload;
            // One DHT segment may hold several tables, each 17 bytes (id and 16 counts) plus as
            // many symbols as the counts add up to.
            while (p < end) {
                need(p + 17);
                const int id = d[size_t(p)] & 15;
                int64_t total = 0;
                for (int i = 0; i < 16; ++i) total += d[size_t(p + 1 + i)];
                need(p + 17 + total);
                // A later table with the same id replaces the earlier one. The constructor throws
                // badHuffman on inconsistent counts.
                h.tables[size_t(id)].emplace(d.subspan(size_t(p + 1), 16), d.subspan(size_t(p + 17), size_t(total)));
                p += 17 + total;
            }
        } else if (marker == 0xDD) {
            need(payload + 2);
            h.restart = be16(d, payload);
        } else if (marker == 0xDA) {
            if (!haveFrame) throw Failure::notLosslessJPEG();
            need(payload + 1);
            const int64_t ns = d[size_t(payload)];
            // The sample loop reads all components of a pixel in turn, so a scan with a subset of
            // them cannot be decoded here.
            if (ns != h.frame.components)
                throw Failure::unsupported(std::to_string(ns) + " of " + std::to_string(h.frame.components) +
                                           " components in scan");
            need(payload + 1 + 2 * ns + 3);
            for (int64_t i = 0; i < ns; ++i) {
                const int selector = d[size_t(payload + 1 + 2 * i)];
                // The scan names components by identifier, so the table selector is stored at the
                // place the identifier has in the frame.
                const auto found = std::find(h.ids.begin(), h.ids.end(), selector);
                if (found == h.ids.end()) throw Failure::notLosslessJPEG();
                h.tableOf[size_t(found - h.ids.begin())] = d[size_t(payload + 2 + 2 * i)] >> 4;
            }
            // In a lossless scan the byte after the component list is the predictor. The point
            // transform is the low half of the byte two further on.
            h.predictor = d[size_t(payload + 1 + 2 * ns)];
            h.pointTransform = d[size_t(payload + 3 + 2 * ns)] & 15;
            // `decode` dereferences these optionals without asking again, so an undefined table
            // has to stop here.
            for (int id : h.tableOf)
                if (!h.tables[size_t(id)]) throw Failure::badHuffman();
            h.scanStart = end;
            return h;
        } else if (isOtherProcess(marker)) {
            throw Failure::unsupported("not process 14 (marker " + hexByte(marker) + ")");
        }
        pos = end;
    }
}

// 2^(P - Pt - 1) modulo 65536: the prediction of the first sample of a line after a (re)start.
int32_t startValue(const Frame& frame, int pointTransform) {
    const int64_t shift = frame.precision - pointTransform - 1;
    // Outside 0..15 there is no usable power of two, and the shift itself could be undefined. With
    // 14 bits and no point transform the result is 8192.
    if (shift < 0 || shift >= 16) return 0;
    return int32_t(1) << shift;
}

}  // namespace

// Leaves at least 49 valid bits whichever path is taken, with new bytes placed directly below the
// unread bits.
void BitReader::refill() {
    const int64_t size = int64_t(data.size());
    // Whole bytes at once while none of them is FF (a stuffed byte or a marker): the same bytes
    // the one-at-a-time loop below would take.
    if (!marker && count <= 48 && position + 8 <= size) {
        const uint8_t* p = data.data() + position;
        // Takes what fits below 56 bits: with 15 bits left, (56 - 15) / 8 gives 5 bytes and a
        // count of 55. The limit of 48 above guarantees at least one byte.
        const int take = (56 - count) / 8;
        bool plain = true;
        for (int i = 0; i < take; ++i) plain &= p[i] != 0xFF;
        if (plain) {
            for (int i = 0; i < take; ++i, count += 8) accumulator |= uint64_t(p[i]) << (56 - count);
            position += take;
            return;
        }
    }
    while (count < 49) {
        uint64_t byte = 0;
        // After a marker or the end, zero bytes are added and `count` still grows, so callers get
        // their bits and no error is raised here.
        if (!marker && position < size) {
            const uint8_t b = data[size_t(position)];
            if (b != 0xFF) {
                byte = b;
                ++position;
            } else if (position + 1 < size && data[size_t(position + 1)] == 0x00) {
                byte = 0xFF;
                position += 2;
            } else {
                marker = true;  // stays on the FF, where a restart search begins
            }
        }
        accumulator |= byte << (56 - count);
        count += 8;
    }
}

namespace {

// One difference, inlined into the sample loop.
[[gnu::always_inline]] inline int32_t diffOf(const Huffman& table, BitReader& reader) {
    // The longest code has 16 bits, so with fewer than that the lookup below could read bits that
    // were not loaded yet.
    if (reader.count <= 15) reader.refill();
    int length = 0;
    int symbol = 0;
    // The top 9 bits index the table directly. An entry of 773 is 3 * 256 + 5: code length 3,
    // symbol 5.
    const uint16_t entry = table.fast[size_t(reader.accumulator >> 55)];
    if (entry != 0) {
        length = entry >> 8;
        symbol = entry & 0xFF;
    } else {
        // Nine bits found no code, so longer prefixes are tried until one is not above the largest
        // code of its length. Lengths without codes hold -1, which no prefix can meet.
        for (length = 10; length <= 16; ++length)
            if (int32_t(reader.accumulator >> (64 - length)) <= table.maxcode[size_t(length)]) break;
        if (length > 16) throw Failure::badHuffman();
        const int32_t code = int32_t(reader.accumulator >> (64 - length));
        // Codes of one length are consecutive, so the distance from the smallest one is the offset
        // into the symbols. Bits that form no code can land outside, hence the check.
        const int64_t index = int64_t(code) + table.valptr[size_t(length)] - table.mincode[size_t(length)];
        if (index < 0 || index >= int64_t(table.vals.size())) throw Failure::badHuffman();
        symbol = table.vals[size_t(index)];
    }
    reader.accumulator <<= length;
    reader.count -= length;
    if (symbol == 0) return 0;
    // Category 16 has no extra bits. Modulo 65536, 32768 and -32768 are the same difference.
    if (symbol == 16) return 32768;
    if (symbol > 16) throw Failure::badHuffman();
    const int32_t v = int32_t(reader.bits(symbol));
    // The lower half of the range stands for negative values: in category 3, bits 010 give 2 - 8 +
    // 1 = -5, while 101 stays 5.
    return v < (int32_t(1) << (symbol - 1)) ? v - (int32_t(1) << symbol) + 1 : v;
}

}  // namespace

int32_t decodeDiff(const Huffman& table, BitReader& reader) { return diffOf(table, reader); }

// For 1000 bytes this gives 16000 + 65536 = 81536 samples. A negative size counts as 0.
int64_t sampleBudget(int64_t bytes) { return 16 * std::max<int64_t>(bytes, 0) + (int64_t(1) << 16); }

namespace {

// Borrows the header, the tables and the output buffer, so it must not outlive the locals of
// `decode`.
struct Scan {
    std::span<const uint8_t> data;
    const Header& h;
    uint16_t* s;
    int64_t count;  // samples to produce
    std::vector<const Huffman*> tables;
};

// The sample loop for one predictor, so the prediction is chosen once per stream, not per sample.
template <int P>
void decodeSamples(Scan& scan) {
    const Frame& f = scan.h.frame;
    uint16_t* s = scan.s;
    const int64_t nc = f.components, stride = f.width * nc, count = scan.count;
    const int32_t start = startValue(f, scan.h.pointTransform);
    const int restart = scan.h.restart;
    BitReader reader(scan.data, scan.h.scanStart);
    int64_t index = 0;
    int64_t sinceRestart = 0;  // pixels since the start or the last restart
    for (int64_t y = 0; y < f.height && index < count; ++y) {
        bool firstLine = y == 0;
        for (int64_t x = 0; x < f.width && index < count; ++x, ++sinceRestart) {
            // The interval counts whole pixels, not samples. `index` is left alone, so the output
            // continues without a gap.
            if (restart > 0 && sinceRestart == restart) {
                sinceRestart = 0;
                // Bits left over from the old interval are padding or zeros. `refill` does not
                // step over a marker, so `position` is still at or before the restart marker
                // searched for below.
                reader.accumulator = 0;
                reader.count = 0;
                const int64_t size = int64_t(scan.data.size());
                int64_t p = reader.position;
                while (p + 1 < size && !(scan.data[size_t(p)] == 0xFF && scan.data[size_t(p + 1)] >= 0xD0 &&
                                         scan.data[size_t(p + 1)] <= 0xD7))
                    ++p;
                // Decoding resumes behind the marker, whose number is not compared. Without one,
                // `position` goes to the end and the remaining bits read as 0.
                reader.position = p + 1 < size ? p + 2 : size;
                reader.marker = false;
                firstLine = true;
            }
            // The first line and the first column lack some neighbours, so they use fixed rules
            // whatever predictor the stream names.
            const bool edge = firstLine || x == 0;
            for (int64_t c = 0; c < nc && index < count; ++c, ++index) {
                int32_t predicted;
                if (edge) {
                    predicted = !firstLine ? s[index - stride] : x == 0 ? start : s[index - nc];
                } else {
                    // Left, above and above-left of the same component. With 100, 104 and 101,
                    // predictor 4 gives 103, 5 gives 101, 6 gives 103 and 7 gives 102.
                    const int32_t ra = s[index - nc], rb = s[index - stride], rc = s[index - stride - nc];
                    if constexpr (P == 2)
                        predicted = rb;
                    else if constexpr (P == 3)
                        predicted = rc;
                    else if constexpr (P == 4)
                        predicted = ra + rb - rc;
                    else if constexpr (P == 5)
                        predicted = ra + ((rb - rc) >> 1);
                    else if constexpr (P == 6)
                        predicted = rb + ((ra - rc) >> 1);
                    else if constexpr (P == 7)
                        predicted = (ra + rb) >> 1;
                    else
                        predicted = ra;
                }
                const int32_t diff = diffOf(*scan.tables[size_t(c)], reader);
                // Samples wrap modulo 65536: a prediction of 65530 with a difference of 10 gives
                // 4.
                s[index] = uint16_t(uint32_t(predicted + diff) & 0xFFFF);
            }
        }
    }
}

}  // namespace

Decoded decode(std::span<const uint8_t> data, int64_t limit) {
    const Header h = readHeader(data);
    const Frame& f = h.frame;
    // Two 16-bit sizes and an 8-bit count multiply to less than 2^40, so this cannot overflow.
    const int64_t total = f.width * f.height * f.components;
    const int64_t count = std::min(total, std::max<int64_t>(limit, 0));
    if (count > sampleBudget(int64_t(data.size()))) throw Failure::truncated();

    Decoded out{f, std::vector<uint16_t>(size_t(count), 0)};
    Scan scan{data, h, out.samples.data(), count, {}};
    for (int64_t c = 0; c < f.components; ++c) scan.tables.push_back(&*h.tables[size_t(h.tableOf[size_t(c)])]);
    switch (h.predictor) {
    case 2: decodeSamples<2>(scan); break;
    case 3: decodeSamples<3>(scan); break;
    case 4: decodeSamples<4>(scan); break;
    case 5: decodeSamples<5>(scan); break;
    case 6: decodeSamples<6>(scan); break;
    case 7: decodeSamples<7>(scan); break;
    // Predictor 1, and also values outside 2..7, use the left neighbour.
    default: decodeSamples<1>(scan); break;
    }
    // The shift waits until the end because predictions work on the unshifted values. With a
    // transform of 2, a decoded 1000 becomes 4000.
    if (h.pointTransform > 0)
        for (auto& v : out.samples) v = uint16_t(uint32_t(v) << h.pointTransform);
    return out;
}

}  // namespace LJ92
