// The raw directory read as something to compute with: its storage layout (refusing every form
// the program cannot decode or write back), the decoding of tiles and of the whole image, and
// the sensor calibration.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "Platform/Base/PictureLimit.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/DNGFile/DNGFile.h"

namespace {

// These tags are looked up in the raw directory, except kAsShotNeutral, which calibration() reads
// from IFD 0.
constexpr int64_t kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259, kStripOffsets = 273,
                  kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279, kPlanar = 284, kTileWidth = 322,
                  kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325, kCFARepeatPatternDim = 33421,
                  kCFAPattern = 33422, kCFAPlaneColor = 50710, kCFALayout = 50711, kLinearizationTable = 50712,
                  kBlackLevelRepeatDim = 50713, kBlackLevel = 50714, kBlackLevelDeltaH = 50715,
                  kBlackLevelDeltaV = 50716, kWhiteLevel = 50717, kDefaultCropOrigin = 50719, kDefaultCropSize = 50720,
                  kAsShotNeutral = 50728, kActiveArea = 50829, kRowInterleave = 50975, kColumnInterleave = 52547;

std::string n(int64_t v) { return std::to_string(v); }

DNGFile::Failure unsupported(const std::string& text) { return DNGFile::Failure::unsupported(text); }

// The first value of the raw directory's entry with `tag`, or none when the entry is missing or
// yields nothing.
std::optional<int64_t> first(const DNGFile& file, int64_t tag) {
    const DNGFile::Entry* e = file.raw[tag];
    if (!e) return std::nullopt;
    auto values = file.ints(*e);
    if (values.empty()) return std::nullopt;
    return values[0];
}

// A returned list holds at least one value, since a missing entry and an empty one both give none.
// Callers still have to check for the exact length they need.
std::optional<std::vector<int64_t>> allInts(const DNGFile& file, int64_t tag) {
    const DNGFile::Entry* e = file.raw[tag];
    if (!e) return std::nullopt;
    auto values = file.ints(*e);
    if (values.empty()) return std::nullopt;
    return values;
}

// Unlike allInts, an entry without values gives an empty list here, not none, so callers that
// index the result test its size as well.
std::optional<std::vector<double>> allDoubles(const DNGFile& file, const DNGFile::IFD& ifd, int64_t tag) {
    const DNGFile::Entry* e = ifd[tag];
    if (!e) return std::nullopt;
    return file.doubles(*e);
}

std::string pastBudget(const std::string& what, int64_t bytes) {
    return what + " is larger than its " + n(bytes) + "-byte file can hold";
}

// One tile from tables already read (the whole-image reader reads them once, not per tile).
DNGFile::Tile readTile(const DNGFile& file, const std::vector<int64_t>& offsets, const std::vector<int64_t>& counts,
                       int64_t i, const DNGFile::Layout& layout) {
    // tile() passes its index on unchecked, so this test is what keeps the two table reads below
    // in range.
    if (i < 0 || i >= int64_t(offsets.size()) || i >= int64_t(counts.size()))
        throw unsupported("tile " + n(i) + " has no offset or byte count");
    const int64_t offset = offsets[size_t(i)], count = counts[size_t(i)];
    const int64_t size = int64_t(file.data.size());
    // The count is compared with what is left after the offset, so no sum can overflow, and
    // testing offset > size first keeps that remainder from going negative. With 1000 bytes and
    // offset 900, a count of 100 passes and 101 is refused.
    if (offset < 0 || count < 0 || offset > size || count > size - offset)
        throw unsupported("tile " + n(i) + " lies past the end of the file");
    const std::span<const uint8_t> bytes(file.data.data() + offset, size_t(count));
    const int64_t expected = layout.tileW * layout.tileH * layout.samples;
    // Tested before any sample buffer is made, so a small file that claims a huge tile is refused
    // instead of causing a huge allocation.
    if (expected > file.sampleBudget())
        throw unsupported(pastBudget("tile " + n(layout.tileW) + "x" + n(layout.tileH), size));

    DNGFile::Tile tile;
    if (layout.compression == 7) {
        LJ92::Decoded decoded = LJ92::decode(bytes, expected);
        const int64_t total = decoded.frame.width * decoded.frame.height * decoded.frame.components;
        // Only the total has to match, not the shape: a 256x256 tile of one sample may be stored
        // as a frame 128 wide, 256 high with 2 components, both being 65536 samples in the same
        // order.
        if (total < expected)
            throw unsupported("tile " + n(i) + " holds " + n(total) + " samples, expected " + n(expected));
        // A larger frame loses its trailing samples. The frame is kept in its stored shape,
        // because patched() encodes a changed tile in that shape again when it holds exactly the
        // tile's samples.
        decoded.samples.resize(size_t(expected));
        tile.frame = decoded.frame;
        tile.samples = std::move(decoded.samples);
    } else if (layout.compression == 52546) {
        const auto decoder = DNGFile::decodeJXL;
        // Stays empty when no decoder is set, so that case ends in the same refusal as a failed
        // decode.
        std::optional<DNGFile::JXLPicture> picture;
        if (decoder) picture = decoder(bytes);
        // A picture with fewer values than its own size claims is as undecodable as none.
        if (!picture || picture->samples < layout.samples || picture->width < 0 || picture->height < 0 ||
            int64_t(picture->values.size()) / std::max<int64_t>(picture->samples, 1) /
                    std::max<int64_t>(picture->width, 1) <
                picture->height)
            throw unsupported("JPEG XL tile " + n(i) + " could not be decoded");
        // The check above divides instead of multiplying, so large claimed sizes cannot overflow:
        // 1200 values at 3 samples and 20 columns give 20 rows, and a claimed height of 21 is
        // refused. Parts of the tile that a smaller picture does not cover stay 0, and channels
        // beyond layout.samples are skipped by using the picture's own stride.
        tile.samples.assign(size_t(expected), 0);
        const int64_t rows = std::min(layout.tileH, picture->height), cols = std::min(layout.tileW, picture->width);
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < cols; ++x)
                for (int64_t c = 0; c < layout.samples; ++c)
                    tile.samples[size_t((y * layout.tileW + x) * layout.samples + c)] =
                        picture->values[size_t((y * picture->width + x) * picture->samples + c)];
    } else {
        // layout() lets only these depths through for compression 1, but tile() takes whatever
        // layout its caller hands over.
        if (layout.bits != 8 && layout.bits != 16) throw unsupported(n(layout.bits) + "-bit uncompressed samples");
        const int64_t bytesPer = layout.bits / 8;
        tile.samples.assign(size_t(expected), 0);
        // Data shorter than a full tile, such as a last strip with fewer rows, fills only the
        // front and leaves the rest 0. An odd last byte of 16-bit data is ignored: 1001 bytes give
        // 500 samples.
        const int64_t m = std::min(expected, count / bytesPer);
        const uint8_t* p = bytes.data();
        if (bytesPer == 1) {
            std::copy_n(p, size_t(m), tile.samples.begin());
        } else {
            for (int64_t k = 0; k < m; ++k) {
                // Samples are put together in the file's byte order, whatever the machine's own
                // is: bytes 12 34 (hex) become 0x3412 in a little-endian file and 0x1234 in a
                // big-endian one.
                const uint16_t a = p[2 * k], b = p[2 * k + 1];
                tile.samples[size_t(k)] = file.little ? uint16_t(b << 8 | a) : uint16_t(a << 8 | b);
            }
        }
    }
    return tile;
}

