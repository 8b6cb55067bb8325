#pragma once

// The scan open in the editor (`Document`) and one undo record (`Change`).
//
// A document holds the picture as loaded, the working pixels that repairs and hand tools change,
// the user's hand marks and hand work, the detection map and the skipped marks, the examined
// record, the look (tone, rotation, crop) and the undo and redo records of its edits. It is made
// (and its saved edits laid on it) on the worker that reads the scan, and dropped when another
// scan becomes current; once put in place it is read and changed on the window's thread only.
//
// Frames are w x h pixels, indices y * w + x; RGBA buffers hold 4 values a pixel. The big
// buffers are `Shared` (copied on write): background work takes `share()` snapshots, and a
// change made through `edit()` never reaches a snapshot already taken. Undo records live only
// in memory and are never saved.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "App/Contribution/Corrections.h"
#include "App/Document/Shared.h"
#include "App/Document/VetoedMark.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Quiet.h"
#include "QuenbyEngine/Adjustments/AdjustmentState.h"

// A crop rectangle in frame pixels, with the straighten angle laid with it (absent when level).
struct CropRect {
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<double> a;
    bool operator==(const CropRect&) const = default;

    // The stored form of the filmstrip and the session: [x/W, y/H, w/W, h/H] and the angle.
    std::vector<double> normalized(int64_t frameW, int64_t frameH) const;
    // From the stored form; none unless it holds at least 4 finite values and the frame has pixels.
    static std::optional<CropRect> fromNormalized(const std::vector<double>& stored, int64_t frameW, int64_t frameH);
};

// Tone, display rotation (degrees clockwise, a multiple of 90) and crop.
struct Look {
    AdjustmentState adjust;
    int64_t rotation = 0;
    std::optional<CropRect> crop;
    bool operator==(const Look&) const = default;
};

using RGB8 = std::array<uint8_t, 3>;
// Hand work: pixel index -> the red, green and blue a hand heal wrote there.
using TouchLayer = std::unordered_map<int64_t, RGB8>;
using Bounds = Quiet::Bounds;  // inclusive; x1 < x0 means empty

class Document;
struct RepairPixelPatch;
struct MarkCells;
namespace EditsPayload {
struct MaskRun;
}

// `b` cut to a w x h frame (empty when it misses the frame).
Bounds withinFrame(Bounds b, int64_t w, int64_t h);

// Where work cached at generation `from` starts replaying a chain of box edits (each with its
// `from` and `to` generations) to reach `now`: the index of the first edit to replay, the
// chain's size when `from` is `now`; none when the chain does not lead from `from` to `now`.
template <typename Edit, typename Generation>
std::optional<size_t> chainSince(const std::vector<Edit>& edits, const Generation& from, const Generation& now) {
    if (from == now) return edits.size();
    for (size_t k = 0; k < edits.size(); ++k)
        if (edits[k].from == from) return edits.back().to == now ? std::optional<size_t>(k) : std::nullopt;
    return std::nullopt;
}

// The edits of one byte plane (the marks, the examined record) that stayed inside a box, as a
// chain of the plane's generations, and the plane's non-zero runs as of generation `runsAt`:
// a save reads the boxes anew into the runs and encodes those, holding no snapshot of the plane.
struct PlaneTrack {
    struct Edit {
        uint64_t from = 0, to = 0;
        Bounds box;
    };
    std::vector<Edit> edits;  // a chain, each starting where the one before ended
    std::shared_ptr<const std::vector<EditsPayload::MaskRun>> runs;
    uint64_t runsAt = 0;
    // Notes that the plane changed only inside `box` from generation `from` to `to`.
    void note(uint64_t from, uint64_t to, const Bounds& box);
    // The runs of `plane` (w x h) now, read anew in the boxes edited since `runsAt`; none when
    // the edits do not lead from the runs to the plane now.
    std::shared_ptr<const std::vector<EditsPayload::MaskRun>> current(const Shared<std::vector<uint8_t>>& plane,
                                                                      int64_t w, int64_t h);
};

struct Change {
    struct UserDelta {
        int64_t pixel;
        uint8_t before, after;
        bool operator==(const UserDelta&) const = default;
    };
    struct TouchDelta {
        int64_t pixel;
        std::optional<RGB8> before, after;  // before absent: added; after absent: removed
        bool operator==(const TouchDelta&) const = default;
    };
    struct LookChange {
        Look before, after;
        bool operator==(const LookChange&) const = default;
    };
    // The answer to skipped mark `k` (an index into `vetoed`) this edit carried out, with the
    // probability values it overwrote.
    struct Answer {
        int64_t k = 0;
        std::vector<std::pair<int64_t, float>> probBefore;
        bool operator==(const Answer&) const = default;
    };

