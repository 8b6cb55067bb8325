// Expanding dropped or chosen paths into the scan files they hold: files by their extension,
// folders listed recursively in a file browser's order. A folder walk never follows a link to a
// folder and never enters the same folder twice (by device and inode), so a link loop or a
// bind mount cannot make it run forever; it also stops at a fixed depth and entry count.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <utility>

#include "App/App/App.h"
#include "App/L10n/TextUnits.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

constexpr int maxDepth = 32;
constexpr size_t maxEntries = 200000;

std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The relative paths of every file below `root` (folders themselves are not listed: only files
// can be scans), without entering a folder link or a folder seen before.
std::vector<std::string> listFiles(const fs::path& root) {
    std::vector<std::string> files;
    std::set<std::pair<dev_t, ino_t>> visited;
    struct Pending {
        fs::path dir;
        std::string rel;
        int depth;
    };
    std::vector<Pending> todo{{root, "", 0}};
    size_t seen = 0;
    bool capped = false;
    while (!todo.empty()) {
        Pending at = std::move(todo.back());
        todo.pop_back();
        struct stat st {};
        if (::stat(at.dir.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
        std::error_code ec;
        for (fs::directory_iterator it(at.dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (++seen > maxEntries) {
                capped = true;
                break;
            }
            const std::string name = it->path().filename().string();
            const std::string rel = at.rel.empty() ? name : at.rel + "/" + name;
            std::error_code typeError;
            const fs::file_status link = it->symlink_status(typeError);
            if (typeError) continue;
            if (fs::is_directory(link)) {
                if (at.depth + 1 < maxDepth) todo.push_back({it->path(), rel, at.depth + 1});
                else capped = true;
            } else if (fs::is_regular_file(it->status(typeError)) && !typeError) {
                files.push_back(rel);
            }
        }
        if (capped && seen > maxEntries) break;
    }
    if (capped) dlog("open: the listing of " + root.string() + " stopped at its depth or entry limit");
    return files;
}

bool hiddenComponent(const std::string& rel) {
    size_t start = 0;
    while (start <= rel.size()) {
        const size_t end = rel.find_first_of("/\\", start);
        const std::string piece = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && piece.front() == '.') return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool App::isScanFile(const std::string& path) {
    static const std::set<std::string> known{"tif", "tiff", "jpg", "jpeg", "png", "dng"};
    return known.contains(lowerExtension(fs::path(path).filename().string()));
}

std::vector<std::string> App::scans(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) continue;
        if (!fs::is_directory(status)) {
            if (isScanFile(path)) found.push_back(path);
            continue;
        }
        std::vector<std::string> inside = listFiles(path);
        std::stable_sort(inside.begin(), inside.end(), TextUnits::browserOrder());
        const fs::path root(path);
        for (const std::string& rel : inside)
            if (isScanFile(rel) && !hiddenComponent(rel)) found.push_back((root / rel).string());
    }
    return found;
}
