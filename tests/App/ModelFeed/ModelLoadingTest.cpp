// Opening the model set with an installed detector update: when the update is used, when it is
// ignored, when it is dropped, and that it survives failures that are not its own.

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "App/ModelFeed/ModelFeed.h"
#include "Platform/Base/Paths.h"
#include "Platform/Crypto/Crypto.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path shipped() { return TestSupport::fixture("models"); }

// Writes the text exactly as given, so a test can plant a broken record as easily as a good one.
// It makes no version folder; that is left to the caller.
void writeRecord(const std::string& json) { TestSupport::writeText(ModelFeed::modelFolder() / "current.json", json); }

// Installs `fixture` (a test network, or garbage when empty) as the detector of `version`.
void installUpdate(const std::string& version, const std::string& fixture) {
    // The folder carries the same name as the record's version, because the version is what leads
    // from the record to the file.
    fs::path folder = ModelFeed::modelFolder() / version;
    fs::create_directories(folder);
    if (fixture.empty()) TestSupport::writeText(folder / "DustDetector.onnx", "not a network\n");
    else fs::copy_file(TestSupport::fixture("models/" + fixture), folder / "DustDetector.onnx");
    // The hash is taken from the file just written, so even the garbage file matches its record.
    // Such an update gets past the hash check and fails only when the network is opened.
    writeRecord("{\"version\":\"" + version + "\",\"sha256\":\"" + *Crypto::sha256(folder / "DustDetector.onnx") + "\"}");
}

// Runs the detector on a single red pixel and returns its first probability. The test networks
// give different constants, 0.5 for the shipped one and 0.125 for DustDetectorDigital.onnx, so the
// answer tells which network was really opened, whatever the URL says.
float redAnswer(const Pipeline::Models& models) {
    std::vector<uint8_t> red = {255, 0, 0, 255};
    return models.detectorNet()->probabilityTile(red, 1, 1, 0, 0, 1024)[0];
}

class ModelLoading : public ::testing::Test {
protected:
    // Removing the data folder clears the record, the version folders and the rejected list
    // together. The bundled version is held in the process, not in that folder, so it needs its
    // own reset; otherwise a value set by one test would show up in versionText() in the next.
    void SetUp() override {
        fs::remove_all(Paths::dataDir());
        ModelFeed::setBundledVersion(std::nullopt);
    }
};

}  // namespace

TEST_F(ModelLoading, WithoutAnUpdateTheShippedDetectorIsUsed) {
    auto models = ModelFeed::loadModels(shipped(), 0);
    EXPECT_EQ(models->detectorURL(), shipped() / "DustDetector.onnx");
    EXPECT_FLOAT_EQ(redAnswer(*models), 0.5f);
    EXPECT_EQ(ModelFeed::versionText(), "as shipped with this build");
    // The bundled version replaces the fallback text at once, without loading the models again.
    ModelFeed::setBundledVersion("2.0");
    EXPECT_EQ(ModelFeed::versionText(), "2.0");
    // SetUp removed the whole data folder, so the calls above must have made this one anew.
    EXPECT_TRUE(fs::is_directory(Paths::dataDir() / "models"));
}

TEST_F(ModelLoading, AValidUpdateIsOpenedInsteadOfTheShippedDetector) {
    installUpdate("3.1", "DustDetectorDigital.onnx");
    // SetUp does not reset the counter, so tests compare it with a value read just before the
    // load. Opening an update leaves what is installed unchanged, and the counter must stay where
    // it was.
    int64_t generation = ModelFeed::generation();
    auto models = ModelFeed::loadModels(shipped(), 0);
    EXPECT_EQ(models->detectorURL(), ModelFeed::modelFolder() / "3.1" / "DustDetector.onnx");
    EXPECT_FLOAT_EQ(redAnswer(*models), 0.125f);
    // The other networks still come from the shipped folder.
    EXPECT_TRUE(models->lama());
    EXPECT_EQ(ModelFeed::versionText(), "3.1");
    EXPECT_EQ(ModelFeed::generation(), generation);
}

