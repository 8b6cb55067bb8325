/*
 * Reads a notice from the model list's JSON and decides whether it may be shown. decode accepts or
 * refuses the object as a whole; applies then weighs the result against a Context. The Context
 * carries the application version, the shown ids and the time as plain values, so applies reads
 * neither store nor clock, and it does not record that a notice was shown.
 */
#include "App/ModelFeed/FeedNotice.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "Platform/Base/Versions.h"
#include "Platform/Defaults/Defaults.h"

namespace {

// Takes ASCII digits only, no sign or space. dayStart passes two or four characters, so the int
// cannot overflow.
std::optional<int> digits(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Seconds since 1970 of the start of "yyyy-MM-dd" (UTC), or nullopt when it is no such date.
std::optional<int64_t> dayStart(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto year = digits(text.substr(0, 4)), month = digits(text.substr(5, 2)), day = digits(text.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    // Refuses what fits the pattern but is no calendar day, such as "2023-02-30".
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch() / std::chrono::seconds(1);
}

}  // namespace

FeedNotice::Context FeedNotice::Context::current(std::string appVersion, const Defaults& store) {
    return Context{std::move(appVersion), store.stringArray("feedNoticesShown").value_or(std::vector<std::string>{}),
                   std::chrono::system_clock::now()};
}

std::optional<FeedNotice> FeedNotice::decode(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto text = value.find("text");
    if (id == value.end() || !id->is_string() || text == value.end() || !text->is_string()) return std::nullopt;
    FeedNotice notice{id->get<std::string>(), text->get<std::string>(), {}, {}, {}};
    for (auto [key, field] : {std::pair{"below", &notice.below}, std::pair{"until", &notice.until},
                              std::pair{"platform", &notice.platform}}) {
        auto found = value.find(key);
        if (found == value.end() || found->is_null()) continue;
        if (!found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    return notice;
}

bool FeedNotice::applies(const Context& context) const {
    if (platform) {
        std::string lower = *platform;
        // tolower is undefined for negative values, hence the unsigned char.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (lower != "linux") return false;
    }
    if (std::find(context.shown.begin(), context.shown.end(), id) != context.shown.end()) return false;
    if (until) {
        if (auto start = dayStart(*until)) {
            // The start of the following day, so the last day counts in full: "2024-05-10" ends at
            // 2024-05-11 00:00 UTC. A date that cannot be read sets no limit.
            const auto last = std::chrono::system_clock::time_point(std::chrono::seconds(*start + 86400));
            if (context.now > last) return false;
        }
    }
    if (below && !older(context.appVersion, *below)) return false;
    return !text.empty();
}

bool FeedNotice::older(std::string_view a, std::string_view than) { return Versions::older(a, than); }
