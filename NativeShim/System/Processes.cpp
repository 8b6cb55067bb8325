// Processes: the parent's executable, starting a running program's executable with a file, and
// running a program without a terminal under a time limit. Programs are always started with
// an argument vector through posix_spawn, never through a shell.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"

// Finds processes by reading /proc and starts programs through one helper, spawn(). The lookups
// share eachOwnProcess(), which walks this user's processes and lets a callback stop the walk;
// names are compared without regard to ASCII case. Started children must be reaped: qb_open_in_exe
// leaves that to a detached thread, while qb_run_hidden does it itself and ends the child's
// process group when time runs out.
extern char** environ;

using namespace ShimSystem;

namespace {

// readlink adds no terminating zero, so the string is built from the returned count. A link that
// cannot be read gives an empty string, which callers treat as unknown.
std::string linkTarget(const std::string& link) {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot.
std::optional<unsigned long long> startTime(const std::string& pid) {
    auto stat = readSmallFile("/proc/" + pid + "/stat", 4096);
    if (!stat) return std::nullopt;
    // The command name stands in parentheses and may itself contain spaces or ")", so counting
    // starts after the last ")".
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    size_t at = close + 2;  // field 3 starts here
    // Each round steps past one space to the next field; 19 rounds lead from field 3 to field 22.
    for (int field = 3; field < 22; ++field) {
        at = stat->find(' ', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    return std::strtoull(stat->c_str() + at, nullptr, 10);
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    // The size test comes first because std::equal reads as many characters from b as a has.
    // tolower needs the unsigned cast, as a negative char is outside its range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Calls `visit` with the identifier of every process of this user but this one, until it
// answers false.
void eachOwnProcess(const std::function<bool(const std::string& pid)>& visit) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
        struct stat st {};
        // A process can end between readdir and stat; the failed stat simply skips it.
        if (stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
        if (!visit(pid)) break;
    }
    closedir(proc);
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The executable of a running process of this user whose file name is `program`.
std::string runningExecutable(const std::string& program) {
    std::string found;
    eachOwnProcess([&](const std::string& pid) {
        const std::string exe = linkTarget("/proc/" + pid + "/exe");
        if (!exe.empty() && sameNameIgnoringCase(fileName(exe), program)) found = exe;
        // An empty result keeps the walk going, so the first match ends it.
        return found.empty();
    });
    return found;
}

// Starts `program` with `argv` in a process group of its own, without a terminal.
pid_t spawn(const char* program, char* const* argv) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A child inherits the signal mask, and ignored signals stay ignored across exec. Both are
    // reset so that the program starts with ordinary signal handling.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group whose number is the child's own pid; the kill(-pid) in
    // qb_run_hidden depends on it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program, &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The child was ended by a signal and has no exit code of its own.
    return -3;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCode(status);
}

}  // namespace

std::vector<int> ShimSystem::processesRunning(const std::string& program) {
    std::vector<int> found;
    if (program.empty()) return found;
    eachOwnProcess([&](const std::string& pid) {
        const std::string exe = linkTarget("/proc/" + pid + "/exe");
        bool known = !exe.empty() && sameNameIgnoringCase(fileName(exe), program);
        // The executable may be an interpreter or loader, or its link unreadable, so the first
        // word of the command line is tried too. The words there are separated by zero bytes.
        // Cutting at either slash makes "C:\Tools\App.exe" compare as "App.exe".
        if (!known) {
            const auto cmdline = readSmallFile("/proc/" + pid + "/cmdline", 1 << 16);
            if (cmdline && !cmdline->empty()) {
                const std::string first = cmdline->substr(0, cmdline->find('\0'));
                const size_t cut = first.find_last_of("/\\");
                known = sameNameIgnoringCase(cut == std::string::npos ? first : first.substr(cut + 1), program);
            }
        }
        if (known) found.push_back(std::atoi(pid.c_str()));
        return true;
    });
    // readdir promises no order, so sorting gives callers ascending identifiers.
    std::sort(found.begin(), found.end());
    return found;
}

extern "C" {

const char* qb_parent_exe(void) {
    // The pointer stays valid until the next call on this thread; an empty string means the parent
    // is not known.
    thread_local std::string answer;
    answer.clear();
    const std::string parent = std::to_string(getppid());
    // A parent started after this process is a reused identifier, not our parent.
    auto ours = startTime("self");
    auto theirs = startTime(parent);
    if (!ours || !theirs || *theirs > *ours) return answer.c_str();
    answer = linkTarget("/proc/" + parent + "/exe");
    return answer.c_str();
}

int qb_open_in_exe(const char* program, const char* path) {
    if (!program || !*program || !path) return 0;
    const std::string exe = runningExecutable(program);
    if (exe.empty()) return 0;
    // argv points into these strings, so they must outlive the spawn call.
    std::vector<std::string> words = {exe, path};
    std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
    const pid_t pid = spawn(exe.c_str(), argv.data());
    if (pid < 0) return 0;
    // The program keeps running on its own; a waiter collects its exit.
    std::thread([pid] { waitFor(pid); }).detach();
    return 1;
}


int qb_is_elevated(void) { return geteuid() == 0 ? 1 : 0; }

// Returns the exit code, -1 if the program could not be started or waited for, -2 after a timeout
// and -3 if a signal ended it. The path must be absolute. The caller's argv includes the program
// name as its first word; without one, the path takes its place. A limit of 0 or less waits
// without end.
int qb_run_hidden(const char* program, const char* const* argv, int timeout_ms) {
    if (!program || program[0] != '/') return -1;
    std::vector<char*> args;
    if (argv) {
        for (const char* const* a = argv; *a; ++a) args.push_back(const_cast<char*>(*a));
    }
    if (args.empty()) args.push_back(const_cast<char*>(program));
    args.push_back(nullptr);
    const pid_t pid = spawn(program, args.data());
    if (pid < 0) return -1;
    if (timeout_ms <= 0) return waitFor(pid);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A pidfd becomes readable when the process exits, so poll can wake at once. Where the call is
    // not available it gives -1, and the loop sleeps in steps of at most 10 ms instead.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        // The exit is checked before the deadline, so a child that finished just in time still
        // reports its code.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (pidfd >= 0) close(pidfd);
            return exitCode(status);
        }
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0) close(pidfd);
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (pidfd >= 0) close(pidfd);
    // Over the time limit: the child and everything it started go.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // The killed child stays a zombie until it is collected here.
    waitFor(pid);
    return -2;
}

}  // extern "C"
