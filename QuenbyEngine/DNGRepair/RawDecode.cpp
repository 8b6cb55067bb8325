// Decoding a raw scan for viewing: the negative, its polarity and window, and the host's look,
// restored from the scan's view file or made afresh and kept there.

#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"

namespace DNGRepair {

namespace {

// Opens a scan and settles how it is shown: its polarity, the negative's window and the look. When
// chooseView accepts the stored view, those come from it; otherwise they are worked out from the
// samples, the crop and the host's preview, and kept if the caller wants that. The polarity is
// settled first, because chooseView can refuse a stored view that disagrees with it.
// Decoded::positive later renders from the neg and look left here.
constexpr int64_t kOrientation = 274, kXMP = 700;

RawNegative::Region regionOf(const Crop::Box& b) { return {b.x0, b.y0, b.x1, b.y1}; }

}  // namespace

RawNegative::Positive Decoded::positive() const {
    RawNegative::Positive p = neg.softPositive();
    if (look) look->apply(p.rgba, p.rgba16);
    return p;
}

Decoded decode(const std::filesystem::path& url, const std::optional<std::filesystem::path>& viewFile,
               bool priorWork, bool saveView, const std::optional<std::vector<uint8_t>>& hostPreview,
               const std::optional<Crop>& hostCrop, std::optional<Polarity> polarity) {
    const std::string name = url.filename().string();
    Decoded d = open(url);
    const DNGFile::Calibration cal = d.file.calibration(d.layout);
    // A polarity given by the caller wins. It can still be empty after this, which leaves a
    // negative for now and allows the second try at a positive below.
    if (!polarity) polarity = scannerPolarity(d.file, d.layout, d.samples, cal, name);
    d.neg = RawNegative(d.samples, d.layout, cal);

    int64_t orientation = 1;
    if (const DNGFile::Entry* e = d.file.ifd0[kOrientation]) {
        const auto values = d.file.ints(*e);
        if (!values.empty()) orientation = values[0];
    }
    std::optional<std::vector<uint8_t>> xmp;
    if (const DNGFile::Entry* e = d.file.ifd0[kXMP]) xmp = d.file.bytes(*e);
    const std::optional<Crop> crop = hostCrop ? hostCrop : d.cameraRawCrop;
    // Filled only while a look is learned. With a stored view or prior work it stays as it is
    // here, so the orientation read by open stands.
    MapBox box;
    const std::optional<std::string> stamp = previewStamp(d.file);

    if (viewFile) {
        std::optional<View> stored;
        if (const auto bytes = SafeFile::readAll(*viewFile)) stored = decodeView(*bytes);
        const ViewChoice choice =
            chooseView(stored, hostPreview.has_value(), priorWork, saveView, stamp, polarity, name);
        d.previewChanged = choice.previewChanged;
        if (choice.useStored) {
            d.neg.setWindow(std::span<const double>(stored->window));
            // An absent flag and a stored false both mean a negative.
            d.neg.positiveCapture = stored->positive == true;
            if (stored->look) d.look = RawLook::fromJSON(*stored->look);
            // Only the stamp is new: the rest goes back as it was read, so later openings can tell
            // when the preview changes.
            if (choice.addStamp) {
                View again = *stored;
                again.stamp = stamp;
                DNGRepair::saveView(again, *viewFile);
            }
        } else {
            // After prior work neither window, balance nor look is computed, so the picture under
            // that work stays as the plain negative gives it.
            if (!priorWork) {
                const std::optional<RawNegative::Region> region =
                    crop ? std::optional<RawNegative::Region>(regionOf(crop->box(cal, false))) : std::nullopt;
                if (crop) d.neg.setWindow(region);
                if (polarity == Polarity::positive) {
                    d.neg.positiveCapture = true;
                    // Set after the flag and also without a crop, when the region is empty; a
                    // negative without a crop keeps the window it was built with.
                    d.neg.setWindow(region);
                }
                d.neg.balance(region);
                d.look = learnLook(d.file, d.neg, cal, crop, xmp, orientation, name, hostPreview, &box);
                // Second try, as a positive, only if no look was learned, there is a host preview
                // to compare with and the polarity is unknown. It works on a copy, so a failed try
                // leaves d.neg as it was.
                if (!d.look && hostPreview && !polarity) {
                    RawNegative positive = d.neg;
                    positive.positiveCapture = true;
                    positive.setWindow(region);
                    positive.balance(region);
                    if (auto look = learnLook(d.file, positive, cal, crop, xmp, orientation, name, hostPreview,
                                              nullptr)) {
                        d.neg = std::move(positive);
                        d.look = std::move(look);
                        dlog("dng: " + name + " is a positive capture (a slide or a print): shown as it is, not inverted");
                    }
                }
            }
            if (saveView) {
                View view;
                view.window = d.neg.window();
                if (d.look) view.look = d.look->toJSON();
                if (d.neg.positiveCapture) view.positive = true;
                // chooseView takes a view without prior work only if its version is above 2.
                view.version = 3;
                view.stamp = stamp;
                DNGRepair::saveView(view, *viewFile);
            }
            dlog("dng: " + name + " view made from " +
                 (priorWork ? "the middle half (worked on before views)"
                  : crop    ? "inside Camera Raw's crop"
                            : "the middle half (no crop)") +
                 (saveView ? "" : ", not kept"));
            d.freshView = true;
            // A view made but not kept is fresh without being a first view.
            d.firstView = saveView;
        }
    }
    if (box.orientation) d.orientation = *box.orientation;
    d.renderMap = box.map;
    if (d.renderMap) RenderMap::remember(*d.renderMap, url);
    return d;
}

}  // namespace DNGRepair
