// Reading a raw scan: the file, its samples and frames, its orientation and Camera Raw's crop.

#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Reads a whole scan and hands back a Decoded with samples, frames, orientation and crop but no
// view: neg, look and renderMap are left empty for decode to fill. revert uses the result as it
// is, since it needs only the raw data.
constexpr int64_t kOrientation = 274, kXMP = 700;

}  // namespace

Decoded open(const std::filesystem::path& url) {
    std::string why;
    auto bytes = SafeFile::readAll(url, SafeFile::kReadLimit, why);
    if (!bytes) throw Failure("Couldn't read " + url.filename().string() + ": " + why);
    DNGFile file(std::move(*bytes));
    DNGFile::Samples read = file.samples();
    int64_t orientation = 1;
    if (const DNGFile::Entry* e = file.ifd0[kOrientation]) {
        const auto values = file.ints(*e);
        // An absent, empty or out-of-range value, such as 0 or 9, leaves orientation 1.
        if (!values.empty() && values[0] >= 1 && values[0] <= 8) orientation = values[0];
    }
    std::optional<Crop> crop;
    // Has to be read before the file is moved into the result below.
    if (const DNGFile::Entry* e = file.ifd0[kXMP]) crop = Crop::fromXMP(file.bytes(*e));
    return Decoded{.source = url,
                   .file = std::move(file),
                   .layout = std::move(read.layout),
                   .samples = std::move(read.samples),
                   .frames = std::move(read.frames),
                   .orientation = orientation,
                   .cameraRawCrop = crop,
                   .firstView = false,
                   .freshView = false,
                   .previewChanged = false,
                   .neg = {},
                   .look = std::nullopt,
                   .renderMap = std::nullopt};
}

}  // namespace DNGRepair