    std::string name;                // "Repair", "Erase", "Mark Spots", ...
    std::vector<int64_t> idx;        // changed pixels, ascending
    std::vector<uint8_t> old8, new8;  // R, G, B per entry of `idx`
    std::optional<std::vector<uint16_t>> old16, new16;  // only when both sides had 16-bit pixels
    std::vector<UserDelta> userDelta;    // ascending by pixel
    std::vector<TouchDelta> touchDelta;  // ascending by pixel
    std::optional<LookChange> look;
    std::optional<Answer> answer;
    bool operator==(const Change&) const = default;

    // The inclusive box of the pixels of `idx` and `userDelta`; none when both are empty.
    std::optional<Bounds> bounds(int64_t w) const;
    // Writes the before values (undo) or the after values (redo) into the document.
    void apply(Document& doc, bool undo) const;
};

class Document {
public:
    // Takes the picture's pixels, profile and raw facts. Throws `Failure` ("document: ...") when
    // the picture's buffers do not hold width x height pixels.
    Document(PortableImage picture, std::string path);
    // A new document of the scan `d` holds, with none of `d`'s edits: its pictures are shared,
    // not copied.
    static std::shared_ptr<Document> unedited(const Document& d);

    // The frame and the scan as loaded: never change.
    const int64_t w;
    const int64_t h;
    const std::string path;
    const Shared<std::vector<uint8_t>> scan8;
    const Shared<std::vector<uint16_t>> scan16;  // absent for 8-bit scans
    const std::optional<std::vector<uint8_t>> icc;
    const bool sourceIsGray;
    const std::optional<PortableImage::RawInfo> raw;

    // Working pixels: repairs, heals and erasing write here, 16-bit copy in step when present.
    Shared<std::vector<uint8_t>> rgba;
    Shared<std::vector<uint16_t>> rgba16;
    Shared<std::vector<uint8_t>> user;  // w x h: 0 no hand decision, 1 marked, 2 erased back to the scan
    Shared<TouchLayer> touch8;          // keys below w x h; automatic repairs leave these pixels alone

    // The stroke being drawn.
    BoolMask mask;       // w x h
    int64_t painted = 0;  // pixels set in `mask` by `stamp`
    Bounds bbox;          // of the pixels set in `mask`
    struct Stamp {
        double x = 0, y = 0, radius = 0;
    };
    std::vector<Stamp> stamps;
    std::optional<std::pair<double, double>> lastPoint;

    int64_t version = 0;
    int64_t attempt = 0;
    std::map<int64_t, int64_t> healAttempts;    // by `attemptKey`
    std::map<int64_t, int64_t> rerollAttempts;  // by `attemptKey`

    Shared<FloatPlane> prob;  // w x h, 0..1; absent before detection
    std::vector<VetoedMark> vetoed;
    std::optional<bool> redClash;
    bool repairedInMemory = false;
    int64_t edits = 0;  // saves requested for this document
    bool showMarks = overlayShownByDefault;
    Quiet::Marks quiet;  // quiet marks and their map
    bool detectRanBehind = false;
    std::set<int64_t> leveled;  // pixels levelled by the line tool; automatic repairs leave them alone
    Shared<std::vector<uint8_t>> seen;  // w x h examined record: 1 examined
    // How many pixels `seen` marks, as of its generation `at`: counted once, then kept by the discs.
    struct SeenCount {
        uint64_t at = 0;
        int64_t count = 0;
    };
    std::optional<SeenCount> seenCount;
    std::vector<Corrections::Sweep> sweeps;  // Dust Lasso sweeps, kept with a training correction

    // The saved repair patch (every pixel that differs from the scan) as of the working pixels'
    // generations `at`, and the edits since that stayed inside a box: a save after a heal then
    // compares the heal's box, not the frame, and holds no snapshot of the whole picture.
    using Generations = std::array<uint64_t, 2>;  // rgba, rgba16
    struct PatchCache {
        std::shared_ptr<const RepairPixelPatch> patch;
        Generations at{};
        bool deep = false;
    };
    struct BoxEdit {
        Generations from{}, to{};
        Bounds box;
    };
    std::optional<PatchCache> patchCache;
    std::vector<BoxEdit> boxEdits;  // a chain, each starting where the one before ended
    Generations generations() const { return {rgba.generation(), rgba16.generation()}; }
    PlaneTrack userTrack, seenTrack;
    // The mark count's cells as of a sensitivity, kept in step with the box edits of `user`.
    std::shared_ptr<MarkCells> markCells;
    // Writes `values` into `user` at the pixels `at` (one each) and notes their box.
    void putMarks(const std::vector<int64_t>& at, const std::vector<uint8_t>& values);
    // Notes that the working pixels changed only inside `box` since `from`.
    void noteBoxEdit(const Generations& from, const Bounds& box);

