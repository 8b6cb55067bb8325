#pragma once

// Raw DNG scans in the rest of the system: the host editor's crop, the scan's view file and
// preview stamp, the scanner's polarity, the repaired copy (written with its undo record, never
// over the original), its read-back checks and the revert to the original sensor values.
//
// What holds for all of it:
//   - Paths are file paths; a raw original is never written. Copies are complete in memory
//     before one atomic write (temporary file beside the target, flushed, renamed).
//   - Failures this namespace raises are `DNGRepair::Failure` with one complete line beginning
//     "Couldn't save " or "Couldn't open " and the file name; failures of reading, parsing and
//     patching (`DNGFile::Failure`, `LJ92::Failure`, file errors) pass through unchanged.
//   - Log lines go to the engine log and begin "dng: ". Nothing keeps state between calls; every
//     operation runs on the caller's thread.
//
// The decode for viewing and the write-back from a repaired positive build on the raw
// rendering (negative, look): `open` reads what the decode reads, `chooseView` decides about a
// stored view, `learnLook` fits the host's look, `dropOutsideCrop` and `write` do the crop limit
// and the copy of the write-back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "QuenbyEngine/RawLook/RawLook.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace DNGRepair {

struct Failure : ::Failure {
    using ::Failure::Failure;
};

enum class Polarity { negative, positive };
std::string rawValue(Polarity polarity);                              // "negative", "positive"
std::optional<Polarity> polarityFromRawValue(std::string_view text);  // any other text: none

// The host editor's crop, in fractions of the calibration's default crop, with its straighten
// angle in degrees. Sensor coordinates are active-area pixels (column, row).
struct Crop {
    double left = 0, top = 0, right = 1, bottom = 1;
    double angle = 0;

    struct Region {
        double x0, y0, x1, y1;  // the unturned crop on the sensor
        double cx, cy;          // centre of rotation: the default crop's centre
        double ca, sa;          // cosine and sine of the angle
        bool turned;
        // Whether pixel (x, y)'s centre lies inside (left and top edges inclusive).
        bool contains(int64_t x, int64_t y) const;
    };
    struct Box {
        int64_t x0, y0, x1, y1;
        bool operator==(const Box&) const = default;
    };

    // Camera Raw's crop from an XMP packet; none without HasCrop true, four numeric edges that
    // enclose something, or when the crop is the whole frame. Edges that are not finite are
    // refused; an angle that is missing or not a finite number is 0.
    static std::optional<Crop> fromXMP(std::span<const uint8_t> xmp);
    // "left, top, right, bottom[, angle]": pieces that are not numbers are skipped; none unless
    // four finite edges enclose something. The whole frame is kept.
    static std::optional<Crop> fromText(std::string_view text);

    bool isWholeFrame() const;
    double straighten() const { return -angle; }
    // A point of the straightened crop frame (sensor units) on the sensor.
    std::pair<double, double> toSensor(double x, double y, const DNGFile::Calibration& cal) const;
    // The four corners on the sensor: top-left, top-right, bottom-right, bottom-left.
    std::array<std::pair<double, double>, 4> quad(const DNGFile::Calibration& cal) const;
    // A box of the crop's size around where the turned crop's centre falls (not clamped).
    Box turnedBox(const DNGFile::Calibration& cal) const;
    Region region(const DNGFile::Calibration& cal) const;
    // The bounding box on the sensor, clamped to the active area; `grow` widens it to take in
    // the turned corners. Edges that are not finite fall back to the active area's edges.
    Box box(const DNGFile::Calibration& cal, bool grow) const;
    // The render-to-sensor affine a host's render of renderW x renderH, shown with `orientation`,
    // starts from: the crop's box (taken at the render's shape when their aspects differ by
    // more than 3 %), its corners turned by the crop's angle.
    RenderMap::Affine renderStart(const DNGFile::Calibration& cal, int64_t orientation, int64_t renderW,
                                  int64_t renderH) const;

    bool operator==(const Crop&) const = default;
};

// The outcome of one write-back.
struct Result {
    int64_t maskedPixels = 0;
    int64_t sitesWritten = 0;
    int64_t tilesWritten = 0;
    int64_t bytesIn = 0;
    int64_t bytesOut = 0;
    double seconds = 0;
};

