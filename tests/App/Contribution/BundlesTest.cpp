// The correction upload against a local server that plays the maker's: what is sent, what the
// server's answers leave in the store, and which records are never sent.

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include "App/Contribution/ContributionFixtures.h"
#include "Platform/Crypto/Crypto.h"
#include "support/HttpServer.h"

using namespace ContributionFixtures;
using Corrections::Outcome;
using TestSupport::HttpServer;

namespace {

// The entries of a ZIP archive, by name, in order.
std::vector<std::pair<std::string, std::string>> unzip(const std::vector<uint8_t>& zip) {
    // Returns an empty list when the bytes are no readable archive. Names and contents are copied
    // out, because libarchive's entry is reused by the next header and goes away with the archive.
    std::vector<std::pair<std::string, std::string>> out;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        // Ends at the end of the archive and also at the first header that doesn't read cleanly,
        // so a damaged archive gives a shorter list and the callers' size checks fail.
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            std::string data(size_t(archive_entry_size(entry)), '\0');
            archive_read_data(a, data.data(), data.size());
            out.emplace_back(archive_entry_pathname(entry), data);
        }
    }
    archive_read_free(a);
    return out;
}

// Each test fills the corrections store with records, runs Corrections::upload against the local
// server, then looks at the requests received, the outcome and what is left in the store.
class Bundles : public ::testing::Test {
protected:
    void SetUp() override {
        emptyStore();
        // The upload asks this path for its public address; the ip and loc lines come back as the
        // manifest's "address". Having its own handler keeps the request out of the `otherwise`
        // handlers, which then see the bundles.
        server_.on("/cdn-cgi/trace", HttpServer::reply(200, "fl=1\nip=203.0.113.9\nloc=NZ\n"));
    }

    // A whole record of `path` written by `writer`, its files `filler` bytes each.
    std::string addRecord(const std::string& stem, const std::string& writer, size_t filler = 100) {
        // All records share the prefix, so the stem alone tells them apart. Two records with one
        // stem would overwrite each other.
        const std::string name = "0123456789abcdef_" + stem;
        const fs::path store = Corrections::folder();
        writeFiller(store / (name + ".tif"), filler);
        writeFiller(store / (name + "_mask.png"), filler);
        Corrections::Meta meta;
        meta.sourcePath = stem + ".tif";
        meta.kind = "correction";
        // The writer decides whether the record counts as this installation's own or is moved
        // aside.
        meta.writer = writer;
        TestSupport::writeText(store / (name + ".json"), meta.encode());
        return name;
    }

    std::vector<HttpServer::Request> puts() const {
        std::vector<HttpServer::Request> out;
        // The server also logs the address request, so the bundles are told apart by their method.
        for (const auto& r : server_.requests())
            if (r.method == "PUT") out.push_back(r);
        return out;
    }

    std::vector<std::pair<std::string, std::string>> opened(const HttpServer::Request& put) const {
        // Decryption needs the recipient's private key and the same bundleInfo() the sender used.
        const auto plain = recipient_.open(std::vector<uint8_t>(put.body.begin(), put.body.end()), Contribution::bundleInfo());
        EXPECT_TRUE(plain) << "the bundle opens with the maker's key";
        // Returns an empty list after the failure is recorded, so the caller's size check stops
        // the test before it indexes anything.
        if (!plain) return {};
        return unzip(*plain);
    }

    // The order of these members matters. The environment entries below take the server's host and
    // the recipient's public key while they are constructed, so both objects must be declared
    // first; destruction runs the other way round.
    HttpServer server_;
    TestSupport::DropKey recipient_;
    TestSupport::ScopedEnv host_{"QUENBY_DOWNLOAD_HOST", server_.host()};
    TestSupport::ScopedEnv key_{"QUENBY_DROP_KEY", recipient_.publicKeyBase64()};
    TestSupport::ScopedEnv timeout_{"QUENBY_HTTP_TIMEOUT_MS", "5000"};
};

}  // namespace

