// Checking the signed model list and installing detectors from it, against a server of the
// test's own: what installs, what fails and how, and that a failure installs or removes nothing.

#include <algorithm>
#include <thread>

#include "FeedFixture.h"
#include "support/LogCapture.h"

using namespace FeedFixture;

namespace {

// Passed to all the checks in these tests. It does not keep a list's notice from waiting, whatever
// the name suggests: a notice that applies is still there to take after a check made with it. The
// time is read once, when the program starts.
const FeedNotice::Context noNotices{"1.0.35", {}, std::chrono::system_clock::now()};

// Runs a single opaque red RGBA pixel through the detector and returns its probability. The two
// test networks answer differently, 0.5 for the shipped one and 0.125 for the update, so the
// number tells which file was really loaded.
float redAnswer(const Pipeline::Models& models) {
    std::vector<uint8_t> red = {255, 0, 0, 255};
    return models.detectorNet()->probabilityTile(red, 1, 1, 0, 0, 1024)[0];
}

// Does not check that current is among the history, so tests can also build lists that contradict
// themselves.
json list(const std::string& current, std::vector<json> history) {
    return json{{"current", current}, {"history", std::move(history)}};
}

// Sends the entry through the same decoder as a real list, yet skips the signature and the check.
// That lets a test hand install() an entry that a check would not offer, such as one with a path
// for its version.
ModelFeed::Entry entryOf(const json& value) {
    return ModelFeed::Manifest::decode(json{{"history", {value}}}.dump())->history.at(0);
}

// Installs `version` through the feed, as a check would offer it.
void installThroughFeed(Maker& maker, const std::string& version, std::vector<json> history) {
    // The model file must already be served, through publishModel for instance; this publishes and
    // signs just the list.
    maker.publishList(list(version, history));
    auto check = ModelFeed::check(maker.feed(), noNotices);
    // A failed ASSERT returns from this helper alone, not from the test that called it, so the
    // lines after the call still run and may report failures that follow from this one.
    ASSERT_EQ(check.kind, ModelFeed::Check::Kind::available) << check.text;
    auto result = ModelFeed::install(maker.feed(), check.entry, nullptr);
    ASSERT_TRUE(result.ok) << result.text;
}

}  // namespace

// Adds nothing to the fixture but a suite name. The inherited SetUp empties the data folder,
// forgets the bundled version and takes any waiting notice, so the tests do not depend on their
// order.
class ModelFeedUpdate : public FeedTest {};

// The defaults are read before the two variables are set, so this needs a run in which neither is
// set already. The later calls see the new values, which shows that the settings are read on each
// call and not kept from the first.
TEST(ModelFeedSettings, TheBuildsValuesAreDefaultsThatSettingsReplace) {
    ModelFeed::Feed built = ModelFeed::Feed::ofSettings();
    EXPECT_EQ(built.host, "download.quenby.invalid");
    EXPECT_TRUE(Crypto::isEd25519Key(built.publicKey));
    EXPECT_EQ(built.shippedFolder, ModelFeed::shippedFolder());
    TestSupport::ScopedEnv host("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:9");
    TestSupport::SigningKey other;
    TestSupport::ScopedEnv key("QUENBY_MODEL_FEED_KEY", other.publicKeyBase64());
    EXPECT_EQ(ModelFeed::Feed::ofSettings().host, "http://127.0.0.1:9");
    EXPECT_EQ(ModelFeed::Feed::ofSettings().publicKey, other.publicKeyBase64());
}

