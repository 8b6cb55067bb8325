#pragma once

// Captures the debug log for the life of the value: the log is pointed at a fresh file and
// un-silenced, and `lines()` gives the messages written since (without their time stamps).

#include <sstream>
#include <string>
#include <vector>

#include "Platform/Log/DebugLog.h"
#include "support/TestSupport.h"

namespace TestSupport {

class LogCapture {
public:
    LogCapture() { dlogResetForTesting(); }
    ~LogCapture() { dlogResetForTesting(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(readText(file_));
        for (std::string line; std::getline(in, line);) out.push_back(line.size() > 9 ? line.substr(9) : "");
        return out;
    }

private:
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "quenby.log";
    ScopedEnv testKey_{"XCTestConfigurationFilePath", std::nullopt};
    ScopedEnv log_{"QUENBY_LOG", file_.string()};
};

}  // namespace TestSupport