TEST_F(Bundles, NothingNewWhileRecordsRest) {
    EXPECT_EQ(Corrections::upload(false, ""), Outcome{}) << "an empty store";
    addRecord("young", Contribution::installID());
    // ageStore() hasn't been called, so the record is too fresh to go. The outcome is the same as
    // for an empty store, and nothing was sent.
    EXPECT_EQ(Corrections::upload(false, ""), Outcome{}) << "saved less than 10 minutes ago";
    EXPECT_TRUE(puts().empty());
}

TEST_F(Bundles, ARecordTravelsSealedWithItsManifestAndLeavesTheStore) {
    server_.otherwise([](const HttpServer::Request&) { return HttpServer::reply(200); });
    // Its files end in "_roll_mask.tif" and "_roll_mask_mask.png". Taking every name with "_mask"
    // in it for a mask would lose the scan or invent a record.
    const std::string a = addRecord("roll_mask", Contribution::installID());  // a scan whose name ends "_mask"
    const std::string b = addRecord("frame", Contribution::installID());
    fs::create_directories(Corrections::folder() / "sweeps");
    TestSupport::writeText(Corrections::folder() / "sweeps" / (b + "sweeps.json"), "[]");
    // Has to follow the last write, since a file written later would be young again and hold its
    // record back.
    ageStore();
    EXPECT_EQ(Corrections::count(), 2);

    // Three files for each of the two records plus one sweeps file make 7, in one bundle.
    EXPECT_EQ(Corrections::upload(false, "me@example.org"), (Outcome{Outcome::Kind::uploaded, 7, 1, {}}));
    EXPECT_EQ(Corrections::count(), 0);
    EXPECT_TRUE(fs::is_empty(Corrections::folder() / "sweeps"));

    const auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].target.starts_with("/drop/quenby-corrections-" + Contribution::installID() + "-")) << sent[0].target;
    // The number before the suffix is the bundle's place in the run, counted from 0.
    EXPECT_TRUE(sent[0].target.ends_with("-0.zip.enc")) << sent[0].target;
    EXPECT_EQ(sent[0].header("user-agent"), "Quenby-Linux");
    const auto entries = opened(sent[0]);
    // The 7 files and the manifest, which comes first in the archive.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].first, "manifest.json");
    const auto manifest = nlohmann::json::parse(entries[0].second);
    EXPECT_EQ(manifest["kind"], "quenby-corrections");
    EXPECT_EQ(manifest["schema"], 2);
    EXPECT_EQ(manifest["machine"], Contribution::installID());
    EXPECT_EQ(manifest["platform"], "linux");
    EXPECT_EQ(manifest["app"], std::string(App::version) + " (Linux)");
    EXPECT_EQ(manifest["contact"], "me@example.org");
    EXPECT_EQ(manifest["address"], "203.0.113.9 (NZ)");
    EXPECT_EQ(manifest["model"], "bundled");
    ASSERT_EQ(manifest["files"].size(), 7u);
    EXPECT_FALSE(manifest["files"].contains("manifest.json"));
    EXPECT_TRUE(manifest["files"].contains(b + "sweeps.json")) << "the sweeps under their bare name";
    EXPECT_TRUE(manifest["files"].contains(a + "_mask.png")) << "the record's own mask, not a record of its own";
    EXPECT_TRUE(manifest["files"].contains(a + ".tif"));
    // Starts after the manifest, which lists the other files' hashes but not its own.
    for (size_t i = 1; i < entries.size(); ++i) {
        const auto& [name, data] = entries[i];
        EXPECT_EQ(manifest["files"][name],
                  Crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())))
            << name;
    }
    // With the keys sorted, "address" is the first one.
    EXPECT_TRUE(entries[0].second.starts_with("{\n  \"address\": ")) << "pretty-printed with sorted keys";
}