// Follows one update through the whole path: published, offered by a check, installed, recorded in
// current.json, loaded, and then no longer offered.
TEST_F(ModelFeedUpdate, AGoodUpdateInstallsAndLoads) {
    json entry = maker.publishModel("2.0", updateBytes());
    maker.publishList(list("2.0", {entry}));
    auto check = ModelFeed::check(maker.feed(), noNotices);
    ASSERT_EQ(check.kind, ModelFeed::Check::Kind::available) << check.text;
    EXPECT_EQ(check.entry.version, "2.0");
    EXPECT_EQ(check.entry.onnxSize, int64_t(updateBytes().size()));

    // A download that an earlier run left half done goes.
    fs::create_directories(ModelFeed::modelFolder() / "2.0");
    // Has the name pattern of a partial download inside the version's own folder. The file listing
    // after the install proves that it was removed.
    TestSupport::writeText(ModelFeed::modelFolder() / "2.0" / ".DustDetector.onnx.0123456789abcdef.part", "half");
    // Read just before the install because the counter belongs to the whole process and earlier
    // tests may have moved it; only the step of one counts.
    const int64_t generation = ModelFeed::generation();
    std::vector<int> progress;
    auto result = ModelFeed::install(maker.feed(), check.entry, [&](int p) { progress.push_back(p); });
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "2.0");
    EXPECT_EQ(ModelFeed::generation(), generation + 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Progress stops short of 100, so a caller cannot take the last number for a finished install;
    // the returned result says that.
    EXPECT_LE(progress.back(), 99);
    // Compares the record byte by byte, so the order of its two fields and the absence of spaces
    // are part of what is fixed here.
    EXPECT_EQ(TestSupport::readText(ModelFeed::modelFolder() / "current.json"),
              "{\"version\":\"2.0\",\"sha256\":\"" + entry["onnx_sha256"].get<std::string>() + "\"}");
    // The listing is sorted and marks folders with a slash, so one comparison shows both that the
    // model and its record are there and that no partial file is left.
    EXPECT_EQ(modelFiles(), (std::vector<std::string>{"2.0/", "2.0/DustDetector.onnx", "current.json"}));

    // Given the shipped folder, the loader must still prefer the installed model. The path shows
    // which file was chosen and the answer of 0.125 shows that its contents were used.
    auto models = ModelFeed::loadModels(shippedFolder(), 0);
    EXPECT_EQ(models->detectorURL(), ModelFeed::modelFolder() / "2.0" / "DustDetector.onnx");
    EXPECT_FLOAT_EQ(redAnswer(*models), 0.125f);
    EXPECT_EQ(ModelFeed::versionText(), "2.0");

    // The list has not changed; what differs is the installed model, whose hash now matches the
    // current entry.
    auto again = ModelFeed::check(maker.feed(), noNotices);
    EXPECT_EQ(again.kind, ModelFeed::Check::Kind::upToDate);
    EXPECT_EQ(again.text, "2.0");
    // The list and its signature were read into memory, never into the shared temporary folder.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "quenby-model-manifest.json"));
}

// Hex digits mean the same in either case, so the hash must match the downloaded bytes, the record
// and a later list without regard to case.
TEST_F(ModelFeedUpdate, AnUpperCaseHashInstallsAndThenCountsAsInUse) {
    json entry = maker.publishModel("2.1", updateBytes());
    std::string upper = entry["onnx_sha256"];
    // Goes through unsigned char because toupper is undefined for negative values other than EOF,
    // which a plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    entry["onnx_sha256"] = upper;
    installThroughFeed(maker, "2.1", {entry});
    // Kept in lower case, and the list's upper-case hash is the same model.
    EXPECT_NE(TestSupport::readText(ModelFeed::modelFolder() / "current.json").find(Crypto::sha256(
                  std::span(reinterpret_cast<const uint8_t*>(updateBytes().data()), updateBytes().size()))),
              std::string::npos);
    EXPECT_EQ(ModelFeed::check(maker.feed(), noNotices).kind, ModelFeed::Check::Kind::upToDate);
    EXPECT_FLOAT_EQ(redAnswer(*ModelFeed::loadModels(shippedFolder(), 0)), 0.125f);
}

