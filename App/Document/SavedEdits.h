#pragma once

// Saved edits: the open scan's edits written after every change and read back when it opens
// again, and the store that keeps them. Sources: App/Document (SavedEditStore.cpp, the files;
// EditLanes.cpp, each image's write lane and save serial; UnsavedEdits.cpp, saves the disk
// refused; DetectionPayloads.cpp, how a detection and a repair were made; Persist.cpp, saving
// and restoring).
//
// Threads: `persist`, `restore` and the state belong to the window's thread; the static members
// may be used from any thread. A save's work runs on its image's lane and holds the role weakly
// (`Needs::self`); what it tells the user comes back through `Needs::post`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "App/App/Question.h"
#include "App/Document/Document.h"
#include "Platform/Dispatch/Dispatch.h"

class SavedEdits {
public:
    // Removes from a restored map what older saves left around the skipped marks.
    using ClearOldRims = std::function<void(FloatPlane& prob, const std::vector<VetoedMark>& vetoed, int64_t w,
                                            int64_t h, const std::string& path)>;

    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // `clearOldRims` is the window's hook (empty: nothing is cleared).
    struct Needs {
        const std::shared_ptr<Document>& doc;  // the open scan
        std::function<std::weak_ptr<SavedEdits>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(const std::string& english)> say;
        std::function<void(const Question& question, std::function<void(int)> answer)> ask;
        std::function<void()> refreshMenus;
        // Before a save of the open scan: the views that follow its state (panels, tone render,
        // mark statistics, spot view), the examined areas counted as saved.
        std::function<void()> beforeSave;
        const ClearOldRims& clearOldRims;
    };
    explicit SavedEdits(Needs needs) : needs(std::move(needs)) {}
    SavedEdits(const SavedEdits&) = delete;
    SavedEdits& operator=(const SavedEdits&) = delete;

    int64_t persistSerial = 0;  // the serial of this owner's latest save request
    bool unsavedTold = false;   // the user was told that saving fails

