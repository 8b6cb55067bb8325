#pragma once

// The one small error type of the program: a one-line English description, thrown by the code
// that failed and caught at the job that started the work. Subsystems derive their own failure
// types from it where callers need to tell them apart.

#include <stdexcept>
#include <string>

struct Failure : std::runtime_error {
    explicit Failure(const std::string& description) : std::runtime_error(description) {}
    const char* description() const noexcept { return what(); }
};