TEST_F(ModelLoading, RecordsThatAreNotValidAreIgnored) {
    struct Case {
        const char* name;
        std::string record;
        std::string version;  // a folder made for it, relative to the model folder
    };
    // No SHA-256 is as short as "00", so a record that got as far as the hash comparison would be
    // dropped along with its folder. That both are still there afterwards shows these records are
    // turned away earlier.
    const Case cases[] = {
        {"not JSON", "{\"version\":", "1.0"},
        {"no hash", "{\"version\":\"1.0\"}", "1.0"},
        {"version not a string", "{\"version\":1,\"sha256\":\"00\"}", "1"},
        {"folder removed by hand", "{\"version\":\"9.9\",\"sha256\":\"00\"}", ""},
        {"climbs out of the model folder", "{\"version\":\"../outside\",\"sha256\":\"00\"}", "../outside"},
        {"absolute", "{\"version\":\"/tmp\",\"sha256\":\"00\"}", ""},
        {"nested", "{\"version\":\"a/b\",\"sha256\":\"00\"}", "a/b"},
        {"parent", "{\"version\":\"..\",\"sha256\":\"00\"}", ".."},
        {"empty", "{\"version\":\"\",\"sha256\":\"00\"}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Paths::dataDir());
        // The would-be update is the other detector, so using it would show.
        fs::path folder = ModelFeed::modelFolder() / c.version;
        // With an empty version no folder is made, and `folder` is then just the model folder
        // itself.
        if (!c.version.empty()) {
            fs::create_directories(folder);
            fs::copy_file(TestSupport::fixture("models/DustDetectorDigital.onnx"), folder / "DustDetector.onnx",
                          fs::copy_options::overwrite_existing);
        }
        writeRecord(c.record);
        EXPECT_FALSE(ModelFeed::installed());
        auto models = ModelFeed::loadModels(shipped(), 0);
        EXPECT_EQ(models->detectorURL(), shipped() / "DustDetector.onnx");
        EXPECT_FLOAT_EQ(redAnswer(*models), 0.5f);
        EXPECT_EQ(ModelFeed::versionText(), "as shipped with this build");
        // Nothing was dropped: neither the record nor any folder it names.
        EXPECT_TRUE(fs::exists(ModelFeed::modelFolder() / "current.json"));
        if (!c.version.empty()) {
            EXPECT_TRUE(fs::exists(folder / "DustDetector.onnx"));
        }
        EXPECT_TRUE(ModelFeed::rejected().empty());
    }
}

TEST_F(ModelLoading, ABrokenUpdateIsDroppedForTheShippedDetector) {
    // Garbage with a matching hash, so the failure comes from creating the session.
    installUpdate("4.0", "");
    int64_t generation = ModelFeed::generation();
    TestSupport::LogCapture log;
    auto models = ModelFeed::loadModels(shipped(), 0);
    auto lines = log.lines();
    // The middle of the line is the inference runtime's own error text, so only the start and the
    // end are compared.
    auto dropped = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("model update: installed 4.0 failed to load (DustDetector.onnx: CreateSession: ", 0) == 0 &&
               line.ends_with("); dropped, using the bundled model");
    });
    EXPECT_NE(dropped, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(models->detectorURL(), shipped() / "DustDetector.onnx");
    // The version stays on the rejected list after its files are gone. The silent update check
    // consults that list and does not install such a version again.
    EXPECT_EQ(ModelFeed::rejected(), std::set<std::string>{"4.0"});
    EXPECT_FALSE(fs::exists(ModelFeed::modelFolder() / "current.json"));
    EXPECT_FALSE(fs::exists(ModelFeed::modelFolder() / "4.0"));
    // Dropping the update is a change of what is installed and counts as exactly one step.
    EXPECT_EQ(ModelFeed::generation(), generation + 1);
    EXPECT_EQ(ModelFeed::versionText(), "as shipped with this build");
}

TEST_F(ModelLoading, AnUpdateIsKeptWhenTheShippedDetectorFailsToo) {
    installUpdate("4.1", "");
    // An empty folder stands in for the shipped models, so both detectors fail to open. That is no
    // evidence against the update, which must keep its record, stay off the rejected list and
    // leave the counter alone.
    TestSupport::TempDir empty;
    int64_t generation = ModelFeed::generation();
    EXPECT_THROW(ModelFeed::loadModels(empty.path(), 0), OnnxNet::Failure);
    ASSERT_TRUE(ModelFeed::installed());
    EXPECT_EQ(ModelFeed::installed()->version, "4.1");
    EXPECT_TRUE(ModelFeed::rejected().empty());
    EXPECT_EQ(ModelFeed::generation(), generation);
    // Without an update the shipped detector's failure is the caller's.
    fs::remove(ModelFeed::modelFolder() / "current.json");
    EXPECT_THROW(ModelFeed::loadModels(empty.path(), 0), OnnxNet::Failure);
}

// Without the inference runtime every network fails alike: a good update must not be blamed.
TEST(ModelLoadingRuntime, AGoodUpdateSurvivesAMissingRuntime) {
    // The child test runs in a copy of the executable placed in this folder, where the runtime
    // library is not beside it. Its DISABLED_ prefix keeps GoogleTest from running it in an
    // ordinary run, where the runtime would be found.
    TestSupport::TempDir dir;
    EXPECT_EQ(TestSupport::runInCopy(dir.path(), "ModelLoadingRuntimeChild.DISABLED_GoodUpdateKept"), 0);
}

TEST(ModelLoadingRuntimeChild, DISABLED_GoodUpdateKept) {
    installUpdate("5.0", "DustDetectorDigital.onnx");
    try {
        ModelFeed::loadModels(shipped(), 0);
        ADD_FAILURE() << "opened without the runtime";
    } catch (const OnnxNet::Failure& failure) {
        EXPECT_STREQ(failure.description(), "DustDetector.onnx: libonnxruntime.so.1 not found next to the executable");
    }
    ASSERT_TRUE(ModelFeed::installed());
    EXPECT_EQ(ModelFeed::installed()->version, "5.0");
    EXPECT_TRUE(ModelFeed::rejected().empty());
    // A plain zero will do here because the child is a fresh process in which nothing has moved
    // the counter.
    EXPECT_EQ(ModelFeed::generation(), 0);
}