// The shipped detector carries no version of its own that this test could read; it gets one when a
// signed list has an entry with the same hash.
TEST_F(ModelFeedUpdate, TheShippedDetectorIsComparedByItsHash) {
    // Has no size and no file on the server: the entry serves to recognise the shipped detector,
    // not to be downloaded.
    json shipped = {{"version", "1.0"}, {"onnx_file", "DustDetector.onnx"}, {"onnx_sha256", shippedHash()}};
    json next = maker.publishModel("2.0", updateBytes());
    maker.publishList(list("1.0", {shipped, next}));
    auto check = ModelFeed::check(maker.feed(), noNotices);
    EXPECT_EQ(check.kind, ModelFeed::Check::Kind::upToDate);
    EXPECT_EQ(check.text, "1.0");
    // SetUp cleared this value, so "1.0" was learned from the check just made. With nothing
    // installed, it is also the version shown.
    EXPECT_EQ(ModelFeed::bundledVersion(), "1.0");
    EXPECT_EQ(ModelFeed::versionText(), "1.0");
    // An entry without a file offers nothing.
    maker.publishList(list("3.0", {shipped, json{{"version", "3.0"}}}));
    EXPECT_EQ(ModelFeed::check(maker.feed(), noNotices).kind, ModelFeed::Check::Kind::upToDate);
    // When the record's folder was deleted by hand, the shipped detector is what is in use again.
    installThroughFeed(maker, "2.0", {shipped, next});
    // Removes the model but leaves current.json, which goes on naming 2.0. A record alone must not
    // count as a model in use.
    fs::remove_all(ModelFeed::modelFolder() / "2.0");
    maker.publishList(list("1.0", {shipped, next}));
    EXPECT_EQ(ModelFeed::check(maker.feed(), noNotices).kind, ModelFeed::Check::Kind::upToDate);
}

