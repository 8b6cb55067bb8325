// Sending one frame back for its host: its repaired pixels, from the open document or its saved
// repair, written over the host's ordinary picture (same format, tone applied, metadata carried)
// or, for a raw frame, rendered into the host's working copy or a new "-Quenby.dng" copy. The
// host's file is touched only by the rename that puts the finished file in its place.

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include "App/App/App.h"
#include "App/Export/ExportWork.h"
#include "App/L10n/L10n.h"
#include "App/RoundTrip/Handoff.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace fs = std::filesystem;
using namespace ExportWork;

namespace {

// Called without a format or precision, to_chars writes the fewest digits that read back as the
// same double: 0.1 gives "0.1", not a row of zeros. The buffer is not terminated, so the string is
// built from the end pointer.
std::string shortest(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Any one sign is enough: a repair in memory, a touched area, or pixels that differ from the scan.
bool openChanged(const Document& d) { return d.repairedInMemory || !d.touch8->empty() || !d.rgba.equals(d.scan8); }

// The render's stages as the return bar words them.
std::string stageWord(const std::string& stage) {
    if (stage == "Reading the raw") return "reading the raw";
    if (stage == "Carrying the repair back") return "carrying the repair back";
    if (stage == "Writing") return "writing";
    return "written";
}

// Expects the extension in lower case and without its dot, as sendBack passes it.
bool writesBack(const std::string& ext) {
    return ext == "tif" || ext == "tiff" || ext == "jpg" || ext == "jpeg" || ext == "png";
}

}  // namespace

// Collects what the background job needs from the window: the open document's pixels and tone, and
// the tone of each strip entry. A strip entry without adjustments gets the default state.
Export::ReturnContext Export::returnContext() const {
    ReturnContext ctx;
    if (needs.doc) {
        const OpenScan scan = OpenScan::of(*needs.doc);
        ReturnContext::Open open;
        open.path = needs.doc->path;
        open.px.rgba = *scan.rgba;
        if (scan.rgba16) open.px.rgba16 = *scan.rgba16;
        open.px.w = scan.w, open.px.h = scan.h;
        open.px.icc = scan.icc;
        open.px.gray = scan.gray;
        open.adjust = needs.doc->adjust;
        // Decided here along with the pixels, so that repairedPixels can tell an untouched open
        // document from a repaired one without going back to it.
        open.changed = openChanged(*needs.doc);
        ctx.open = std::move(open);
    }
    for (const auto& e : needs.strip) ctx.tones[e.path] = e.adjust.value_or(AdjustmentState());
    return ctx;
}

// A saved repair counts even for a frame that isn't open; unsaved work counts only for the open
// one.
bool Export::hasRepair(const std::string& path) const {
    if (SavedEdits::hasPayload(path, "repair")) return true;
    return needs.doc && needs.doc->path == path && openChanged(*needs.doc);
}

// For the open document the snapshot alone decides, and the saved repair isn't read. For other
// frames the saved patch is laid over a fresh load of the file. An empty answer means no repair; a
// repair that exists but can't be used throws ReturnSkip.
std::optional<Export::FramePixels> Export::repairedPixels(const std::string& path, const ReturnContext& ctx) {
    if (ctx.open && ctx.open->path == path) {
        if (!ctx.open->changed) return std::nullopt;
        return ctx.open->px;
    }
    const auto bytes = SavedEdits::readPayload(path, "repair", SafeFile::kReadLimit);
    if (!bytes) return std::nullopt;
    PortableImage picture = PortableImage::load(path, true);
    const auto decoded = EditsPayload::decodePatch(*bytes);
    // The patch has to fit the picture as it is on disk now. The sizes are compared before
    // layPatch changes any pixels, so a file resized since the repair is skipped.
    if (!decoded || decoded->width != picture.width || decoded->height != picture.height ||
        !layPatch(decoded->patch, picture.width, picture.height, picture.rgba, picture.rgba16))
        throw ReturnSkip(L10n::mark("its saved repair could not be read back"));
    FramePixels px;
    px.rgba = std::move(picture.rgba);
    px.rgba16 = std::move(picture.rgba16);
    px.w = picture.width, px.h = picture.height;
    px.icc = std::move(picture.icc);
    px.gray = picture.sourceIsGray;
    return px;
}

// Takes the pixels by value because the tone is applied to them in place. An ordinary picture is
// replaced at its own path and answers true; a raw goes to a copy and answers false.
std::pair<std::string, bool> Export::sendBack(const std::string& path, FramePixels px, const ReturnContext& ctx,
                                          const std::function<void(const std::string&, double)>& progress,
                                          const std::function<void(const std::string&)>& recordHandExport) {
    const std::string name = Handoff::fileName(path);
    const auto tell = [&](const std::string& text, double f) {
        if (progress) progress(text, f);
    };

    if (!DNGRepair::isRaw(path)) {
        const std::string ext = lowerExt(path);
        // Bytes of another format under the host's name would ruin its file.
        if (!writesBack(ext)) throw ReturnSkip(L10n::mark("Quenby writes back TIFF, JPEG and PNG files only"));
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) throw ReturnSkip(L10n::mark("it is not there any more"));

        AdjustmentState tone;
        // The open document's tone comes first, then the strip's; a frame found in neither keeps
        // the identity tone and its pixels go out unchanged.
        if (ctx.open && ctx.open->path == path) tone = ctx.open->adjust;
        else if (const auto found = ctx.tones.find(path); found != ctx.tones.end()) tone = found->second;
        if (!tone.isIdentity()) {
            Adjustments::apply(tone, px.rgba, int(px.w), int(px.h));
            // The 16-bit pixels, when there are any, need the same tone as the 8-bit ones, since
            // both are passed to the writer.
            if (px.rgba16) Adjustments::apply16(tone, *px.rgba16, int(px.w), int(px.h));
        }
        tell(name + ": writing", 0.5);
        const PortableImage::Stamp stamp{exportAppVersion, SavedEdits::detectModel(path, SavedEdits::hasPayload(path, "prob"))};
        struct stat info {};
        // The new file takes over the old one's permissions: a mode of 0100664 masked with 07777
        // leaves 0664. Without this the rename would change who may open the host's file.
        const unsigned mode = ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0644;
        Staged staged(path, ext, mode);
        // The picture is written first and the metadata then carried into it from the host's file,
        // which must still be the old one at that point; both steps come before placeOver.
        staged.write([&] {
            writePicture(staged.string(), ext, px.gray, px.w, px.h, px.rgba, px.rgba16, px.icc, uncompressedTIFF(path));
            PortableImage::carryMetadata(path, staged.string(), false, stamp, std::nullopt);
        });
        staged.placeOver(path);
        if (recordHandExport) recordHandExport(path);
        // The file holds the repair now; the saved one was made against the old pixels. A save
        // still queued for them writes nothing once the serial is claimed.
        SavedEdits::claimEdits(path);
        // Runs after the claim and only once the new file is in place: if writing throws, control
        // never gets here and the saved repair is kept for another try.
        SavedEdits::withEditsLane(path, [path] {
            std::error_code ignored;
            fs::remove(SavedEdits::payloadURL(path, "repair"), ignored);
        });
        dlog("handoff: replaced " + name + " in place for the host");
        return {path, true};
    }