TEST_F(ModelLoading, AnInstalledFileIsHashedAgainBeforeItIsOpened) {
    installUpdate("6.0", "DustDetectorDigital.onnx");
    // The record's hash in upper case is the same hash.
    std::string record = TestSupport::readText(ModelFeed::modelFolder() / "current.json");
    // This raises the keys along with the hash, so the next line puts the two keys back. The
    // version "6.0" has no letters and is unaffected. The unsigned char matters because
    // std::toupper is undefined for negative values.
    std::transform(record.begin(), record.end(), record.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    record.replace(record.find("VERSION"), 7, "version").replace(record.find("SHA256"), 6, "sha256");
    writeRecord(record);
    EXPECT_FLOAT_EQ(redAnswer(*ModelFeed::loadModels(shipped(), 0)), 0.125f);

    // A file changed after it was installed is not opened: the update is dropped, not rejected,
    // so that a check installs it again.
    TestSupport::writeFile(ModelFeed::modelFolder() / "6.0" / "DustDetector.onnx",
                           TestSupport::readFile(shipped() / "DustDetector.onnx"));
    // The file now in place is a working network, so opening it would succeed; only the hash can
    // show that it is not the one installed.
    int64_t generation = ModelFeed::generation();
    TestSupport::LogCapture log;
    auto models = ModelFeed::loadModels(shipped(), 0);
    EXPECT_EQ(models->detectorURL(), shipped() / "DustDetector.onnx");
    EXPECT_FALSE(fs::exists(ModelFeed::modelFolder() / "current.json"));
    EXPECT_FALSE(fs::exists(ModelFeed::modelFolder() / "6.0"));
    EXPECT_TRUE(ModelFeed::rejected().empty());
    EXPECT_EQ(ModelFeed::generation(), generation + 1);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "model update: installed 6.0 does not match its recorded hash; dropped, using the bundled model");
}

TEST_F(ModelLoading, AVersionFolderThatIsALinkIsNoInstall) {
    TestSupport::TempDir elsewhere;
    fs::copy_file(TestSupport::fixture("models/DustDetectorDigital.onnx"), elsewhere / "DustDetector.onnx");
    // Creating a link makes no parent folders, so modelFolder() has to leave the folder in place
    // after SetUp removed it. The link's target holds a good network and the record has its true
    // hash, which leaves the link itself as the only ground for refusal.
    fs::create_directory_symlink(elsewhere.path(), ModelFeed::modelFolder() / "7.0");
    writeRecord("{\"version\":\"7.0\",\"sha256\":\"" + *Crypto::sha256(elsewhere / "DustDetector.onnx") + "\"}");
    EXPECT_FALSE(ModelFeed::installedFile("7.0"));
    EXPECT_FALSE(ModelFeed::installed());
    EXPECT_EQ(ModelFeed::loadModels(shipped(), 0)->detectorURL(), shipped() / "DustDetector.onnx");
    // Ignoring the install must not delete anything through the link.
    EXPECT_TRUE(fs::exists(elsewhere / "DustDetector.onnx"));
}

TEST_F(ModelLoading, RejectedVersionsFormASet) {
    TestSupport::writeText(ModelFeed::modelFolder() / "rejected.json", "{ not a list");
    EXPECT_TRUE(ModelFeed::rejected().empty());
    // A list that cannot be read counts as empty, and the next rejection writes a good one over
    // it. Names are stored as they come, even "../b", which is no plain version, and a repeated
    // one is kept once.
    ModelFeed::reject("a");
    ModelFeed::reject("a");
    ModelFeed::reject("../b");
    EXPECT_EQ(ModelFeed::rejected(), (std::set<std::string>{"../b", "a"}));
}

TEST(ModelFeedNames, PlainVersions) {
    for (const char* good : {"1.0", "2024-05-01", "v3", ".hidden", "a b"}) EXPECT_TRUE(ModelFeed::isPlainVersion(good)) << good;
    // The explicit length 3 keeps the zero byte inside the string; without it the string would end
    // after "a". "1..2" leads to no parent folder, yet two dots in a row are refused there too.
    // 256 characters is one more than common Linux file systems allow in a file name.
    const std::string badOnes[] = {"", ".", "..", "../x", "x/..", "a/b", "/abs", "a\\b", "1..2", std::string("a\0b", 3),
                               std::string(256, 'v')};
    for (const auto& bad : badOnes)
        EXPECT_FALSE(ModelFeed::isPlainVersion(bad)) << bad;
    // The path lookup applies the same rule: a name that is not plain yields no path at all.
    EXPECT_FALSE(ModelFeed::installedFile("../x"));
    EXPECT_EQ(ModelFeed::installedFile("1.0"), ModelFeed::modelFolder() / "1.0" / "DustDetector.onnx");
}
