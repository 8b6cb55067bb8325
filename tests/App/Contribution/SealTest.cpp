// Sealed uploads open with the receiving side's key and label, and with nothing else.

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "Platform/Crypto/Crypto.h"
#include "support/DropKey.h"
#include "support/TestSupport.h"

namespace {

// Seals short texts with the public key named by the environment and opens them again with the
// matching private key. A sealed upload consists of a fresh 32-byte key, a 12-byte nonce and the
// encrypted data with 16 further bytes, so it is 60 bytes longer than its input. The key variable
// has to be set before sealing, because it decides who can open the result; without it the build's
// own key is used.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(Seal, OpensWithTheTestKeyAndFailsOnAnyFlippedByte) {
    TestSupport::DropKey recipient;
    TestSupport::ScopedEnv key("QUENBY_DROP_KEY", recipient.publicKeyBase64());
    const auto data = bytes("{\"machine\":\"0123abcd\"}");
    const auto sealed = Contribution::sealForDrop(data);
    ASSERT_EQ(sealed.size(), data.size() + 60);
    EXPECT_EQ(recipient.open(sealed, Contribution::bundleInfo()), data);

    for (size_t i = 0; i < sealed.size(); ++i) {
        auto changed = sealed;
        // X25519 ignores the highest bit of a public key's last byte, so flipping 0x80 at byte 31
        // would not change the key agreement. 0x40 is a bit that counts there too.
        changed[i] ^= 0x40;
        EXPECT_FALSE(recipient.open(changed, Contribution::bundleInfo())) << "byte " << i;
    }
    // The label has the right length and wrong content, so the refusal cannot come from a length
    // check.
    const std::vector<uint8_t> otherLabel(Contribution::bundleInfo().size(), 'x');
    EXPECT_FALSE(recipient.open(sealed, otherLabel));
    TestSupport::DropKey stranger;
    EXPECT_FALSE(stranger.open(sealed, Contribution::bundleInfo()));
}

TEST(Seal, EmptyDataAndFreshness) {
    TestSupport::DropKey recipient;
    TestSupport::ScopedEnv key("QUENBY_DROP_KEY", recipient.publicKeyBase64());
    const auto empty = Contribution::sealForDrop({});
    ASSERT_EQ(empty.size(), 60u);
    // Opening must give a present but empty vector; a failed opening would be an empty optional
    // and compare unequal.
    EXPECT_EQ(recipient.open(empty, Contribution::bundleInfo()), std::vector<uint8_t>{});

    const auto data = bytes("same data twice");
    const auto a = Contribution::sealForDrop(data), b = Contribution::sealForDrop(data);
    // The three comparisons follow the layout: bytes 0 to 31 are the key, 32 to 43 the nonce, and
    // the rest is the encrypted part.
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + 32, b.begin())) << "a fresh key each time";
    EXPECT_FALSE(std::equal(a.begin() + 32, a.begin() + 44, b.begin() + 32)) << "a fresh nonce each time";
    EXPECT_FALSE(std::equal(a.begin() + 44, a.end(), b.begin() + 44));
    EXPECT_EQ(Contribution::bundleInfo().size(), 18u);
}

TEST(Seal, TheBuildsOwnKeyIsAKey) {
    TestSupport::ScopedEnv key("QUENBY_DROP_KEY", std::nullopt);
    // Three bytes of data plus the fixed 60.
    EXPECT_EQ(Contribution::sealForDrop(bytes("abc")).size(), 63u);
}

TEST(Seal, KeyErrors) {
    {
        // The space inside the text makes it undecodable, which is reported as a SealError before
        // any cryptography runs.
        TestSupport::ScopedEnv key("QUENBY_DROP_KEY", "HBcU6cm8ardfmipDfMi2naszScoSYn2F40SpNdFO yFE=");
        EXPECT_THROW(Contribution::sealForDrop(bytes("x")), Contribution::SealError);
    }
    // 31 and 33 bytes decode fine and are refused by the library.
    for (const char* text : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}) {
        TestSupport::ScopedEnv key("QUENBY_DROP_KEY", text);
        // The exception is caught by hand because both its type and its message matter: a
        // SealError here would mean the text had failed to decode.
        try {
            Contribution::sealForDrop(bytes("x"));
            ADD_FAILURE() << text;
        } catch (const Contribution::SealError&) {
            ADD_FAILURE() << "a key of the wrong size decodes: " << text;
        } catch (const Crypto::Error& error) {
            EXPECT_NE(std::string(error.what()).find("X25519"), std::string::npos);
        }
    }
}
