#pragma once

// What the export run and overwrite in place share (internal to App/Export): the temporary a
// file is written to beside its destination, the saved repair laid over a loaded picture, the
// writer for an extension, the file facts both consult, the lanes that run scans side by side,
// and the tallies each run hands back to the window's thread.
//
// Workers call these on background threads; nothing here keeps state between calls.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/App/App.h"
#include "App/PictureModel/PortableImage.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace ExportWork {

// The open document as a worker sees it: shared pictures and the look, taken on the window's
// thread.
struct OpenScan {
    std::string path;
    std::shared_ptr<const std::vector<uint8_t>> rgba;
    std::shared_ptr<const std::vector<uint16_t>> rgba16;
    int64_t w = 0, h = 0;
    std::optional<std::vector<uint8_t>> icc;
    AdjustmentState adjust;
    std::optional<std::vector<double>> crop;  // the stored form
    int64_t rotation = 0;
    bool changed = false;  // the working pixels differ from the scan as loaded
    bool gray = false;

    static OpenScan of(const Document& doc);
    // A picture of the snapshot's pixels (copies, for the worker to change).
    PortableImage picture() const;
};

// A fresh temporary file in the destination's folder (dot-named, so hidden, and swept when an
// interrupted run leaves it), removed when it goes away unless it was placed. A writer that
// fails or a run that stops half-way therefore leaves neither a partial file nor a stray one.
class Staged {
public:
    // `ext` is the extension without its dot; `mode` what a new file gets (less the umask).
    // Throws `PortableImage::Failure` when the folder refuses a new file.
    Staged(const std::filesystem::path& destination, const std::string& ext, unsigned mode = 0666);
    ~Staged();
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    const std::filesystem::path& path() const { return temp_; }
    std::string string() const { return temp_.string(); }
    // Runs `writer` on the temporary; a failure it throws is told with the destination's name in
    // place of the temporary's, which the user never sees.
    void write(const std::function<void()>& writer) const;
    // Flushes the file and moves it to `destination` only when nothing is there; throws
    // `PortableImage::Failure` ("X already exists") otherwise, and the temporary goes.
    void placeNew(const std::filesystem::path& destination);
    // Flushes the file and renames it over `destination`.
    void placeOver(const std::filesystem::path& destination);

private:
    std::filesystem::path temp_, destination_;
    bool placed_ = false;
};

// Lays a saved repair over the pixels (8-bit entries into `rgba`; 16-bit entries into `rgba16`
// when present and, narrowed as (v + 128) / 257, into `rgba`). False, with nothing changed, when
// an entry lies outside the w x h picture.
bool layPatch(const RepairPixelPatch& patch, int64_t w, int64_t h, std::vector<uint8_t>& rgba,
              std::optional<std::vector<uint16_t>>& rgba16);
// Reads the scan's saved repair and lays it over `picture`. False when the file cannot be read,
// does not decode, was made for another size or reaches outside the picture.
bool laySavedRepair(const std::string& scan, PortableImage& picture);

// Writes the picture in the format `ext` names ("jpg"/"jpeg", "png", else TIFF). A gray scan is
// written with one channel when its pixels are neutral; otherwise, and for a colour scan, as RGB,
// then never with a gray scan's profile, which no RGB file can carry.
void writePicture(const std::string& file, const std::string& ext, bool gray, int64_t w, int64_t h,
                  const std::vector<uint8_t>& rgba, const std::optional<std::vector<uint16_t>>& rgba16,
                  const std::optional<std::vector<uint8_t>>& icc, bool uncompressed);

// The extension of a path, lower-cased, without its dot.
std::string lowerExt(const std::string& path);
// True for a TIFF scan stored without compression.
bool uncompressedTIFF(const std::string& scan);
// The clockwise turn an orientation tag asks for: 3 is 180, 6 is 90, 8 is 270, others 0.
int64_t quarterTurn(int orientation);
// Whether the scan has a host render view that reads and decodes.
bool hasRenderView(const std::string& scan);

// Cuts both buffers to a crop in its stored form (when it fits the picture, straightened by its
// angle) and turns them clockwise by `turn` degrees; w and h follow.
void cutAndTurn(std::vector<uint8_t>& rgba, std::optional<std::vector<uint16_t>>& rgba16, int64_t& w, int64_t& h,
                const std::optional<std::vector<double>>& crop, int64_t turn);

// What a run's worker takes from the window's thread: its cancel flag, the way to the window's
// queue, and the record of files written by hand (callable from any thread).
struct Outlet {
    std::shared_ptr<App::Flag> cancel;
    std::function<void(Dispatch::Block)> toWindow;
    std::function<void(const std::string&)> recordHandExport;
};
Outlet outlet(const Export::Needs& needs, std::shared_ptr<App::Flag> cancel);
// The stamp of a written file: this build and the model behind the scan's detection (`open`:
// the open scan, whose map may not be saved yet).
PortableImage::Stamp stamp(const std::shared_ptr<Document>& open, const std::string& path);

// Runs scan(i) for every path on lanes (below), each after started(i, finished so far); answers
// which ran, so a stopped run reports only those.
std::vector<char> runScans(const std::vector<std::string>& paths, const Outlet& outlet,
                           const std::function<void(size_t index, size_t finished)>& started,
                           const std::function<void(size_t index)>& scan);

// Runs body(i) for every i below n on parallel lanes of the user-initiated queue and returns
// when the last one started has finished (the caller is a background thread). Items start in
// order, each only while `cancel` is not set and while its estimated working memory (`bytes`)
// fits beside the items running; one item may always run.
void runLanes(size_t n, const App::Flag& cancel, const std::vector<uint64_t>& bytes,
              const std::function<void(size_t)>& body);
// The working memory a scan of that size takes on either road, estimated from its header.
uint64_t workingBytes(const std::string& scan);

}  // namespace ExportWork

// What an export run tells its summary step.
struct Export::ExportTally {
    std::vector<std::string> paths;
    int64_t exported = 0, copied = 0, suffixed = 0, withoutMetadata = 0;
    std::vector<std::string> failed;
    std::map<std::string, std::string> written;  // source -> destination, picture road only
    double seconds = 0;
    bool beside = false;
    std::optional<std::filesystem::path> folder;
    std::shared_ptr<Flag> cancel;
};

// What an overwrite run tells its summary step.
struct Export::OverwriteTally {
    std::vector<std::string> replaced;
    std::vector<std::string> failures;
    int64_t rawCopies = 0;
    std::vector<std::string> pendingJXL;
    std::function<void(const std::vector<std::string>&)> then;
};

namespace ExportWork {

// The export's summary line, without its closing period.
std::string summaryText(const Export::ExportTally& tally);
// The overwrite's status line.
std::string overwriteSummary(const Export::OverwriteTally& tally);

}  // namespace ExportWork
