#pragma once

// A fresh Ed25519 key pair that plays the maker's signing key in tests.

#include <memory>
#include <string>
#include <string_view>

namespace TestSupport {

class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The public key as standard Base64 of its 32 bytes.
    std::string publicKeyBase64() const;
    // A detached signature of `message` as standard Base64 of its 64 bytes.
    std::string sign(std::string_view message) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

}  // namespace TestSupport
