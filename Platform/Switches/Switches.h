#pragma once

// Tuning and debug switches (`QUENBY_*`). Every switch is read here and nowhere else: the process
// environment first, then, for the switches that have one, the user-defaults store under the
// same key. The readers come in the forms the engine uses:
//   default-off flags   on only for exactly "1"
//   default-on flags    off only for exactly "0"
//   knobs               a number from the environment, else a stored number or numeric text
//   positive integers   `resolveInt`: 0 or negative means "no limit" (nullopt)
// Switches that must keep their first value for the life of the process are `Switches::Once`
// values; tests can forget those values with `resetOnceForTesting`.
//
// The environment-only readers and the number parsing live below the defaults store, in
// Platform/Base/Environment.h (the store and the log use them); this header brings them in.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/Environment.h"

class Defaults;

namespace Switches {

// Environment, then the store. With `storeKey` empty the store is read under `key`.
// Default-off: the environment decides when present ("1" is on); absent, the store's Boolean.
bool flagOn(std::string_view key, std::string_view storeKey = {});
// Default-on: the environment decides when present ("0" is off); absent, the store's Boolean
// when it holds the key, else on.
bool flagNotOff(std::string_view key, std::string_view storeKey = {});
// A float from the environment when it parses, else the stored number, else stored text that
// parses as a float.
std::optional<double> knob(std::string_view key);
// A positive integer setting: a non-empty environment value that parses decides (0 or less gives
// nullopt); otherwise the store's integer reading when it holds the key (0 or less gives
// nullopt); otherwise `fallback`.
std::optional<int64_t> resolveInt(std::string_view key, std::optional<int64_t> fallback);
// A text setting (a host name, a key): a non-empty environment value, else a non-empty stored
// string, else nullopt.
std::optional<std::string> text(std::string_view key);

// The store the readers fall back on (the standard user-defaults store).
Defaults& store();

namespace detail {
void registerOnce(std::function<void()> reset);
}

// A switch value computed once per process, at its first use, from any thread.
template <typename T>
class Once {
public:
    explicit Once(std::function<T()> read) : read_(std::move(read)) {
        detail::registerOnce([this] {
            std::lock_guard lock(mutex_);
            value_.reset();
        });
    }
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    T get() {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = read_();
        return *value_;
    }

private:
    std::function<T()> read_;
    std::mutex mutex_;
    std::optional<T> value_;
};

// Forgets every `Once` value, so the next use reads the switch again. Tests only.
void resetOnceForTesting();

}  // namespace Switches