// A DefaultCrop value as a whole number of pixels, or none when it is not a usable number.
std::optional<int64_t> cropPixels(double v) {
    // Converting NaN or a value outside the int64_t range to an integer is undefined, so both are
    // turned away first. The limit also keeps the sums in calibration() far from overflow.
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
    return int64_t(std::round(v));
}

}  // namespace

DNGFile::Layout DNGFile::layout() const {
    const auto w = first(*this, kImageWidth), h = first(*this, kImageLength);
    if (!w || !h) throw Failure::noRawImage();
    Layout l;
    l.width = *w;
    l.height = *h;
    // Each side is bounded before the product is formed, so the multiplication cannot overflow.
    // 40000x30000 passes the side limits but is refused for exceeding 2^30 pixels.
    if (l.width < 1 || l.width > 65535 || l.height < 1 || l.height > 65535 || l.width * l.height > (int64_t(1) << 30))
        throw unsupported("raw image " + n(l.width) + "x" + n(l.height));
    l.samples = first(*this, kSamplesPerPixel).value_or(1);
    l.bits = first(*this, kBitsPerSample).value_or(16);
    l.compression = first(*this, kCompression).value_or(1);
    if (l.samples < 1 || l.samples > 4 || l.bits < 8 || l.bits > 32)
        throw unsupported(n(l.samples) + " samples of " + n(l.bits) + " bits");
    if (auto planar = first(*this, kPlanar); planar && *planar != 1) throw unsupported("planar raw data");
    switch (l.compression) {
    case 1:
        if (l.bits != 8 && l.bits != 16) throw unsupported(n(l.bits) + "-bit packed uncompressed raw data");
        break;
    case 7: break;
    case 8: throw unsupported("floating-point (deflate) raw data");
    case 34892: throw unsupported("lossy-compressed raw data. It needs to be a lossless DNG");
    case 52546: {
        // Refused here, before any tile is read, when no decoder has been set.
        if (!decodeJXL) throw unsupported("JPEG XL raw data. It needs to be a lossless DNG");
        const auto column = first(*this, kColumnInterleave), row = first(*this, kRowInterleave);
        if ((column && *column != 1) || (row && *row != 1))
            throw unsupported("interleaved JPEG XL raw data. It needs to be a lossless DNG");
        if (l.bits != 16) throw unsupported(n(l.bits) + "-bit JPEG XL raw data. It needs to be a lossless DNG");
        break;
    }
    default: throw unsupported("compression " + n(l.compression));
    }

    const auto tw = first(*this, kTileWidth), th = first(*this, kTileLength);
    // All four tile tags are needed; if one is missing, the strip tags are tried instead.
    if (tw && th && raw[kTileOffsets] && raw[kTileByteCounts]) {
        if (*tw < 1 || *tw > 65535 || *th < 1 || *th > 65535) throw unsupported("tile " + n(*tw) + "x" + n(*th));
        l.tileW = *tw;
        l.tileH = *th;
        l.offsets = *raw[kTileOffsets];
        l.counts = *raw[kTileByteCounts];
    } else {
        if (!raw[kStripOffsets] || !raw[kStripByteCounts]) throw Failure::noRawImage();
        // A missing RowsPerStrip means one strip for the whole image, and a value above the height
        // is cut to it. A strip is then treated as a tile of full image width, so the readers and
        // patched() need no separate strip path.
        const int64_t rows = std::min(first(*this, kRowsPerStrip).value_or(l.height), l.height);
        if (rows < 1) throw unsupported("rows per strip " + n(rows));
        l.tileW = l.width;
        l.tileH = rows;
        l.offsets = *raw[kStripOffsets];
        l.counts = *raw[kStripByteCounts];
    }
    // Rounded up so that a partly filled last column or row counts: width 1000 with 256-wide tiles
    // gives (1000 + 255) / 256 = 4 across.
    l.across = (l.width + l.tileW - 1) / l.tileW;
    l.down = (l.height + l.tileH - 1) / l.tileH;

    const int64_t size = int64_t(data.size());
    if (l.width * l.height * l.samples > sampleBudget())
        throw unsupported(pastBudget("raw image " + n(l.width) + "x" + n(l.height), size));
    // Needed besides the image check, because a tile may be far larger than the image it belongs
    // to.
    if (l.tileW * l.tileH * l.samples > sampleBudget())
        throw unsupported(pastBudget("tile " + n(l.tileW) + "x" + n(l.tileH), size));
    // A file that can hold its picture may still hold more than the program opens.
    if (auto why = PictureLimit::refusal(uint64_t(l.width), uint64_t(l.height), true))
        throw Failure(Failure::Kind::unsupported, *why);
    return l;
}

