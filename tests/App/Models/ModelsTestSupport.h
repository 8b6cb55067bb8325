#pragma once

#include <functional>
#include <string>

#include "App/Models/OnnxNet.h"

// The description of the OnnxNet::Failure that `body` throws, or "(no failure)".
inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const OnnxNet::Failure& failure) {
        return failure.description();
    }
    return "(no failure)";
}
