#pragma once

// Thumbnails: every small picture of the window (filmstrip and grid cells, the navigator,
// session cards, the scopes) is a `Thumb` (App/Strip/StripEntry.h), BGRA with alpha 255.
// This is the one downscaler that makes them, the quarter turns of pixel buffers, and the
// filmstrip thumbnail of a picture file through the ".thumb" cache in the data folder.
//
// Nothing here keeps state; every function may run on any thread.
//
// The cache file (little-endian): width u32, height u32, width x height x 4 BGRA bytes, then one
// byte of clockwise quarter turns (the file's EXIF turn / 90). It is outside input: a file is
// taken only when both sides lie in 1..`maxCachedSide`, its length is exactly 4 w h + 9 (worked
// out in 64 bits before anything is read) and the turn byte is 0..3.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "App/PictureModel/PortableImage.h"
#include "App/Strip/StripEntry.h"

namespace Thumbs {

// The longest side a cache file may claim (filmstrip thumbnails are 256).
inline constexpr int64_t maxCachedSide = 4096;

// The thumbnail of 8-bit RGBA `w` x `h` pixels whose longer side becomes `maxSide` (a smaller
// picture is enlarged by repeating pixels). Each output pixel averages a sparse grid of one to
// seven samples each way of its source block. An empty or short buffer gives a 1 x 1 black
// thumbnail rather than reading past it.
Thumb thumb(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t maxSide);

// Pixels of four samples turned clockwise by `degrees` rounded down to quarter turns (-90 is
// 270); q = 0 or an empty or short buffer gives the input back unchanged.
template <typename T>
struct Turned {
    std::vector<T> buf;
    int64_t w = 0, h = 0;
};
Turned<uint8_t> turn(std::vector<uint8_t> buf, int64_t w, int64_t h, int64_t degrees);
Turned<uint16_t> turn(std::vector<uint16_t> buf, int64_t w, int64_t h, int64_t degrees);

// EXIF orientation to the clockwise turn it asks for: 3 -> 180, 6 -> 90, 8 -> 270, else 0
// (mirrored orientations give no turn).
int64_t exifTurn(int64_t orientation);

// The cache file's bytes for a thumbnail, and the thumbnail in cache bytes (none when refused).
std::vector<uint8_t> encodeCache(const Thumb& t);
std::optional<Thumb> decodeCache(std::span<const uint8_t> bytes);
// Reads the cache file; none when it is missing, unreadable or refused. The length is checked
// against the header before the pixels are read.
std::optional<Thumb> readCache(const std::filesystem::path& file);

// Where `loadThumb` looks besides the picture file. Empty hooks are skipped.
struct Sources {
    std::filesystem::path dataDir;  // holds "thumbs" and the saved edits
    // The saved-edit file of a kind ("repair", "renderview") for the path.
    std::function<std::filesystem::path(const std::string& path, const std::string& kind)> editFile;
    // The file of a host editor's render of a handed-over frame.
    std::function<std::optional<std::string>(const std::string& path)> hostRender;
    // A raw scan's render-view file (a raw scan whose view decodes skips the host render).
    std::function<std::filesystem::path(const std::string& path)> renderViewFile;

    // The application's: its data folder, saved-edit store and picture hooks.
    static Sources application();
};

// The filmstrip thumbnail (256 on the longer side) of a picture file, through the cache: a host
// editor's render when there is one (not cached, `preTurned`), else a cache file newer than the
// picture and its saved repair and render view, else the picture loaded with its saved repair
// laid in (and the cache rewritten). None when the picture cannot be loaded; when the file holds
// no readable picture (`PortableImage::Unreadable`), the loader's one-line reason goes into
// `failure` when given. File errors are silent and fall back to the next way.
std::optional<Thumb> loadThumb(const std::string& path, const Sources& sources = Sources::application(),
                               std::string* failure = nullptr);

// Lays a saved repair file's pixels into the picture's 8-bit pixels (`eight` makes a byte of
// each 16-bit value); a patch that does not decode, or is for another size, changes nothing.
void layRepair(PortableImage& picture, std::span<const uint8_t> patch, const std::function<uint8_t(uint16_t)>& eight);

// The cache file of a path.
std::filesystem::path cacheFile(const std::filesystem::path& dataDir, const std::string& path);

}  // namespace Thumbs
