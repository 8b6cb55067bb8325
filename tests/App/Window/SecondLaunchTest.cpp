// The program as a user starts it: a first `quenby` keeps running, a second `quenby a b` given
// paths relative to its own folder hands them over and ends with code 0, and one given only
// options hands over nothing.

#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "WindowFixture.h"

using namespace WindowFixture;
namespace fs = std::filesystem;

namespace {

// Launches the built `quenby` binary as real child processes that share one environment, so that
// successive launches meet in the same data, config and runtime folders under a given home. The
// test watches them only from outside, through their exit state and the log file in the data
// folder.
class Quenby {
public:
    explicit Quenby(const fs::path& home) : home_(home) {
        // The XDG rules want the runtime folder open to its owner alone, so its mode is set
        // explicitly instead of being left to the umask.
        fs::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("QUENBY_DATA_DIR", QString::fromStdString((home / "data").string()));
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
        env_.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        env_.insert("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:1");
        env_.remove("QUENBY_LOG");
        env_.remove("XCTestConfigurationFilePath");  // the test programs' own log switch
    }

    // Returns once the process runs or 10 seconds have passed. The caller owns it, and destroying
    // a QProcess kills a child still running, so an early ASSERT leaves none behind.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const fs::path& folder) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env_);
        process->setWorkingDirectory(QString::fromStdString(folder.string()));
        process->setProgram(QString::fromStdString((fs::path(QUENBY_BIN_DIR) / "quenby").string()));
        process->setArguments(arguments);
        process->start();
        process->waitForStarted(10000);
        return process;
    }

    std::string log() const { return fs::exists(logFile()) ? TestSupport::readText(logFile()) : std::string(); }
    // Rereads the whole log every 50 ms, 400 times at the default 20 seconds. Lines from earlier
    // launches match too, so the text must be particular to the step awaited.
    bool logSays(const std::string& text, int seconds = 20) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (log().find(text) != std::string::npos) return true;
            QThread::msleep(50);
        }
        return false;
    }
    fs::path logFile() const { return home_ / "data" / "logs" / "quenby.log"; }

private:
    fs::path home_;
    QProcessEnvironment env_;
};

}  // namespace

TEST(SecondLaunch, HandsItsPathsToTheRunningWindowAndEnds) {
    TestSupport::qtApp();
    TestSupport::TempDir home;
    const fs::path scans = home / "roll";
    fs::create_directories(scans);
    writeScan(scans / "a.png", 160, 100);
    writeScan(scans / "b.png", 160, 100);
    // From this folder `roll/a.png` names nothing, so the first process could not open the paths
    // as they were typed.
    fs::create_directories(home / "elsewhere");
    const Quenby quenby(home.path());

    auto first = quenby.start({}, home / "elsewhere");
    // The second launch must wait for this line, or it could start before there is a running
    // instance to find.
    ASSERT_TRUE(quenby.logSays("launch: close guard attached")) << quenby.log();

    auto second = quenby.start({"roll/a.png", "roll/b.png"}, home.path());
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(quenby.logSays("launch: another instance runs; handed it 2 path(s)"));
    // The running window finds them from its own folder: the paths came over absolute.
    EXPECT_TRUE(quenby.logSays("handoff: a later launch asks to open 2 path(s)")) << quenby.log();
    // 160x100 is the size written into both scans, so a picture was really read.
    EXPECT_TRUE(quenby.logSays("open: 160x100")) << quenby.log();

    auto third = quenby.start({"--spots"}, home.path());
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_TRUE(quenby.logSays("handed it 0 path(s)"));
    EXPECT_FALSE(fs::exists(home / "data" / "open-request.txt"));

    EXPECT_EQ(first->state(), QProcess::Running);
    // Ended and waited for here, while `home` still exists.
    first->kill();
    first->waitForFinished(10000);
}