// Two stages can refuse a list. The first cases fail while it is fetched or its signature is
// verified, and nothing in it may be used. The later lists carry a good signature and fail when
// read, so their notice still counts.
TEST_F(ModelFeedUpdate, AListThatDoesNotVerifyOrReadIsNotUsed) {
    // Shortens the wait for the server that stays silent to about a second.
    TestSupport::ScopedEnv shortTimeouts("QUENBY_HTTP_TIMEOUT_MS", "1000");
    json entry = maker.publishModel("2.0", updateBytes());
    const std::string good = list("2.0", {entry}).dump(2);
    const std::string notice = R"(,"notice":{"id":"n1","text":"Hello"})";
    // Cuts the closing brace off the list, adds the notice as one more member and closes it again.
    // The signature below is made over this exact text, so a later change of even a space breaks
    // it.
    const std::string withNotice = good.substr(0, good.size() - 1) + notice + "}";
    const std::string signatureText = maker.key.sign(withNotice);
    const std::string unverified = "the model list's signature did not verify\u2014ignored";
    const std::string unreadable = "the model list could not be read";
    struct Case {
        const char* name;
        HttpServer::Reply manifest;
        HttpServer::Reply signature;
        std::string reason;
    };
    // The signature covers bytes, not meaning: the re-formatted list holds the same JSON and is
    // still refused. The signature text itself is read strictly as well. publishList ends it with
    // a line break, which is accepted, but a break in the middle or one added character is not.
    const Case cases[] = {
        {"no answer", reply(200, withNotice, HttpServer::Manner::silent), reply(200, signatureText),
         "the update server did not answer"},
        {"connection dropped", reply(200, withNotice, HttpServer::Manner::hangUp), reply(200, signatureText),
         "the update server did not answer"},
        {"list cut short", reply(200, withNotice, HttpServer::Manner::cut, 20), reply(200, signatureText),
         "the update server did not answer"},
        {"server error", reply(500, "oops"), reply(200, signatureText), "the server returned 500"},
        {"no signature", reply(200, withNotice), reply(404), unverified},
        {"signature of other bytes", reply(200, withNotice), reply(200, maker.key.sign(good)), unverified},
        {"list re-formatted after signing", reply(200, json::parse(withNotice).dump()), reply(200, signatureText),
         unverified},
        {"signed by another key", reply(200, withNotice), reply(200, TestSupport::SigningKey().sign(withNotice)),
         unverified},
        {"signature with a stray character", reply(200, withNotice), reply(200, signatureText + "x"), unverified},
        {"signature broken by a line end", reply(200, withNotice),
         reply(200, signatureText.substr(0, 20) + "\n" + signatureText.substr(20)), unverified},
        {"signature cut short", reply(200, withNotice), reply(200, signatureText.substr(0, 40)), unverified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the answers of the previous round, as the server keeps one reply for a path.
        maker.server.on("/model/manifest.json", c.manifest);
        maker.server.on("/model/manifest.json.sig", c.signature);
        auto check = ModelFeed::check(maker.feed(), noNotices);
        EXPECT_EQ(check.kind, ModelFeed::Check::Kind::failed);
        EXPECT_EQ(check.text, c.reason);
        // The list text does contain a notice, so finding none shows that nothing is taken from a
        // list before its signature has verified.
        EXPECT_FALSE(ModelFeed::takePendingNotice());
        EXPECT_FALSE(ModelFeed::bundledVersion());
    }

    // Signed lists that cannot be used. The notice of a signed list counts even so.
    json pathLike = entry;
    // A version becomes a folder name and onnx_file a file name, so a value that climbs out with
    // ".." must make the list unreadable before any path is built from it.
    pathLike["version"] = "../2.0";
    json fileLike = entry;
    fileLike["onnx_file"] = "../../DustDetector.onnx";
    json badSize = entry;
    // The right kind of number but as a JSON string; a size of the wrong type spoils the list
    // instead of being converted or ignored.
    badSize["onnx_size"] = "356";
    const struct {
        const char* name;
        std::string manifest;
    } lists[] = {
        {"not JSON", "{\"current\":"},
        {"current not in history", list("9.9", {entry}).dump()},
        {"no current", json{{"history", {entry}}}.dump()},
        {"no history", json{{"current", "2.0"}}.dump()},
        {"a path for a version", list("../2.0", {pathLike}).dump()},
        {"a path for a file", list("2.0", {fileLike}).dump()},
        {"a size that is text", list("2.0", {badSize}).dump()},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        // The "not JSON" row ends in a colon, so a notice cannot be added to it. The same flag
        // then tells whether a notice is expected.
        const bool object = l.manifest.back() == '}';
        const std::string text = object ? l.manifest.substr(0, l.manifest.size() - 1) + notice + "}" : l.manifest;
        // Signs the text as it stands, so the refusal below comes from reading the list and not
        // from its signature.
        maker.publishList(text);
        auto check = ModelFeed::check(maker.feed(), noNotices);
        EXPECT_EQ(check.kind, ModelFeed::Check::Kind::failed);
        EXPECT_EQ(check.text, unreadable);
        // Taking the notice also removes it, so the next round starts with none waiting.
        EXPECT_EQ(ModelFeed::takePendingNotice().has_value(), object);
    }
    EXPECT_EQ(modelFiles(), std::vector<std::string>{});
    // Not one of the refused lists led to a request for the model file.
    EXPECT_EQ(maker.server.count("/model/2.0/DustDetector.onnx"), 0u);
}

TEST_F(ModelFeedUpdate, AFailedInstallLeavesTheInstalledModelAsItWas) {
    TestSupport::ScopedEnv shortTimeouts("QUENBY_HTTP_TIMEOUT_MS", "1000");
    // Version 1.0 gets the update's bytes and 2.0 below gets the shipped ones, the reverse of what
    // one might expect. An answer of 0.125 at the end therefore means that 1.0 is still the model
    // in use.
    installThroughFeed(maker, "1.0", {maker.publishModel("1.0", updateBytes())});
    const std::vector<std::string> before = modelFiles();
    const int64_t generation = ModelFeed::generation();

    const std::string bytes = TestSupport::readText(shippedFolder() / "DustDetector.onnx");
    json good = maker.publishModel("2.0", bytes);
    const std::string served = "/model/2.0/DustDetector.onnx";
    const std::string mismatch = "the downloaded model did not match its signed hash\u2014not installed";
    json wrongHash = good;
    // Has the length and the characters of a real hash, so it passes as well formed and fails only
    // when compared with the download.
    wrongHash["onnx_sha256"] = std::string(64, 'a');
    json wrongSize = good;
    // One byte more than is served, with the correct hash: the size is a condition of its own.
    wrongSize["onnx_size"] = int64_t(bytes.size()) + 1;
    json noFile = good;
    noFile.erase("onnx_file");
    json pathLike = good;
    pathLike["version"] = "../1.0";
    struct Case {
        const char* name;
        json entry;
        HttpServer::Reply file;
        std::string reason;
    };
    // Most rows keep the good entry and spoil the server's answer; the others spoil the entry and
    // serve good bytes. The reasons differ on purpose, as a broken transfer, a server's error
    // status and a file that arrived but is not the signed one are told apart.
    const Case cases[] = {
        {"wrong hash", wrongHash, reply(200, bytes), mismatch},
        {"wrong size", wrongSize, reply(200, bytes), mismatch},
        {"a different file", good, reply(200, bytes + "x"), mismatch},
        {"download cut short", good, reply(200, bytes, HttpServer::Manner::cut, 100), "the download did not finish"},
        {"no answer", good, reply(200, bytes, HttpServer::Manner::silent), "the download did not finish"},
        {"stalls mid-file", good, reply(200, bytes, HttpServer::Manner::stall, 100), "the download did not finish"},
        {"server error", good, reply(500, "oops"), "the server returned 500"},
        {"no file", noFile, reply(200, bytes), "no Linux model in this version"},
        {"a path for a version", pathLike, reply(200, bytes), "the model list could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maker.server.on(served, c.file);
        auto result = ModelFeed::install(maker.feed(), entryOf(c.entry), nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, c.reason);
        // A refused install leaves nothing, not even its version's folder.
        EXPECT_EQ(modelFiles(), before);
        // The counter moves with a completed install, so a failed one must not announce a change
        // of model.
        EXPECT_EQ(ModelFeed::generation(), generation);
    }
    // Where "../1.0" would lead from the model folder. The file listing covers that folder alone
    // and would not show it.
    EXPECT_FALSE(fs::exists(ModelFeed::modelFolder().parent_path() / "1.0"));
    EXPECT_EQ(ModelFeed::installed()->version, "1.0");
    EXPECT_FLOAT_EQ(redAnswer(*ModelFeed::loadModels(shippedFolder(), 0)), 0.125f);
}

// The old lists here have valid signatures, so the signature cannot tell them from the current
// one. What protects the installed model is its own memory: the installed version and the set of
// versions replaced on this machine.
TEST_F(ModelFeedUpdate, AReplayedOldListRollsNothingBack) {
    const std::string shippedBytes = TestSupport::readText(shippedFolder() / "DustDetector.onnx");
    json v09 = {{"version", "0.9"}, {"onnx_file", "DustDetector.onnx"}, {"onnx_sha256", shippedHash()}};
    maker.server.on("/model/0.9/DustDetector.onnx", reply(200, shippedBytes));
    json v1 = maker.publishModel("1.0", updateBytes());
    // Sixteen zero bytes at the end give these bytes another hash than the shipped detector's;
    // otherwise 2.0 would count as the model already in use.
    json v2 = maker.publishModel("2.0", shippedBytes + std::string(16, '\0'));
    const json list1 = list("1.0", {v09, v1});
    const json list2 = list("2.0", {v09, v1, v2});
    const json list3 = list("1.0", {v09, v1, v2});  // a later switch back to 1.0
    const json list4 = list("2.0", {v09, v1, v2});

    maker.publishList(list("0.9", {v09}));
    // This first check matches the shipped file's hash to 0.9. Without it, 0.9 would have no name
    // to be recorded under when 1.0 replaces it.
    EXPECT_EQ(ModelFeed::check(maker.feed(), noNotices).kind, ModelFeed::Check::Kind::upToDate);
    EXPECT_EQ(ModelFeed::bundledVersion(), "0.9");
    installThroughFeed(maker, "1.0", list1["history"].get<std::vector<json>>());
    installThroughFeed(maker, "2.0", list2["history"].get<std::vector<json>>());
    // Two installs, two replaced versions: 0.9 gave way to 1.0, and 1.0 to 2.0. The replaced
    // model's folder goes, but its version is remembered.
    EXPECT_EQ(ModelFeed::replaced(), (std::set<std::string>{"0.9", "1.0"}));
    EXPECT_FALSE(fs::exists(ModelFeed::modelFolder() / "1.0"));

    // Starts after the installs, so the lines searched for below come from the checks that follow.
    TestSupport::LogCapture log;
    // A list from before 2.0 was published: it does not know the installed version.
    maker.publishList(list1);
    // The list names 1.0 as current and knows 0.9 and 1.0. The installed 2.0 is missing from it,
    // so the list is taken for an older one and the answer is "up to date" with 2.0.
    auto check = ModelFeed::check(maker.feed(), noNotices);
    EXPECT_EQ(check.kind, ModelFeed::Check::Kind::upToDate);
    EXPECT_EQ(check.text, "2.0");
    // A list that knows 2.0 but names a version this install replaced.
    maker.publishList(list3);
    // Here 2.0 is in the history, so the first rule does not apply. The current 1.0 is refused
    // because it is among the replaced versions.
    EXPECT_EQ(ModelFeed::check(maker.feed(), noNotices).kind, ModelFeed::Check::Kind::upToDate);
    // Nor does an install by hand bring it back.
    auto result = ModelFeed::install(maker.feed(), entryOf(v1), nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "the model was replaced here by a later one\u2014not installed");
    EXPECT_EQ(ModelFeed::installed()->version, "2.0");
    // The single download dates from the real install of 1.0; neither the old lists nor the
    // attempt by hand fetched it again.
    EXPECT_EQ(maker.server.count("/model/1.0/DustDetector.onnx"), 1u);
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "model update: the model list does not name the installed 2.0; an older list, ignored"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "model update: 1.0 was replaced here by a later model; not offered"),
              lines.end());
    // The current list still says 2.0: up to date, and reinstalling 2.0 by hand keeps its folder.
    maker.publishList(list4);
    EXPECT_EQ(ModelFeed::check(maker.feed(), noNotices).kind, ModelFeed::Check::Kind::upToDate);
    // The installed version is not among the replaced ones, so installing it once more is allowed
    // and must not delete the folder it shares with itself.
    EXPECT_TRUE(ModelFeed::install(maker.feed(), entryOf(v2), nullptr).ok);
    EXPECT_EQ(ModelFeed::installed()->version, "2.0");
}

