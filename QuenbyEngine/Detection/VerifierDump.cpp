// The verifier's debug dump: the exact crops sent to the first network, with their scores.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "QuenbyEngine/Detection/Verifier.h"

namespace {

// The shortest text that reads back as the same float: plain digits from 1e-4 up to 2^24 (with
// ".0" on whole numbers), exponent form outside, so 0.75, 1.0 and 1e-05.
std::string shortestFloat(float v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buffer[64];
    const float magnitude = std::fabs(v);
    // Zero is let in by name, since it lies below 1e-4 but should read "0.0". 16777216 itself
    // already takes the exponent form.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4f && magnitude < 16777216.0f);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    // Fixed form writes 3 as "3", which becomes "3.0" here.
    if (plain && text.find('.') == std::string::npos) text += ".0";
    return text;
}

void append(const std::filesystem::path& file, const char* data, size_t size) {
    // Append mode lets the batches of a frame, and later frames, add up in one file. A file that
    // does not open is skipped silently.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (out) out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

// Called by gate once per batch. The crops are built again by writeCrop from the same inputs, and
// crop k of a call matches line k of the text it adds.
void Verifier::dump(std::span<const Candidate> candidates, std::span<const float> scores, std::span<const uint8_t> rgba,
                    const HalfFrame& half, const std::string& folder) {
    const std::filesystem::path dir(folder);
    std::error_code ec;
    // The error code overload keeps a failed create from throwing, so a bad folder does not stop
    // the gate.
    std::filesystem::create_directories(dir, ec);
    std::vector<float> block(cropValues);
    std::vector<char> bytes(cropValues * sizeof(float));
    std::string lines;
    for (size_t k = 0; k < candidates.size(); ++k) {
        // The block is reused, and writeCrop skips whatever lies outside the frame, so the
        // previous candidate's values would show through without this.
        std::fill(block.begin(), block.end(), 0.0f);
        writeCrop(candidates[k], rgba, half, block);
        for (size_t i = 0; i < block.size(); ++i) {
            uint32_t word = std::bit_cast<uint32_t>(block[i]);
            // Keeps the file little-endian on every host.
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
            std::memcpy(bytes.data() + i * 4, &word, 4);
        }
        append(dir / "crops.f32", bytes.data(), bytes.size());
        // A missing score is written as nan, so that lines and crops stay paired.
        const float score = k < scores.size() ? scores[k] : std::nanf("");
        // Columns: centre x and y in full-resolution pixels, pixel count, score.
        lines += std::to_string(candidates[k].cx) + "," + std::to_string(candidates[k].cy) + "," +
                 std::to_string(candidates[k].pixels.size()) + "," + shortestFloat(score) + "\n";
    }
    append(dir / "cands.csv", lines.data(), lines.size());
}
