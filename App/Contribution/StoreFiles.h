#pragma once

// What the store and its upload share about the files of the store folder.

#include <filesystem>
#include <mutex>
#include <string>

#include "App/Contribution/Corrections.h"

namespace Corrections::StoreFiles {

// Held while records are moved into place, removed, or deleted after their upload.
std::mutex& lock();

// To the trash through `recycle` (empty: the shim's), else deleted (a folder with what it holds); errors ignored.
void removeOne(const std::filesystem::path& entry, const Recycle& recycle);

}  // namespace Corrections::StoreFiles
