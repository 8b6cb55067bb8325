// Saving the open scan's edits after every change, and reading them back when it opens again
// (on the worker that read the scan, before its document is put in place).
//
// A save takes a snapshot of the document on the window's thread (shared buffers, so it costs
// a few pointers) and does everything else on the image's lane: the repaired-pixel patch, the
// encodings and the writes. It claims a serial first; the lane runs the image's saves in order
// and a save whose serial is no longer the image's latest writes nothing, so an older save can
// never land after a newer one or after a reset, which claims a serial of its own.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "App/Document/SavedEdits.h"
#include "Platform/Base/Format.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;
using Text::format;

namespace {

using Runs = std::vector<EditsPayload::MaskRun>;

struct Snapshot {
    std::string path;
    int64_t w = 0, h = 0;
    int64_t serial = 0;
    bool deep = false;  // the patch holds the 16-bit pixels
    Document::Generations at{};
    // The patch when the document's cache had it; else the pictures to build it from.
    std::shared_ptr<const RepairPixelPatch> patch;
    std::shared_ptr<const std::vector<uint8_t>> rgba, scan8;
    std::shared_ptr<const std::vector<uint16_t>> rgba16, scan16;
    // The marks and the examined record as runs when the document's tracks reach them now;
    // else the planes, and their generations for the runs found in them to come back.
    std::shared_ptr<const Runs> userRuns, seenRuns;
    std::shared_ptr<const std::vector<uint8_t>> user, seen;
    uint64_t userAt = 0, seenAt = 0;
    int64_t userBytes = 0, seenBytes = 0;  // the planes' sizes, w x h unless the plane is damaged
    std::shared_ptr<const FloatPlane> prob;
    std::shared_ptr<const TouchLayer> touch8;
    std::vector<PixelList> quiet;
    std::vector<int64_t> leveled;
};

RepairPixelPatch buildPatch(const Snapshot& s, bool deep) {
    return Document::patchOf(s.rgba->data(), s.scan8->data(), deep ? s.rgba16->data() : nullptr,
                             deep ? s.scan16->data() : nullptr, size_t(s.w * s.h));
}

// `old` (entries in index order) with the rows of `box` compared anew between the working
// pixels and the scan: the same entries `buildPatch` makes, for the cost of the box.
template <typename Entry, typename Sample>
std::vector<Entry> spliced(const std::vector<Entry>& old, const Sample* now, const Sample* scan, int64_t w,
                           const Bounds& box) {
    std::vector<Entry> out;
    out.reserve(old.size());
    const auto before = [](const Entry& e, int64_t index) { return e.index < index; };
    auto at = old.begin();
    for (int64_t y = box.y0; y <= box.y1; ++y) {
        const int64_t first = y * w + box.x0, last = y * w + box.x1;
        const auto from = std::lower_bound(at, old.end(), first, before);
        out.insert(out.end(), at, from);
        at = std::lower_bound(from, old.end(), last + 1, before);
        for (int64_t j = first; j <= last; ++j) {
            const Sample* p = now + 4 * j;
            const Sample* q = scan + 4 * j;
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) out.push_back({j, p[0], p[1], p[2]});
        }
    }
    out.insert(out.end(), at, old.end());
    return out;
}

// Where the cache starts, the chain of box edits that leads to the working pixels now.
std::optional<std::vector<Document::BoxEdit>::const_iterator> chainFrom(const Document& d,
                                                                        const Document::Generations& from) {
    const auto first = chainSince(d.boxEdits, from, d.generations());
    if (!first) return std::nullopt;
    return d.boxEdits.begin() + ptrdiff_t(*first);
}

// Runs the lane found in a plane at generation `at` become the track's, unless its own reach now.
void adoptRuns(PlaneTrack& t, const Shared<std::vector<uint8_t>>& plane, std::shared_ptr<const Runs> runs, uint64_t at) {
    const uint64_t now = plane.generation();
    if (t.runs && chainSince(t.edits, t.runsAt, now)) return;
    if (!chainSince(t.edits, at, now)) return;
    t.runs = std::move(runs);
    t.runsAt = at;
}

