#pragma once

// The signature and digest checks of downloaded data, and the primitives that seal uploads, over
// OpenSSL 3's EVP interface.
// Keys and signatures come from settings and from the network: the checks treat them as
// untrusted and answer false or nullopt for anything malformed, never throw. The sealing
// primitives throw `Crypto::Error` with OpenSSL's own reason when the library refuses (a key of
// the wrong size, a failed derivation); opening a box that does not authenticate is not an
// error but nullopt. Secrets held by a call are wiped before it returns.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Failure.h"

namespace Crypto {

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under the raw
// 32-byte `publicKey`.
bool verifyEd25519(std::span<const uint8_t> publicKey, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message);

// True when `publicKeyBase64` is standard Base64 of a 32-byte Ed25519 public key.
bool isEd25519Key(std::string_view publicKeyBase64);

// A detached signature as the maker's servers publish it: standard Base64 of the 64 signature
// bytes, with white space and line ends allowed only before and after the text. True when it
// verifies over `message` exactly as given under the Base64 `publicKeyBase64`.
bool verifyDetached(std::string_view publicKeyBase64, std::string_view signatureText,
                    std::span<const uint8_t> message);

// Bytes as lower-case hexadecimal digits, two a byte.
std::string hex(std::span<const uint8_t> bytes);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256(std::span<const uint8_t> bytes);
// SHA-256 of a file, read in pieces of 1 MiB; nullopt when it cannot be opened or read.
std::optional<std::string> sha256(const std::filesystem::path& file);

// Two hexadecimal digests compare equal whatever the case of their letters.
bool sameDigest(std::string_view a, std::string_view b);

// ---- sealing primitives ----

struct Error : Failure {
    using Failure::Failure;
};

// Overwrites a secret with zeros in a way the compiler keeps.
void wipe(std::span<uint8_t> secret);

// `count` bytes from the system's random source.
std::vector<uint8_t> randomBytes(size_t count);

// A fresh X25519 key agreement with `peerPublic` (raw, RFC 7748): the new key's 32-byte public
// key and the 32-byte shared secret. The private key never leaves the call.
struct Agreement {
    std::array<uint8_t, 32> ownPublic{};
    std::vector<uint8_t> secret;
};
Agreement x25519Ephemeral(std::span<const uint8_t> peerPublic);
// X25519 of a raw 32-byte private key and a raw public key: the shared secret.
std::vector<uint8_t> x25519(std::span<const uint8_t> privateKey, std::span<const uint8_t> peerPublic);
// The public key of a raw 32-byte X25519 private key.
std::array<uint8_t, 32> x25519PublicKey(std::span<const uint8_t> privateKey);

// HKDF-SHA256 (RFC 5869, extract and expand) of `length` bytes.
std::vector<uint8_t> hkdfSha256(std::span<const uint8_t> keyMaterial, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length);

// ChaCha20-Poly1305 (RFC 8439) under a 32-byte key and a 12-byte nonce: the ciphertext (as long
// as `plain`) followed by the 16-byte tag.
std::vector<uint8_t> chachaSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                std::span<const uint8_t> aad, std::span<const uint8_t> plain);
// The plain data of ciphertext-and-tag, or nullopt when it does not authenticate (or is shorter
// than a tag).
std::optional<std::vector<uint8_t>> chachaOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> aad, std::span<const uint8_t> sealed);

}  // namespace Crypto
