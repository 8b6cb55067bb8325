// The program started as a host starts it: the marker or a trusted parent, the frame on the
// command line, and what comes back on disk when the program has ended by itself.

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "App/Prefs/Prefs.h"
#include "RoundTripFixtures.h"
#include "support/QtTestApp.h"

using namespace RoundTripFixtures;

namespace {

// Launches the quenby binary as a child process and judges it from outside: by its exit, its log
// file and the pixels left on disk. SetUp prepares a private home folder and the child's
// environment, frame() lays down a scan with its saved map, and start() runs the program with this
// test binary as its parent. Both processes share one data folder, so scans, preferences and the
// marker have to be written before start().
class HostLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::qtApp();
        fs::create_directories(home_ / "run");
        fs::create_directories(home_ / "data");
        fs::create_directories(home_ / "scans");
        ::chmod((home_ / "run").c_str(), 0700);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("QUENBY_DATA_DIR", QString::fromStdString((home_ / "data").string()));
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / "run").string()));
        env_.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
        env_.insert("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:1");
        env_.remove("QUENBY_LOG");
        env_.remove("XCTestConfigurationFilePath");
    }
    // The stale-marker test leaves its program open, so the kill is the expected end there.
    // TearDown runs before the members are destroyed, so the child is gone before home_ is.
    void TearDown() override {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            EXPECT_TRUE(process_->waitForFinished(10000)) << "the launched program did not end";
        }
    }

    // A dark 64 x 48 frame with a bright 3 x 3 speck, and a saved map that marks the speck, so
    // the clean needs no detection of its own.
    std::string frame(const std::string& name, bool mapped) {
        const int64_t w = 64, h = 48;
        std::vector<uint8_t> rgba(size_t(w * h * 4), 255);
        std::vector<float> map(size_t(w * h), 0.0f);
        for (int64_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) rgba[size_t(4 * i + c)] = 30;
        // Rows 23-25 and columns 31-33, so the speck's centre is x 32, y 24, the pixel speck()
        // reads.
        for (int64_t y = 23; y < 26; ++y)
            for (int64_t x = 31; x < 34; ++x) {
                for (int c = 0; c < 3; ++c) rgba[size_t(4 * (y * w + x) + c)] = 250;
                map[size_t(y * w + x)] = 0.95f;
            }
        const std::string path = (home_ / "scans" / name).string();
        PortableImage::writeTIFF(path, w, h, rgba, std::nullopt, std::nullopt, false);
        if (mapped) SavedEdits::writePayload(path, "prob", EditsPayload::probEncode(map, w, h));
        return SavedEdits::canonicalPath(path);
    }
    // Red byte of the speck's centre, at 4 * (24 * 64 + 32) = 6272. It starts at 250 on a
    // background of 30, so a value under 120 means the speck was painted over.
    static uint8_t speck(const std::string& path) {
        return PortableImage::load(path, false).rgba[size_t(4 * (24 * 64 + 32))];
    }
    void start(const QStringList& arguments) {
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env_);
        process_->setWorkingDirectory(QString::fromStdString(home_.path().string()));
        process_->setProgram(QString::fromStdString((fs::path(QUENBY_BIN_DIR) / "quenby").string()));
        process_->setArguments(arguments);
        process_->start();
        ASSERT_TRUE(process_->waitForStarted(10000));
    }
    std::string log() const {
        const fs::path file = home_ / "data" / "logs" / "quenby.log";
        return fs::exists(file) ? TestSupport::readText(file) : std::string();
    }
    // Reads the whole log again every 50 ms, 1200 tries for the default 60 seconds. Meant for a
    // program that stays open, where waitForFinished() would not help.
    bool logSays(const std::string& text, int seconds = 60) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (log().find(text) != std::string::npos) return true;
            QThread::msleep(50);
        }
        return false;
    }
    void savePrefs(const std::function<void(Prefs&)>& change) {
        Prefs prefs;
        change(prefs);
        prefs.save();
    }

    TestSupport::TempDir home_;
    // Declared after home_ because its value is built from it. It sets the variable for the test
    // process itself, so the maps saved here go to the same data folder the child gets through
    // env_.
    TestSupport::ScopedEnv data_{"QUENBY_DATA_DIR", (home_ / "data").string()};
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> process_;
};