    AdjustmentState adjust;
    int64_t rotation = 0;  // degrees clockwise
    std::optional<CropRect> crop;
    bool cropFromStraighten = false;
    std::optional<CropRect> hostCropLaid;

    std::vector<Change> undoStack;  // oldest first, at most `undoLimit`
    std::vector<Change> redoStack;  // most recently undone last
    std::optional<Look> lookBase;   // the look the last undo or redo of a look change put in place

    static constexpr size_t undoLimit = 40;
    // `showMarks` of every new document; the launch and the overlay toggle set it (documents
    // are made on the read's worker).
    static inline std::atomic<bool> overlayShownByDefault = true;

    Look look() const { return {adjust, rotation, crop}; }

    // The pixels set in `mask`, in index order, and clearing them: both look inside `bbox` only.
    std::vector<int64_t> strokePixels() const;
    void clearStrokeMask();
    // Paints one disc of `radius` into `mask` (points not finite or 1e9 or more away: nothing).
    void stamp(double x, double y, int64_t radius);
    // Discs from `lastPoint` to the point, at most half the radius (at least 1 px) apart.
    void stroke(double x, double y, int64_t radius);

    // Pushes one `Change` for what differs now from the before copies (taken with `share()`
    // before the edit). Nothing when no pixel and no hand mark changed, or when a copy does not
    // cover the frame.
    void record(const std::string& name, const std::shared_ptr<const std::vector<uint8_t>>& before8,
                const std::shared_ptr<const std::vector<uint16_t>>& before16,
                const std::shared_ptr<const std::vector<uint8_t>>& userBefore,
                const std::shared_ptr<const TouchLayer>& touchBefore);
    // The same for an edit that stayed inside `box`, from crops of that box taken before it
    // (8-bit and 16-bit RGBA, the user's marks): the cost follows the box, not the frame.
    void recordWithin(const std::string& name, const Bounds& box, const std::vector<uint8_t>& before8,
                      const std::vector<uint16_t>* before16, const std::vector<uint8_t>& userBefore,
                      const std::shared_ptr<const TouchLayer>& touchBefore);
    // Compares before and now over `box`; a null `before8` or `userBefore` means unchanged.
    void recordIn(const std::string& name, const Bounds& box, const std::vector<uint8_t>* before8,
                  const std::vector<uint16_t>* before16, const std::vector<uint8_t>* userBefore,
                  const std::shared_ptr<const TouchLayer>& touchBefore, bool deep);
    // Appends to `change` every pixel of `box` whose R, G, B differ between `a8` (indexed over
    // the box) and `b8` (a w-wide frame), with the 16-bit values too when both are given; for
    // work that compares off the window's thread.
    static void comparePixels(Change& change, const Bounds& box, int64_t w, const uint8_t* a8, const uint16_t* a16,
                              const uint8_t* b8, const uint16_t* b16);
    // The saved repair patch of working pixels against the scan: every one of the `n` pixels
    // whose R, G, B differ, in index order; 16-bit entries when both 16-bit buffers are given.
    static RepairPixelPatch patchOf(const uint8_t* rgba, const uint8_t* scan8, const uint16_t* rgba16,
                                    const uint16_t* scan16, size_t n);
    // Pushes a finished record (look changes, answers): the oldest goes past `undoLimit`, and
    // the redo stack empties.
    void push(Change change);

    // Clears the skipped-mark answers of every record: `prob` and `vetoed` were replaced whole.
    void detachRepairMarkUndo();

    // Stores the quiet marks (replacing the old ones).
    void setQuiet(std::vector<PixelList> marks);
    // Moves the quiet marks that `touching` (w x h) meets into the user's marks; how many.
    int64_t takeQuiet(std::span<const uint8_t> touching);

    // The 32-pixel cell of a mark's median pixel, (y / 32) * 100000 + x / 32; none when empty.
    static std::optional<int64_t> attemptKey(std::vector<int64_t> pixels, int64_t width);

    int64_t pixels() const { return w * h; }

private:
    struct Scan {
        int64_t w = 0, h = 0;
        std::string path;
        Shared<std::vector<uint8_t>> scan8;
        Shared<std::vector<uint16_t>> scan16;
        std::optional<std::vector<uint8_t>> icc;
        bool sourceIsGray = false;
        std::optional<PortableImage::RawInfo> raw;
    };
    explicit Document(Scan scan);
};
