#pragma once

// Reading an appcast: the items of an RSS feed with the update namespace
// ("http://www.andymatuschak.org/xml-namespaces/sparkle", usually the "sparkle:" prefix).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Appcast {

struct Item {
    std::string version;       // "sparkle:version" of the item or its enclosure: compared with the build
    std::string shortVersion;  // "sparkle:shortVersionString": shown; empty when not given
    std::string os;            // "sparkle:os" of the enclosure; empty when not given
    std::string title;
};

// The items that name a version, in feed order; nullopt when the text is not well-formed XML
// or has no RSS channel.
std::optional<std::vector<Item>> items(std::string_view xml);

// The newest item for this system (no "sparkle:os", or one that begins with "linux"), by
// version order; nullopt when there is none.
std::optional<Item> newestForThisSystem(const std::vector<Item>& items);

}  // namespace Appcast
