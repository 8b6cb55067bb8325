#include "Platform/Crypto/Crypto.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "Platform/Base/Base64.h"

namespace Crypto {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Key ed25519Key(std::span<const uint8_t> raw) {
    if (raw.size() != 32) return nullptr;
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string hex(const unsigned char* digest, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

}  // namespace

bool verifyEd25519(std::span<const uint8_t> publicKey, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message) {
    if (signature.size() != 64) return false;
    Key key = ed25519Key(publicKey);
    Context context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Ed25519 is one-shot: the whole message goes in one call, and an empty message is valid.
    static const uint8_t none = 0;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.empty() ? &none : message.data(),
                            message.size()) == 1;
}

bool isEd25519Key(std::string_view publicKeyBase64) {
    auto raw = Base64::decode(publicKeyBase64);
    return raw && ed25519Key(*raw) != nullptr;
}

bool verifyDetached(std::string_view publicKeyBase64, std::string_view signatureText,
                    std::span<const uint8_t> message) {
    auto key = Base64::decode(publicKeyBase64);
    auto signature = Base64::decode(trimmed(signatureText));
    return key && signature && verifyEd25519(*key, *signature, message);
}

std::string sha256(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return hex(digest, length);
}

std::optional<std::string> sha256(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Context context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<uint8_t> piece(1 << 20);
    while (ok) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), piece.data(), size_t(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return hex(digest, length);
}

bool sameDigest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace Crypto
