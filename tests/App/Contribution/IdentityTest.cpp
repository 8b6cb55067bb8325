// The installation identifier, the address the download host saw, and the contact text.

#include <gtest/gtest.h>

#include "App/Contribution/ContributionFixtures.h"
#include "support/HttpServer.h"

using namespace ContributionFixtures;
using TestSupport::HttpServer;

// Checks the small pieces of identity that go with a contribution: the identifier file, the test
// for own writers, the address read from the download host's trace, and the cleaning of contact
// text. The identifier is loaded from a file in the edits folder and replaced there when it is
// malformed or missing, whereas the process-wide value stays fixed once read. The address test
// depends on the host variable pointing at a local server before the first request.
TEST(Identity, InstallIdentifierFile) {
    const fs::path file = SavedEdits::editsDir() / "install-id";
    // The trailing newline is dropped on reading; the identifier itself is eight lowercase hex
    // digits.
    TestSupport::writeText(file, "0a1b2c3d\n");
    EXPECT_EQ(Contribution::loadInstallID(), "0a1b2c3d");
    // One rule is broken at a time: uppercase letters, nine digits, a letter beyond f, and an
    // empty file.
    for (const char* bad : {"0A1B2C3D", "0a1b2c3d4", "0a1b2c3g", ""}) {
        TestSupport::writeText(file, bad);
        const std::string made = Contribution::loadInstallID();
        EXPECT_EQ(made.size(), 8u) << bad;
        EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
        EXPECT_EQ(TestSupport::readText(file), made) << "the file is rewritten";
    }
    fs::remove(file);
    const std::string fresh = Contribution::loadInstallID();
    EXPECT_EQ(TestSupport::readText(file), fresh);
    EXPECT_EQ(Contribution::installID(), Contribution::installID()) << "fixed for the process";
    EXPECT_EQ(Contribution::machineID().size(), 16u);
    EXPECT_EQ(Contribution::machineID(), Contribution::machineID());
}

TEST(Identity, OwnWriters) {
    EXPECT_FALSE(Contribution::isOwnWriter(std::nullopt));
    EXPECT_TRUE(Contribution::isOwnWriter(Contribution::installID()));
    EXPECT_TRUE(Contribution::isOwnWriter(Contribution::machineID()));
    // A well-formed identifier is not enough; it has to equal this installation's or this
    // machine's.
    EXPECT_FALSE(Contribution::isOwnWriter("ffffffff"));
}

TEST(Identity, AddressFromTheTrace) {
    HttpServer server;
    TestSupport::ScopedEnv host("QUENBY_DOWNLOAD_HOST", server.host());
    EXPECT_EQ(Contribution::edgeSeenAddress(), std::nullopt) << "404";
    // With two ip lines the last one wins. The country is put in brackets after it, and without a
    // loc line the address stands alone.
    server.on("/cdn-cgi/trace", HttpServer::reply(200, "fl=1\nip=198.51.100.1\nloc=DE\nip=198.51.100.7\n"));
    EXPECT_EQ(Contribution::edgeSeenAddress(), "198.51.100.7 (DE)");
    server.on("/cdn-cgi/trace", HttpServer::reply(200, "ip=198.51.100.7\n"));
    EXPECT_EQ(Contribution::edgeSeenAddress(), "198.51.100.7");
    server.on("/cdn-cgi/trace", HttpServer::reply(200, "loc=DE\n"));
    EXPECT_EQ(Contribution::edgeSeenAddress(), std::nullopt);
}

TEST(Identity, ContactAndVersionTag) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  me@example.org\n", "me@example.org"},
        {" \t\n \r", ""},
        {"a\u200Bb\u0007c", "abc"},           // a format and a control character
        {"\u00A0name\u3000", "name"},         // space separators
        {std::string(200, 'x'), std::string(120, 'x')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Contribution::cleanedContact(in), out) << in;
    // 120 characters, not bytes: "e" with an accent is one character of two scalars.
    std::string accents;
    for (int i = 0; i < 130; ++i) accents += "e\u0301";
    // One accented character takes 3 bytes, 1 for the "e" and 2 for the accent, so 120 of them
    // make 360 bytes. Cutting after 120 scalars would leave 60 characters, or 180 bytes.
    EXPECT_EQ(Contribution::cleanedContact(accents).size(), size_t(120 * 3));
    EXPECT_EQ(Contribution::versionTag().find_first_of(" -"), std::string::npos);
}
