#pragma once

// The user-defaults store: one JSON object in "defaults.json" in the configuration folder
// ($XDG_CONFIG_HOME/Quenby, default ~/.config/Quenby). Values are Booleans, integers, doubles,
// text, text arrays and data (bytes, kept as {"base64": "..."}). A key that holds a value is
// distinct from an absent key: a stored false is a value.
//
// Typed reads follow the usual defaults-store conventions: `boolean` is false and `integer` and
// `number` are 0 when the key is absent or not convertible; `holds` tells the two apart.
// Every write replaces the file atomically (temporary file, fsync, rename). Reads and writes
// are safe from any thread. A file that cannot be parsed reads as empty, is logged, and is kept
// beside the store as "defaults.json.bad" before the first write replaces it.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class Defaults {
public:
    explicit Defaults(std::filesystem::path file);

    // The process's store. `useStandardFileForTesting` points it at another file (tests only;
    // references handed out before stay valid).
    static Defaults& standard();
    static void useStandardFileForTesting(const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }

    bool holds(std::string_view key) const;
    std::optional<nlohmann::json> object(std::string_view key) const;

    bool boolean(std::string_view key) const;
    int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<std::vector<uint8_t>> data(std::string_view key) const;

    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setNumber(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setStringArray(std::string_view key, const std::vector<std::string>& value);
    void setData(std::string_view key, const std::vector<uint8_t>& value);
    void setObject(std::string_view key, const nlohmann::json& value);
    void remove(std::string_view key);

private:
    void load();
    void store(std::string_view key, std::optional<nlohmann::json> value);

    std::filesystem::path file_;
    mutable std::shared_mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool keepBadFile_ = false;
};
