// The sealing primitives against their RFCs' published vectors, and their refusals.

#include <gtest/gtest.h>

#include "Platform/Crypto/Crypto.h"

namespace {

// Turns each pair of digits into a byte: "0b0c" gives 0x0b, 0x0c. An odd last digit is dropped,
// and a pair that does not start with a hex digit makes stoi throw.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexOf(std::span<const uint8_t> bytes) { return Crypto::hex(bytes); }

}  // namespace

TEST(Crypto, X25519MatchesTheRfcExample) {
    const auto alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(hexOf(Crypto::x25519PublicKey(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const auto bobPublic = Crypto::x25519PublicKey(bob);
    EXPECT_EQ(hexOf(bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(hexOf(Crypto::x25519(alice, bobPublic)), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

    // A fresh agreement meets the peer's own computation.
    const auto fresh = Crypto::x25519Ephemeral(bobPublic);
    // Both sides must reach the same secret: the fresh private key with Bob's public key, and
    // Bob's private key with the fresh public key.
    EXPECT_EQ(fresh.secret, Crypto::x25519(bob, fresh.ownPublic));
    // A second call for the same peer must make a new key pair.
    EXPECT_NE(Crypto::x25519Ephemeral(bobPublic).ownPublic, fresh.ownPublic);
}

TEST(Crypto, KeysOfTheWrongSizeAreTheLibrarysError) {
    // One byte too few, one too many, and none at all, around the 32 bytes an X25519 key has.
    for (size_t size : {31u, 33u, 0u}) {
        const std::vector<uint8_t> key(size, 9);
        try {
            Crypto::x25519Ephemeral(key);
            // Reached only if the call did not throw.
            ADD_FAILURE() << size;
        } catch (const Crypto::Error& error) {
            EXPECT_NE(std::string(error.what()).find("X25519 public key: "), std::string::npos) << error.what();
        }
    }
}

TEST(Crypto, HkdfMatchesTheRfcCase) {
    // 42 bytes are more than one SHA-256 output of 32, so the expansion needs a second block, of
    // which 10 bytes are used.
    const auto okm = Crypto::hkdfSha256(std::vector<uint8_t>(22, 0x0b), hex("000102030405060708090a0b0c"),
                                        hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(hexOf(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, ChachaPolyMatchesTheRfcVectorAndRefusesAnyChange) {
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    const std::vector<uint8_t> plain(text.begin(), text.end());
    std::vector<uint8_t> key;
    // Both ends are included: 0x80 to 0x9f makes 32 bytes.
    for (int i = 0x80; i <= 0x9f; ++i) key.push_back(uint8_t(i));
    const auto nonce = hex("070000004041424344454647");
    const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
    const auto sealed = Crypto::chachaSeal(key, nonce, aad, plain);
    // The 16-byte tag follows the ciphertext, so the 114 bytes of text become 130.
    ASSERT_EQ(sealed.size(), plain.size() + 16);
    EXPECT_EQ(hexOf(std::span(sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(hexOf(std::span(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(Crypto::chachaOpen(key, nonce, aad, sealed), plain);

    // Of the 130 bytes, 0 and 65 lie in the ciphertext and 129 is the tag's last, so damage to
    // either part must be noticed.
    for (size_t i : {size_t(0), sealed.size() / 2, sealed.size() - 1}) {
        auto changed = sealed;
        changed[i] ^= 1;
        EXPECT_FALSE(Crypto::chachaOpen(key, nonce, aad, changed)) << i;
    }
    // The additional data is not part of the sealed bytes, yet the tag covers it.
    auto otherAad = aad;
    otherAad[0] ^= 1;
    EXPECT_FALSE(Crypto::chachaOpen(key, nonce, otherAad, sealed));
    // Shorter than a tag, so there is no ciphertext length to work out. This must be a refusal
    // too.
    EXPECT_FALSE(Crypto::chachaOpen(key, nonce, aad, std::span(sealed).first(15)));

    const auto empty = Crypto::chachaSeal(key, nonce, {}, {});
    EXPECT_EQ(empty.size(), 16u);
    // Opening an empty message succeeds with an empty value, which must stay distinct from a
    // refusal.
    EXPECT_EQ(Crypto::chachaOpen(key, nonce, {}, empty), std::vector<uint8_t>{});
}
