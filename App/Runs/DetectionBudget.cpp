// Saved detections are cheap to make again and large to keep: those of images that hold
// nothing else are trimmed, oldest first, to the storage budget of the preferences. Only files
// are touched; images in use and detections from the last day are never trimmed.

#include <algorithm>
#include <filesystem>
#include <map>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

void App::capDetections(int64_t budget, const std::set<std::string>& keep) {
    static const std::set<std::string> detectionKinds{"prob", "quiet", "model", "vetoed"};
    struct Image {
        bool onlyDetection = true;
        int64_t bytes = 0;
        fs::file_time_type newest = fs::file_time_type::min();
        std::vector<fs::path> files;
    };
    std::map<std::string, Image> images;
    std::error_code ec;
    for (fs::directory_iterator it(editsDir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        const std::string name = it->path().filename().string();
        const auto dot = name.find('.');
        if (dot != 16) continue;  // "<16 hex digits>.<kind>"
        const std::string key = name.substr(0, dot), kind = name.substr(dot + 1);
        Image& image = images[key];
        if (!detectionKinds.contains(kind)) {
            image.onlyDetection = false;
            continue;
        }
        image.bytes += int64_t(it->file_size(fileError));
        image.newest = std::max(image.newest, it->last_write_time(fileError));
        image.files.push_back(it->path());
    }
    int64_t total = 0;
    std::vector<std::pair<fs::file_time_type, std::string>> order;
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& [key, image] : images) {
        if (!image.onlyDetection || image.files.empty()) continue;
        total += image.bytes;
        if (!keep.contains(key) && image.newest < dayAgo) order.emplace_back(image.newest, key);
    }
    if (total <= budget) return;
    dlog("storage: detections over " + std::to_string(budget) + " bytes (" + std::to_string(total) + "); trimming the oldest");
    std::sort(order.begin(), order.end());
    for (const auto& [when, key] : order) {
        if (total <= budget) break;
        for (const fs::path& file : images[key].files) fs::remove(file, ec);
        total -= images[key].bytes;
    }
}
