#pragma once

// The folders outside the data and config folders that the program writes into (an overwrite's
// scans, export and hot-folder destinations), remembered in "write-folders.json" in the data
// folder (a JSON array of absolute paths, at most `kMaxFolders`) from the moment the first
// temporary goes into each. A kill mid-write leaves hidden temporaries beside the user's own
// pictures; the next launch sweeps every remembered folder of them, whatever their age (a
// single instance runs, so none is in use), and starts the list afresh.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace WriteFolders {

inline constexpr size_t kMaxFolders = 256;

// Installs the hook that remembers each folder the process writes a temporary into.
void remember();
// Removes our temporaries from each remembered folder and from `alsoFolders` (and their
// subfolders, one level down), then forgets the list. Returns how many went.
size_t sweep(const std::vector<std::filesystem::path>& alsoFolders);

}  // namespace WriteFolders