// The patch of the working pixels now, from the cache and the box edits since; none when the
// cache cannot reach them (the save then builds it on the lane from the whole frame).
std::shared_ptr<const RepairPixelPatch> patchNow(Document& d, bool deep) {
    if (!d.patchCache || d.patchCache->deep != deep || !d.patchCache->patch) return nullptr;
    const auto chain = chainFrom(d, d.patchCache->at);
    if (!chain) return nullptr;
    if (*chain != d.boxEdits.end()) {
        auto patch = std::make_shared<RepairPixelPatch>(*d.patchCache->patch);
        for (auto e = *chain; e != d.boxEdits.end(); ++e) {
            const Bounds b = withinFrame(e->box, d.w, d.h);
            if (b.x1 < b.x0 || b.y1 < b.y0) continue;
            if (deep) patch->p16 = spliced(patch->p16, d.rgba16->data(), d.scan16->data(), d.w, b);
            else patch->p8 = spliced(patch->p8, d.rgba->data(), d.scan8->data(), d.w, b);
        }
        d.patchCache = Document::PatchCache{std::move(patch), d.generations(), deep};
    }
    d.boxEdits.clear();
    return d.patchCache->patch;
}

// A patch the lane built for the pixels at `at` becomes the cache, unless the cache already
// reaches the pixels now.
void adoptPatch(Document& d, std::shared_ptr<const RepairPixelPatch> patch, const Document::Generations& at, bool deep) {
    if (d.patchCache && d.patchCache->deep == deep && chainFrom(d, d.patchCache->at)) return;
    if (!chainFrom(d, at)) return;
    d.patchCache = Document::PatchCache{std::move(patch), at, deep};
}

using Bytes = std::optional<std::vector<uint8_t>>;

// Encoders throw only for what a document cannot hold; such a kind is left as it was.
template <typename Encode>
Bytes encoded(const std::string& kind, Encode encode, bool& failed) {
    try {
        return encode();
    } catch (const std::exception& error) {
        dlog("savefail: " + kind + " " + error.what());
        failed = true;
        return std::nullopt;
    }
}

void writeSnapshot(Snapshot& s, const RepairPixelPatch& patch, bool deep, const std::weak_ptr<SavedEdits>& edits) {
    const size_t n = size_t(s.w * s.h);
    SavedEdits::PayloadSet ready;
    const auto write = [&](const std::string& kind, bool present, auto encode) {
        bool failed = false;
        Bytes data = present ? encoded(kind, encode, failed) : std::nullopt;
        if (!failed) ready.emplace_back(kind, std::move(data));
    };
    // A mask of the listed pixels, encoded from the list: no frame-sized plane is made.
    const auto byteMap = [n](auto&& each) {
        std::vector<int64_t> ones;
        each([&](int64_t p) { ones.push_back(p); });
        std::sort(ones.begin(), ones.end());
        return EditsPayload::rleEncodeSet(ones, int64_t(n));
    };
    const bool marks = !s.userRuns->empty(), map = s.prob != nullptr;
    write("repair", !patch.isEmpty(), [&] { return EditsPayload::encodePatch(patch, deep, s.w, s.h); });
    write("mask", marks, [&] { return EditsPayload::rleEncodeRuns(*s.userRuns, s.userBytes); });
    write("prob", map, [&] { return EditsPayload::probEncode(*s.prob, s.w, s.h); });
    write("seen", !s.seenRuns->empty(), [&] { return EditsPayload::rleEncodeRuns(*s.seenRuns, s.seenBytes); });
    write("quiet", !s.quiet.empty(), [&] {
        return byteMap([&](auto mark) {
            for (const auto& q : s.quiet)
                for (PixelIndex p : q) mark(p);
        });
    });
    write("ledger", !patch.isEmpty(), [&] {
        return byteMap([&](auto mark) {
            for (const auto& [p, rgb] : *s.touch8) mark(p);
        });
    });
    write("leveled", !s.leveled.empty(), [&] {
        return byteMap([&](auto mark) {
            for (int64_t p : s.leveled) mark(p);
        });
    });
    // The planes go before the writes wait on the disk, so the window's thread can write its
    // next stroke into them in place rather than copy them.
    s.userRuns.reset(), s.seenRuns.reset(), s.prob.reset(), s.touch8.reset();
    ready.emplace_back("auto", std::nullopt);
    try {
        SavedEdits::writePayloads(s.path, ready);
    } catch (const std::exception& error) {
        const auto* io = dynamic_cast<const SafeFile::IOFailure*>(&error);
        dlog("savefail: edits of " + fs::path(s.path).filename().string() + " held in memory: " + error.what());
        SavedEdits::holdUnsaved(s.path, s.serial, std::move(ready), io ? io->reason : std::string(error.what()), edits);
        return;
    }
    SavedEdits::unsavedLanded(s.path, s.serial, edits);
    dlog(format("persist: %zu repaired px, marks %s, map %s", deep ? patch.p16.size() : patch.p8.size(),
                marks ? "true" : "false", map ? "true" : "false"));
}

}  // namespace