// A raw scan as read for viewing.
struct Decoded {
    std::filesystem::path source;  // the file read; `write` never writes there
    DNGFile file;
    DNGFile::Layout layout;
    std::vector<uint16_t> samples;
    std::vector<std::optional<LJ92::Frame>> frames;
    int64_t orientation = 1;            // 1..8
    std::optional<Crop> cameraRawCrop;  // the crop in the file's own XMP
    bool firstView = false;
    bool freshView = false;
    bool previewChanged = false;
    RawNegative neg;                     // its window, balance and polarity set
    std::optional<RawLook> look;         // the host's look, learned now or restored
    std::optional<RenderMap> renderMap;  // the host's render registered to the sensor in this call

    // The displayable positive: the soft positive with the look applied.
    RawNegative::Positive positive() const;
};

// The view file of a scan: the window, look and polarity chosen at its first opening.
struct View {
    std::vector<double> window;
    std::optional<nlohmann::json> look;  // the look's own JSON object, kept as it is
    std::optional<bool> positive;
    std::optional<int64_t> version;
    std::optional<std::string> stamp;
    bool operator==(const View&) const = default;
};
// One compact JSON object: "window", "look" when there is one, "positive" only when true,
// "version" and "stamp" when present.
std::string encodeView(const View& view);
// None unless the bytes are a JSON object with a numeric "window" list; other keys are
// optional, but one that is present must have its type.
std::optional<View> decodeView(std::span<const uint8_t> bytes);
// Writes the view atomically; failures are ignored (a view is only a convenience).
void saveView(const View& view, const std::filesystem::path& file);

// What the decode does with a stored view (`stored` none: missing or unreadable).
struct ViewChoice {
    bool useStored = false;       // apply its window, polarity and look
    bool previewChanged = false;  // the file's preview changed since the view was made
    bool addStamp = false;        // write the view back with the current stamp
};
ViewChoice chooseView(const std::optional<View>& stored, bool hostPreview, bool priorWork, bool saveView,
                      const std::optional<std::string>& currentStamp, std::optional<Polarity> polarity,
                      const std::string& name);

// The preview's date text, "|" and its settings digest in hex; none when the file has neither.
std::optional<std::string> previewStamp(const DNGFile& file);

// Reads and parses a DNG and decodes its raw samples, orientation and Camera Raw crop.
Decoded open(const std::filesystem::path& url);

// Reads a raw scan for viewing: the negative with its window and polarity, and the host's look,
// restored from `viewFile` when the stored view holds, else made afresh (and saved when
// `saveView`). `priorWork`: the scan carries hand work made on its current view, which must not
// change under it. Errors of reading and parsing pass through; view file failures are ignored.
Decoded decode(const std::filesystem::path& url, const std::optional<std::filesystem::path>& viewFile,
               bool priorWork, bool saveView, const std::optional<std::vector<uint8_t>>& hostPreview,
               const std::optional<Crop>& hostCrop, std::optional<Polarity> polarity);

// What the look learning found besides the look: the host's render registered to the sensor,
// and the orientation the host shows the frame with when it differs from the file's.
struct MapBox {
    std::optional<RenderMap> map;
    std::optional<int64_t> orientation;
};
// The look of the host's render (`hostPreview`) or of the file's own preview over the crop
// (none: the whole frame); none, with a log line saying why, when it cannot be learned.
std::optional<RawLook> learnLook(const DNGFile& file, const RawNegative& neg, const DNGFile::Calibration& cal,
                                 const std::optional<Crop>& crop, const std::optional<std::vector<uint8_t>>& xmp,
                                 int64_t orientation, const std::string& name,
                                 const std::optional<std::vector<uint8_t>>& hostPreview, MapBox* mapOut);

// The scanner's word on a linear DNG's polarity: its PageName, else sample statistics over a
// coarse grid; none when undecided. `name` is for the log only.
std::optional<Polarity> scannerPolarity(const DNGFile& file, const DNGFile::Layout& layout,
                                        std::span<const uint16_t> samples,
                                        const std::optional<DNGFile::Calibration>& cal, const std::string& name);

