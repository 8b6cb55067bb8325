/*
 * Wraps OpenSSL for Ed25519 signature checks, SHA-256 digests, X25519 key agreement, HKDF-SHA256
 * and ChaCha20-Poly1305. Signature checks and opening sealed data answer false or nullopt when the
 * data does not verify, while failures in key agreement, key derivation, sealing and random bytes
 * throw `Error`. Buffers pass between the functions as plain bytes, so an agreement's secret can
 * be the key material for `hkdfSha256`, and 32 bytes of its output can key `chachaSeal` and
 * `chachaOpen`.
 */
#include "Platform/Crypto/Crypto.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "Platform/Base/Base64.h"

namespace Crypto {

namespace {

// These deleters let owning pointers free OpenSSL's objects on every way out, including when
// `throwLibraryError` leaves a function halfway.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// OpenSSL's reason for the last failure on this thread (its queue emptied), under `operation`.
[[noreturn]] void throwLibraryError(const char* operation) {
    std::string reason;
    // The loop runs until the queue is empty, or a leftover entry would be reported as the reason
    // for some later failure. The oldest entry is kept, being the one nearest the cause.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (reason.empty()) reason = text;
    }
    throw Error(std::string(operation) + ": " + (reason.empty() ? "the crypto library refused" : reason));
}

// A key that is not 32 bytes long is refused by OpenSSL and so throws here.
Key x25519Public(std::span<const uint8_t> raw) {
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!key) throwLibraryError("X25519 public key");
    return key;
}

// Computes the shared secret of one side's private key and the other's public key. OpenSSL is
// asked twice: with a null buffer it only reports the length, then it writes the bytes. The caller
// owns the secret and has to wipe it after use.
std::vector<uint8_t> derive(EVP_PKEY* own, EVP_PKEY* peer) {
    KeyContext context(EVP_PKEY_CTX_new(own, nullptr));
    size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1)
        throwLibraryError("X25519 agreement");
    std::vector<uint8_t> secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
        // Freeing a vector does not clear its memory, so whatever was written is wiped before the
        // throw.
        wipe(secret);
        throwLibraryError("X25519 agreement");
    }
    // The second call sets `length` to the number of bytes really written.
    secret.resize(length);
    return secret;
}

std::array<uint8_t, 32> rawPublic(EVP_PKEY* key) {
    std::array<uint8_t, 32> out{};
    size_t length = out.size();
    // `length` goes in as the room available and comes back as the size written; anything but 32
    // is an error.
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != out.size())
        throwLibraryError("X25519 public key");
    return out;
}