DNGFile::Tile DNGFile::tile(int64_t index, const Layout& layout) const {
    return readTile(*this, ints(layout.offsets), ints(layout.counts), index, layout);
}

DNGFile::Samples DNGFile::samples() const {
    Samples out;
    out.layout = layout();
    const Layout& l = out.layout;
    const auto offsets = ints(l.offsets), counts = ints(l.counts);
    const int64_t tiles = l.across * l.down;
    // Longer tables are accepted and their extra entries ignored.
    if (int64_t(offsets.size()) < tiles || int64_t(counts.size()) < tiles)
        throw unsupported("tile table shorter than the image");
    // Both vectors get their final size before the parallel work starts, since the tiles write
    // into them without a lock. Resizing either during that work would move memory other tiles are
    // using.
    out.samples.assign(size_t(l.width * l.height * l.samples), 0);
    out.frames.assign(size_t(tiles), std::nullopt);
    // Tiles are independent and write disjoint parts of the image, so they decode side by side.
    // The failure reported is that of the first failing tile in tile order, as if they had been
    // decoded one after the other.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(tiles));
    std::atomic<int64_t> firstFailure{tiles};
    Dispatch::concurrentPerform(size_t(tiles), [&](size_t k) {
        const int64_t i = int64_t(k);
        // Only tiles after the lowest known failure are skipped. If tile 9 fails first, tile 4
        // must still run, because its own failure would have to be reported instead.
        if (i > firstFailure.load()) return;
        try {
            Tile t = readTile(*this, offsets, counts, i, l);
            const int64_t tx = i % l.across, ty = i / l.across;
            out.frames[k] = t.frame;
            const int64_t rows = std::min(l.tileH, l.height - ty * l.tileH);
            // Edge tiles are cropped to the image: at width 1000 with 256-wide tiles, column 3
            // supplies 1000 - 768 = 232 pixels per row. The source rows below still step by the
            // full tile width.
            const int64_t cols = std::min(l.tileW, l.width - tx * l.tileW);
            for (int64_t j = 0; j < rows; ++j)
                std::copy_n(t.samples.begin() + j * l.tileW * l.samples, size_t(cols * l.samples),
                            out.samples.begin() + ((ty * l.tileH + j) * l.width + tx * l.tileW) * l.samples);
        } catch (...) {
            // Stored before firstFailure is lowered, so the index found there at the end has an
            // exception to rethrow.
            failures[k] = std::current_exception();
            // Lowers firstFailure to i unless it is already as low. A failed exchange reloads
            // seen, so the loop also ends when another tile has stored a smaller index.
            for (int64_t seen = firstFailure.load(); i < seen && !firstFailure.compare_exchange_weak(seen, i);) {
            }
        }
    });
    if (firstFailure.load() < tiles) std::rethrow_exception(failures[size_t(firstFailure.load())]);
    return out;
}

