#pragma once

// A fresh X25519 key pair that plays the maker's receiving side of sealed uploads in tests, and
// the opener that side runs: the first 32 bytes are the sender's one-time public key, the next
// 12 the nonce, the rest ciphertext and tag, authenticated with the one-time key as additional
// data, under HKDF-SHA256(agreement, salt the one-time key, info the format label).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace TestSupport {

class DropKey {
public:
    DropKey();
    DropKey(const DropKey&) = delete;
    DropKey& operator=(const DropKey&) = delete;

    // The public key as standard Base64 of its 32 bytes (the QUENBY_DROP_KEY setting).
    std::string publicKeyBase64() const;
    // The sealed data, or nullopt when the payload does not open under this key and `label`.
    std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> payload, std::span<const uint8_t> label) const;
    std::optional<std::string> openText(const std::string& payload, std::span<const uint8_t> label) const;

private:
    std::vector<uint8_t> privateKey_;
    std::array<uint8_t, 32> publicKey_{};
};

}  // namespace TestSupport
