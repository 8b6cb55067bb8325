// The session document and its record <-> entry conversions.

#include "App/Strip/SessionFile.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "App/App/App.h"
#include "App/Coding/JSONRead.h"
#include "Platform/Files/SafeFile.h"

using nlohmann::json;

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceEpoch = 978307200.0;

// Present and not null; a null reads as absent.
const json* given(const json& object, const char* key) {
    const json* v = JSONRead::member(object, key);
    return v && !v->is_null() ? v : nullptr;
}

// An optional key: absent stays absent; present with the wrong type fails the read.
template <typename T, typename Read>
bool optionalField(const json& object, const char* key, std::optional<T>& out, Read read) {
    const json* v = given(object, key);
    if (!v) return true;
    // The reader returns an optional of its own, so a value of the wrong type is told apart from
    // an absent key, and out is written only after a successful read.
    auto value = read(*v);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// The number of values is not checked here, so code that indexes a crop has to test its length
// first, as cellLook does.
std::optional<std::vector<double>> realList(const json& v) {
    return JSONRead::list<double>(v, [](const json& item) { return JSONRead::real(item); });
}

std::optional<std::chrono::system_clock::time_point> date(const json& v) {
    const auto seconds = JSONRead::real(v);
    if (!seconds) return std::nullopt;
    return SessionFile::fromReferenceSeconds(*seconds);
}

// Path, threshold and the two flags are required, the rest may be absent. The record is filled
// step by step but handed out only at the end, so a failure at any key never yields a half-filled
// one.
std::optional<SessionFile::DocRecord> decodeRecord(const json& o) {
    if (!o.is_object()) return std::nullopt;
    SessionFile::DocRecord r;
    const json *path = given(o, "path"), *threshold = given(o, "threshold"), *detection = given(o, "hasDetection"),
               *edits = given(o, "hasEdits");
    if (!path || !threshold || !detection || !edits) return std::nullopt;
    const auto p = JSONRead::text(*path);
    const auto t = JSONRead::real(*threshold);
    const auto d = JSONRead::boolean(*detection);
    const auto e = JSONRead::boolean(*edits);
    if (!p || !t || !d || !e) return std::nullopt;
    r.path = *p;
    r.threshold = *t;
    r.hasDetection = *d;
    r.hasEdits = *e;
    // The library's conversion reports a bad field by throwing. The exception is turned into
    // nullopt here so that it counts as a wrong type like any other and fails the record, instead
    // of escaping from decode.
    const auto adjust = [](const json& v) -> std::optional<AdjustmentState> {
        if (!v.is_object()) return std::nullopt;
        try {
            return v.get<AdjustmentState>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (!optionalField(o, "fileSize", r.fileSize, JSONRead::integer) ||
        !optionalField(o, "fileModified", r.fileModified, date) ||
        !optionalField(o, "fileID", r.fileID, JSONRead::text) || !optionalField(o, "adjust", r.adjust, adjust) ||
        !optionalField(o, "rotation", r.rotation, JSONRead::integer) || !optionalField(o, "crop", r.crop, realList) ||
        !optionalField(o, "fineOverride", r.fineOverride, JSONRead::integer))
        return std::nullopt;
    return r;
}

}  // namespace

// The clock counts from 1970, so the offset between the two epochs is subtracted: one second past
// midnight on 2001-01-01 gives 1.0, and earlier dates come out negative.
double SessionFile::referenceSeconds(std::chrono::system_clock::time_point when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    return double(since) / 1e9 - kReferenceEpoch;
}

std::chrono::system_clock::time_point SessionFile::fromReferenceSeconds(double seconds) {
    // Far past what a file date can be is pinned, so a damaged number never overflows.
    const double unix = std::clamp(seconds + kReferenceEpoch, -9.0e9, 9.0e9);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(int64_t(std::llround(unix * 1e9)))));
}

SessionFile::DocRecord SessionFile::record(const StripEntry& e, float fallbackThreshold) {
    DocRecord r;
    r.path = e.path;
    // Size and date are always taken as a pair from one source. An entry with a size keeps its own
    // date, even an absent one, because mixing it with a fresh date would make a fingerprint that
    // matches no single state of the file.
    if (!e.fileSize) {
        const App::FileFingerprint now = App::fingerprint(e.path);
        r.fileSize = now.size;
        r.fileModified = now.modified;
    } else {
        r.fileSize = e.fileSize;
        r.fileModified = e.fileModified;
    }
    // A record always carries a threshold, so an entry that relied on the fallback comes back from
    // entry() with that number set as its own and no longer follows a later change of the
    // fallback.
    r.threshold = double(e.threshold ? *e.threshold : fallbackThreshold);
    r.hasDetection = e.hasDetection;
    r.hasEdits = e.hasEdits;
    r.fileID = e.fileID;
    r.adjust = e.adjust;
    r.rotation = e.rotation;
    r.crop = e.crop;
    // Zero is stored as absent, so an override of 0 reads back as no override.
    if (e.fineOverride && *e.fineOverride != 0) r.fineOverride = e.fineOverride;
    return r;
}

