// Opening a model set: the required detector, the optional networks and the engine hooks each
// one installs or leaves alone.

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "App/Pipeline/Models.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> allNetworks = {"DustDetector.onnx", "LamaInpainter.onnx", "Verifier.onnx",
                                              "VerifierConfirm.onnx", "face_detection_yunet_2023mar.onnx"};

// A model folder holding the named test networks; `broken` ones are garbage.
struct ModelFolder {
    TestSupport::TempDir dir;
    explicit ModelFolder(const std::vector<std::string>& names, const std::vector<std::string>& broken = {}) {
        for (const auto& name : names) fs::create_symlink(TestSupport::fixture("models/" + name), dir / name);
        for (const auto& name : broken) TestSupport::writeText(dir / name, "not a network\n");
    }
    const fs::path& path() const { return dir.path(); }
};

// A verifier that answers a constant, to tell installed hooks apart.
struct FixedVerifier : VerifierNet {
    std::vector<float> contentProbability(std::span<const float>, int count) override {
        return std::vector<float>(size_t(count), 0.5f);
    }
};

// What the installed verifier hook answers for one crop whose red centre is 51 and green
// centre 204: 0.2 from "Verifier.onnx", 0.8 from "VerifierConfirm.onnx".
float answer(const std::shared_ptr<VerifierNet>& net) {
    std::vector<float> crop(4 * 256 * 256, 0.0f);
    crop[128 * 256 + 128] = 51;
    crop[256 * 256 + 128 * 256 + 128] = 204;
    return net->contentProbability(crop, 1).at(0);
}

class ModelsTest : public ::testing::Test {
protected:
    void SetUp() override { clearHooks(); }
    void TearDown() override { clearHooks(); }
    static void clearHooks() {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }
};

}  // namespace

TEST_F(ModelsTest, AFullFolderOpensEveryNetworkAndSetsTheHooks) {
    ModelFolder folder(allNetworks);
    // Three threads: the detector gets all three, the inpainting network its share of one thread.
    Pipeline::Models models(folder.path(), std::nullopt, 3);
    EXPECT_EQ(models.detectorURL(), folder.path() / "DustDetector.onnx");
    ASSERT_TRUE(models.detectorNet());
    EXPECT_EQ(models.detectorNet()->net()->name(), "DustDetector.onnx");
    EXPECT_EQ(models.detectorNet()->concurrentLanes(), 1);
    // From eight threads on, the detector runs two tiles at once, each session on half of them.
    EXPECT_EQ(Pipeline::Models(folder.path(), std::nullopt, 8).detectorNet()->concurrentLanes(), 2);
    ASSERT_TRUE(models.detector());
    EXPECT_EQ(models.detector()->net(), models.detectorNet());
    EXPECT_EQ(models.detector()->modelURL(), models.detectorURL());
    // A whole map through the engine and the real detector: pure red is 0.5 everywhere but the
    // cleared frame.
    std::vector<uint8_t> red(64 * 48 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    auto map = models.detector()->probabilityMapSRGB(red, 64, 48, {DetectionEngine::params(), false, false});
    ASSERT_EQ(map.size(), 64u * 48u);
    EXPECT_FLOAT_EQ(map[24 * 64 + 32], 0.5f);
    EXPECT_EQ(map[0], 0.0f);
    EXPECT_TRUE(models.lama());
    ASSERT_TRUE(models.faces());
    EXPECT_FLOAT_EQ(models.faces()->scoreBar(), 0.8f);
    EXPECT_FLOAT_EQ(models.faces()->nmsBar(), 0.3f);
    ASSERT_TRUE(Verifier::portableNet());
    ASSERT_TRUE(Verifier::portableConfirmNet());
    EXPECT_FLOAT_EQ(answer(Verifier::portableNet()), 0.2f);
    EXPECT_FLOAT_EQ(answer(Verifier::portableConfirmNet()), 0.8f);

    // The hook reaches the set's face finder: a face in the picture gives two eye boxes.
    auto finder = CatchlightGuard::portableEyeFinder();
    ASSERT_TRUE(finder);
    std::vector<uint8_t> rgba(640 * 640 * 4, 0);
    for (int y = 64; y < 96; ++y)
        for (int x = 96; x < 128; ++x) rgba[(size_t(y) * 640 + x) * 4 + (y < 80 ? 0 : 1)] = 255;
    auto found = (*finder)(rgba, 640, 640);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->faces, 1);
    EXPECT_EQ(found->eyes.size(), 2u);
}

