#include "support/TestSupport.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace TestSupport {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quenby-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string key, std::optional<std::string> value) : key_(std::move(key)) {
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

const fs::path& suiteHome() {
    static TempDir* home = new TempDir;
    return home->path();
}

namespace {
pid_t spawnTest(const std::string& program, const std::string& test) {
    std::string path = program;
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {path.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}
}  // namespace

int runInCopy(const fs::path& folder, const std::string& test) {
    std::error_code ec;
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace TestSupport