// The counterpart of record(). A field added to one has to be added to the other, and to encode
// and decodeRecord, or it is lost when a session is stored and opened again.
StripEntry SessionFile::entry(const DocRecord& r) {
    StripEntry e;
    e.path = normalizedPath(r.path);
    e.threshold = float(r.threshold);
    e.hasDetection = r.hasDetection;
    e.hasEdits = r.hasEdits;
    e.adjust = r.adjust;
    e.rotation = r.rotation;
    e.crop = r.crop;
    e.fineOverride = r.fineOverride;
    e.fileSize = r.fileSize;
    e.fileModified = r.fileModified;
    e.fileID = r.fileID;
    return e;
}

std::string SessionFile::normalizedPath(const std::string& path) {
    // Counted in characters, not bytes: a UTF-8 continuation byte starts no character.
    size_t characters = 0;
    for (unsigned char c : path)
        if ((c & 0xC0) != 0x80) ++characters;
    // At least three characters also means at least three bytes, which makes the looks at path[0]
    // and path[1] below valid. A bare "C:" is returned unchanged.
    if (characters < 3) return path;
    // "C:/scans/a.tif" becomes "C:\scans\a.tif" and "//server/scans" becomes "\\server\scans",
    // while "/home/scans" matches neither form and keeps its slashes.
    const bool drive = (path[0] & 0x80) == 0 && path[1] == ':';
    const bool network = (path[0] == '/' && path[1] == '/') || (path[0] == '\\' && path[1] == '\\');
    if (!drive && !network) return path;
    // Replacing byte by byte cannot damage other characters, since every byte of a multi-byte
    // UTF-8 character has its high bit set and so never equals a slash.
    std::string out = path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The four keys decodeRecord requires are written unconditionally and the optional ones only when
// set. The sorted keys come from the library's default object type. Bytes that are not valid UTF-8
// are replaced in the output, where the library's default would be to throw.
std::string SessionFile::encode() const {
    json docsJson = json::array();
    for (const DocRecord& r : docs) {
        json o = json::object();
        o["path"] = r.path;
        o["threshold"] = r.threshold;
        o["hasDetection"] = r.hasDetection;
        o["hasEdits"] = r.hasEdits;
        if (r.fileSize) o["fileSize"] = *r.fileSize;
        if (r.fileModified) o["fileModified"] = referenceSeconds(*r.fileModified);
        if (r.fileID) o["fileID"] = *r.fileID;
        if (r.adjust) o["adjust"] = *r.adjust;
        if (r.rotation) o["rotation"] = *r.rotation;
        if (r.crop) o["crop"] = *r.crop;
        if (r.fineOverride) o["fineOverride"] = *r.fineOverride;
        docsJson.push_back(std::move(o));
    }
    json root = json::object();
    root["docs"] = std::move(docsJson);
    if (currentPath) root["currentPath"] = *currentPath;
    if (savedAt) root["savedAt"] = referenceSeconds(*savedAt);
    // Not finite numbers have no JSON form; nlohmann would write null, which reads back absent.
    return root.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<SessionFile> SessionFile::decode(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // tests before anything else is asked of it.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const json* docs = given(root, "docs");
    if (!docs) return std::nullopt;
    // An empty list is a valid document: a strip without images decodes to no records. Callers
    // that need at least one image test for that themselves.
    auto records = JSONRead::list<DocRecord>(*docs, decodeRecord);
    if (!records) return std::nullopt;
    SessionFile file;
    file.docs = std::move(*records);
    if (!optionalField(root, "currentPath", file.currentPath, JSONRead::text) ||
        !optionalField(root, "savedAt", file.savedAt, date))
        return std::nullopt;
    return file;
}

std::optional<SessionFile> SessionFile::read(const std::filesystem::path& file) {
    // Far above any real session (a thousand scans take some hundred kilobytes).
    const auto bytes = SafeFile::readAll(file, uint64_t(1) << 28);
    if (!bytes) return std::nullopt;
    // The view points into bytes without copying; decode builds its own strings and vectors, so
    // nothing in the result refers to the buffer once it is gone.
    return decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}
