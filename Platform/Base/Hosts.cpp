/*
 * Decides from the text alone, with no name lookup, whether a host is the local machine.
 */
#include "Platform/Base/Hosts.h"

#include <algorithm>

namespace Hosts {

bool isLoopback(std::string_view name) {
    if (name == "localhost" || name == "[::1]") return true;
    if (name.substr(0, 4) != "127.") return false;
    int parts = 0;
    // `<=` lets a trailing dot produce an empty last part, so "127.0.0.1." is refused.
    for (size_t start = 0; start <= name.size(); ++parts) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        const std::string_view part = name.substr(start, dot - start);
        // Three digits at most also keep `value` from overflowing.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = 0;
        for (char c : part) value = value * 10 + (c - '0');
        if (value > 255) return false;
        start = dot + 1;
    }
    // Short forms such as "127.1" fail here.
    return parts == 4;
}

}  // namespace Hosts
