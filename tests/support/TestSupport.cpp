#include "support/TestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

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

}  // namespace TestSupport