// Linux's link to the running binary. This process is the child's parent, so a trusted entry must
// name this path to match.
std::string selfExe() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

TEST_F(HostLaunch, AMarkedAutoCleanComesBackInPlaceAndTheProgramEndsAsTheDoneSignal) {
    const std::string a = frame("a.tif", true);
    const std::string other = frame("other.tif", true);  // named by the marker, not opened
    const auto otherBefore = TestSupport::readFile(other);
    const fs::path looks = home_ / "data" / "handoff-looks";
    // The first frame line has four tab-separated fields: the frame, an empty crop, a copy and a
    // render. Neither the other scan as copy nor the system file as render is accepted, so the log
    // line below counts 2 frames and zero of each.
    std::string marker = std::to_string(now()) + "\nLightroom AutoClean\n" + a + "\t\t" + other + "\t/etc/passwd\n" +
                         other + "\n";
    TestSupport::writeText(home_ / "data" / "handoff", marker);

    start({QString::fromStdString(a)});
    ASSERT_TRUE(process_->waitForFinished(120000)) << log();
    EXPECT_EQ(process_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_->exitCode(), 0);
    const std::string said = log();
    EXPECT_NE(said.find("handoff: marker from lightroom (autoclean), 2 frame(s): 0 with a crop, 0 with a copy, 0 with a render"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("autoclean: 1 returned, 0 left open"), std::string::npos) << said;
    EXPECT_NE(said.find("quitting (the done-signal)"), std::string::npos) << said;
    EXPECT_LT(speck(a), 120);
    EXPECT_EQ(TestSupport::readFile(other), otherBefore);
    EXPECT_FALSE(fs::exists(home_ / "data" / "handoff"));
    EXPECT_FALSE(fs::exists(home_ / "data" / "session.json")) << said;
}

TEST_F(HostLaunch, ATrustedParentHandsOverByTheFullPathOfItsProgram) {
    const std::string a = frame("a.tif", true);
    savePrefs([](Prefs& p) {
        // An entry is the host's name, an equals sign and the program's full path. No marker is
        // written in this test, so the claim rests on the parent alone, and the preference below
        // takes the place of the marker's autoclean word.
        p.trustedHostApps = {"captureone=" + selfExe()};
        p.autoCleanRoundTrips = true;
    });
    start({QString::fromStdString(a)});
    ASSERT_TRUE(process_->waitForFinished(120000)) << log();
    EXPECT_EQ(process_->exitCode(), 0);
    EXPECT_NE(log().find("; a trusted captureone launch"), std::string::npos) << log();
    EXPECT_NE(log().find("handoff: 1 file(s) claimed by the captureone launch (parent process)"), std::string::npos);
    EXPECT_LT(speck(a), 120);
}

TEST_F(HostLaunch, AParentWithAHostsFileNameElsewhereAndAStaleMarkerClaimNothing) {
    const std::string a = frame("a.tif", true);
    const auto before = TestSupport::readFile(a);
    // Same file name as the real parent but in another folder: a match on the name alone would
    // claim the frame.
    const fs::path decoy = home_ / "decoy" / fs::path(selfExe()).filename();
    fs::create_directories(decoy.parent_path());
    TestSupport::writeText(decoy, "");
    savePrefs([&](Prefs& p) {
        p.trustedHostApps = {"captureone=" + decoy.string()};
        p.autoCleanRoundTrips = true;
    });
    // 1200 seconds back gives the 20 min that the log reports.
    TestSupport::writeText(home_ / "data" / "handoff", std::to_string(now() - 1200) + "\nlightroom autoclean\n" + a + "\n");
    start({QString::fromStdString(a)});
    // Wait for the picture to open first; any earlier, the absence of an autoclean line would
    // prove nothing.
    ASSERT_TRUE(logSays("open: 64x48")) << log();
    EXPECT_NE(log().find("handoff: marker is 20 min old; ignored"), std::string::npos);
    EXPECT_EQ(log().find("autoclean:"), std::string::npos) << log();
    EXPECT_EQ(process_->state(), QProcess::Running);
    EXPECT_EQ(TestSupport::readFile(a), before);
    EXPECT_FALSE(fs::exists(home_ / "data" / "handoff"));
}