    // The raw route carries back 16-bit pixels only, so a frame that has just the 8-bit ones is
    // skipped before any file is made.
    if (!px.rgba16) {
        dlog("dng: save refused " + name + "\u2014no 16-bit picture to carry back");
        throw ReturnSkip(L10n::mark("its repair could not be read back"));
    }
    std::optional<fs::path> copy = Handoff::copy(path);
    // The copy was checked when it was kept, but it may have been moved or replaced since, so it
    // is checked again just before use. A refused one falls back to the next free name.
    if (copy && !Handoff::acceptableCopy(path, copy->string())) {
        dlog("dng: " + name + "'s working copy is no longer a DNG beside it; a new copy instead");
        copy.reset();
    }
    const fs::path destination = copy ? *copy : DNGRepair::copyURL(path);
    // Without a crop from the host the whole image is rendered.
    const std::optional<DNGRepair::Crop> crop = Handoff::crop(path);
    dlog("dng: Save & Return " + name + " -> " + destination.filename().string() + " (" +
         (copy ? "the host's copy" : "next free name") + ")" +
         (crop ? ", crop " + shortest(crop->left) + "," + shortest(crop->top) + "," + shortest(crop->right) + "," +
                     shortest(crop->bottom) + "," + shortest(crop->angle)
               : std::string(", whole image")));
    const std::string destName = destination.filename().string();
    const DNGRepair::Progress stages = [&](const std::string& stage, double f) { tell(destName + ": " + stageWord(stage), f); };
    Staged staged(destination, "dng");
    staged.write([&] {
        PortableImage::saveRaw(path, path, *px.rgba16, px.w, px.h, staged.path(), crop, SavedEdits::payloadURL(path, "rawview"),
                               stages);
    });
    // Only the host's own working copy may be overwritten; a name chosen here is placed as a new
    // file.
    if (copy) staged.placeOver(destination);
    else staged.placeNew(destination);
    if (recordHandExport) recordHandExport(destination.string());
    dlog("dng: " + name + " saved as " + destName + "; the original raw is untouched");
    // False keeps the frame out of the replaced list, so landReturn neither rebaselines it nor
    // hands it to Photoshop.
    return {destination.string(), false};
}