// A server that sends more than the list signed is cut off at the signed size: nothing past it
// is read or written, and the install is refused as a mismatch, leaving nothing behind.
TEST_F(ModelFeedUpdate, ADownloadStopsAtItsSignedSize) {
    // Plain filler bytes will do, since an install compares size and hash and does not need a
    // network that loads. The signed size becomes 356.
    const std::string bytes(356, 'm');
    json entry = maker.publishModel("2.0", bytes);
    const std::string served = "/model/2.0/DustDetector.onnx";
    const std::string block(1 << 16, '\0');
    struct Case {
        const char* name;
        HttpServer::Reply reply;
    };
    // The last size is a shift: 3 times 2^29 bytes is 1,610,612,736, or 1.5 GiB. The third row
    // sends the right 356 bytes first, so a correct beginning must not be enough.
    const Case cases[] = {
        {"no length, endless", reply(200, block, Manner::flood)},
        {"1.5 GiB announced", reply(200, block, Manner::flood, size_t(3) << 29)},
        {"the signed bytes and more", reply(200, bytes + block, Manner::flood)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's count runs on through the rounds, so each round is measured by its
        // difference.
        const size_t before = maker.server.flooded();
        maker.server.on(served, c.reply);
        // Stays at -1 when no progress is reported, which the limit below allows.
        int lastPercent = -1;
        const auto result = ModelFeed::install(maker.feed(), entryOf(entry), [&](int p) { lastPercent = p; });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, "the downloaded model did not match its signed hash\u2014not installed");
        EXPECT_LE(lastPercent, 99);
        EXPECT_EQ(modelFiles(), std::vector<std::string>{});
        // The socket buffers hold a few megabytes at most; the rest was never sent.
        EXPECT_LT(maker.server.flooded() - before, size_t(64) << 20);
    }
    // The same entry installs once the server sends exactly the signed bytes, so the refusals
    // above were due to the extra data.
    maker.server.on(served, reply(200, bytes));
    EXPECT_TRUE(ModelFeed::install(maker.feed(), entryOf(entry), nullptr).ok);
}

