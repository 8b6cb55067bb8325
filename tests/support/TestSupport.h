#pragma once

// Helpers shared by the test suites.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh empty folder, removed when the value goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of the value and puts
// back what was there before.
class ScopedEnv {
public:
    ScopedEnv(std::string key, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string key_;
    std::optional<std::string> previous_;
};

std::vector<uint8_t> readFile(const std::filesystem::path& file);
std::string readText(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
void writeText(const std::filesystem::path& file, const std::string& text);

// Fixture paths (tests/fixtures/...).
std::filesystem::path fixture(const std::string& relative);

// The folder each suite runs in: its temporary home.
const std::filesystem::path& suiteHome();

// Runs the disabled test `test` (Suite.DISABLED_Name) of this test program in a copy of the
// program placed in `folder`, for tests of what the executable's folder holds. Answers the
// copy's exit status (0 when the test passed), or -1 when it could not be run.
int runInCopy(const std::filesystem::path& folder, const std::string& test);

// Starts this test program running only the disabled test `test`, with this process's
// environment; answers the child's process id, or -1.
pid_t startChild(const std::string& test);
// Waits for a child: its exit status (0 when its test passed), or -1 when it did not exit.
int waitChild(pid_t pid);

// Runs `body` in a forked copy of this process and answers the text it returned, or a text
// beginning "child: " when the child failed or did not finish within `seconds` (it is then
// killed). The child may change what it likes (its user, its mounts); this process keeps its own.
std::string inChild(const std::function<std::string()>& body, int seconds = 60);

// In a child of inChild only: mounts a fresh file system of `kilobytes` over the folder `at`,
// seen by that child alone. Answers why it cannot (the kernel refused), or nullopt.
std::optional<std::string> mountSmallFilesystem(const std::filesystem::path& at, int kilobytes);

// In a child of inChild only: when running as root, becomes the unprivileged user "nobody", so
// that file permissions apply to it. Answers why it cannot, or nullopt.
std::optional<std::string> dropPrivileges();

}  // namespace TestSupport
