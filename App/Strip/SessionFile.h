#pragma once

// The session document: the filmstrip in order and the open image, as "session.json" and every
// stored session hold it. Dates are seconds (with fraction) since 2001-01-01 00:00:00 UTC; keys
// are written sorted and absent values are left out. A document with a required key missing or
// any key of the wrong type is unreadable as a whole.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Strip/StripEntry.h"

struct SessionFile {
    struct DocRecord {
        std::string path;
        double threshold = 0;
        bool hasDetection = false;
        bool hasEdits = false;
        std::optional<int64_t> fileSize;
        std::optional<std::chrono::system_clock::time_point> fileModified;
        std::optional<std::string> fileID;
        std::optional<AdjustmentState> adjust;
        std::optional<int64_t> rotation;
        std::optional<std::vector<double>> crop;
        std::optional<int64_t> fineOverride;
        bool operator==(const DocRecord&) const = default;
    };

    std::vector<DocRecord> docs;
    std::optional<std::string> currentPath;
    std::optional<std::chrono::system_clock::time_point> savedAt;
    bool operator==(const SessionFile&) const = default;

    // Entry -> record; an entry without a recorded size takes the file's size and date now.
    static DocRecord record(const StripEntry& entry, float fallbackThreshold);
    // Record -> entry (the path normalised, the threshold narrowed to 32 bits).
    static StripEntry entry(const DocRecord& record);
    // Drive-letter and network paths written with forward slashes get backslashes.
    static std::string normalizedPath(const std::string& path);

    std::string encode() const;
    // Nullopt when the text is not a readable session document.
    static std::optional<SessionFile> decode(std::string_view text);
    // The session document in a file; nullopt when it is missing, unreadable or does not decode.
    static std::optional<SessionFile> read(const std::filesystem::path& file);

    // Seconds since 2001-01-01 UTC, and back.
    static double referenceSeconds(std::chrono::system_clock::time_point when);
    static std::chrono::system_clock::time_point fromReferenceSeconds(double seconds);
};
