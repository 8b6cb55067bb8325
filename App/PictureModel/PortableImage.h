#pragma once

// The application's in-memory picture and the operations that load it, resample it for a print
// size and write it back with the source's metadata. Plain C++ over the shim: no Qt.
//
// What holds for all of it:
//   - `rgba` is always 8-bit RGBA, width x height x 4, alpha 255; `rgba16` (alpha 65535) is
//     present when the source had 16 bits per sample, and for raw scans.
//   - Failures throw `PortableImage::Failure` with one English line: loading messages begin with
//     the file name, writer messages are the shim's text, metadata messages begin "metadata: ".
//   - Nothing here keeps state between calls except the raw hooks, which the application sets at
//     launch; every operation may run on several threads at once on different files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

struct PrintSize;

struct PortableImage {
    struct Failure : ::Failure {
        using ::Failure::Failure;
    };
    // The file is there but holds no picture the loaders can read (not an image, cut short,
    // empty, damaged): reading it again gives the same answer. Out of memory is not this.
    struct Unreadable : Failure {
        using Failure::Failure;
    };

    // Raw facts of a DNG scan shown through its own rendering.
    struct RawInfo {
        DNGFile::Calibration calibration;
        int64_t orientation = 1;
        std::optional<DNGRepair::Crop> cameraRawCrop;
        bool positive = false;  // the scan is already a positive
    };

    // The program's mark in written files.
    struct Stamp {
        std::string appVersion;
        std::optional<std::string> detectionModel;
    };

    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgba;
    std::optional<std::vector<uint16_t>> rgba16;
    std::optional<std::vector<uint8_t>> icc;
    bool sourceIsGray = false;
    int64_t orientation = 1;
    std::optional<std::vector<double>> rawCropOnFirstOpen;
    bool rawCropIsFromHost = false;
    bool rawPreviewChanged = false;
    bool rawJPEGXL = false;
    bool rawCropFromRender = false;
    std::optional<RawInfo> raw;
    bool renderView = false;
    bool renderViewFresh = false;

    // ---- loading ----

    // Loads a TIFF, JPEG or PNG scan (or hands a raw scan to `loadRaw`). `keepView` matters only
    // for raw scans.
    static PortableImage load(const std::string& path, bool keepView = true);
    // A reduced picture of a scan still being read: `w` x `h` RGBA 8-bit, as the whole picture's
    // 8-bit copy will be, of a `width` x `height` scan whose EXIF orientation is `orientation`.
    // A reduced picture (`w` x `h`) of a picture of `width` x `height` whose top `rows` rows it
    // covers (`height` when whole).
    struct Preview {
        int64_t w = 0, h = 0, width = 0, height = 0, rows = 0, orientation = 1;
        std::vector<uint8_t> rgba;
    };
    // As `load`, handing `preview` (on the reading thread, before the load returns) a reduced
    // picture when one can be had early (large TIFFs and JPEGs): more of it as the rows of a file
    // decoded in order arrive, the last one whole.
    static PortableImage load(const std::string& path, bool keepView, const std::function<void(Preview)>& preview);
    // Raw DNG scans: an adopted host render while it is there (a gone one under saved work is
    // refused), else the raw engine's soft positive with the host's look applied when one was
    // learned (or the host's render itself when this decode registered it), and the crop for the
    // first opening. Loads that keep the view are serialised per file. Decode failures:
    // "<name>: " and the engine's description.
    static PortableImage loadRaw(const std::string& path, bool keepView);
    // True when the lower-cased extension names a raw format ("dng").
    static bool isRaw(const std::string& path);

    // Hooks the application sets for the raw loader (each may be absent).
    static inline std::function<std::filesystem::path(const std::string& scan)> renderViewFile;
    static inline std::function<std::pair<std::filesystem::path, bool>(const std::string& scan)> rawView;
    static inline std::function<std::optional<DNGRepair::Crop>(const std::string& scan)> hostCrop;
    static inline std::function<std::optional<DNGRepair::Polarity>(const std::string& scan)> hostPolarity;
    static inline std::function<std::optional<std::filesystem::path>(const std::string& scan)> hostRender;
    static inline std::optional<std::filesystem::path> looksDir;
    static inline std::function<void(const std::string& scan)> renderViewMade;
    static inline std::function<std::optional<std::vector<uint8_t>>(const std::string& scan)> hostLook;
    // The host's render of a raw scan adopted as the picture to edit: the render's file name
    // inside `looksDir` and its registration to the sensor. Stored as one compact JSON object at
    // `renderViewFile(scan)`.
    struct RenderView {
        std::string render;
        RenderMap map;
        std::optional<int64_t> version;
        std::optional<bool> adopted;

        nlohmann::json toJSON() const;
        static std::optional<RenderView> fromJSON(const nlohmann::json& j);
        // The scan's sidecar at `renderViewFile(scan)`; none without the hook or when it is
        // missing, unreadable or undecodable.
        static std::optional<RenderView> read(const std::string& scan);
        // Writes the sidecar atomically; nothing without the hook; failures are ignored.
        static void write(const RenderView& view, const std::string& scan);
        // The render as the picture to edit; none when it is gone, of another size than the map's
        // or turned.
        static std::optional<PortableImage> picture(const RenderView& view);
    };
    // The crop the host's render covers on the W x H sensor picture ([left, top, width, height]
    // in fractions, with the straightening angle as a fifth value when it is turned); none when
    // it covers a tenth or less in either direction.
    static std::optional<std::vector<double>> renderCrop(const RenderMap& map, int64_t width, int64_t height);