    // ---- the saved-edit store (any thread) ----
    //
    // One file per image and kind in the data folder, named by the image's key, a dot and the
    // kind ("0123456789abcdef.repair"). Writes of one image run one at a time on that image's
    // lane (`onEditsLane`), each through a unique temporary file beside the target, flushed and
    // renamed, so a crash or a second writer never leaves a torn file. Reads treat the files as
    // outside input.
    static const std::vector<std::string>& payloadKinds();  // the ten kinds a reset removes
    static const std::vector<std::string>& keyKinds();      // every kind, for finding an image's key
    static std::filesystem::path editsDir();                // the data folder, created when missing
    // The absolute, lexically normal path with symbolic links resolved when the file exists.
    static std::string canonicalPath(const std::string& path);
    // The key of the canonical path, unless only the plain path's key has files.
    static std::string payloadKey(const std::string& path);
    static std::vector<std::string> allPayloadKeys(const std::string& path);
    static std::filesystem::path payloadURL(const std::string& path, const std::string& kind);
    // Writes the file now (no data: removes it); a failure is logged "savefail: ", never thrown.
    static void putPayload(const std::string& path, const std::string& kind,
                           const std::optional<std::span<const uint8_t>>& data);
    // As `putPayload`, but throws `Failure` when the file could not be written or removed.
    static void writePayload(const std::string& path, const std::string& kind,
                             const std::optional<std::span<const uint8_t>>& data);
    // One save of an image: each kind's new bytes, or none to remove that kind's file.
    using PayloadSet = std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>>;
    // Writes the set as one save: after a kill at any moment the image's files are those of
    // this save whole, or of the one before whole (see `settleSaves`). Throws `Failure` (a
    // `SafeFile::IOFailure` for the disk's own reasons) when it could not be written; the
    // files are then those of the save before.
    static void writePayloads(const std::string& path, const PayloadSet& files);
    // Finishes, or undoes, an image's save that a kill interrupted; the launch settles all.
    static void settleSaves(const std::string& path);
    static size_t settleAllSaves();
    // A save that could not be written is held in memory (the image's latest only) and
    // written again every 20 s and by the image's next save; restores read it in place of
    // the files. `holdUnsaved` runs on the image's lane after the failure and tells the user
    // once (`unsavedTold`); `unsavedLanded` after a save of serial `serial` landed.
    static void holdUnsaved(const std::string& path, int64_t serial, PayloadSet files, const std::string& reason,
                            std::weak_ptr<SavedEdits> edits);
    static void unsavedLanded(const std::string& path, int64_t serial, std::weak_ptr<SavedEdits> edits);
    // What is held for the image's kind: nothing held (read the file), or the bytes (none: no file).
    static std::optional<std::optional<std::vector<uint8_t>>> unsavedPayload(const std::string& path,
                                                                             const std::string& kind);
    static size_t unsavedImages();
    // Writes every held save again now, each on its image's lane (what the timer does).
    static void retryUnsaved();
    // The message for a save that failed for `reason` (the system's words: a full disk says so).
    static std::string unsavedText(const std::string& reason);
    // The file's bytes; none when it is missing, unreadable or longer than `maxBytes`.
    static std::optional<std::vector<uint8_t>> readPayload(const std::string& path, const std::string& kind,
                                                           uint64_t maxBytes);
    static bool hasPayload(const std::string& path, const std::string& kind);
    // Removes every file of the payload kinds (and "leveled") under both keys, logging each.
    static void forgetEdits(const std::string& path);
    // Runs `block` on the image's lane, after every write already queued for the image.
    static void onEditsLane(const std::string& path, Dispatch::Block block);
    // Runs `block` on the image's lane and waits for it (never from that lane itself).
    static void withEditsLane(const std::string& path, const Dispatch::Block& block);
    // Waits until every write queued for the image has landed.
    static void settleEdits(const std::string& path);
    // No write is queued for the image (nor running).
    static bool editsSettled(const std::string& path);
    // Claims a new save serial for the image; a queued save with an older one writes nothing.
    // Whatever deletes an image's edits claims first and deletes on the lane (`withEditsLane`).
    static int64_t claimEdits(const std::string& path);
    static bool isLatestEdits(const std::string& path, int64_t serial);
    // How the detection and the repair were made: the map written by batch detection, the model
    // version behind it ("bundled" or an installed update's version) and the last repair's
    // threshold, as the shortest decimal text that reads back to the same float ("0.35", "1.0").
    static void writeProb(const std::string& path, std::span<const float> prob, int64_t w, int64_t h);
    static std::string currentModelVersion();
    static void writeDetectModel(const std::string& path);
    static std::optional<std::string> detectModel(const std::string& path, bool hasMap);
    static std::string thresholdText(float threshold);
    static void writeRepairThreshold(const std::string& path, float threshold);
    static std::optional<float> repairThreshold(const std::string& path);
    // Points the picture model's raw hooks at this store (raw view, render view, polarity).
    static void installPictureHooks();

    // ---- saving and restoring the open scan's edits ----
    // Refreshes the panels and saves the open scan's edits on its lane, off this thread.
    void persist();
    // Reads the document's saved edits into it; a summary of what was restored, or none.
    std::optional<std::string> restore(Document& doc);
    // The same for any thread, on a document not yet in place; `clearOldRims` is the window's.
    static std::optional<std::string> restoreEdits(Document& doc, const ClearOldRims& clearOldRims);
    // The state of an image's edit files (every kind under both keys: which exist, and which
    // file each one is), to tell whether they were written, removed or set aside since.
    struct EditsStamp {
        struct File {
            std::string name;
            uint64_t device = 0, inode = 0;
            int64_t size = 0, modified = 0, changed = 0;  // nanoseconds
            bool operator==(const File&) const = default;
        };
        std::vector<File> files;  // the ones that exist, in a fixed order
        bool operator==(const EditsStamp&) const = default;
    };
    static EditsStamp editsStamp(const std::string& path);
    // Saved edits restored into a document on the read's worker: the summary, and the state of
    // the files they were read from (taken before the reading).
    struct RestoredEdits {
        std::optional<std::string> summary;
        EditsStamp stamp;
    };

    // Waits until every queued saved-edit write has landed, at most `limit`; true when all did.
    static bool settleAllEdits(std::chrono::milliseconds limit);

private:
    Needs needs;
};