// A data folder on a nearly full disk: a signed size that does not fit with the disk's reserve
// is refused before anything is asked for, and a list without sizes takes no more than fits.
TEST_F(ModelFeedUpdate, AnUnverifiedDownloadNeverFillsTheDisk) {
    // 8 MiB, more than the 3 MiB or so that remain beside the reserve on the small disk mounted
    // below.
    const std::string bytes(8 << 20, 'm');
    json sized = maker.publishModel("2.0", bytes);
    json unsized = sized;
    // Without a size nothing can be worked out in advance, so this entry tests the limit that
    // applies while data is arriving.
    unsized.erase("onnx_size");
    unsized["version"] = "3.0";
    maker.server.on("/model/3.0/DustDetector.onnx", reply(200, std::string(1 << 16, '\0'), Manner::flood));
    const fs::path data = Paths::dataDir();
    fs::create_directories(data);
    // The small disk is mounted over the data folder inside the child. The child returns one
    // string, and the comparisons are made on that string outside.
    const std::string answer = TestSupport::inChild([&] {
        // 256 MiB of reserve and some 3 MiB of room.
        if (auto why = TestSupport::mountSmallFilesystem(data, (256 + 3) << 10)) return "skip: " + *why;
        std::string seen;
        seen += ModelFeed::install(maker.feed(), entryOf(sized), nullptr).text + "|";
        seen += ModelFeed::install(maker.feed(), entryOf(unsized), nullptr).text + "|";
        for (const auto& name : modelFiles()) seen += name + " ";
        return seen;
    });
    // A system that does not allow the mount skips the test instead of failing it.
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer;
    // The reserve of 256 MiB plus the 8 MiB model is 276,824,064 bytes, shown as 277 MB. The
    // second message has no figure, as that entry gives no size. Nothing follows the last bar, so
    // no file or folder was left.
    EXPECT_EQ(answer,
              "not enough free space on the disk for the model (277 MB needed)|"
              "not enough free space on the disk for the model|");
    // The sized model was refused before a request was made; the unsized one had to be asked for
    // once before the limit could stop it.
    EXPECT_EQ(maker.server.count("/model/2.0/DustDetector.onnx"), 0u);
    EXPECT_EQ(maker.server.count("/model/3.0/DustDetector.onnx"), 1u);
}

