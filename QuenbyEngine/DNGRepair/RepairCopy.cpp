// The repaired copy of a raw scan: its name, the write with its undo record, the checks made on
// a written copy, and the revert to the original sensor values.

#include <algorithm>

#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"

namespace DNGRepair {

namespace {

// Writes a repaired copy that carries a record of the sensor values it replaced, and turns such a
// copy back by that record. write and revert mirror each other: one puts the record into its own
// tag and, where it can, into DNGPrivateData, the other takes both out. Each collects its tag
// changes in set and remove, passes them with the touched tiles to patched, and replaces the
// destination only once all bytes are ready. readsBack and undoSurvivesLightroom examine a copy
// already on disk.
constexpr int64_t kDNGPrivateData = 50740, kRawDataUniqueID = 50781, kNewRawImageDigest = 51111;

std::string nameOf(const std::filesystem::path& p) { return p.filename().string(); }

// The unsigned char parameter matters: tolower is undefined for negative values, which plain char
// can give for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The last component split at its last dot: (stem, extension); no dot, no extension.
std::pair<std::string, std::string> splitName(const std::string& name) {
    // "scan.v2.dng" gives "scan.v2" and "dng"; ".dng" gives an empty stem and "dng".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Links are not followed, so a link whose target is gone still counts as taken. So does a path
// whose status can't be read, since only a definite not_found is free.
bool taken(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

// No value means the tag is absent, which differs from a tag that is there with no bytes.
std::optional<std::vector<uint8_t>> ifd0Bytes(const DNGFile& file, int64_t tag) {
    const DNGFile::Entry* e = file.ifd0[tag];
    if (!e) return std::nullopt;
    return file.bytes(*e);
}

DNGFile readDNG(const std::filesystem::path& url) {
    std::string why;
    auto bytes = SafeFile::readAll(url, SafeFile::kReadLimit, why);
    if (!bytes) throw Failure("Couldn't read " + nameOf(url) + ": " + why);
    return DNGFile(std::move(*bytes));
}

// DNGPrivateData of the copy: the record's section put in or taken out, another maker's left alone.
void placePrivateData(const DNGFile& file, const std::optional<std::vector<uint8_t>>& undo,
                      std::map<int64_t, DNGFile::TagValue>& set, std::set<int64_t>& remove,
                      const std::filesystem::path& to, bool sayForeign) {
    // privateData has three answers: none when another maker owns the tag, which then stays
    // untouched; empty when nothing is left to keep, so the tag goes; otherwise the new content.
    const auto existing = ifd0Bytes(file, kDNGPrivateData);
    const auto pd = RawUndo::privateData(existing, undo);
    if (!pd) {
        if (sayForeign)
            dlog("dng: " + nameOf(to) +
                 "\xE2\x80\x94"
                 "another maker's private data; the way back is kept in tag " +
                 std::to_string(RawUndo::tag) + " only");
    } else if (pd->empty()) {
        remove.insert(kDNGPrivateData);
    } else if (!existing || *pd != *existing) {
        set[kDNGPrivateData] = DNGFile::TagValue::byte(*pd);
    }
}

}  // namespace

// Names are compared without regard to case first, so "A.dng" and "a.dng" in one folder count as
// the same file on every file system. equivalent then catches what names can't show, such as hard
// links; if it fails it answers false.
bool namesSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
    if (lower(ca.lexically_normal().string()) == lower(cb.lexically_normal().string())) return true;
    return std::filesystem::equivalent(a, b, ec);
}

bool isRaw(const std::string& path) {
    const auto [stem, ext] = splitName(std::filesystem::path(path).filename().string());
    // The extension is looked up in lower case and without its dot, so entries of rawExtensions
    // must be in that form.
    return rawExtensions.contains(lower(ext));
}

// Tries the stem plus copySuffix first, then the same with -1, -2 and so on. Nothing is reserved:
// the name is only free at the moment of the call.
std::filesystem::path copyURL(const std::filesystem::path& url) {
    const std::filesystem::path folder = url.parent_path();
    const std::string base = splitName(url.filename().string()).first + copySuffix;
    std::filesystem::path candidate = folder / (base + ".dng");
    for (int64_t n = 1; taken(candidate); ++n) candidate = folder / (base + "-" + std::to_string(n) + ".dng");
    return candidate;
}

// Returns the size in bytes of the file written. tiles must name the tiles in which samples
// differs from decoded.samples, numbered row by row as revert numbers them. The refusals come
// before anything is written.
int64_t write(const Decoded& decoded, std::span<const uint16_t> samples, const std::set<int64_t>& tiles,
              const std::filesystem::path& to) {
    const std::string name = nameOf(to);
    if (!decoded.source.empty() && namesSameFile(to, decoded.source))
        throw Failure("Couldn't save " + name +
                      "\xE2\x80\x94"
                      "a raw original is never written over");
    // The record stores its sample count in 32 bits; a larger image could not be brought back.
    if (int64_t(decoded.samples.size()) >= (int64_t(1) << 32))
        throw Failure("Couldn't save " + name +
                      "\xE2\x80\x94"
                      "the raw image is too large for its undo record");

    const DNGFile& file = decoded.file;
    const auto earlier = RawUndo::find(file);
    const auto rawID = ifd0Bytes(file, kRawDataUniqueID).value_or(std::vector<uint8_t>{});
    const auto digest = ifd0Bytes(file, kNewRawImageDigest).value_or(std::vector<uint8_t>{});
    // An earlier record found in the source goes in along with both sets of samples. The raw ID
    // and digest travel in the record because revert puts them back; an absent tag goes in as an
    // empty list.
    const RawUndo::Record record = RawUndo::record(decoded.samples, earlier, samples, rawID, digest);

    std::map<int64_t, DNGFile::TagValue> set;
    std::set<int64_t> remove;
    std::optional<std::vector<uint8_t>> undo;
    if (!record.indices.empty()) {
        undo = RawUndo::encode(record);
        set[RawUndo::tag] = DNGFile::TagValue::undefined(*undo);
    } else {
        // With no changed samples there is nothing to undo, so a record tag carried over from the
        // source is dropped, and undo stays empty for the private data too.
        remove.insert(RawUndo::tag);
    }
    placePrivateData(file, undo, set, remove, to, true);

    const auto bytes = file.patched(samples, decoded.layout, decoded.frames, tiles, std::nullopt, set, remove);
    SafeFile::replace(to, bytes);
    dlog("dng: " + name + " carries the way back for " + std::to_string(record.indices.size()) + " samples (" +
         std::to_string(undo ? undo->size() : 0) + " bytes)");
    return int64_t(bytes.size());
}

// Decodes the copy in full but takes only the layout of the original. A read or parse failure of
// either file gives false rather than an exception. Dimensions and sample count are compared, not
// the sample values.
bool readsBack(const std::filesystem::path& written, const std::filesystem::path& original) {
    DNGFile::Layout writtenLayout, originalLayout;
    size_t decoded = 0;
    try {
        const DNGFile copy = readDNG(written);
        const DNGFile::Samples read = copy.samples();
        writtenLayout = read.layout;
        decoded = read.samples.size();
        originalLayout = readDNG(original).layout();
    } catch (const std::exception& e) {
        dlog("dng: " + nameOf(written) + " did not read back: " + e.what());
        return false;
    }
    if (writtenLayout.width != originalLayout.width || writtenLayout.height != originalLayout.height ||
        writtenLayout.samples != originalLayout.samples)
        return false;
    // A 4000 by 3000 image with one sample per pixel must give at least 12,000,000 samples.
    return int64_t(decoded) >= writtenLayout.width * writtenLayout.height * writtenLayout.samples;
}

bool undoSurvivesLightroom(const std::filesystem::path& url) {
    std::optional<DNGFile> file;
    try {
        file.emplace(readDNG(url));
    } catch (const std::exception&) {
        // An unreadable file counts as one whose record does not survive.
        return false;
    }
    if (RawUndo::survivesLightroom(*file)) return true;
    dlog("dng: " + nameOf(url) +
         " keeps its undo record only in tag 65117 (another maker owns DNGPrivateData); original kept");
    return false;
}

// Returns the number of samples put back. A missing or ill-fitting record throws before the
// destination is touched.
int64_t revert(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const std::string name = nameOf(source);
    Decoded decoded = open(source);
    const DNGFile& file = decoded.file;
    const DNGFile::Layout& l = decoded.layout;
    (void)file.calibration(l);
    // What cannot be viewed is not reverted either: the negative takes one or three samples.
    if (l.samples != 1 && l.samples != 3)
        throw DNGFile::Failure::unsupported(std::to_string(l.samples) + " samples per pixel");

    const auto record = RawUndo::find(file);
    if (!record)
        throw Failure("Couldn't open " + name +
                      "\xE2\x80\x94"
                      "it carries no Quenby repair to undo");
    // apply changes decoded.samples in place and returns the indices it restored. Fewer than the
    // record holds means the record doesn't belong to this image.
    const std::vector<int64_t> restored = RawUndo::apply(*record, decoded.samples);
    if (restored.size() != record->indices.size())
        throw Failure("Couldn't open " + name +
                      "\xE2\x80\x94"
                      "its repair record does not fit this raw image");

    std::set<int64_t> tiles;
    // Turns each sample index into its tile, so that just the touched tiles are passed on. With 3
    // samples per pixel, width 1000, tiles of 256 by 256 and 4 across, index 1,501,802 is pixel
    // 500,600, at row 500 and column 600, so tile 1 * 4 + 2 = 6.
    for (int64_t i : restored) {
        const int64_t p = i / l.samples, column = p % l.width, row = p / l.width;
        tiles.insert((row / l.tileH) * l.across + column / l.tileW);
    }
    std::map<int64_t, DNGFile::TagValue> set;
    std::set<int64_t> remove = {RawUndo::tag};
    // Only a full 16-byte digest is put back; with an empty one this tag is not set here. The raw
    // ID below follows the same rule.
    if (record->digest.size() == 16) set[kNewRawImageDigest] = DNGFile::TagValue::byte(record->digest);
    // Without an undo record the call takes the section out of the private data.
    placePrivateData(file, std::nullopt, set, remove, destination, false);
    const std::optional<std::vector<uint8_t>> rawID =
        record->rawID.size() == 16 ? std::optional(record->rawID) : std::nullopt;

    const auto bytes = file.patched(decoded.samples, l, decoded.frames, tiles, rawID, set, remove);
    SafeFile::replace(destination, bytes);
    dlog("dng: reverted " + name + ": " + std::to_string(restored.size()) + " samples back");
    return int64_t(restored.size());
}

}  // namespace DNGRepair
