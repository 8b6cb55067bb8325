// Saving the open scan's edits after every change, and reading them back when it opens again.
//
// A save takes a snapshot of the document on the window's thread (shared buffers, so it costs
// a few pointers) and does everything else on the image's lane: the repaired-pixel patch, the
// encodings and the writes. It claims a serial first; the lane runs the image's saves in order
// and a save whose serial is no longer the image's latest writes nothing, so an older save can
// never land after a newer one or after a reset, which claims a serial of its own.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "App/App/App.h"
#include "Platform/Base/Format.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;
using Text::format;

namespace {

struct Snapshot {
    std::string path;
    int64_t w = 0, h = 0;
    int64_t serial = 0;
    std::shared_ptr<const std::vector<uint8_t>> rgba, scan8, user, seen;
    std::shared_ptr<const std::vector<uint16_t>> rgba16, scan16;
    std::shared_ptr<const FloatPlane> prob;
    std::shared_ptr<const TouchLayer> touch8;
    std::vector<PixelList> quiet;
    std::vector<int64_t> leveled;
};

RepairPixelPatch buildPatch(const Snapshot& s, bool deep) {
    RepairPixelPatch patch;
    const size_t n = size_t(s.w * s.h);
    if (deep) {
        const uint16_t* a = s.rgba16->data();
        const uint16_t* b = s.scan16->data();
        for (size_t j = 0; j < n; ++j) {
            const uint16_t* p = a + 4 * j;
            const uint16_t* q = b + 4 * j;
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) patch.p16.push_back({int64_t(j), p[0], p[1], p[2]});
        }
    } else {
        const uint8_t* a = s.rgba->data();
        const uint8_t* b = s.scan8->data();
        for (size_t j = 0; j < n; ++j) {
            const uint8_t* p = a + 4 * j;
            const uint8_t* q = b + 4 * j;
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) patch.p8.push_back({int64_t(j), p[0], p[1], p[2]});
        }
    }
    return patch;
}

bool anySet(const std::vector<uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v != 0; });
}

using Bytes = std::optional<std::vector<uint8_t>>;

void put(const std::string& path, const std::string& kind, const Bytes& data) {
    if (data) App::putPayload(path, kind, std::span<const uint8_t>(*data));
    else App::putPayload(path, kind, std::nullopt);
}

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

void writeSnapshot(const Snapshot& s, const RepairPixelPatch& patch, bool deep) {
    const size_t n = size_t(s.w * s.h);
    const auto write = [&](const std::string& kind, bool present, auto encode) {
        bool failed = false;
        Bytes data = present ? encoded(kind, encode, failed) : std::nullopt;
        if (!failed) put(s.path, kind, data);
    };
    const auto byteMap = [n](auto&& each) {
        std::vector<uint8_t> map(n, 0);
        each([&](int64_t p) {
            if (p >= 0 && size_t(p) < n) map[size_t(p)] = 1;
        });
        return EditsPayload::rleEncode(map);
    };
    write("repair", !patch.isEmpty(), [&] { return EditsPayload::encodePatch(patch, deep, s.w, s.h); });
    write("mask", anySet(*s.user), [&] { return EditsPayload::rleEncode(*s.user); });
    write("prob", s.prob != nullptr, [&] { return EditsPayload::probEncode(*s.prob, s.w, s.h); });
    write("seen", anySet(*s.seen), [&] { return EditsPayload::rleEncode(*s.seen); });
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
    put(s.path, "auto", std::nullopt);
    dlog(format("persist: %zu repaired px, marks %s, map %s", deep ? patch.p16.size() : patch.p8.size(),
                anySet(*s.user) ? "true" : "false", s.prob ? "true" : "false"));
}

}  // namespace

void App::persist() {
    refreshMenus();
    if (!doc) return;
    if (host.refreshPanels) host.refreshPanels();
    refreshMarkStats();
    computeSpots();
    examinedDirty = false;
    doc->edits += 1;

    auto s = std::make_shared<Snapshot>();
    s->path = doc->path;
    s->w = doc->w;
    s->h = doc->h;
    s->rgba = doc->rgba.share();
    s->rgba16 = doc->rgba16.share();
    s->scan8 = doc->scan8.share();
    s->scan16 = doc->scan16.share();
    s->user = doc->user.share();
    s->seen = doc->seen.share();
    s->prob = doc->prob.share();
    s->touch8 = doc->touch8.share();
    s->quiet = doc->quiet.quiet();
    s->leveled.assign(doc->leveled.begin(), doc->leveled.end());
    s->serial = persistSerial = claimEdits(doc->path);

    std::weak_ptr<App> weak = weak_from_this();
    onEditsLane(s->path, [weak, s] {
        if (!isLatestEdits(s->path, s->serial)) return;
        const bool deep = s->rgba16 && s->scan16;
        const RepairPixelPatch patch = buildPatch(*s, deep);
        if (weak.expired() || !isLatestEdits(s->path, s->serial)) return;
        writeSnapshot(*s, patch, deep);
    });
}

namespace {

// Saved edits are outside input: a kind that is missing says nothing, one that is damaged,
// foreign or too large for the frame is logged once and passed over.
class Reader {
public:
    Reader(const Document& doc) : doc_(doc), name_(fs::path(doc.path).filename().string()) {}

    std::optional<std::vector<uint8_t>> read(const std::string& kind, uint64_t maxBytes) const {
        const fs::path file = App::payloadURL(doc_.path, kind);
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

std::optional<std::string> App::restore(Document& d) {
    settleEdits(d.path);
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
            if (host.clearOldRims) host.clearOldRims(*map, d.vetoed, d.w, d.h, d.path);
            d.prob = std::move(*map);
            notes.push_back("the detection map");
            d.detachRepairMarkUndo();
            if (!d.vetoed.empty()) notes.push_back(std::to_string(d.vetoed.size()) + " skipped mark(s)");
        }
    }
    if (notes.empty()) return std::nullopt;
    std::string summary;
    for (const auto& note : notes) summary += (summary.empty() ? "" : ", ") + note;
    return summary;
}
