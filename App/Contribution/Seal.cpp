// Sealing an upload to the maker's public key: a fresh X25519 key for every call, its agreement
// with the recipient's key stretched by HKDF-SHA256 (salt the fresh public key, info the format
// label) into a ChaCha20-Poly1305 key. The payload is the fresh public key (32 bytes), the nonce
// (12), the ciphertext (as long as the data) and the tag (16); the fresh public key is also the
// additional data, so the whole payload is authenticated.

#include <algorithm>
#include <cstring>

#include "App/Contribution/Contribution.h"
#include "App/Services/Services.h"
#include "Platform/Base/Base64.h"
#include "Platform/Crypto/Crypto.h"

static_assert(sizeof(QUENBY_BUILD_DROP_LABEL) - 1 == 18, "the sealed format's label is 18 characters");

const std::vector<uint8_t>& Contribution::bundleInfo() {
    static const std::vector<uint8_t> label = [] {
        const char* text = QUENBY_BUILD_DROP_LABEL;
        return std::vector<uint8_t>(text, text + std::strlen(text));
    }();
    return label;
}

namespace {

// Wipes a secret however the scope ends.
struct Wiped {
    std::vector<uint8_t>& secret;
    ~Wiped() { Crypto::wipe(secret); }
};

}  // namespace

std::vector<uint8_t> Contribution::sealForDrop(std::span<const uint8_t> data) {
    const auto recipient = Base64::decode(Services::dropKey());
    if (!recipient) throw SealError("seal: the recipient key is not valid base64");
    Crypto::Agreement agreement = Crypto::x25519Ephemeral(*recipient);
    Wiped secret{agreement.secret};
    const std::span<const uint8_t> ephemeral(agreement.ownPublic);
    std::vector<uint8_t> key = Crypto::hkdfSha256(agreement.secret, ephemeral, bundleInfo(), 32);
    Wiped keyWiped{key};
    const std::vector<uint8_t> nonce = Crypto::randomBytes(12);
    const std::vector<uint8_t> box = Crypto::chachaSeal(key, nonce, ephemeral, data);
    std::vector<uint8_t> out(ephemeral.size() + nonce.size() + box.size());
    auto at = std::copy(ephemeral.begin(), ephemeral.end(), out.begin());
    at = std::copy(nonce.begin(), nonce.end(), at);
    std::copy(box.begin(), box.end(), at);
    return out;
}
