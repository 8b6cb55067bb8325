#include "QuenbyEngine/Base/Tuning.h"

#include <map>
#include <mutex>
#include <string>

#include "Platform/Log/DebugLog.h"

void Tuning::logResolved(std::string_view family, std::string_view values) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> last;
    {
        const std::lock_guard lock(mutex);
        auto [at, fresh] = last.try_emplace(std::string(family));
        if (!fresh && at->second == values) return;
        at->second = std::string(values);
    }
    dlog("tuning: " + std::string(family) + ": " + std::string(values));
}
