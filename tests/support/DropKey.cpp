/*
 * Makes a fresh key pair for each object and opens payloads sealed to its public half, turning a
 * failed key agreement into nullopt, the same result as a payload that is too short.
 */
#include "support/DropKey.h"

#include "Platform/Base/Base64.h"
#include "Platform/Crypto/Crypto.h"

namespace TestSupport {

// privateKey_ must stay declared before publicKey_: members initialise in declaration order and
// the second is computed from the first.
DropKey::DropKey() : privateKey_(Crypto::randomBytes(32)), publicKey_(Crypto::x25519PublicKey(privateKey_)) {}

std::string DropKey::publicKeyBase64() const { return Base64::encode(publicKey_); }

std::optional<std::vector<uint8_t>> DropKey::open(std::span<const uint8_t> payload, std::span<const uint8_t> label) const {
    // 60 bytes is key, nonce and tag around an empty plaintext; the check keeps the slices below
    // in range.
    if (payload.size() < 32 + 12 + 16) return std::nullopt;
    const auto ephemeral = payload.first(32);
    std::vector<uint8_t> secret;
    try {
        secret = Crypto::x25519(privateKey_, ephemeral);
    } catch (const Crypto::Error&) {
        return std::nullopt;
    }
    const auto key = Crypto::hkdfSha256(secret, ephemeral, label, 32);
    return Crypto::chachaOpen(key, payload.subspan(32, 12), ephemeral, payload.subspan(44));
}

std::optional<std::string> DropKey::openText(const std::string& payload, std::span<const uint8_t> label) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    const auto plain = open(std::span<const uint8_t>(bytes, payload.size()), label);
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

}  // namespace TestSupport