TEST_F(Bundles, AServerErrorKeepsTheBundleForTheNextTry) {
    // The handler refers to this variable, so assigning 201 below changes the answer to the next
    // upload.
    int status = 503;
    server_.otherwise([&](const HttpServer::Request&) { return HttpServer::reply(status); });
    addRecord("kept", Contribution::installID());
    ageStore();
    // Neither files nor bundles are counted after a refusal, and the record stays in the store.
    EXPECT_EQ(Corrections::upload(false, ""), (Outcome{Outcome::Kind::failed, 0, 0, "HTTP 503"}));
    EXPECT_EQ(Corrections::count(), 1);
    status = 201;
    // Any earlier failure is forgotten: the same record goes out at once, and 201 is a success
    // like 200. The 3 files are the scan, its mask and its metadata.
    EXPECT_EQ(Corrections::upload(false, ""), (Outcome{Outcome::Kind::uploaded, 3, 1, {}}));
    EXPECT_EQ(Corrections::count(), 0);
}

TEST_F(Bundles, NoAnswerFromTheServer) {
    int port = 0;
    {
        // Takes a free port and gives it up at the end of the block, so the address is valid but
        // nobody listens there.
        HttpServer gone;
        port = gone.port();
    }
    // Replaces the fixture's host for this test only.
    TestSupport::ScopedEnv host("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:" + std::to_string(port));
    addRecord("unsent", Contribution::installID());
    // With true the record is tried although it was saved a moment ago; with false it would have
    // to rest first and the server would never be asked.
    EXPECT_EQ(Corrections::upload(true, ""), (Outcome{Outcome::Kind::failed, 0, 0, "no answer from the server"}));
    EXPECT_EQ(Corrections::count(), 1);
}

TEST_F(Bundles, LargeRecordsSplitIntoBundlesAndARefusalStopsTheRun) {
    // 3 x 13,000,000 bytes a record: two fit in 75,000,000, the third opens a second bundle.
    std::vector<std::string> objects;
    server_.otherwise([&](const HttpServer::Request& r) {
        objects.push_back(r.target);
        // The first bundle is accepted and the next one refused, which shows whether the run goes
        // on after a success and stops after a failure.
        return HttpServer::reply(objects.size() == 1 ? 200 : 503);
    });
    // The filler goes into the scan and the mask, so a record is about 26,000,000 bytes. Two make
    // 52,000,000; a third would bring the bundle to 78,000,000, past the limit.
    for (const char* stem : {"a", "b", "c"}) addRecord(stem, Contribution::installID(), 13'000'000);
    ageStore();
    // Partial means that something was sent before the refusal: 6 files in 1 bundle. Those two
    // records leave the store and the third waits for the next run.
    EXPECT_EQ(Corrections::upload(false, ""), (Outcome{Outcome::Kind::partial, 6, 1, "HTTP 503"}));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_TRUE(objects[0].ends_with("-0.zip.enc"));
    EXPECT_TRUE(objects[1].ends_with("-1.zip.enc"));
    EXPECT_EQ(Corrections::count(), 1);
    EXPECT_TRUE(fs::exists(Corrections::folder() / "0123456789abcdef_c.json"));
}

