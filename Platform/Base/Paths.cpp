/*
 * Works out the program's folders from the environment, with the user's home as the fallback, and
 * creates them on request. Nothing is cached: each call reads the environment again, so a changed
 * variable takes effect at the next call.
 */
#include "Platform/Base/Paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <system_error>

#include "Platform/Base/Environment.h"

namespace fs = std::filesystem;

namespace Paths {

fs::path homeDir() {
    if (auto home = Switches::env("HOME"); home && !home->empty()) return *home;
    // The user database answers when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

bool makeFolders(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::path partial;
    // Walks down from the root or first piece, making one level at a time; folders that already
    // exist keep their mode.
    for (const auto& piece : folder) {
        partial /= piece;
        if (fs::is_directory(partial, ec)) continue;
        // EEXIST is let through because another process may have made the folder since the check;
        // the final test still fails if a plain file stands there.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return fs::is_directory(folder, ec);
}

static fs::path xdgFolder(std::string_view variable, const fs::path& fallback) {
    // A relative value is ignored in favour of the fallback.
    if (auto value = Switches::env(variable); value && !value->empty() && fs::path(*value).is_absolute())
        return fs::path(*value) / "Quenby";
    return homeDir() / fallback / "Quenby";
}

fs::path dataDir() {
    fs::path folder;
    // This folder is used as given, without "Quenby" appended.
    if (auto custom = Switches::env("QUENBY_DATA_DIR"); custom && !custom->empty())
        folder = fs::absolute(*custom);
    else
        folder = xdgFolder("XDG_DATA_HOME", ".local/share");
    makeFolders(folder);
    return folder;
}

fs::path logsDir() {
    fs::path folder = dataDir() / "logs";
    makeFolders(folder);
    return folder;
}

fs::path configDir() {
    fs::path folder = xdgFolder("XDG_CONFIG_HOME", ".config");
    makeFolders(folder);
    return folder;
}

fs::path executableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path canonical(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) return path.lexically_normal();
    // Resolves the part that exists and keeps the rest as written, so a file yet to be created
    // also works.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return absolute;
    return resolved;
}

}  // namespace Paths
