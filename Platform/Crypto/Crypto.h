#pragma once

// The signature and digest checks of downloaded data, over OpenSSL 3's EVP interface.
// Keys and signatures come from settings and from the network: every function treats them as
// untrusted and answers false or nullopt for anything malformed, never throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256(std::span<const uint8_t> bytes);
// SHA-256 of a file, read in pieces of 1 MiB; nullopt when it cannot be opened or read.
std::optional<std::string> sha256(const std::filesystem::path& file);

// Two hexadecimal digests compare equal whatever the case of their letters.
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace Crypto
