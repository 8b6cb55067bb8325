#pragma once

// Host names of network addresses.

#include <string_view>

namespace Hosts {

// localhost, 127.x.x.x in dotted decimal, or [::1]: the hosts plain HTTP may go to (tests).
bool isLoopback(std::string_view name);

}  // namespace Hosts
