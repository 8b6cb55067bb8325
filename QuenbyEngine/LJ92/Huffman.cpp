// Huffman tables of lossless JPEG: the canonical decoding table (T.81 Annex C) and the optimal
// code lengths the encoder derives from symbol counts (Annex K.2).

#include <algorithm>

#include "QuenbyEngine/LJ92/LJ92.h"

namespace LJ92 {

Huffman::Huffman(std::span<const uint8_t> bits, std::span<const uint8_t> symbols) {
    if (bits.size() < 16) throw Failure::badHuffman();
    int64_t total = 0;
    for (int i = 0; i < 16; ++i) total += bits[size_t(i)];
    if (total != int64_t(symbols.size())) throw Failure::badHuffman();
    vals.assign(symbols.begin(), symbols.end());

    maxcode.fill(-1);
    int64_t code = 0;
    int32_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int32_t n = bits[size_t(length - 1)];
        if (n > 0) {
            // More codes than the length can hold would run the canonical code past its bit
            // count (and the fast table past its end).
            if (code + n > (int64_t(1) << length)) throw Failure::badHuffman();
            valptr[size_t(length)] = k;
            mincode[size_t(length)] = int32_t(code);
            maxcode[size_t(length)] = int32_t(code + n - 1);
            code += n;
            k += n;
        }
        code <<= 1;
    }
    maxcode[17] = 2147483647;

    for (int length = 1; length <= 9; ++length) {
        if (maxcode[size_t(length)] < 0) continue;
        const int shift = 9 - length;
        for (int32_t c = mincode[size_t(length)]; c <= maxcode[size_t(length)]; ++c) {
            const uint8_t symbol = vals[size_t(c - mincode[size_t(length)] + valptr[size_t(length)])];
            const uint16_t entry = uint16_t(length * 256 + symbol);
            std::fill_n(fast.begin() + (size_t(c) << shift), size_t(1) << shift, entry);
        }
    }
}

Table huffmanTable(std::span<const int64_t> counts) {
    constexpr int symbols = 257;
    std::array<int64_t, symbols> freq{};
    for (size_t i = 0; i < std::min(counts.size(), size_t(256)); ++i) freq[i] = std::max<int64_t>(counts[i], 0);
    freq[256] = 1;  // reserved: no code may consist of 1-bits only
    std::array<int, symbols> size{};
    std::array<int, symbols> others;
    others.fill(-1);

    for (;;) {
        // The smallest non-zero frequency; on ties the higher symbol wins (>= while scanning up).
        int c1 = -1, c2 = -1;
        for (int i = 0; i < symbols; ++i)
            if (freq[size_t(i)] > 0 && (c1 < 0 || freq[size_t(i)] <= freq[size_t(c1)])) c1 = i;
        for (int i = 0; i < symbols; ++i)
            if (i != c1 && freq[size_t(i)] > 0 && (c2 < 0 || freq[size_t(i)] <= freq[size_t(c2)])) c2 = i;
        if (c2 < 0) break;
        freq[size_t(c1)] += freq[size_t(c2)];
        freq[size_t(c2)] = 0;
        for (int c = c1;; c = others[size_t(c)]) {
            ++size[size_t(c)];
            if (others[size_t(c)] < 0) {
                others[size_t(c)] = c2;
                break;
            }
        }
        for (int c = c2; c >= 0; c = others[size_t(c)]) ++size[size_t(c)];
    }

    // Sizes can pass 32 only with far more symbols than an encoder uses; the count array is
    // long enough for any chain of 257.
    std::array<int64_t, symbols + 1> bitsBySize{};
    int longest = 0;
    for (int i = 0; i < symbols; ++i)
        if (size[size_t(i)] > 0) {
            ++bitsBySize[size_t(size[size_t(i)])];
            longest = std::max(longest, size[size_t(i)]);
        }
    for (int i = longest; i > 16; --i) {
        while (bitsBySize[size_t(i)] > 0) {
            int j = i - 2;
            while (j > 0 && bitsBySize[size_t(j)] == 0) --j;
            bitsBySize[size_t(i)] -= 2;
            bitsBySize[size_t(i - 1)] += 1;
            bitsBySize[size_t(j + 1)] += 2;
            bitsBySize[size_t(j)] -= 1;
        }
    }
    for (int i = 16; i > 0; --i)
        if (bitsBySize[size_t(i)] != 0) {
            --bitsBySize[size_t(i)];
            break;
        }

    Table table;
    for (int i = 1; i <= 16; ++i) table.bits[size_t(i - 1)] = uint8_t(bitsBySize[size_t(i)]);
    for (int s = 1; s <= longest; ++s)
        for (int symbol = 0; symbol < 256; ++symbol)
            if (size[size_t(symbol)] == s) table.vals.push_back(uint8_t(symbol));
    return table;
}

}  // namespace LJ92