RepairPixelPatch Document::patchOf(const uint8_t* a8, const uint8_t* b8, const uint16_t* a16, const uint16_t* b16,
                                   size_t n) {
    RepairPixelPatch patch;
    if (a16 && b16) {
        for (size_t j = 0; j < n; ++j) {
            const uint16_t* p = a16 + 4 * j;
            const uint16_t* q = b16 + 4 * j;
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) patch.p16.push_back({int64_t(j), p[0], p[1], p[2]});
        }
    } else {
        for (size_t j = 0; j < n; ++j) {
            const uint8_t* p = a8 + 4 * j;
            const uint8_t* q = b8 + 4 * j;
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) patch.p8.push_back({int64_t(j), p[0], p[1], p[2]});
        }
    }
    return patch;
}

void SavedEdits::persist() {
    needs.refreshMenus();
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc) return;
    needs.beforeSave();
    doc->edits += 1;

    auto s = std::make_shared<Snapshot>();
    s->path = doc->path;
    s->w = doc->w;
    s->h = doc->h;
    s->deep = doc->rgba16 && doc->scan16;
    s->at = doc->generations();
    s->patch = patchNow(*doc, s->deep);
    if (!s->patch) {
        s->rgba = doc->rgba.share();
        s->rgba16 = doc->rgba16.share();
        s->scan8 = doc->scan8.share();
        s->scan16 = doc->scan16.share();
    }
    s->userRuns = doc->userTrack.current(doc->user, doc->w, doc->h);
    if (!s->userRuns) s->user = doc->user.share(), s->userAt = doc->user.generation();
    s->seenRuns = doc->seenTrack.current(doc->seen, doc->w, doc->h);
    if (!s->seenRuns) s->seen = doc->seen.share(), s->seenAt = doc->seen.generation();
    s->userBytes = int64_t(doc->user->size());
    s->seenBytes = int64_t(doc->seen->size());
    s->prob = doc->prob.share();
    s->touch8 = doc->touch8.share();
    s->quiet = doc->quiet.quiet();
    s->leveled.assign(doc->leveled.begin(), doc->leveled.end());
    s->serial = persistSerial = claimEdits(doc->path);

    std::weak_ptr<SavedEdits> weak = needs.self();
    std::weak_ptr<Document> target = doc;
    onEditsLane(s->path, [weak, target, s] {
        if (!isLatestEdits(s->path, s->serial)) return;
        std::shared_ptr<const RepairPixelPatch> patch = s->patch;
        if (!patch) {
            patch = std::make_shared<const RepairPixelPatch>(buildPatch(*s, s->deep));
            // The pictures go as soon as they are compared; the document keeps the patch for
            // the next save.
            s->rgba.reset(), s->rgba16.reset(), s->scan8.reset(), s->scan16.reset();
            if (auto edits = weak.lock())
                edits->needs.post([target, patch, at = s->at, deep = s->deep] {
                    if (auto d = target.lock()) adoptPatch(*d, patch, at, deep);
                });
        }
        // A plane the track could not reach is read whole once; its runs go back to the track.
        const bool readUser = !s->userRuns, readSeen = !s->seenRuns;
        const auto runsOf = [](std::shared_ptr<const std::vector<uint8_t>>& plane) {
            auto runs = std::make_shared<const Runs>(EditsPayload::maskRuns(*plane));
            plane.reset();
            return runs;
        };
        if (readUser) s->userRuns = runsOf(s->user);
        if (readSeen) s->seenRuns = runsOf(s->seen);
        if (readUser || readSeen)
            if (auto edits = weak.lock())
                edits->needs.post([target, readUser, readSeen, user = s->userRuns, userAt = s->userAt, seen = s->seenRuns,
                           seenAt = s->seenAt] {
                    auto d = target.lock();
                    if (!d) return;
                    if (readUser) adoptRuns(d->userTrack, d->user, user, userAt);
                    if (readSeen) adoptRuns(d->seenTrack, d->seen, seen, seenAt);
                });
        if (weak.expired() || !isLatestEdits(s->path, s->serial)) return;
        writeSnapshot(*s, *patch, s->deep, weak);
    });
}