    // Writes a repaired raw scan into a new copy of `original` at `to`: through the host's render
    // when the repair was made on the scan's render view (its map has the picture's size), else
    // through the scan's own rendering. `path` is the scan as the application knows it.
    static DNGRepair::Result saveRaw(const std::string& path, const std::filesystem::path& original,
                                     std::span<const uint16_t> repaired16, int64_t width, int64_t height,
                                     const std::filesystem::path& to, const std::optional<DNGRepair::Crop>& crop,
                                     const std::optional<std::filesystem::path>& viewFile,
                                     const DNGRepair::Progress& progress);

    // Decoders the raw engine calls. The JPEG XL tile decoder (`DNGFile::decodeJXL`) is installed
    // once at launch; the preview decoders (`RawLook`'s, previews reduced to 2048 pixels on the
    // longer side, full renders kept whole) before raw scans are loaded, once.
    static void installPreviewDecoder();
    static void installJXLDecoder();
    // A JPEG or TIFF in memory as packed 8-bit RGB, reduced by whole-pixel block averaging so the
    // longer side is at most `maxSide` (INT64_MAX: no reduction); none when it cannot be decoded
    // or holds no 1-, 3- or 4-channel picture.
    struct RGB8 {
        std::vector<uint8_t> rgb;
        int64_t width = 0, height = 0;
    };
    static std::optional<RGB8> decodeRGB(std::span<const uint8_t> data, int64_t maxSide);

    // ---- resampling and print size ----

    struct Taps {
        int64_t start = 0;
        std::vector<float> w;  // one weight per source index from `start` on, summing to 1
    };
    // Kernel table for n source samples to m outputs: triangle filter when reducing, Catmull-Rom
    // cubic when enlarging, edges replicated.
    static std::vector<Taps> taps(int64_t n, int64_t m);
    // Separable resampling of interleaved 4-channel samples (all four filtered alike). Rows run in
    // parallel bands; the result does not depend on the thread count.
    template <typename Sample>
    static std::vector<Sample> resampled(const std::vector<Sample>& src, int64_t w, int64_t h, int64_t nw, int64_t nh,
                                         float top);

    struct Applied {
        int64_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        std::optional<std::vector<uint16_t>> rgba16;
        std::optional<int64_t> dpi;  // the resolution to mark the written file with
    };
    static Applied applying(const std::optional<PrintSize>& size, int64_t w, int64_t h, std::vector<uint8_t> rgba,
                            std::optional<std::vector<uint16_t>> rgba16);

    // ---- writers and metadata ----

    static void writeJPEG(const std::string& path, int64_t width, int64_t height, const std::vector<uint8_t>& rgba,
                          const std::optional<std::vector<uint8_t>>& icc);
    static void writePNG(const std::string& path, int64_t width, int64_t height, const std::vector<uint8_t>& rgba,
                         const std::optional<std::vector<uint16_t>>& rgba16, const std::optional<std::vector<uint8_t>>& icc);
    static void writeTIFF(const std::string& path, int64_t width, int64_t height, const std::vector<uint8_t>& rgba,
                          const std::optional<std::vector<uint16_t>>& rgba16,
                          const std::optional<std::vector<uint8_t>>& icc, bool uncompressed);
    // A one-channel file of the kind `ext` names ("jpg"/"jpeg", "png", anything else TIFF) when
    // the picture is neutral; false (nothing written) when it is not or cannot be converted.
    static bool writeGray(const std::string& path, const std::string& ext, int64_t width, int64_t height,
                          const std::vector<uint8_t>& rgba, const std::optional<std::vector<uint16_t>>& rgba16,
                          const std::optional<std::vector<uint8_t>>& icc, bool uncompressed);

    // The XMP packet for a written file: the source's packet cleaned of structural and editor
    // properties, with the stamp and resolution descriptions added. Throws when a source packet
    // has no "</rdf:RDF>" to add them to, rather than dropping its contents.
    static std::optional<std::string> exportXMP(const std::optional<std::string>& xmp, const std::optional<Stamp>& stamp,
                                                bool turned, std::optional<int64_t> dpi);
    // `staged`: `to` is a temporary the caller places, and flushes, itself: a TIFF takes the
    // metadata in place, and nothing is flushed here.
    static void carryMetadata(const std::string& from, const std::string& to, bool turned,
                              const std::optional<Stamp>& stamp, std::optional<int64_t> dpi, bool staged = false);
    // Puts a finished temporary file at the destination through a hidden (dot-named) staged copy
    // in the destination's folder. Without `replacing` an existing destination is never touched.
    static void place(const std::string& temporary, const std::string& destination, bool replacing, bool keepSource);
    static void replace(const std::string& target, const std::string& source);

    // The namespace URI of the program's `quenby` XMP prefix.
    static constexpr const char* kStampNamespace = "http://ns.quenby.app/xmp/1.0/";
};