DNGFile::Calibration DNGFile::calibration(const Layout& layout) const {
    Calibration cal;
    int64_t top = 0, left = 0, bottom = layout.height, right = layout.width;
    if (auto area = allInts(*this, kActiveArea); area && area->size() == 4) {
        const auto& a = *area;
        // An area outside the image, or turned inside out, would send every reader of the used
        // rectangle outside the samples: keep the whole image then.
        if (a[0] >= 0 && a[1] >= 0 && a[0] < a[2] && a[1] < a[3] && a[2] <= layout.height && a[3] <= layout.width) {
            top = a[0], left = a[1], bottom = a[2], right = a[3];
        }
    }
    // The default crop is measured from the active area's corner: active left 100 and crop origin
    // 8 give column 108 of the image. Without a usable crop the whole active area is used.
    int64_t usedTop = top, usedLeft = left, usedBottom = bottom, usedRight = right;
    const auto origin = allDoubles(*this, raw, kDefaultCropOrigin), size = allDoubles(*this, raw, kDefaultCropSize);
    if (origin && size && origin->size() == 2 && size->size() == 2 && (*size)[0] >= 16.0 && (*size)[1] >= 16.0) {
        const auto ox = cropPixels((*origin)[0]), oy = cropPixels((*origin)[1]);
        const auto sw = cropPixels((*size)[0]), sh = cropPixels((*size)[1]);
        if (ox && oy && sw && sh) {
            const int64_t newLeft = left + *ox, newTop = top + *oy;
            const int64_t newRight = newLeft + *sw, newBottom = newTop + *sh;
            // A crop that leaves the active area is dropped whole, not trimmed: origin 8 with size
            // 4000 in an area 4000 wide would end at 4008, so the full area stays in use.
            if (!(newLeft < left || newTop < top || newRight > right || newBottom > bottom)) {
                usedTop = newTop, usedLeft = newLeft, usedBottom = newBottom, usedRight = newRight;
            }
        }
    }
    cal.activeTop = usedTop;
    cal.activeLeft = usedLeft;
    cal.activeW = usedRight - usedLeft;
    cal.activeH = usedBottom - usedTop;
    // activeTop and activeLeft count from the image's corner, while these two count from the
    // active area's corner, which is where the CFA pattern and the black level tables start.
    cal.originRow = usedTop - top;
    cal.originCol = usedLeft - left;

    if (layout.samples == 1) {
        const auto dim = allInts(*this, kCFARepeatPatternDim);
        const auto pattern = allInts(*this, kCFAPattern);
        int64_t product = 0;
        // The overflow-checked product must equal the pattern's length, which keeps the pattern
        // lookup below in range. Two negative dimensions can still pass, as -2 times -2 is 4, so
        // the test for values below 1 further down is also needed.
        if (!dim || !pattern || dim->size() != 2 || __builtin_mul_overflow((*dim)[0], (*dim)[1], &product) ||
            product != int64_t(pattern->size()))
            throw unsupported("CFA image without a CFA pattern");
        std::vector<int64_t> planes = {0, 1, 2};
        if (const Entry* e = raw[kCFAPlaneColor]) planes = ints(*e);
        // Sorting a copy accepts the three colors in whatever order they come, while planes keeps
        // the file's order for the lookup below.
        std::vector<int64_t> sorted = planes;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != std::vector<int64_t>{0, 1, 2}) throw unsupported("CFA colors other than red, green and blue");
        const int64_t rows = (*dim)[0], cols = (*dim)[1];
        if (rows < 1 || cols < 1) throw unsupported("empty CFA pattern");
        std::vector<std::vector<int64_t>> cfa(static_cast<size_t>(rows),
                                              std::vector<int64_t>(static_cast<size_t>(cols)));
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                // The pattern is shifted so that cfa[0][0] belongs to the first used pixel. With a
                // 2x2 pattern 0 1 / 1 2 and originRow 1, the first cfa row becomes 1 2.
                const int64_t v = (*pattern)[size_t(((r + cal.originRow) % rows) * cols + (c + cal.originCol) % cols)];
                const auto at = std::find(planes.begin(), planes.end(), v);
                // Stores the color's position in planes, not its value: with planes 2, 1, 0 a
                // pattern value of 2 becomes 0. A value not in the list becomes 1.
                cfa[size_t(r)][size_t(c)] = at == planes.end() ? 1 : int64_t(at - planes.begin());
            }
        cal.cfa = std::move(cfa);
        if (auto cfaLayout = first(*this, kCFALayout); cfaLayout && *cfaLayout != 1)
            throw unsupported("non-rectangular CFA layout");
    }

    if (auto repeat = allInts(*this, kBlackLevelRepeatDim);
        repeat && repeat->size() >= 2 && (*repeat)[0] >= 1 && (*repeat)[1] >= 1)
        cal.blackRepeat = {(*repeat)[0], (*repeat)[1]};
    if (auto black = allDoubles(*this, raw, kBlackLevel); black && !black->empty()) cal.black = *black;
    auto white = allDoubles(*this, raw, kWhiteLevel);
    // Without a white level the largest value of the bit depth is used: 14 bits give 16383.
    if (!white || white->empty()) white = std::vector<double>{std::ldexp(1.0, int(layout.bits)) - 1.0};
    // With fewer values than samples the first one is repeated for all of them and the others are
    // dropped: 4095, 4000 for three samples becomes 4095 three times.
    if (int64_t(white->size()) < layout.samples) white = std::vector<double>(size_t(layout.samples), (*white)[0]);
    cal.white = *white;
    if (const Entry* e = raw[kLinearizationTable]) {
        std::vector<uint16_t> table;
        // Clamped because a plain narrowing would wrap: 70000 becomes 65535 instead of 4464.
        for (int64_t v : ints(*e)) table.push_back(uint16_t(std::clamp<int64_t>(v, 0, 65535)));
        cal.linearization = std::move(table);
    }
    cal.blackDeltaH = allDoubles(*this, raw, kBlackLevelDeltaH);
    cal.blackDeltaV = allDoubles(*this, raw, kBlackLevelDeltaV);
    cal.neutral = allDoubles(*this, ifd0, kAsShotNeutral);
    // Starts at 0 because the file's crop is already part of the active rectangle set above;
    // adding its origin again would shift the picture twice.
    cal.defaultCrop = {0.0, 0.0, double(cal.activeW), double(cal.activeH)};
    return cal;
}

