/*
 * Gives tests temporary folders, environment overrides, plain file access and child processes.
 * Children come about in two ways: spawnTest starts a test program anew on one disabled test,
 * while inChild forks and sends the text of a function back through a pipe. The mount and
 * privilege helpers alter the calling process for good, which is why they run inside the function
 * given to inChild.
 */
#include "support/TestSupport.h"

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace TestSupport {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quenby-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the path is taken from pattern only
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string key, std::optional<std::string> value) : key_(std::move(key)) {
    // Copied before the variable changes, as the pointer from getenv may not outlive setenv. An
    // unset variable leaves previous_ empty, which keeps it apart from one set to an empty string.
    // Overlapping values for one key must end in reverse order to restore the first state.
    if (const char* old = getenv(key_.c_str())) previous_ = old;
    if (value) setenv(key_.c_str(), value->c_str(), 1);
    else unsetenv(key_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_) setenv(key_.c_str(), previous_->c_str(), 1);
    else unsetenv(key_.c_str());
}

std::vector<uint8_t> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path fixture(const std::string& relative) { return fs::path(QUENBY_TEST_FIXTURES) / relative; }

// The TempDir is never deleted, so the path stays valid while other statics are destroyed. Its
// destructor therefore never runs, and the test main removes the folder.
const fs::path& suiteHome() {
    static TempDir* home = new TempDir;
    return home->path();
}

namespace {
pid_t spawnTest(const std::string& program, const std::string& test) {
    std::string path = program;
    std::string filter = "--gtest_filter=" + test;
    // Without this flag gtest would skip the DISABLED_ test even though the filter names it.
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {path.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}
}  // namespace

int runInCopy(const fs::path& folder, const std::string& test) {
    std::error_code ec;
    // The link supplies only the file name: a program /build/tests copied into /tmp/a becomes
    // /tmp/a/tests. The child is started by that path, so its own /proc/self/exe leads to the
    // copy.
    fs::path exe = folder / fs::read_symlink("/proc/self/exe", ec).filename();
    if (ec || !fs::copy_file("/proc/self/exe", exe, fs::copy_options::overwrite_existing, ec)) return -1;
    const pid_t pid = spawnTest(exe.string(), test);
    return pid < 0 ? -1 : waitChild(pid);
}

pid_t startChild(const std::string& test) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? -1 : spawnTest(exe.string(), test);
}

int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and also answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string inChild(const std::function<std::string()>& body, int seconds) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "child: no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "child: fork failed";
    if (pid == 0) {
        close(pipeFds[0]);
        std::string answer;
        try {
            answer = body();
        } catch (const std::exception& e) {
            answer = std::string("child: threw ") + e.what();
        }
        // write may take only part of the answer, so the rest is sent from where it stopped.
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = write(pipeFds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) _exit(2);
            done += size_t(n);
        }
        // _exit skips the static destructors, exit handlers and unflushed stdio buffers inherited
        // from the parent, which still has its own to run.
        _exit(0);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // data.
    close(pipeFds[1]);
    int status = 0;
    bool finished = false;
    // Polls every 10 ms, a hundred times a second: 60 seconds allow 6000 polls. waitpid answers 0
    // while the child still runs.
    for (int waited = 0; waited < seconds * 100 && !finished; ++waited) {
        finished = waitpid(pid, &status, WNOHANG) == pid;
        if (!finished) usleep(10000);
    }
    if (!finished) {
        kill(pid, SIGKILL);
        // Reaps the killed child so that it does not stay behind as a zombie.
        waitpid(pid, &status, 0);
        close(pipeFds[0]);
        return "child: timed out after " + std::to_string(seconds) + " s";
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
    close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended abnormally";
    return answer;
}

std::optional<std::string> mountSmallFilesystem(const fs::path& at, int kilobytes) {
    // Read before unshare, because inside a new user namespace the ids show as the overflow id
    // until the maps are written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Root needs only a mount namespace of its own; anyone else first becomes root of a user
    // namespace, where the kernel lets them mount a tmpfs.
    if (unshare(uid == 0 ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS)) != 0)
        return std::string("unshare: ") + strerror(errno);
    if (uid != 0) {
        auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            // The stream buffers the text, so only the flush shows whether the kernel accepted it.
            return bool(out.flush());
        };
        // The kernel accepts an unprivileged gid_map only once setgroups is denied, so this comes
        // first.
        put("/proc/self/setgroups", "deny");
        // Maps one id: for uid 1000 the line "0 1000 1" makes that user appear as 0 inside.
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return std::string("user namespace maps refused");
    }
    // Mounts made here must never reach the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("mount private: ") + strerror(errno);
    // 64 kilobytes give "size=64k,mode=0777"; the open mode lets a user other than the mounting
    // one write there.
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (mount("quenby-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::string("mount tmpfs: ") + strerror(errno);
    return std::nullopt;
}

std::optional<std::string> dropPrivileges() {
    if (geteuid() != 0) return std::nullopt;
    // The order matters: once setuid has given up root, the groups and the gid can no longer be
    // changed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return std::string("setuid: ") + strerror(errno);
    return std::nullopt;
}

}  // namespace TestSupport