// Repairs outside the working crop are dropped before a write-back: every pixel outside the
// crop whose red, green or blue in `repaired16` differs from `shown16` takes `shown16`'s (alpha
// left). Both are RGBA of width x height. Does nothing for a whole-frame crop; answers the
// pixels put back and logs their number otherwise.
int64_t dropOutsideCrop(std::vector<uint16_t>& repaired16, std::span<const uint16_t> shown16, int64_t width,
                        int64_t height, const Crop& crop, const DNGFile::Calibration& cal);

// Look learning: whether the XMP text holds Camera Raw settings; whether it uses Upright.
bool hasCameraRawSettings(std::string_view xmp);
bool usesUpright(std::string_view xmp);
// Orientations to try when lining up a host render of W x H with a crop box: the file's, then
// the two quarter turns when the render's aspect fits the turned box better.
std::vector<int64_t> mapOrientations(int64_t orientation, int64_t boxW, int64_t boxH, int64_t renderW, int64_t renderH);
// The look learning's tuning. `lookParams` reads the switch (LookTuning.cpp) and logs the resolved
// value once per run; the default is the value with none set.
struct LookParams {
    // QUENBY_LOOK_ORIENT (process environment only), when a decimal integer: the one orientation
    // a box fit tries, in place of its own choice.
    std::optional<int64_t> boxOrientation;
};
LookParams lookParams();
// Orientations to try for a box fit with a preview of pw x ph, or the one `tuning` forces.
std::vector<int64_t> boxOrientations(int64_t orientation, int64_t pw, int64_t ph, int64_t boxW, int64_t boxH,
                                     const LookParams& tuning);

// ---- the repaired copy ----

inline const std::set<std::string> rawExtensions = {"dng"};
inline const std::string copySuffix = "-Quenby";

bool isRaw(const std::string& path);
// "<base>-Quenby.dng" beside the scan, or "<base>-Quenby-<n>.dng" with the first free n: an
// existing file is never named.
std::filesystem::path copyURL(const std::filesystem::path& url);

// Stores `samples` (the whole raw sample array after repair) as a copy of `decoded.file` at
// `to`, re-encoding `tiles`, with the undo record chained onto any record the file carries.
// Answers the bytes written. Refuses `to` naming the file that was read.
int64_t write(const Decoded& decoded, std::span<const uint16_t> samples, const std::set<int64_t>& tiles,
              const std::filesystem::path& to);

// The write-back of a repair made on the program's view of a raw scan: `repaired16` (RGBA of
// width x height, the size of the raw's positive) has the look taken off, is carried back to
// the sensor samples it changed (repairs outside the working crop dropped), and the result goes
// into a new copy at `to` through `write`. The decode is the viewing one, under prior work, with
// the view file when one exists. Progress: "Reading the raw" 0.05, "Carrying the repair back"
// 0.35, "Writing" 0.75, "Written" 1.0.
using Progress = std::function<void(const std::string& label, double fraction)>;
Result render(const std::filesystem::path& original, std::span<const uint16_t> repaired16, int64_t width,
              int64_t height, const std::filesystem::path& to, const std::optional<Crop>& crop,
              const std::optional<std::filesystem::path>& viewFile, const Progress& progress);

// The write-back of a repair made on a host's render (`render16`, `repaired16`: RGBA of
// renderW x renderH) registered to the sensor by `map`: both are warped onto the sensor, repairs
// outside the render are dropped, the look (which the scan must have) is taken off relative to
// the render, and the result is carried back as by `render`. `maskedPixels` counts the covered
// sensor pixels the repair changed.
Result renderFromView(const std::filesystem::path& original, std::span<const uint16_t> render16,
                      std::span<const uint16_t> repaired16, int64_t renderW, int64_t renderH, const RenderMap& map,
                      const std::filesystem::path& to, const std::optional<std::filesystem::path>& viewFile,
                      const Progress& progress);

// Whether two paths name the same file: equal in any letter case once made absolute and
// normal, or the same file by identity.
bool namesSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a written copy decodes to a full raw image of the original's size (false with a log
// line when either cannot be read).
bool readsBack(const std::filesystem::path& written, const std::filesystem::path& original);
// Whether the file's undo record also lives in DNGPrivateData.
bool undoSurvivesLightroom(const std::filesystem::path& url);
// Writes `source` with the original samples its undo record lists to `destination`; answers the
// number of samples put back. `destination` may be `source` (replaced atomically).
int64_t revert(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace DNGRepair
