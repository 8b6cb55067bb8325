#pragma once

// Frames a host editor hands over: which opened paths are round trips, the host that sent each,
// the crop it applied, its working copy of a raw frame and its own render of it. Three signals
// claim a path, in this order: the marker "handoff" the host side writes into the data folder
// just before it starts the program, a JSON sidecar beside the image that the Photoshop script
// writes, and a parent process that is one of the host programs the settings trust.
//
// Everything comes from outside and is checked before it is kept: the parent is judged by the
// full path of its executable against the trusted locations (never by a file name), a marker
// older than 15 minutes or dated more than a minute ahead counts for nothing, a working copy is
// kept only when it is an existing DNG beside the frame (or in the temporary folder) and not the
// frame itself, and a render only when it lies directly in "handoff-looks".
//
// The tables live for the process and are never saved; the marker is deleted once read. Keys
// are canonical paths. Every function may be called from any thread; one lock guards the tables.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace Handoff {

// The Photoshop sidecar: the image's path with "json" for its extension.
struct PSRoundTrip {
    std::string app;  // "photoshop" for a hand-off
    std::string doc;  // the Photoshop document's name
};

// The key of a path in every table: its canonical form without trailing separators.
std::string key(const std::string& path);

// The entry point, at launch and for each request of a later launch: the given paths (as
// passed) that are round trips. Installs the picture model's crop and look hooks first.
std::set<std::string> roundTripPaths(const std::vector<std::string>& paths, const std::optional<std::string>& parentHost);
// Records every non-empty path under `host`; answers those paths.
std::set<std::string> claim(const std::vector<std::string>& paths, const std::string& host);

bool isRoundTrip(const std::string& path);
std::optional<std::string> host(const std::string& path);
// "Lightroom", "Photoshop", "Capture One", else "the editor".
std::string hostName(const std::string& word);
// "lightroom.exe", "photoshop.exe", "captureone.exe"; none for another word.
std::optional<std::string> hostExe(const std::string& word);
// Whether the marker of the path's hand-off asked for an automatic clean.
bool autoClean(const std::string& path);
// Bumped each time a hand-off claims frames; the replacement question is asked again after it.
int64_t handOffs();

// The host word of a parent executable (its full path) when a trusted location is exactly that
// executable. `trusted` holds "word=/full/path" entries (the setting's form); an entry without a
// word, or with a path that is not absolute, trusts nothing.
std::optional<std::string> trustedHostOf(const std::string& parentExe, const std::vector<std::string>& trusted);
// The host word of this process's parent when it is trusted, computed once (the first call's
// `trusted` decides).
std::optional<std::string> trustedParentHost(const std::vector<std::string>& trusted);

// ---- per-frame accessors ----
std::optional<std::filesystem::path> render(const std::string& path);
std::optional<DNGRepair::Crop> crop(const std::string& path);
std::optional<std::filesystem::path> copy(const std::string& path);
// The host's render, handed out once until a new marker or a reset frees it.
std::optional<std::vector<uint8_t>> takeLook(const std::string& path);
// Frees the host's look of a frame that was reset or reloaded.
void forgetLook(const std::string& path);

// The sidecar beside `path`, when it reads and decodes with both members.
std::optional<PSRoundTrip> sidecar(const std::string& path);
std::filesystem::path sidecarPath(const std::string& path);

// Whether the working copy a marker names may be written for the frame: an existing regular
// DNG file (not a link) in the frame's folder or the temporary folder, other than the frame.
bool acceptableCopy(const std::string& frame, const std::string& copy);

// ---- when a new render arrives for a frame worked on before ----
enum class Freshen { unchanged, startedOver, keptWork };
using PayloadURL = std::function<std::filesystem::path(const std::string& path, const std::string& kind)>;
Freshen freshenForHostRender(const std::string& path, const PayloadURL& payload);
bool keptHandWork(const std::string& path);
// Whether the frame kept its hand work at its last hand-off; forgets it, so that it is told once.
bool takeKeptHandWork(const std::string& path);
// Render views not changed for `days` whose frame holds no work: deleted with their detection;
// answers their payload keys.
std::set<std::string> removeIdleRenderViews(double days);
// The idle render views, then the renders in "handoff-looks" older than `days` that no render
// view names.
void pruneRenders(double days);
// The payload keys whose render view was let go and whose filmstrip entry waits to be reset;
// `taken` removes one.
std::set<std::string> renderViewsDropped();
void takeDroppedRenderView(const std::string& payloadKey);

// Whether a run-length encoded ledger holds a run with a non-zero value (hand heals).
bool ledgerHasWork(std::span<const uint8_t> ledger);

// The last component of a path, as messages name a frame; whether a path exists on disk.
std::string fileName(const std::string& path);
bool onDisk(const std::string& path);

// Empties every table (tests).
void resetForTests();

}  // namespace Handoff
