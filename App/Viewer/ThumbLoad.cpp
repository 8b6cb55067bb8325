// The filmstrip thumbnail of a picture file: a host editor's render, the cache, or the picture
// with its saved repair laid in.

#include <system_error>

#include "App/App/App.h"
#include "App/Viewer/Thumbs.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace Thumbs {

namespace {

// Must stay within `maxCachedSide`, or `decodeCache` refuses the files written here. Changing it
// does not renew existing cache files, which are judged by their times and not by their size.
constexpr int64_t filmstripSide = 256;

// The error-code overload turns a missing file into none instead of an exception; for the edit
// files and the cache that is an ordinary case.
std::optional<fs::file_time_type> modified(const fs::path& file) {
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    return time;
}

}  // namespace

// The host render hook is looked up again at each call, so clearing it later makes the lambda give
// none. The render-view hook is copied as it is now.
Sources Sources::application() {
    Sources s;
    s.dataDir = SavedEdits::editsDir();
    s.editFile = [](const std::string& path, const std::string& kind) { return SavedEdits::payloadURL(path, kind); };
    if (PortableImage::hostRender) {
        s.hostRender = [](const std::string& path) -> std::optional<std::string> {
            if (!PortableImage::hostRender) return std::nullopt;
            if (auto render = PortableImage::hostRender(path)) return render->string();
            return std::nullopt;
        };
    }
    if (PortableImage::renderViewFile) s.renderViewFile = PortableImage::renderViewFile;
    return s;
}

// Patch indices count pixels, hence the times 4 into RGBA; alpha is left alone. The 16-bit entries
// are laid last, so they win where both lists name a pixel.
void layRepair(PortableImage& picture, std::span<const uint8_t> patch, const std::function<uint8_t(uint16_t)>& eight) {
    const auto decoded = EditsPayload::decodePatch(patch);
    if (!decoded || decoded->width != picture.width || decoded->height != picture.height) return;
    // The decoder refuses indices outside its stated size, which is the picture's: checked again
    // here against the buffer itself, so a picture whose buffer is short is never written past.
    const uint64_t pixels = picture.rgba.size() / 4;
    for (const auto& e : decoded->patch.p8) {
        if (e.index < 0 || uint64_t(e.index) >= pixels) continue;
        uint8_t* p = picture.rgba.data() + e.index * 4;
        p[0] = e.red, p[1] = e.green, p[2] = e.blue;
    }
    for (const auto& e : decoded->patch.p16) {
        if (e.index < 0 || uint64_t(e.index) >= pixels) continue;
        uint8_t* p = picture.rgba.data() + e.index * 4;
        p[0] = eight(e.red), p[1] = eight(e.green), p[2] = eight(e.blue);
    }
}

// `failure` is filled only for `Unreadable`; other load errors return none and leave it empty.
// `fetchThumbs` relies on the difference: it takes a file out of the strip only when there is a
// reason text, and otherwise just moves on.
std::optional<Thumb> loadThumb(const std::string& path, const Sources& sources, std::string* failure) {
    bool rawView = false;
    if (PortableImage::isRaw(path) && sources.renderViewFile) {
        if (const auto bytes = SafeFile::readAll(sources.renderViewFile(path), 1 << 24)) {
            // Parsing with exceptions off gives a discarded value for malformed text, so a damaged
            // view file does not throw here.
            const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
            rawView = PortableImage::RenderView::fromJSON(json).has_value();
        }
    }
    if (!rawView && sources.hostRender) {
        if (const auto render = sources.hostRender(path)) {
            try {
                const PortableImage picture = PortableImage::load(*render, true);
                // Only a render that asks for no turn of its own is used; any other falls through
                // to the cache and the frame's file.
                if (picture.orientation <= 1) {
                    Thumb t = thumb(picture.rgba, picture.width, picture.height, filmstripSide);
                    // The turn comes from the original file, not the render, and `preTurned` marks
                    // the pixels as already upright. The cache bytes have no place for that mark,
                    // so this route returns before the cache is touched.
                    t.exifTurn = exifTurn(qbimg_orientation(path.c_str()));
                    t.preTurned = true;
                    return t;
                }
            } catch (const std::exception&) {
                // A render that cannot be read: the frame's own file gives the thumbnail.
            }
        }
    }

    std::error_code ignored;
    fs::create_directories(sources.dataDir / "thumbs", ignored);
    const fs::path cache = cacheFile(sources.dataDir, path);

    // The latest time among the picture, its repair and its render view; edit files that do not
    // exist have no say.
    std::optional<fs::file_time_type> newest = modified(path);
    if (sources.editFile) {
        for (const char* kind : {"repair", "renderview"}) {
            const auto t = modified(sources.editFile(path, kind));
            if (t && (!newest || *t > *newest)) newest = t;
        }
    }
    if (newest) {
        // Strictly newer: with equal times, an edit saved in the same clock tick as the cache
        // could be missed, so the thumbnail is made again.
        if (const auto cached = modified(cache); cached && *cached > *newest) {
            if (auto t = readCache(cache)) return t;
        }
    }

    PortableImage picture;
    try {
        picture = PortableImage::load(path, false);
    } catch (const PortableImage::Unreadable& error) {
        if (failure) *failure = error.what();
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (sources.editFile)
        if (const auto bytes = SafeFile::readAll(sources.editFile(path, "repair")))
            layRepair(picture, *bytes, [](uint16_t v) { return uint8_t(v >> 8); });
    // Scaled after the repair is laid in, as the patch's indices refer to the full-size picture.
    Thumb t = thumb(picture.rgba, picture.width, picture.height, filmstripSide);
    t.exifTurn = exifTurn(picture.orientation);
    t.preTurned = false;
    try {
        SafeFile::replace(cache, encodeCache(t));
    } catch (const std::exception&) {
        // The cache only spares the next load; the thumbnail is made all the same.
    }
    return t;
}

}  // namespace Thumbs
