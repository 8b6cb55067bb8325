#pragma once

// The program's folders. Folders the program creates are made with mode 0700.
//   data folder    QUENBY_DATA_DIR, else $XDG_DATA_HOME/Quenby, else ~/.local/share/Quenby
//   logs folder    "logs" inside the data folder
//   config folder  $XDG_CONFIG_HOME/Quenby, else ~/.config/Quenby (the user-defaults store)

#include <cstddef>
#include <filesystem>

namespace Paths {

std::filesystem::path dataDir();        // created when missing
std::filesystem::path logsDir();        // created when missing
std::filesystem::path configDir();      // created when missing
std::filesystem::path executableDir();  // the folder of the running executable
std::filesystem::path homeDir();

// The absolute, lexically normal form of `path`, with symbolic links resolved when it exists.
std::filesystem::path canonical(const std::filesystem::path& path);

// Creates `folder` and its missing parents with mode 0700; true when it exists afterwards.
bool makeFolders(const std::filesystem::path& folder);

}  // namespace Paths
