#pragma once

// The training contribution. Nothing of the user's scans leaves the computer unless
// `prefs.contribute` is on. A capture after each Repair, a commit by hand, the export and the
// closing question keep correction records in the store (`Corrections`); uploads send the
// signal records and then the records that have rested, sealed, to "/drop/" on the download
// host, one correction upload and one signals upload at a time. Sources: Capture.cpp (capturing
// corrections and the marks fingerprints), Commit.cpp (committing), Consent.cpp (consent and
// upload scheduling), Signals.cpp (the signal records and their upload), Identity.cpp
// (installation identifier and sender details), LaunchPing.cpp and Seal.cpp (sealing every
// upload).
//
// Threads: the commands and the state belong to the window's thread; the store, the sealing
// and the identity helpers (the static members) may run anywhere. Background work holds the
// role weakly (`Needs::self`) and comes back through `Needs::post`.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "App/App/Question.h"
#include "App/Contribution/Corrections.h"
#include "App/Prefs/Prefs.h"
#include "App/Strip/StripEntry.h"
#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"

class Document;

class Contribution {
public:
    // What the role needs of the rest of the program, lent by its owner for the role's life.
    struct Needs {
        Prefs& prefs;
        const std::shared_ptr<Document>& doc;  // the open scan
        const std::vector<StripEntry>& strip;
        std::function<std::weak_ptr<Contribution>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(std::chrono::milliseconds, Dispatch::Block)> after;
        std::function<void(const std::string& english)> say;
        // Shows the question; `answer` gets the chosen button (never after the owner is gone).
        std::function<void(const Question&, std::function<void(int)> answer)> ask;
        std::function<void()> savePrefs;
        std::function<bool()> touring;                       // the first-run tour runs
        std::function<std::vector<std::string>()> selected;  // the selection, else the open image
        std::function<void()> persist;                       // saves the open scan's edits
        // The Sensitivity slider's value, 0..100; empty or none: `prefs.defaultSensitivity`.
        const std::function<std::optional<double>()>& sensitivity;
        const Corrections::Recycle& recycle;                 // the window's trash; empty: the shim's
    };
    explicit Contribution(Needs needs) : needs(std::move(needs)) {}
    Contribution(const Contribution&) = delete;
    Contribution& operator=(const Contribution&) = delete;

    // Capturing after a Repair of the open scan: a signal line, then at most one record saved in
    // the background; the outcome is said and a saved record starts an automatic upload.
    void captureCorrection(const Document& doc, float threshold);
    // The one-in-twenty draw of a confirmation, uniform in [0, 1); empty: the process's generator.
    std::function<double()> confirmationDraw;
    // SHA-256 of the run-length-encoded mark layer of a scan (the open one from memory, another
    // from its "mask" saved edit); none when it has no marks.
    std::optional<std::string> marksFingerprint(const std::string& path);
    static std::string fingerprint(std::span<const uint8_t> data);
    // Scan path -> the fingerprint of the marks last kept for training ("committed.json", read
    // at first use, written after every change).
    const std::map<std::string, std::string>& committed();
    void noteCommitted(const std::string& path, const std::string& fingerprint);
    // The detection model behind a scan's marks: the one saved with its map, else the installed
    // update, else "bundled".
    static std::string modelName(const std::string& path, bool hasMap);

    // Committing: records of the current marks of chosen images, never the same marks twice.
    std::vector<std::string> uncommittedPaths();
    void commitSelected(const std::optional<std::vector<std::string>>& paths, std::function<void()> done = {});
    // Throws every kept correction away after asking; `done` only once the store was cleared.
    void clearCorrections(std::function<void()> done);

    // Consent and scheduling.
    // `counted`: the marks added and erased in `doc.user`, counted off the window's thread.
    void maybeAskToContribute(const Document& doc, std::optional<std::array<int64_t, 2>> counted = std::nullopt);
    static std::array<int64_t, 2> markCounts(const std::vector<uint8_t>& user);  // hand marks 1 and 2
    void setContribute(bool on, std::function<void(bool)> done);
    // Sends the signals, then the kept corrections; `done` gets the outcome text.
    void uploadCorrections(bool manual, std::function<void(const std::string&)> done = {});
    void uploadSignals();
    // What the status line says when an upload ends ("" for nothing).
    static std::string uploadText(bool manual, const Corrections::Outcome& outcome);
    bool uploadingCorrections = false;
    bool correctionRetryScheduled = false;
    static constexpr std::chrono::seconds correctionRetryDelay{630};

    // One line of "signals.jsonl" (any thread; serialised with the signals upload's trim).
    static void recordSignal(float threshold, bool edited, const FloatPlane* prob);
    // Seals and sends the whole of "signals.jsonl" and, on a 2xx answer, cuts the sent bytes
    // from its front. Blocks; the HTTP status, or -1 when nothing was sent (no lines, another
    // signals upload in flight, sealing failed).
    static int sendSignals();

    // Identity and sender details (any thread, except `edgeSeenAddress`: background only).
    static std::string installID();   // 8 lower-case hex digits, "install-id", fixed per process
    // Reads "install-id", or makes and writes a new identifier when it holds none.
    static std::string loadInstallID();
    static std::string machineID();   // 16 lower-case hex digits, the same for every launch
    static std::string pcName();
    static std::string versionTag();  // the version without blanks and dashes
    static std::string userLocale();
    static std::optional<std::string> edgeSeenAddress();
    static bool isOwnWriter(const std::optional<std::string>& writer);
    // Control and format characters dropped, blanks trimmed, at most 120 characters.
    static std::string cleanedContact(std::string_view contact);
    // The launch ping, once per ping schema, after the terms are accepted.
    void sendLaunchPing();
    // The ping's "gpu" entry from the system description: what follows "GPU " up to the next
    // ";" (at most 300 characters when none follows); empty when the description has no "GPU ".
    static nlohmann::json gpuEntry(std::string_view systemInfo);
    // The ping's "os": the first non-empty segment of the system description, cut at ";"
    // ("Linux" when there is none), every "(10.0 " made "(".
    static std::string windowsVersion(std::string_view systemInfo);
    bool pingInFlight = false;
    static constexpr int64_t pingSchema = 4;

    // Sealing every upload to the maker's public key (any thread).
    struct SealError : Failure {
        using Failure::Failure;
    };
    static std::vector<uint8_t> sealForDrop(std::span<const uint8_t> data);
    static const std::vector<uint8_t>& bundleInfo();

private:
    void runCommit(std::vector<std::string> paths, std::function<void()> done);
    void landUpload(bool manual, const Corrections::Outcome& outcome, const std::function<void(const std::string&)>& done);

    Needs needs;
    std::optional<std::map<std::string, std::string>> committed_;
};
