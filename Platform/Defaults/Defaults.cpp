/*
 * Keeps named settings as one JSON object in memory and mirrors it to a file. The constructor
 * loads the file once; after that, reads are answered from memory, under a shared lock. The typed
 * getters take a copy through `object` and convert it after the lock is released, so a mismatched
 * type gives a fallback value instead of an exception. The setters and `remove` all end in
 * `store`, which rewrites the whole file under the exclusive lock.
 */
#include "Platform/Defaults/Defaults.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <vector>

#include "Platform/Base/Base64.h"
#include "Platform/Base/Environment.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t kMaxFileBytes = 64ull << 20;

// A function-local static is built on first use, so the store can be reached even from another
// file's static initializer.
std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

// Instances are never destroyed: references handed out by `standard()` stay valid even after a
// test points the store somewhere else.
Defaults*& standardInstance() {
    static Defaults* instance = nullptr;
    return instance;
}

// The lambda takes unsigned char because `std::tolower` is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Exactly one member is required, so an object with "base64" and a second key stays a plain
// object. `contains` must come before the index: on a const object, indexing a missing key is
// undefined.
bool isData(const json& value) {
    return value.is_object() && value.size() == 1 && value.contains("base64") && value["base64"].is_string();
}

}  // namespace

Defaults::Defaults(fs::path file) : file_(std::move(file)) { load(); }

// The lock covers construction and the load, so two threads making the first call cannot build two
// stores over the same file.
Defaults& Defaults::standard() {
    std::lock_guard lock(standardMutex());
    Defaults*& instance = standardInstance();
    if (!instance) instance = new Defaults(Paths::configDir() / "defaults.json");
    return *instance;
}

void Defaults::useStandardFileForTesting(const fs::path& file) {
    std::lock_guard lock(standardMutex());
    // The instance it replaces stays reachable, so the leak checker does not take it for lost.
    static auto* retired = new std::vector<Defaults*>;
    if (standardInstance()) retired->push_back(standardInstance());
    standardInstance() = new Defaults(file);
}

// Takes no lock, since it runs only from the constructor. A missing file is the normal first start
// and sets no flag.
void Defaults::load() {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;
    auto bytes = SafeFile::readAll(file_, kMaxFileBytes);
    std::string problem;
    if (!bytes) {
        problem = "unreadable or larger than 64 MB";
    } else {
        // The final false turns parse exceptions off; bad text comes back as a discarded value
        // instead.
        json parsed = json::parse(bytes->begin(), bytes->end(), nullptr, false);
        if (parsed.is_discarded()) problem = "not valid JSON";
        else if (!parsed.is_object()) problem = "not a JSON object";
        else values_ = std::move(parsed);
    }
    if (!problem.empty()) {
        keepBadFile_ = true;
        dlog("defaults: " + file_.string() + " is " + problem + "; starting with no stored values");
    }
}

// A stored JSON null counts as held; only `remove` makes a key absent.
bool Defaults::holds(std::string_view key) const {
    std::shared_lock lock(mutex_);
    return values_.contains(key);
}

std::optional<json> Defaults::object(std::string_view key) const {
    std::shared_lock lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

// Text is compared without regard to case, so "YES" is true; other text is true only if it parses
// to a nonzero number.
bool Defaults::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        std::string text = lower(value->get<std::string>());
        if (text == "yes" || text == "true") return true;
        auto number = Switches::parseDouble(text);
        return number && *number != 0;
    }
    return false;
}

int64_t Defaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) return value->get<int64_t>();
    double number = 0;
    if (value->is_number()) number = value->get<double>();
    else if (value->is_string()) number = Switches::parseDouble(value->get<std::string>()).value_or(0);
    // The bound sits just below 2^63 (about 9.223e18), because casting a double outside the int64
    // range is undefined. Within it the cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
    return static_cast<int64_t>(number);
}

double Defaults::number(std::string_view key) const {
    auto value = object(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return Switches::parseDouble(value->get<std::string>()).value_or(0);
    return 0;
}

// Numbers become text, but a Boolean gives nullopt, unlike in `integer` and `number`.
std::optional<std::string> Defaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

// One item that is not text rejects the whole array, while an empty array gives an empty vector.
std::optional<std::vector<std::string>> Defaults::stringArray(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::vector<uint8_t>> Defaults::data(std::string_view key) const {
    auto value = object(key);
    if (!value || !isData(*value)) return std::nullopt;
    return Base64::decode((*value)["base64"].get<std::string>());
}

void Defaults::setBoolean(std::string_view key, bool value) { store(key, json(value)); }
void Defaults::setInteger(std::string_view key, int64_t value) { store(key, json(value)); }
void Defaults::setNumber(std::string_view key, double value) { store(key, json(value)); }
void Defaults::setString(std::string_view key, std::string_view value) { store(key, json(std::string(value))); }
void Defaults::setStringArray(std::string_view key, const std::vector<std::string>& value) { store(key, json(value)); }
void Defaults::setData(std::string_view key, const std::vector<uint8_t>& value) {
    // nlohmann turns this list of one text-led pair into an object, the shape `isData` looks for.
    store(key, json{{"base64", Base64::encode(value)}});
}
void Defaults::setObject(std::string_view key, const json& value) { store(key, value); }
void Defaults::remove(std::string_view key) { store(key, std::nullopt); }

// Holding the exclusive lock through the disk write keeps file and memory changes in the same
// order; readers wait meanwhile.
void Defaults::store(std::string_view key, std::optional<json> value) {
    std::unique_lock lock(mutex_);
    json next = values_;
    if (value) next[std::string(key)] = std::move(*value);
    else next.erase(std::string(key));
    try {
        Paths::makeFolders(file_.parent_path());
        // The rename must precede the replacement, which would otherwise overwrite the unreadable
        // file. If making the folder throws, the flag stays set for the next write.
        if (keepBadFile_) {
            std::error_code ec;
            fs::rename(file_, fs::path(file_.string() + ".bad"), ec);
            keepBadFile_ = false;
        }
        // nlohmann's objects keep their keys sorted, so the file is stable between writes.
        SafeFile::replace(file_, next.dump(2) + "\n", 0600);
    } catch (const Failure& failure) {
        dlog(std::string("defaults: ") + failure.description());
    }
    // Also reached after a logged `Failure`: readers then see the new value although the file
    // lacks it, and the next successful write includes it.
    values_ = std::move(next);
}
