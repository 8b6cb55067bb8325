/*
 * Resolves a switch by asking the environment first and the defaults store second, and keeps the
 * reset callbacks of the Once values. The readers keep no cache here, so a repeated call looks the
 * key up again; Once is what freezes a value. Registration and reset share onceMutex.
 */
#include "Platform/Switches/Switches.h"

#include <vector>

#include "Platform/Defaults/Defaults.h"

namespace Switches {

Defaults& store() { return Defaults::standard(); }

// Presence alone settles it: an empty or odd environment value such as "yes" means off, and the
// store isn't asked.
bool flagOn(std::string_view key, std::string_view storeKey) {
    if (auto found = env(key)) return *found == "1";
    return store().boolean(storeKey.empty() ? key : storeKey);
}

bool flagNotOff(std::string_view key, std::string_view storeKey) {
    if (auto found = env(key)) return *found != "0";
    const std::string_view stored = storeKey.empty() ? key : storeKey;
    if (store().holds(stored)) return store().boolean(stored);
    return true;
}

std::optional<double> knob(std::string_view key) {
    if (auto value = envDouble(key)) return value;
    auto stored = store().object(key);
    if (!stored) return std::nullopt;
    if (stored->is_number()) return stored->get<double>();
    if (stored->is_string()) return parseDouble(stored->get<std::string>());
    return std::nullopt;
}

std::optional<int64_t> resolveInt(std::string_view key, std::optional<int64_t> fallback) {
    if (auto found = env(key); found && !found->empty()) {
        // Zero or less, such as "-5", returns nullopt and not the fallback; text that doesn't
        // parse goes on to the store.
        if (auto value = parseInt(*found)) return *value > 0 ? value : std::nullopt;
    }
    if (!store().holds(key)) return fallback;
    int64_t value = store().integer(key);
    return value > 0 ? std::optional<int64_t>(value) : std::nullopt;
}

std::optional<std::string> text(std::string_view key) {
    if (auto found = env(key); found && !found->empty()) return found;
    if (auto stored = store().string(key); stored && !stored->empty()) return stored;
    return std::nullopt;
}

namespace {
std::mutex& onceMutex() {
    static std::mutex mutex;
    return mutex;
}
// Entries are never removed and each points at its Once, so a Once must live as long as resets can
// run.
std::vector<std::function<void()>>& onceResets() {
    static auto* resets = new std::vector<std::function<void()>>();
    return *resets;
}
}  // namespace

void detail::registerOnce(std::function<void()> reset) {
    std::lock_guard lock(onceMutex());
    onceResets().push_back(std::move(reset));
}

void resetOnceForTesting() {
    std::lock_guard lock(onceMutex());
    for (auto& reset : onceResets()) reset();
}

}  // namespace Switches