// Four threads install the same version into the same folder. If they overlapped, one could remove
// or replace a file that another was still writing.
TEST_F(ModelFeedUpdate, InstallsRunOneAtATime) {
    json entry = maker.publishModel("2.0", updateBytes());
    const ModelFeed::Entry e = entryOf(entry);
    std::vector<std::thread> threads;
    // Atomic because the threads raise it at the same time.
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (ModelFeed::install(maker.feed(), e, [](int) {}).ok) ++done;
        });
    for (auto& thread : threads) thread.join();
    // All four succeed: those that come later find the version already installed, and that is no
    // error.
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(modelFiles(), (std::vector<std::string>{"2.0/", "2.0/DustDetector.onnx", "current.json"}));
    EXPECT_EQ(TestSupport::readText(ModelFeed::modelFolder() / "2.0" / "DustDetector.onnx"), updateBytes());
}

// The same list is published for two platforms, and just the notice meant for this one may wait.
TEST_F(ModelFeedUpdate, TheListsNoticeWaitsWhenItApplies) {
    json entry = maker.publishModel("2.0", updateBytes());
    for (const auto& [platform, applies] : {std::pair{"linux", true}, std::pair{"windows", false}}) {
        json manifest = list("2.0", {entry});
        manifest["notice"] = {{"id", std::string("n-") + platform}, {"text", "Read me"}, {"platform", platform}};
        maker.publishList(manifest);
        // The result is not looked at, since a notice is kept apart from whether an update is
        // offered.
        ModelFeed::check(maker.feed(), noNotices);
        auto notice = ModelFeed::takePendingNotice();
        EXPECT_EQ(notice.has_value(), applies) << platform;
        if (notice) {
            EXPECT_EQ(notice->text, "Read me");
        }
        // A notice is handed out once. This also holds for the other platform's notice, which was
        // never there to take.
        EXPECT_FALSE(ModelFeed::takePendingNotice());
    }
}
