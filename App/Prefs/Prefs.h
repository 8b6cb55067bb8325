#pragma once

// The user's settings as one plain record. The application owns one instance; the interface
// reads and sets its fields directly and calls `save()` after every change.
//
// Stored as "prefs.json" in the data folder: one JSON object keyed by the field names,
// pretty-printed with sorted keys. Decoding is tolerant: every key is read on its own, a missing
// or unreadable key takes its default, ranged numbers are clamped, and the older key
// "hotRecordKeepGB" (in half units) is still honoured. Only a top level that is not an object
// fails. Six fields are also mirrored into the user-defaults store, where the engine's switches
// read them.
//
// All loading and saving happens on the user-interface thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/Export/ExportPreset.h"
#include "App/Export/NameSlot.h"
#include "App/PictureModel/PrintSize.h"

struct Prefs {
    // Ranges noted on a field are clamped when decoding.
    int64_t healFeather = 0;  // 0..8; mirrored
    bool separateBrushSizes = true;
    bool penPressureBrush = true;
    int64_t eraseRadius = 12;  // 1..512
    bool hideMarksOnRepair = false;
    bool secondPass = true;
    bool rehealLongMarks = true;  // mirrored
    bool showFenceSitters = false;
    bool stickySensitivity = false;
    double defaultSensitivity = 0.5;  // 0.05..0.95
    bool detectOnSelect = false;
    bool removeScannerLines = false;
    bool verifierEnabled = true;  // mirrored
    bool midPassDetect = true;    // mirrored
    bool fineDetect = false;      // mirrored
    bool fineAutoDetect = true;   // mirrored
    bool showFineToggle = false;
    bool toneGrayChannelConfirmed = false;
    bool restoreSessionOnLaunch = true;
    bool warnMissingFiles = true;
    std::string chromeStyle = "safelight";
    int64_t sessionHistoryCount = 12;  // 0..20
    int64_t recordKeepGB = 12;         // one of recordKeepChoices
    bool sessionBrowserAtLaunch = true;
    bool exportToSourceFolder = false;
    bool exportRotated = true;
    bool hideHotFolder = false;
    bool showToolLabels = true;
    bool hotFolderBelowTone = false;
    std::vector<std::string> toneOrder{toneSections.begin(), toneSections.end()};  // a permutation of toneSections
    std::vector<std::string> toneHidden{"scope"};
    double filmstripSize = 120.0;  // 92..300
    std::string filmstripPosition = "left";
    double gridCellSize = 200.0;  // 110..360
    std::vector<std::string> syncOptions{"levels", "curves", "color"};
    bool syncLevelsAuto = false;
    double autoLevelsClip = 0.1;  // 0..1, percent clipped at each end
    bool autoLevelsPerChannel = false;
    std::string exportDestination = "folder";
    bool overwriteMode = false;
    std::optional<std::string> exportFolder;
    bool keepSubfolders = true;
    std::string exportFormat = "auto";
    bool exportRawUsesFormat = false;
    PrintSize exportPrintSize;
    std::vector<NameSlot> nameSlots = NameSlot::defaults();  // exactly 4
    std::vector<ExportPreset> exportPresets;
    std::optional<std::string> exportPresetName;
    std::string orderNumber;
    std::string clientName;
    std::string clientID;
    std::string twinCheck;
    bool showNavigator = false;
    int64_t canvasShade = 0;     // 0..3
    int64_t cropRatioIndex = 1;  // at least 0
    bool cropFlip = false;
    double cropCustomW = 16.0;
    double cropCustomH = 9.0;
    bool cropAutoFrame = false;
    int64_t overlayColor = 0;     // at least 0
    double overlayOpacity = 1.0;  // 0.1..1
    bool overlayShown = true;
    int64_t brushRadius = 12;  // 1..512
    double cloneSoftness = 0.25;
    double cloneOpacity = 1.0;
    bool cloneMatchTone = false;
    std::map<std::string, bool> folds;
    bool hasSeenWelcome = false;
    std::string settingsTab = "general";
    std::string acceptedTermsVersion;
    double acceptedTermsAt = 0.0;  // seconds since 1970-01-01 UTC
    int64_t pingSentSchema = 0;
    bool sendCrashReports = true;
    bool autoCheckAppUpdates = true;
    bool betaUpdates = false;
    bool useGraphicsCard = true;
    bool lassoAskModel = false;
    std::string crashContactEmail;
    std::vector<std::string> uploadedCrashReports;
    bool contribute = false;
    bool detectSkipsExamined = false;
    bool autoRotateEnabled = true;
    bool hushDetectOverHandWork = false;
    bool closeAfterSaveBack = true;
    std::string jxlSaveAs = "ask";
    bool autoCleanRoundTrips = false;
    // Host editors whose launch of this program counts as a hand-off: "word=/full/path/of/its/executable".
    std::vector<std::string> trustedHostApps;
    bool contributeDisclosureShown = false;
    bool contributeAsked = false;
    std::string contributorContact;

    // The Tone panel's sections in their canonical order.
    static constexpr std::array<std::string_view, 7> toneSections{"histogram", "scope", "light", "curves",
                                                                  "levels",    "color", "split"};
    // The allowed storage budgets, in gigabytes.
    static constexpr std::array<int64_t, 4> recordKeepChoices{4, 12, 24, 50};

    bool operator==(const Prefs&) const = default;

    // Decoding: throws Failure only when the text is not JSON or its top level is not an object.
    static Prefs decode(const nlohmann::json& object);
    static Prefs decode(std::string_view jsonText);
    // Every field under its name; an absent optional text writes no key. Throws Failure when a
    // value has no JSON form (a number that is not finite).
    nlohmann::json encode() const;
    // The stored form: pretty-printed, sorted keys, UTF-8, with a final line feed.
    std::string encodedText() const;

    // "prefs.json" in the data folder.
    static std::filesystem::path fileURL();
    // Reads the file (defaults when it is missing or cannot be decoded) and writes the mirror.
    static Prefs load();
    static Prefs load(const std::filesystem::path& file);
    // Writes the mirror, then the file (atomically, mode 0600). Never fails towards the caller.
    void save() const;
    void save(const std::filesystem::path& file) const;
    // The six mirrored entries, always written together.
    void writeMirror() const;
};