TEST_F(ModelsTest, MissingOrBrokenOptionalNetworksLeaveTheHooksAsTheyWere) {
    auto earlierVerifier = std::make_shared<FixedVerifier>();
    auto earlierFinder = std::make_shared<const CatchlightGuard::EyeFinder>(
        [](std::span<const uint8_t>, int, int) { return std::optional<CatchlightGuard::EyeFinding>(); });
    Verifier::setPortableNet(earlierVerifier);
    CatchlightGuard::setPortableEyeFinder(earlierFinder);

    // No inpainter, no verifier, a broken face network: the confirmation is still tried because
    // an earlier set installed a verifier.
    ModelFolder folder({"DustDetector.onnx", "VerifierConfirm.onnx"}, {"face_detection_yunet_2023mar.onnx"});
    Pipeline::Models models(folder.path(), std::nullopt, 0);
    EXPECT_FALSE(models.lama());
    EXPECT_FALSE(models.faces());
    EXPECT_EQ(Verifier::portableNet(), earlierVerifier);
    ASSERT_TRUE(Verifier::portableConfirmNet());
    EXPECT_FLOAT_EQ(answer(Verifier::portableConfirmNet()), 0.8f);
    EXPECT_EQ(CatchlightGuard::portableEyeFinder(), earlierFinder);
}

TEST_F(ModelsTest, WithoutAnyVerifierTheConfirmationIsNotTried) {
    ModelFolder folder({"DustDetector.onnx", "VerifierConfirm.onnx"}, {"Verifier.onnx"});
    Pipeline::Models models(folder.path(), std::nullopt, 0);
    EXPECT_FALSE(Verifier::portableNet());
    EXPECT_FALSE(Verifier::portableConfirmNet());
}

TEST(ModelsThreads, TheCoresAreSharedAmongLanesAndNeverBelowOne) {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(Pipeline::Models::threadsFor(), cores);
    EXPECT_EQ(Pipeline::Models::threadsFor(2), std::max(1, cores / 2));
    EXPECT_EQ(Pipeline::Models::threadsFor(cores + 1), 1);
    EXPECT_EQ(Pipeline::Models::threadsFor(0), cores);
}

TEST_F(ModelsTest, TheDetectorIsRequired) {
    auto earlier = std::make_shared<FixedVerifier>();
    Verifier::setPortableNet(earlier);
    ModelFolder full(allNetworks);
    struct Case {
        std::optional<fs::path> detector;
        std::string prefix;
    };
    ModelFolder noDetector({"LamaInpainter.onnx", "Verifier.onnx", "VerifierConfirm.onnx"});
    const Case cases[] = {
        {full.path() / "absent" / "DustDetector.onnx", "DustDetector.onnx: CreateSession: "},
        {TestSupport::fixture("models/bridge_garbage.onnx"), "bridge_garbage.onnx: CreateSession: "},
    };
    for (const auto& c : cases) {
        try {
            Pipeline::Models models(full.path(), c.detector, 0);
            ADD_FAILURE() << "opened without a detector";
        } catch (const OnnxNet::Failure& failure) {
            EXPECT_EQ(std::string(failure.description()).rfind(c.prefix, 0), 0u) << failure.description();
        }
    }
    EXPECT_THROW(Pipeline::Models(noDetector.path(), std::nullopt, 0), OnnxNet::Failure);
    // Nothing was opened or installed.
    EXPECT_EQ(Verifier::portableNet(), earlier);
    EXPECT_FALSE(Verifier::portableConfirmNet());
    EXPECT_FALSE(CatchlightGuard::portableEyeFinder());
}

TEST_F(ModelsTest, AGivenDetectorPathWinsAndASecondSetReplacesTheFinder) {
    ModelFolder folder(allNetworks);
    Pipeline::Models first(folder.path(), std::nullopt, 0);
    auto firstFinder = CatchlightGuard::portableEyeFinder();
    fs::path digital = TestSupport::fixture("models/DustDetectorDigital.onnx");
    Pipeline::Models second(folder.path(), digital, 0);
    EXPECT_EQ(second.detectorURL(), digital);
    std::vector<uint8_t> red = {255, 0, 0, 255};
    EXPECT_FLOAT_EQ(second.detectorNet()->probabilityTile(red, 1, 1, 0, 0, 1024)[0], 0.125f);
    EXPECT_FLOAT_EQ(first.detectorNet()->probabilityTile(red, 1, 1, 0, 0, 1024)[0], 0.5f);

    auto secondFinder = CatchlightGuard::portableEyeFinder();
    EXPECT_NE(secondFinder, firstFinder);
    // The first set's finder is still reachable through the set, and the old hook still works.
    ASSERT_TRUE(first.faces());
    std::vector<uint8_t> black(16 * 16 * 4, 0);
    EXPECT_EQ((*firstFinder)(black, 16, 16)->faces, 0);
}
