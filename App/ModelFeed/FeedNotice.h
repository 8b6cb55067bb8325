#pragma once

// A notice the maker attaches to the model list (its key "notice"): a short message shown at
// most once per user, limited by platform, last day and application version.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class Defaults;

struct FeedNotice {
    std::string id;                       // a notice is shown at most once per id
    std::string text;                     // the message
    std::optional<std::string> below;     // only for application versions older than this
    std::optional<std::string> until;     // last day, "yyyy-MM-dd" in UTC
    std::optional<std::string> platform;  // only "linux" (any case) applies here

    // What `applies` weighs besides the notice.
    struct Context {
        std::string appVersion;
        std::vector<std::string> shown;  // ids already shown ("feedNoticesShown")
        std::chrono::system_clock::time_point now;
        // The application's version, the store's "feedNoticesShown" and the clock.
        static Context current(std::string appVersion, const Defaults& store);
    };

    // The notice of a JSON value, or nullopt unless it is an object with string `id` and
    // `text` and the optional keys, when present and not null, are strings.
    static std::optional<FeedNotice> decode(const nlohmann::json& value);

    // Whether the notice may be shown now: the platform fits, it was not shown before, its last
    // day (when readable) has not passed, the application is older than `below` (when given)
    // and the text is not empty.
    bool applies(const Context& context) const;

    static bool older(std::string_view a, std::string_view than);
};