namespace {

// Saved edits are outside input: a kind that is missing says nothing, one that is damaged,
// foreign or too large for the frame is logged once and passed over.
class Reader {
public:
    Reader(const Document& doc) : doc_(doc), name_(fs::path(doc.path).filename().string()) {}

    std::optional<std::vector<uint8_t>> read(const std::string& kind, uint64_t maxBytes) const {
        // A save the disk refused is the latest edit: it wins over the files.
        if (auto held = SavedEdits::unsavedPayload(doc_.path, kind)) {
            if (*held && (*held)->size() > maxBytes) return refuse(kind, "more than its frame holds");
            return *held;
        }
        const fs::path file = SavedEdits::payloadURL(doc_.path, kind);
        std::error_code ec;
        const auto status = fs::status(file, ec);
        if (ec || !fs::exists(status)) return std::nullopt;
        if (!fs::is_regular_file(status)) return refuse(kind, "not a file");
        const auto size = fs::file_size(file, ec);
        if (ec) return refuse(kind, ec.message());
        if (size > maxBytes)
            return refuse(kind, format("%llu bytes, more than a %lldx%lld frame holds", (unsigned long long)size,
                                       (long long)doc_.w, (long long)doc_.h));
        auto bytes = SafeFile::readAll(file, maxBytes);
        if (!bytes) return refuse(kind, "unreadable");
        return bytes;
    }

    std::nullopt_t refuse(const std::string& kind, const std::string& why) const {
        dlog("persist: " + kind + " of " + name_ + " ignored: " + why);
        return std::nullopt;
    }

    // The w x h byte plane of a run-length kind.
    std::optional<BoolMask> plane(const std::string& kind) const {
        const auto bytes = read(kind, 5 * uint64_t(doc_.pixels()) + 4);
        if (!bytes) return std::nullopt;
        std::string why;
        auto decoded = EditsPayload::rleDecode(*bytes, doc_.pixels(), &why);
        if (!decoded) return refuse(kind, why);
        return decoded;
    }

private:
    const Document& doc_;
    std::string name_;
};

}  // namespace

SavedEdits::EditsStamp SavedEdits::editsStamp(const std::string& path) {
    EditsStamp stamp;
    const fs::path folder = editsDir();
    for (const std::string& key : allPayloadKeys(path))
        for (const std::string& kind : keyKinds()) {
            const std::string name = key + "." + kind;
            struct stat facts {};
            if (::stat((folder / name).c_str(), &facts) != 0) continue;
            const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
            stamp.files.push_back({name, uint64_t(facts.st_dev), uint64_t(facts.st_ino), int64_t(facts.st_size),
                                   ns(facts.st_mtim), ns(facts.st_ctim)});
        }
    return stamp;
}

std::optional<std::string> SavedEdits::restore(Document& d) { return restoreEdits(d, needs.clearOldRims); }

