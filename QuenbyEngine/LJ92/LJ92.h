#pragma once

// Lossless JPEG (T.81 process 14: Huffman-coded, predictive), the coding of compressed DNG raw
// tiles. The decoder takes what DNG writers produce: predictors 1 to 7, a point transform,
// restart intervals, any number of interleaved components. The encoder writes one fixed shape:
// predictor 1, no point transform, one optimal Huffman table shared by all components, no
// restart markers.
//
// Samples are one array of 16-bit values interleaved by pixel: component c of line y, column x
// sits at (y * width + x) * components + c. Nothing here keeps state between calls.
//
// The decoder takes untrusted bytes: it never reads outside them, checks every table before use
// and allocates its output only after the size is known to be within what the stream can carry.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/Base/Failure.h"

namespace LJ92 {

// The frame header of one stream (SOF3).
struct Frame {
    int64_t width = 0;       // samples per line (X)
    int64_t height = 0;      // lines (Y)
    int64_t components = 0;  // interleaved components (Nf)
    int64_t precision = 0;   // bits per sample (P)
    bool operator==(const Frame&) const = default;
};

struct Failure : ::Failure {
    enum class Kind { unsupported, notLosslessJPEG, truncated, badHuffman };
    Failure(Kind kind, const std::string& description) : ::Failure(description), kind(kind) {}
    static Failure unsupported(const std::string& text) { return {Kind::unsupported, "lossless JPEG: " + text}; }
    static Failure notLosslessJPEG() { return {Kind::notLosslessJPEG, "not a lossless JPEG stream"}; }
    static Failure truncated() { return {Kind::truncated, "lossless JPEG stream ends early"}; }
    static Failure badHuffman() { return {Kind::badHuffman, "lossless JPEG Huffman code is invalid"}; }
    Kind kind;
};

// One canonical decoding table (T.81 Annex C). Throws badHuffman when `bits` has fewer than 16
// counts, when the counts do not add up to the number of symbols, or when a length is asked to
// hold more codes than it can (the code space would overflow).
struct Huffman {
    Huffman(std::span<const uint8_t> bits, std::span<const uint8_t> vals);
    std::array<int32_t, 18> maxcode{};  // by code length 1..16; -1 none; [17] = 2^31 - 1
    std::array<int32_t, 17> valptr{};
    std::array<int32_t, 17> mincode{};
    std::vector<uint8_t> vals;
    std::array<uint16_t, 512> fast{};  // next 9 bits -> length * 256 + symbol, 0 when no short code
};

// Reader of entropy-coded data: bytes past the end, and everything after a marker, read as 0.
struct BitReader {
    BitReader(std::span<const uint8_t> data, int64_t position) : data(data), position(position) {}
    // The next n bits (0..32) as a non-negative number; n = 0 gives 0.
    uint32_t bits(int n) {
        if (n <= 0) return 0;
        if (count < n && count < 57) refill();
        const uint32_t value = uint32_t(accumulator >> (64 - n));
        accumulator <<= n;
        count -= n;
        return value;
    }
    // Tops the accumulator up to at least 49 bits.
    void refill();
    std::span<const uint8_t> data;
    int64_t position;
    uint64_t accumulator = 0;  // unread bits left-aligned at the top
    int count = 0;             // valid bits in the accumulator
    bool marker = false;       // a marker was met inside the entropy-coded data
};

// One difference value. Throws badHuffman for a code the table does not hold, a symbol index
// outside it, or a difference category above 16.
int32_t decodeDiff(const Huffman& table, BitReader& reader);

struct Decoded {
    Frame frame;
    std::vector<uint16_t> samples;
};

// Decodes one stream. At most `limit` samples are produced: a frame holding more is decoded only
// that far (its header still tells the full size), which is all a raw tile ever uses of it.
// Without a limit the frame's whole width x height x components samples are produced. Throws
// Failure; also `truncated` when the samples asked for exceed what the stream's bytes could
// code, so a few hostile bytes never allocate a huge picture.
Decoded decode(std::span<const uint8_t> data, int64_t limit = INT64_MAX);

// Encodes samples as one complete stream. Requires samples.size() == width * height *
// components, width and height in 1..65535, components in 1..255 and precision in 1..16;
// otherwise throws Failure (unsupported) and writes nothing.
std::vector<uint8_t> encode(std::span<const uint16_t> samples, const Frame& frame);

struct Table {
    std::array<uint8_t, 16> bits{};  // codes of each length 1..16
    std::vector<uint8_t> vals;       // symbols in code order
};
// The optimal table of T.81 Annex K.2 for symbol frequencies (at most 256 are used; a reserved
// symbol keeps any code from being all 1-bits). Frequencies of 0 or below are absent symbols.
Table huffmanTable(std::span<const int64_t> freq);

// The largest number of samples a stream of `bytes` bytes is taken to carry: every sample costs
// at least one bit, with room for streams that end a little early.
int64_t sampleBudget(int64_t bytes);

}  // namespace LJ92
