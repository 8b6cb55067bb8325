#pragma once

// The process environment and the switches' number parsing: the bottom layer of the `Switches`
// readers (Platform/Switches/Switches.h adds those that fall back on the user-defaults store).
// Kept apart so that the store, the paths and the log can read the environment without
// depending on the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Switches {

// The process environment's value for `key`, or nullopt when the key is absent. The only place
// in the program that reads the environment.
std::optional<std::string> env(std::string_view key);

// Number parsing with the switches' rules: no surrounding blanks; integers are an optional sign
// and decimal digits that fit in 64 bits; floats are whatever a full strtod accepts
// (including "inf" and "nan").
std::optional<int64_t> parseInt(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

// Environment only.
bool envIs(std::string_view key, std::string_view value);       // present and exactly `value`
bool envFlagOn(std::string_view key);                            // default off: exactly "1"
bool envFlagNotOff(std::string_view key);                        // default on: not exactly "0"
std::optional<int64_t> envInt(std::string_view key);             // present and parses
std::optional<double> envDouble(std::string_view key);           // present and parses

}  // namespace Switches