std::optional<std::string> SavedEdits::restoreEdits(Document& d, const ClearOldRims& clearOldRims) {
    settleEdits(d.path);
    withEditsLane(d.path, [&] { settleSaves(d.path); });
    const Reader reader(d);
    const size_t n = size_t(d.pixels());
    std::vector<std::string> notes;

    if (const auto bytes = reader.read("repair", 9 + 10 * uint64_t(n))) {
        std::string why;
        auto decoded = EditsPayload::decodePatch(*bytes, &why);
        if (!decoded) {
            reader.refuse("repair", why);
        } else if (decoded->width != d.w || decoded->height != d.h) {
            reader.refuse("repair", format("made for %lldx%lld", (long long)decoded->width, (long long)decoded->height));
        } else {
            const auto& patch = decoded->patch;
            const bool wide = !patch.p16.empty() && d.rgba16;
            const size_t entries = wide ? patch.p16.size() : patch.p8.size();
            if (entries > 0) {
                notes.push_back(std::to_string(entries) + " repaired px");
                // Only the ledger's pixels are hand work; without a readable ledger all are.
                const auto ledger = reader.plane("ledger");
                const auto handWork = [&](int64_t p) { return !ledger || (*ledger)[size_t(p)]; };
                TouchLayer touch;
                auto& rgba = d.rgba.edit();
                if (wide) {
                    auto& rgba16 = d.rgba16.edit();
                    for (const auto& e : patch.p16) {
                        const size_t at = size_t(4 * e.index);
                        const uint16_t v[3] = {e.red, e.green, e.blue};
                        RGB8 narrow{};
                        for (size_t c = 0; c < 3; ++c) {
                            rgba16[at + c] = v[c];
                            narrow[c] = uint8_t((uint32_t(v[c]) + 128) / 257);
                            rgba[at + c] = narrow[c];
                        }
                        if (handWork(e.index)) touch[e.index] = narrow;
                    }
                } else {
                    for (const auto& e : patch.p8) {
                        const size_t at = size_t(4 * e.index);
                        rgba[at] = e.red, rgba[at + 1] = e.green, rgba[at + 2] = e.blue;
                        if (handWork(e.index)) touch[e.index] = RGB8{e.red, e.green, e.blue};
                    }
                }
                if (ledger) notes.push_back(std::to_string(touch.size()) + " of them hand work");
                d.touch8 = std::move(touch);
            }
            d.showMarks = false;
        }
    }
    if (auto mask = reader.plane("mask")) {
        const auto marked = std::count(mask->begin(), mask->end(), uint8_t(1));
        d.user = std::move(*mask);
        notes.push_back(std::to_string(marked) + " marked px");
    }
    if (auto seen = reader.plane("seen")) d.seen = std::move(*seen);
    if (const auto quiet = reader.plane("quiet")) d.setQuiet(Imaging::components8(*quiet, d.w, d.h));
    if (const auto leveled = reader.plane("leveled")) {
        d.leveled.clear();
        for (size_t p = 0; p < n; ++p)
            if ((*leveled)[p]) d.leveled.insert(d.leveled.end(), int64_t(p));
    }
    if (const auto bytes = reader.read("prob", 16 + 2 * uint64_t(n))) {
        std::string why;
        auto map = EditsPayload::probDecode(*bytes, d.w, d.h, &why);
        if (!map) {
            reader.refuse("prob", why);
        } else {
            d.vetoed.clear();
            if (const auto vetoed = reader.read("vetoed", (uint64_t(64) << 20) + 64 * uint64_t(n))) {
                if (auto file = VetoedFile::decode(*vetoed, &why); !file) reader.refuse("vetoed", why);
                else if (file->w != d.w || file->h != d.h)
                    reader.refuse("vetoed", format("made for %lldx%lld", (long long)file->w, (long long)file->h));
                else d.vetoed = std::move(file->marks);
            }
            if (clearOldRims) clearOldRims(*map, d.vetoed, d.w, d.h, d.path);
            d.prob = std::move(*map);
            notes.push_back("the detection map");
            d.detachRepairMarkUndo();
            if (!d.vetoed.empty()) notes.push_back(std::to_string(d.vetoed.size()) + " skipped mark(s)");
        }
    }
    // Working pixels that are the scan's own buffers differ from it nowhere.
    if (d.rgba.sameAs(d.scan8) && d.rgba16.sameAs(d.scan16))
        d.patchCache = Document::PatchCache{std::make_shared<const RepairPixelPatch>(), d.generations(),
                                            d.rgba16 && d.scan16};
    if (notes.empty()) return std::nullopt;
    std::string summary;
    for (const auto& note : notes) summary += (summary.empty() ? "" : ", ") + note;
    return summary;
}
