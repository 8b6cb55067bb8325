#pragma once

// The rules of the shell services, apart so that tests can check them without a desktop.

#include <optional>
#include <string>
#include <string_view>

namespace ShimSystem {

enum class Openable { web, folder, refused };
// An https address with a host opens in the browser, an existing folder (an absolute path or
// a file: address of one) in the file manager; everything else is refused.
Openable openable(std::string_view url);

// The source of the network file system mounted exactly at `root`, from a mountinfo table.
std::optional<std::string> networkSource(std::string_view mountinfo, std::string_view root);

}  // namespace ShimSystem
