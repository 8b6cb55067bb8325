#pragma once

// The store of the user's corrections for training, and their upload.
//
// Store folder: "corrections" in the data folder (created by every operation that uses it), one
// record per scan, named by the scan's path key, "_" and the scan's file stem (`recordName`):
//   name.tif        the scan at the stored size (at most 3600 px on its long side), 8-bit RGB
//   name_mask.png   what the user decided about each pixel (`maskDust` ...), stored size
//   name_seen.png   255 where the user examined the scan (only with a whole examined map)
//   name.json       the metadata (`Meta`), compact
//   sweeps/namesweeps.json   the Dust Lasso sweeps (only when there were any)
// A record exists once its ".json" does: every file is written under a temporary name first and
// moved into place only when all were written, the ".json" last, so a record whose save failed
// or was cut short leaves no ".json" and nothing half-written under a record's name. Files of
// records without a ".json" are removed by the upload once they are old enough not to belong to
// a save in progress.
//
// The upload sends records written by this installation that have rested 10 minutes, in sealed
// ZIP bundles of at most 75,000,000 bytes of record files each, by HTTPS PUT to "/drop/" on the
// download host; the files of a bundle the server took are deleted. Records written elsewhere
// are moved to the store's "foreign" folder and never sent.
//
// Pictures are 8-bit RGBA, 4 bytes a pixel, row-major; planes are one value a pixel. Every
// function may run on any thread (`save` and `upload` block on the disk and the network: run
// them in background work); they keep no state in memory. Moving records into place, removing
// them and deleting what was sent take one process-wide lock, so a record saved again while an
// upload of its old version is in flight is never deleted in its place.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/Document/VetoedMark.h"
#include "QuenbyEngine/Base/EngineTypes.h"

namespace Corrections {

// Moves a file or folder to the desktop's trash; false when it could not.
using Recycle = std::function<bool(const std::filesystem::path&)>;

// Mask classes of "_mask.png".
constexpr uint8_t maskDust = 255;   // painted, levelled, or detected above the threshold and not erased
constexpr uint8_t maskFalse = 64;   // erased where the detector's probability was above the erase floor
constexpr uint8_t maskRim = 4;      // painted only as the ring around a skipped mark the user had repaired
constexpr uint8_t maskClean = 0;

constexpr int64_t storedSide = 3600;              // longest stored side
// Below this many bytes free on the store's volume nothing is saved: 2,000,000,000, or the setting
// QUENBY_CONTRIBUTE_MIN_FREE (0 or less: no minimum).
uint64_t minFreeBytes();
constexpr int64_t restSeconds = 600;              // a record rests this long before an automatic upload
constexpr uint64_t bundleBytes = 75'000'000;      // record bytes of one bundle (a larger record goes alone)

// One Dust Lasso sweep, as the lasso records it when the sweep ends. Every field is required.
struct Sweep {
    std::vector<std::vector<double>> stamps;
    int64_t x0 = 0, y0 = 0, w = 0, h = 0;  // the swept box
    bool askModel = false;
    double sigma = 0;
    int64_t proposedPixels = 0, keptPixels = 0, erasedPixels = 0, droppedPixels = 0;
    std::vector<int32_t> pixels;  // indices y * width + x at full size
    bool operator==(const Sweep&) const = default;

    nlohmann::ordered_json toJSON() const;
    static std::optional<Sweep> fromJSON(const nlohmann::json& object);
};

// The user's answer to a skipped mark, in stored-image pixels.
struct SecondLookVerdict {
    std::vector<int64_t> box;  // left, top, right, bottom
    std::string verdict;       // "dust" or "not_dust"
    int64_t pixels = 0;        // the mark's pixel count at full size
    bool operator==(const SecondLookVerdict&) const = default;
};

// "name.json": keys are the field names, absent optionals write no key, every other key is
// required when reading.
struct Meta {
    std::string sourcePath;  // the scan's file name only, never a folder
    float threshold = 0;
    int64_t addedPixels = 0;
    int64_t erasedPixels = 0;
    std::optional<int64_t> leveledPixels;
    int64_t width = 0, height = 0;  // stored size
    std::string savedAt;            // ISO 8601, UTC
    std::optional<std::string> writer;   // the installation identifier
    std::optional<std::string> app;      // "1.0.35 (Linux)"
    std::optional<std::string> model;
    std::string kind;  // "correction" or "confirmation"
    double seenFraction = 0;
    std::optional<std::string> scanner;
    std::optional<std::string> machine;  // the computer's name
    std::optional<std::string> software;
    std::optional<int64_t> dpi;
    std::optional<int64_t> sourceWidth, sourceHeight;
    std::optional<int64_t> bitDepth;
    std::optional<std::string> colorSpace;
    std::optional<std::vector<SecondLookVerdict>> secondLook;
    bool operator==(const Meta&) const = default;