// A cipher context set up for ChaCha20-Poly1305 with its key, nonce and additional data.
Cipher chachaContext(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                     std::span<const uint8_t> aad) {
    // OpenSSL receives the key and nonce as bare pointers, so a shorter buffer would be read past
    // its end; the sizes must be checked here first.
    if (key.size() != 32 || nonce.size() != 12) throw Error("ChaCha20-Poly1305: the key must be 32 bytes and the nonce 12");
    Cipher context(EVP_CIPHER_CTX_new());
    int ignored = 0;
    // Encryption and decryption take the same steps, so only the function pointers differ.
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded.
    if (!context || init(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        init(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        throwLibraryError("ChaCha20-Poly1305");
    const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output marks these bytes as additional data: authenticated but not encrypted. They
    // must go in before the message, and the opener must supply the same ones.
    if (!aad.empty() && update(context.get(), nullptr, &ignored, aad.data(), int(aad.size())) != 1)
        throwLibraryError("ChaCha20-Poly1305");
    return context;
}

// The size of the Poly1305 tag, which `chachaSeal` appends to the ciphertext and `chachaOpen`
// splits off again.
constexpr size_t kTagBytes = 16;

// Returns null rather than throwing, so that the callers can treat a malformed key as a plain
// "no".
Key ed25519Key(std::span<const uint8_t> raw) {
    if (raw.size() != 32) return nullptr;
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

// Strips blanks at both ends; text of blanks alone becomes empty. For " ab\n" the first kept index
// is 1 and the last 2, so the length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}


}  // namespace

// True only when the signature matches. A malformed key, a signature of the wrong length and a
// library failure all give false, so the caller cannot tell them apart.
bool verifyEd25519(std::span<const uint8_t> publicKey, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message) {
    if (signature.size() != 64) return false;
    Key key = ed25519Key(publicKey);
    Context context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one given here.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Ed25519 is one-shot: the whole message goes in one call, and an empty message is valid.
    static const uint8_t none = 0;
    // An empty span may hold a null pointer, so the address of a real byte goes in with length 0.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.empty() ? &none : message.data(),
                            message.size()) == 1;
}

// Checks the form only: valid base64 that decodes to 32 bytes. It says nothing of whose key it is.
bool isEd25519Key(std::string_view publicKeyBase64) {
    auto raw = Base64::decode(publicKeyBase64);
    return raw && ed25519Key(*raw) != nullptr;
}

bool verifyDetached(std::string_view publicKeyBase64, std::string_view signatureText,
                    std::span<const uint8_t> message) {
    auto key = Base64::decode(publicKeyBase64);
    // The signature text may end in a line break, which `Base64::decode` refuses, so it is trimmed
    // first; the key is not and must be exact. A blank signature decodes to no bytes and then
    // fails the 64-byte check.
    auto signature = Base64::decode(trimmed(signatureText));
    return key && signature && verifyEd25519(*key, *signature, message);
}

std::string hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        // High half first, so that 0xAF reads "af".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Gives 64 lowercase hex digits, or an empty string when OpenSSL fails, where the file version
// gives nullopt.
std::string sha256(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return hex(std::span<const uint8_t>(digest, length));
}

// Feeds the file to the digest in pieces of 1 MiB, so memory use does not grow with the file's
// size. Any failure to open or read gives nullopt, never the digest of a part.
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
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), piece.data(), size_t(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // After a failed step `ok` skips the final call, so no half-finished digest gets out.
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return hex(std::span<const uint8_t>(digest, length));
}

// Compares hex digests without regard to ASCII case, so "AB" matches "ab"; the locale plays no
// part.
bool sameDigest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void wipe(std::span<uint8_t> secret) {
    // A compiler may drop an ordinary memset on memory that is about to be freed; OPENSSL_cleanse
    // is made to stay.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

std::vector<uint8_t> randomBytes(size_t count) {
    std::vector<uint8_t> out(count);
    // On failure this throws rather than hand back the zero-filled buffer as if it were random.
    if (count > 0 && RAND_bytes(out.data(), int(count)) != 1) throwLibraryError("random bytes");
    return out;
}

// Makes a fresh key pair for one agreement and returns its public half with the shared secret. The
// private half is freed on return, so the secret cannot be computed again on this side; the peer
// gets the same one by calling `x25519` with its own private key and `ownPublic`.
Agreement x25519Ephemeral(std::span<const uint8_t> peerPublic) {
    // The peer's key is read first, so a malformed one throws before a key pair is generated.
    Key peer = x25519Public(peerPublic);
    Key own(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!own) throwLibraryError("X25519 key generation");
    Agreement out;
    out.ownPublic = rawPublic(own.get());
    out.secret = derive(own.get(), peer.get());
    return out;
}

// Agreement with a stored private key. The result is the raw secret, with no key derivation
// applied.
std::vector<uint8_t> x25519(std::span<const uint8_t> privateKey, std::span<const uint8_t> peerPublic) {
    Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
    if (!own) throwLibraryError("X25519 private key");
    Key peer = x25519Public(peerPublic);
    return derive(own.get(), peer.get());
}

std::array<uint8_t, 32> x25519PublicKey(std::span<const uint8_t> privateKey) {
    // Loading the private key makes OpenSSL compute the public half, which is then read back.
    Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
    if (!own) throwLibraryError("X25519 private key");
    return rawPublic(own.get());
}

// Derives `length` bytes from the key material. HKDF with SHA-256 can give at most 255 blocks of
// 32 bytes, 8160 in all; asking for more throws. Different `info` values yield independent keys
// from the same material.
std::vector<uint8_t> hkdfSha256(std::span<const uint8_t> keyMaterial, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    // The context is null as well when the fetch failed, so one test covers both.
    if (!context) throwLibraryError("HKDF-SHA256");
    // OpenSSL takes the buffers as non-const but only reads them.
    auto bytes = [](std::span<const uint8_t> s) { return const_cast<uint8_t*>(s.data()); };
    // A writable array, because the parameter constructor takes a non-const `char*`; the size 0
    // passed with it means "measure the string".
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytes(keyMaterial), keyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytes(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<uint8_t> out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) {
        wipe(out);
        throwLibraryError("HKDF-SHA256");
    }
    return out;
}

// Returns the ciphertext followed by the 16-byte tag: 100 bytes of plain text give 116. The nonce
// is not part of the output, so the opener must get it some other way, and it must never be used
// twice with the same key.
std::vector<uint8_t> chachaSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                std::span<const uint8_t> aad, std::span<const uint8_t> plain) {
    // OpenSSL takes lengths as int, and the sum with the tag must fit as well.
    if (plain.size() > size_t(INT32_MAX) - kTagBytes) throw Error("ChaCha20-Poly1305: the data is too long");
    Cipher context = chachaContext(true, key, nonce, aad);
    std::vector<uint8_t> out(plain.size() + kTagBytes);
    int written = 0, last = 0;
    // A stream cipher keeps the length, so the bytes written must equal the plain size. The tag
    // can be fetched only after the final call.
    if ((!plain.empty() && EVP_EncryptUpdate(context.get(), out.data(), &written, plain.data(), int(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) != 1 ||
        size_t(written + last) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(kTagBytes), out.data() + plain.size()) != 1)
        throwLibraryError("ChaCha20-Poly1305");
    return out;
}

// Reverses `chachaSeal`. Data that is too short, was altered, or belongs to another key, nonce or
// additional data gives nullopt; a key or nonce of the wrong size throws instead. A sealed empty
// message is 16 bytes long and opens to an empty vector, which is not the same as nullopt.
std::optional<std::vector<uint8_t>> chachaOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
    if (sealed.size() < kTagBytes || sealed.size() > size_t(INT32_MAX)) return std::nullopt;
    Cipher context = chachaContext(false, key, nonce, aad);
    const size_t n = sealed.size() - kTagBytes;
    std::vector<uint8_t> out(n);
    int written = 0, last = 0;
    uint8_t tag[kTagBytes];
    std::copy(sealed.begin() + std::ptrdiff_t(n), sealed.end(), tag);
    // The update writes plain text before anything is verified. The final call compares the tag,
    // which must be set by then, and only its success allows `out` to be returned.
    if ((n > 0 && EVP_DecryptUpdate(context.get(), out.data(), &written, sealed.data(), int(n)) != 1) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(kTagBytes), tag) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) != 1) {
        // A failed tag is an ordinary answer here; clearing the queue keeps it from showing up as
        // the reason in a later `throwLibraryError`.
        ERR_clear_error();
        // The unverified plain text must not stay behind in freed memory.
        wipe(out);
        return std::nullopt;
    }
    return out;
}

}  // namespace Crypto
