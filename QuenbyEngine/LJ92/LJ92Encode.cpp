// Lossless JPEG encoding in the one shape the patch writer needs: predictor 1, no point
// transform, one optimal table for all components, no restarts.

#include <algorithm>

#include "QuenbyEngine/LJ92/LJ92.h"

namespace LJ92 {

namespace {

void put16(std::vector<uint8_t>& out, int64_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// The number of bits the magnitude needs: -5 gives 3. -32768 is the one difference in category 16,
// which is sent without extra bits.
int category(int32_t diff) {
    if (diff == 0) return 0;
    if (diff == -32768) return 16;
    uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    int bits = 0;
    while (magnitude) ++bits, magnitude >>= 1;
    return bits;
}

// Emits bits most significant first, stuffing a 00 after every FF byte.
struct BitWriter {
    // `put` leaves fewer than 8 bits waiting in the low end of `pending`. Older bits above them
    // may remain, since `emit` receives the low byte alone.
    std::vector<uint8_t>& out;
    uint64_t pending = 0;
    int count = 0;
    void put(uint32_t value, int n) {
        // The mask matters for negative differences, whose upper bits are all set.
        pending = (pending << n) | (value & ((uint64_t(1) << n) - 1));
        count += n;
        while (count >= 8) {
            count -= 8;
            emit(uint8_t(pending >> count));
        }
    }
    void emit(uint8_t byte) {
        out.push_back(byte);
        if (byte == 0xFF) out.push_back(0x00);
    }
    void finish() {
        // Fills the last byte with 1-bits: with 3 bits waiting, it puts 31 in 5 bits. A resulting
        // FF is stuffed like any other.
        if (count > 0) put((1u << (8 - count)) - 1, 8 - count);
    }
};

}  // namespace

std::vector<uint8_t> encode(std::span<const uint16_t> samples, const Frame& f) {
    if (f.width < 1 || f.width > 65535 || f.height < 1 || f.height > 65535 || f.components < 1 || f.components > 255 ||
        f.precision < 1 || f.precision > 16 || int64_t(samples.size()) != f.width * f.height * f.components)
        throw Failure::unsupported("cannot encode " + std::to_string(samples.size()) + " samples as " +
                                   std::to_string(f.width) + "x" + std::to_string(f.height) + "x" +
                                   std::to_string(f.components) + " at " + std::to_string(f.precision) + " bits");
    // Samples above the stated precision are clamped to this, both as values and as predictions,
    // so the two stay in step.
    const int32_t top = int32_t((int64_t(1) << f.precision) - 1);
    const int32_t start = int32_t(1) << (f.precision - 1);
    const int64_t nc = f.components, stride = f.width * nc, count = int64_t(samples.size());

    // Pass one: category and difference per sample, and the category counts.
    std::vector<uint8_t> categories(static_cast<size_t>(count));
    std::vector<int32_t> diffs(static_cast<size_t>(count));
    std::array<int64_t, 17> freq{};
    auto clamped = [&](int64_t i) { return std::min<int32_t>(samples[size_t(i)], top); };
    for (int64_t i = 0; i < count; ++i) {
        const int64_t pixel = i / nc;
        const int64_t x = pixel % f.width;
        int32_t predicted;
        // The same edge rules as the decoder's: start value for the first pixel, left along the
        // first line, above in the first column.
        if (i < nc)
            predicted = start;
        else if (i < stride)
            predicted = clamped(i - nc);
        else if (x == 0)
            predicted = clamped(i - stride);
        else
            predicted = clamped(i - nc);
        // Wrapping to 16 bits keeps the difference short: from 65535 to 0 it is 1, and the
        // decoder's modulo turns that back into 0.
        const int32_t diff = int32_t(int16_t(uint16_t(uint32_t(clamped(i) - predicted) & 0xFFFF)));
        const int cat = category(diff);
        categories[size_t(i)] = uint8_t(cat);
        diffs[size_t(i)] = diff;
        ++freq[size_t(cat)];
    }

    const Table table = huffmanTable(freq);
    std::array<uint32_t, 17> code{};
    std::array<int, 17> length{};
    {
        // Canonical codes count up within a length and double between lengths. One code of length
        // 2 and two of length 3 become 00, 010 and 011.
        uint32_t next = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int n = 0; n < table.bits[size_t(l - 1)]; ++n, ++k) {
                code[table.vals[k]] = next++;
                length[table.vals[k]] = l;
            }
            next <<= 1;
        }
    }

    std::vector<uint8_t> out;
    out.reserve(size_t(64 + 3 * nc + table.vals.size()) + size_t(count) * 2);
    out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xC3});
    // Two bytes of length, six of fixed fields and three per component: 14 for two components.
    put16(out, 8 + 3 * nc);
    out.push_back(uint8_t(f.precision));
    put16(out, f.height);
    put16(out, f.width);
    out.push_back(uint8_t(nc));
    for (int64_t c = 0; c < nc; ++c) out.insert(out.end(), {uint8_t(c), 0x11, 0x00});
    out.insert(out.end(), {0xFF, 0xC4});
    // Length field 2, table id 1 and the 16 counts make 19, plus the symbols.
    put16(out, 19 + int64_t(table.vals.size()));
    out.push_back(0x00);
    out.insert(out.end(), table.bits.begin(), table.bits.end());
    out.insert(out.end(), table.vals.begin(), table.vals.end());
    out.insert(out.end(), {0xFF, 0xDA});
    put16(out, 6 + 2 * nc);
    out.push_back(uint8_t(nc));
    for (int64_t c = 0; c < nc; ++c) out.insert(out.end(), {uint8_t(c), 0x00});
    // Predictor 1, an unused 0, and point transform 0.
    out.insert(out.end(), {0x01, 0x00, 0x00});

    BitWriter writer{out};
    for (int64_t i = 0; i < count; ++i) {
        const int cat = categories[size_t(i)];
        writer.put(code[size_t(cat)], length[size_t(cat)]);
        // Categories 0 and 16 are complete with their code, and the decoder reads no bits after
        // them.
        if (cat > 0 && cat < 16) {
            const int32_t diff = diffs[size_t(i)];
            // Subtracting one gives the low bits the decoder expects: -5 becomes -6, whose low
            // three bits are 010.
            writer.put(uint32_t(diff < 0 ? diff - 1 : diff), cat);
        }
    }
    writer.finish();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace LJ92