// Takes row and col from the corner of the used rectangle and adds the origins, since the tables
// count from the active area. The repeated black level and the column and row deltas are summed.
double DNGFile::Calibration::blackAt(int64_t row, int64_t col, int64_t sample, int64_t samples) const {
    const int64_t r = row + originRow, c = col + originCol;
    double value = 0.0;
    if (!black.empty()) {
        const int64_t br = std::max<int64_t>(blackRepeat.first, 1), bc = std::max<int64_t>(blackRepeat.second, 1);
        // Values run by row, then column, then sample. With a 2x2 repeat and one sample, r = 3 and
        // c = 4 give (1 * 2 + 0) * 1 + 0 = 2, the third value.
        const int64_t index = ((r % br) * bc + (c % bc)) * samples + sample;
        // The clamp makes a table shorter than its repeat size fall back on its last value, so a
        // single black level serves every position.
        value = black[size_t(std::clamp<int64_t>(index, 0, int64_t(black.size()) - 1))];
    }
    // Columns past the end of the table add nothing, and the same holds for rows below.
    if (blackDeltaH && c >= 0 && c < int64_t(blackDeltaH->size())) value += (*blackDeltaH)[size_t(c)];
    if (blackDeltaV && r >= 0 && r < int64_t(blackDeltaV->size())) value += (*blackDeltaV)[size_t(r)];
    return value;
}
