/*
 * Makes one Ed25519 key pair with OpenSSL at construction and hands out its public half and
 * detached signatures as Base64. Both calls read the same pair, so a signature verifies only
 * against the public key of the object that made it. Any failure throws std::runtime_error.
 */
#include "support/SigningKey.h"

#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "Platform/Base/Base64.h"

namespace TestSupport {

struct SigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey() : key_(std::make_unique<Key>()) {
    key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key_->pkey) throw std::runtime_error("SigningKey: no Ed25519 key");
}

// Defined here because the unique_ptr needs the complete Key to destroy it, and the header only
// declares that type.
SigningKey::~SigningKey() = default;

std::string SigningKey::publicKeyBase64() const {
    std::vector<uint8_t> raw(32);
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey, raw.data(), &length) != 1 || length != 32)
        throw std::runtime_error("SigningKey: no public key");
    return Base64::encode(raw);
}

std::string SigningKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::vector<uint8_t> signature(64);
    size_t length = signature.size();
    // Ed25519 hashes internally, so the digest argument stays null and the whole message goes
    // through one call.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                    EVP_DigestSign(context, signature.data(), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != 64) throw std::runtime_error("SigningKey: signing failed");
    return Base64::encode(signature);
}

}  // namespace TestSupport