    // Compact JSON, keys in the order above.
    std::string encode() const;
    static std::optional<Meta> decode(std::span<const uint8_t> bytes);
};

struct SaveResult {
    enum class Kind { saved, skippedTooLarge, skippedLowDisk, noSignal, failed };
    Kind kind = Kind::failed;
    double share = 0;  // skippedTooLarge: the share of the picture that was too large
    bool operator==(const SaveResult&) const = default;
    // "saved", "skippedLowDisk", "noSignal", "failed", or "skippedTooLarge(0.06)".
    std::string text() const;
};

struct Outcome {
    enum class Kind { uploaded, partial, failed, nothingNew };
    Kind kind = Kind::nothingNew;
    int64_t files = 0;    // files sent (uploaded, partial)
    int64_t bundles = 0;  // bundles sent (uploaded, partial)
    std::string error;    // the failing bundle's message (partial, failed)
    bool operator==(const Outcome&) const = default;
};

// What one record is made of. The buffers are snapshots that nothing changes while the save runs.
struct Record {
    std::string path;  // the scan's full path
    std::shared_ptr<const std::vector<uint8_t>> scan;  // RGBA, width x height
    int64_t width = 0, height = 0;
    std::shared_ptr<const FloatPlane> prob;            // the detector's probability per pixel; may be null
    std::shared_ptr<const std::vector<uint8_t>> user;  // 1 painted as dust, 2 erased, 0 untouched
    float threshold = 0.5f;
    std::string kind = "correction";
    std::shared_ptr<const std::vector<uint8_t>> seen;  // nonzero where examined; may be null
    std::string model = "bundled";
    std::vector<Sweep> sweeps;
    std::set<int64_t> leveled;  // levelled pixels
    std::optional<int64_t> bitDepth;
    std::optional<std::vector<uint8_t>> icc;
};

// ---- the store ----

std::filesystem::path folder();  // "corrections" in the data folder, created
std::string recordName(const std::string& path);
std::filesystem::path sweepURL(const std::string& name);  // creates the store folder

// Writes one record (see the header). Blocks; run it in background work.
SaveResult save(const Record& record);
// The records in the store (its ".json" files, top level).
int64_t count();
// Removes the files of the record of `path` that exist: to the trash through `recycle` (empty:
// the desktop's trash), else deleted.
void discard(const std::string& path, const Recycle& recycle = {});
// Removes every entry of the store folder, "sweeps" and "foreign" included.
void clearAll(const Recycle& recycle = {});

struct ScanInfo {
    std::optional<std::string> scanner, software, colorSpace;
    std::optional<int64_t> dpi;
};
// The scan's Make and Model, Software and resolution tags and its profile's description,
// trimmed and cut to 80 characters; absent when empty (a dpi below 2 is absent).
ScanInfo scanInfo(const std::string& path, const std::optional<std::vector<uint8_t>>& icc);

// An exact area-weighted box reduction from w x h to dw x dh: each output pixel is the rounded
// weighted mean of the source pixels its footprint covers (weights the covered fraction of each
// source pixel along each axis, multiplied), alpha 255. Empty for a size of 0 or less, or when
// `rgba` holds fewer than 4 x w x h bytes.
std::vector<uint8_t> boxDownscale(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t dw, int64_t dh);
// A mask reduction that keeps the strongest class a block holds: 255 when a covered value is
// 128 or more, else 64 when one is above 10, else 4 when one is nonzero, else 0. Empty as above.
std::vector<uint8_t> maxPool(std::span<const uint8_t> mask, int64_t w, int64_t h, int64_t dw, int64_t dh);
// The ring pixels around the skipped marks the user asked to repair: a mark's laid rim when it
// has one, else its box widened by 5 and dilated by a disc of 4, less every such mark's pixels.
std::set<int64_t> repairThisMarkRim(const std::vector<VetoedMark>& marks, int64_t width, int64_t height);

// ---- the upload ----

// One upload run: `force` lifts the 10-minute rest; `contact` goes into every manifest.
// Blocks for up to 10 minutes a bundle; run it in background work, one run at a time.
Outcome upload(bool force, const std::string& contact);
// Packs, seals and sends one bundle of record files (paths relative to the store folder);
// nothing on success, else a one-line failure message.
std::optional<std::string> sendBundle(const std::vector<std::string>& files, int64_t index, const std::string& contact);

}  // namespace Corrections