TEST_F(Bundles, RecordsOfAnotherInstallationAreMovedAsideAndPartialRecordsRemoved) {
    server_.otherwise([](const HttpServer::Request&) { return HttpServer::reply(200); });
    const std::string foreign = addRecord("theirs", "ffffffff");
    const std::string unreadable = addRecord("garbled", Contribution::installID());
    // Metadata that cannot be parsed names no writer, so the record is treated like a foreign one:
    // kept, but never sent.
    TestSupport::writeText(Corrections::folder() / (unreadable + ".json"), "{not json");
    // A record may carry either identifier, the installation's or the machine's, and still count
    // as our own.
    const std::string own = addRecord("ours", Contribution::machineID());  // this computer's own identifier
    // A save that never finished: files without their ".json", one old, one still being written.
    writeFiller(Corrections::folder() / "0123456789abcdef_cut.tif", 10);
    writeFiller(Corrections::folder() / "0123456789abcdef_cut_mask.png", 10);
    ageStore();
    // Written after ageStore() and therefore young. Its ".json" may still be on the way, so it
    // must survive the clean-up that removes the old pair.
    writeFiller(Corrections::folder() / "0123456789abcdef_fresh.tif", 10);

    // The 3 files are those of "ours" alone.
    EXPECT_EQ(Corrections::upload(false, ""), (Outcome{Outcome::Kind::uploaded, 3, 1, {}}));
    EXPECT_TRUE(fs::exists(Corrections::folder() / "foreign" / (foreign + ".json")));
    EXPECT_TRUE(fs::exists(Corrections::folder() / "foreign" / (foreign + ".tif")));
    EXPECT_TRUE(fs::exists(Corrections::folder() / "foreign" / (unreadable + ".json")));
    EXPECT_FALSE(fs::exists(Corrections::folder() / "0123456789abcdef_cut.tif"));
    EXPECT_FALSE(fs::exists(Corrections::folder() / "0123456789abcdef_cut_mask.png"));
    EXPECT_TRUE(fs::exists(Corrections::folder() / "0123456789abcdef_fresh.tif"));
    // Neither the records in "foreign" nor a scan without its ".json" is counted.
    EXPECT_EQ(Corrections::count(), 0);
    EXPECT_EQ(puts().size(), 1u);
}

TEST_F(Bundles, ARecordSavedAgainWhileItsBundleTravelsStays) {
    const std::string name = addRecord("busy", Contribution::installID());
    ageStore();
    const fs::path json = Corrections::folder() / (name + ".json");
    server_.otherwise([&](const HttpServer::Request&) {
        // The user commits the same image again while the old record is on the wire.
        TestSupport::writeText(json.string() + ".new", "{}");
        // The rename puts a different file in the old one's place in a single step, so the upload
        // never meets half-written metadata. It happens before the answer, and therefore before
        // the sent record is cleared away.
        fs::rename(json.string() + ".new", json);
        return HttpServer::reply(200);
    });
    // The upload itself still counts in full: the old record did arrive, and only the clean-up has
    // to spare the new file.
    EXPECT_EQ(Corrections::upload(false, ""), (Outcome{Outcome::Kind::uploaded, 3, 1, {}}));
    EXPECT_TRUE(fs::exists(json)) << "the new metadata is not the file that was sent";
    EXPECT_EQ(TestSupport::readText(json), "{}");
}

TEST_F(Bundles, ScanNamesOutsideASCII) {
    // Accented names, and one in a legacy encoding that is no UTF-8 at all: neither may keep
    // the bundle from being packed.
    server_.otherwise([](const HttpServer::Request&) { return HttpServer::reply(200); });
    const std::string accented = addRecord("Gr\u00f6\u00dfe", Contribution::installID());
    // The byte 0xE9 would have to be followed by two continuation bytes in UTF-8; here ".tif" or
    // another suffix follows.
    addRecord("caf\xe9", Contribution::installID());
    ageStore();
    EXPECT_EQ(Corrections::upload(false, ""), (Outcome{Outcome::Kind::uploaded, 6, 1, {}}));
    const auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    const auto entries = opened(sent[0]);
    ASSERT_EQ(entries.size(), 7u);
    // The parser rejects invalid UTF-8, so this also shows that the odd name was turned into
    // something valid in the manifest.
    const auto manifest = nlohmann::json::parse(entries[0].second);
    // Six distinct keys: the odd name's three files are listed too, without colliding.
    EXPECT_EQ(manifest["files"].size(), 6u);
    // Only the accented name is compared letter by letter. The other record is covered by the
    // counts above, so the test doesn't fix how its name is written.
    for (const char* suffix : {".tif", "_mask.png", ".json"}) {
        const std::string name = accented + suffix;
        EXPECT_TRUE(manifest["files"].contains(name)) << name;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; })) << name;
    }
}
