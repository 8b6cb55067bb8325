#pragma once

// DNG files made in code for the raw tests: a lossless JPEG writer that covers what DNG writers
// produce (predictors 1 to 7, point transform, restart intervals, per-component tables, short and
// long codes), written apart from the engine's own encoder so the two check each other, and a
// TIFF/DNG builder (either byte order, strips or tiles, raw in IFD 0 or in a SubIFD, previews,
// any extra tags). Header-only so every test folder and the fuzz seeds can use it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Base/Failure.h"

namespace DNGBuilder {

using Bytes = std::vector<uint8_t>;

// The description of the failure `body` throws, or "accepted" when it throws none.
inline std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const ::Failure& f) {
        return f.description();
    }
    return "accepted";
}

// ---- lossless JPEG ----

struct JPEGSpec {
    int64_t width = 0, height = 0, components = 1, precision = 16;
    int predictor = 1;
    int pointTransform = 0;
    int restart = 0;         // pixels between restart markers, 0 for none
    bool longCodes = false;  // category 0 in one bit, the others in 12 bits (past the 9-bit look-up)
    bool twoTables = false;  // odd components use table 1
};

// The samples are coded as given (each already shifted right by the point transform on the
// decoder's side: the writer shifts them right itself).
inline Bytes losslessJPEG(const std::vector<uint16_t>& samples, const JPEGSpec& s) {
    // Table A: 17 five-bit codes. Table B: "0" for category 0, twelve bits for the rest.
    auto tableBits = [&](bool longCodes) {
        std::array<uint8_t, 16> bits{};
        if (longCodes)
            bits[0] = 1, bits[11] = 16;
        else
            bits[4] = 17;
        return bits;
    };
    auto codes = [&](bool longCodes) {
        std::array<std::pair<uint32_t, int>, 17> c{};
        for (int v = 0; v < 17; ++v) {
            if (!longCodes)
                c[size_t(v)] = {uint32_t(v), 5};
            else
                c[size_t(v)] =
                    v == 0 ? std::pair<uint32_t, int>{0, 1} : std::pair<uint32_t, int>{uint32_t(2048 + v - 1), 12};
        }
        return c;
    };
    const bool tableOneLong = s.twoTables ? !s.longCodes : s.longCodes;
    Bytes out = {0xFF, 0xD8};
    auto put16 = [&](int64_t v) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    };
    out.insert(out.end(), {0xFF, 0xC3});
    put16(8 + 3 * s.components);
    out.push_back(uint8_t(s.precision));
    put16(s.height);
    put16(s.width);
    out.push_back(uint8_t(s.components));
    for (int64_t c = 0; c < s.components; ++c) out.insert(out.end(), {uint8_t(c + 1), 0x11, 0x00});
    auto dht = [&](int id, bool longCodes) {
        out.insert(out.end(), {0xFF, 0xC4});
        put16(2 + 17 + 17);
        out.push_back(uint8_t(id));
        auto bits = tableBits(longCodes);
        out.insert(out.end(), bits.begin(), bits.end());
        for (int v = 0; v < 17; ++v) out.push_back(uint8_t(v));
    };
    dht(0, s.longCodes);
    if (s.twoTables) dht(1, tableOneLong);
    if (s.restart > 0) {
        out.insert(out.end(), {0xFF, 0xDD});
        put16(4);
        put16(s.restart);
    }
    out.insert(out.end(), {0xFF, 0xDA});
    put16(6 + 2 * s.components);
    out.push_back(uint8_t(s.components));
    for (int64_t c = 0; c < s.components; ++c)
        out.insert(out.end(), {uint8_t(c + 1), uint8_t(s.twoTables && c % 2 ? 0x10 : 0x00)});
    out.insert(out.end(), {uint8_t(s.predictor), 0x00, uint8_t(s.pointTransform)});

    uint64_t pending = 0;
    int count = 0;
    auto emit = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            pending = pending << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(uint8_t(pending));
                if (uint8_t(pending) == 0xFF) out.push_back(0);
                pending = 0, count = 0;
            }
        }
    };
    auto flush = [&] {
        if (count) emit((1u << (8 - count)) - 1, 8 - count);
    };
    const int64_t nc = s.components, stride = s.width * nc;
    std::vector<int32_t> v(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) v[i] = samples[i] >> s.pointTransform;
    const auto codeA = codes(s.longCodes), codeB = codes(tableOneLong);
    int rst = 0;
    int64_t since = 0;
    const int64_t shift = s.precision - s.pointTransform - 1;
    const int32_t start = shift >= 0 && shift < 16 ? int32_t(1) << shift : 0;
    for (int64_t y = 0; y < s.height; ++y) {
        bool firstLine = y == 0;
        for (int64_t x = 0; x < s.width; ++x, ++since) {
            if (s.restart > 0 && since == s.restart) {
                since = 0;
                flush();
                out.insert(out.end(), {0xFF, uint8_t(0xD0 + (rst++ % 8))});
                firstLine = true;
            }
            for (int64_t c = 0; c < nc; ++c) {
                const int64_t i = (y * s.width + x) * nc + c;
                int32_t p;
                if (firstLine)
                    p = x == 0 ? start : v[size_t(i - nc)];
                else if (x == 0)
                    p = v[size_t(i - stride)];
                else {
                    const int32_t ra = v[size_t(i - nc)], rb = v[size_t(i - stride)], rc = v[size_t(i - stride - nc)];
                    switch (s.predictor) {
                    case 2: p = rb; break;
                    case 3: p = rc; break;
                    case 4: p = ra + rb - rc; break;
                    case 5: p = ra + ((rb - rc) >> 1); break;
                    case 6: p = rb + ((ra - rc) >> 1); break;
                    case 7: p = (ra + rb) >> 1; break;
                    default: p = ra;
                    }
                }
                const int32_t diff = int32_t(int16_t(uint16_t((v[size_t(i)] - p) & 0xFFFF)));
                int cat = 16;
                if (diff != -32768) {
                    cat = 0;
                    for (uint32_t m = uint32_t(std::abs(diff)); m; m >>= 1) ++cat;
                }
                const auto& code = (s.twoTables && c % 2 ? codeB : codeA)[size_t(cat)];
                emit(code.first, code.second);
                if (cat > 0 && cat < 16) emit(uint32_t(diff < 0 ? diff - 1 : diff), cat);
            }
        }
    }
    flush();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// ---- TIFF / DNG ----

// One directory entry: its type, count and value bytes in the file's byte order.
struct Field {
    int64_t type = 0, count = 0;
    Bytes bytes;
};

struct Writer {
    bool little = true;
    void put(Bytes& out, uint64_t v, int n) const {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * (little ? i : n - 1 - i))));
    }
    Field ints(int64_t type, const std::vector<int64_t>& values) const {
        const int n = type == 3 || type == 8 ? 2 : type == 4 || type == 9 || type == 13 ? 4 : 1;
        Field f{type, int64_t(values.size()), {}};
        for (int64_t v : values) put(f.bytes, uint64_t(v), n);
        return f;
    }
    Field shorts(const std::vector<int64_t>& v) const { return ints(3, v); }
    Field longs(const std::vector<int64_t>& v) const { return ints(4, v); }
    Field rationals(const std::vector<std::pair<int64_t, int64_t>>& v, bool isSigned = false) const {
        Field f{isSigned ? 10 : 5, int64_t(v.size()), {}};
        for (auto [num, den] : v) put(f.bytes, uint64_t(num), 4), put(f.bytes, uint64_t(den), 4);
        return f;
    }
    Field doubles(const std::vector<double>& v) const {
        Field f{12, int64_t(v.size()), {}};
        for (double d : v) {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            put(f.bytes, bits, 8);
        }
        return f;
    }
    Field floats(const std::vector<float>& v) const {
        Field f{11, int64_t(v.size()), {}};
        for (float d : v) {
            uint32_t bits;
            std::memcpy(&bits, &d, 4);
            put(f.bytes, bits, 4);
        }
        return f;
    }
    static Field ascii(const std::string& text) {
        Field f{2, int64_t(text.size() + 1), Bytes(text.begin(), text.end())};
        f.bytes.push_back(0);
        return f;
    }
    static Field raw(int64_t type, const Bytes& b) { return {type, int64_t(b.size()), b}; }
};

struct Spec {
    bool little = true;
    int64_t width = 8, height = 6, samples = 1, bits = 16;
    int64_t compression = 1;  // 1, 7 or 52546 (tile bytes then come from `jxlTile`)
    bool tiled = false;
    int64_t tileW = 0, tileH = 0;
    std::optional<int64_t> rowsPerStrip;
    int64_t offsetType = 4, countType = 4;
    std::vector<uint16_t> image;   // width x height x samples
    JPEGSpec jpeg;                 // predictor, restart, point transform ... of every lossless tile
    bool halfWidthFrames = false;  // one-sample tiles stored as two components of half width
    std::function<Bytes(int64_t tile, const std::vector<uint16_t>& samples)> jxlTile;
    bool rawInIFD0 = false;                           // else IFD 0 is a thumbnail and the raw is its SubIFD
    std::map<int64_t, Field> ifd0;                    // extra or replacing IFD 0 tags
    std::map<int64_t, Field> raw;                     // extra or replacing raw directory tags
    std::set<int64_t> dropRaw;                        // default raw tags to leave out
    std::vector<std::pair<int64_t, Bytes>> previews;  // (width, JPEG bytes) as reduced-resolution SubIFDs
};

// A CFA raw by default (RGGB, no black, white from the bits); 3 samples make a LinearRaw.
inline Bytes build(const Spec& s) {
    const Writer w{s.little};
    const int64_t tw = s.tiled ? s.tileW : s.width;
    const int64_t th = s.tiled ? s.tileH : std::min(s.rowsPerStrip.value_or(s.height), s.height);
    const int64_t across = (s.width + tw - 1) / tw, down = (s.height + th - 1) / th;

    Bytes out = {uint8_t(s.little ? 'I' : 'M'), uint8_t(s.little ? 'I' : 'M')};
    w.put(out, 42, 2);
    w.put(out, 0, 4);  // IFD 0 offset, patched below
    auto align = [&] {
        if (out.size() % 2) out.push_back(0);
    };

    std::vector<int64_t> offsets, counts;
    for (int64_t ty = 0; ty < down; ++ty)
        for (int64_t tx = 0; tx < across; ++tx) {
            // Tile samples with the edge repeated past the image, as writers pad.
            std::vector<uint16_t> t(size_t(tw * th * s.samples));
            for (int64_t j = 0; j < th; ++j)
                for (int64_t i = 0; i < tw; ++i)
                    for (int64_t c = 0; c < s.samples; ++c) {
                        const int64_t x = std::min(tx * tw + i, s.width - 1), y = std::min(ty * th + j, s.height - 1);
                        t[size_t((j * tw + i) * s.samples + c)] = s.image[size_t((y * s.width + x) * s.samples + c)];
                    }
            Bytes data;
            if (s.compression == 7) {
                JPEGSpec js = s.jpeg;
                js.width = tw, js.height = th, js.components = s.samples;
                if (s.halfWidthFrames && s.samples == 1) js.width = tw / 2, js.components = 2;
                data = losslessJPEG(t, js);
            } else if (s.compression == 52546) {
                data = s.jxlTile(ty * across + tx, t);
            } else {
                // The last strip is stored short, as writers do.
                const int64_t rows = s.tiled ? th : std::min(th, s.height - ty * th);
                for (int64_t k = 0; k < tw * rows * s.samples; ++k) {
                    if (s.bits == 8)
                        data.push_back(uint8_t(t[size_t(k)]));
                    else
                        w.put(data, t[size_t(k)], 2);
                }
            }
            align();
            offsets.push_back(int64_t(out.size()));
            counts.push_back(int64_t(data.size()));
            out.insert(out.end(), data.begin(), data.end());
        }
    std::vector<std::pair<int64_t, int64_t>> previewAt;
    for (const auto& [pw, jpeg] : s.previews) {
        align();
        previewAt.push_back({int64_t(out.size()), int64_t(jpeg.size())});
        out.insert(out.end(), jpeg.begin(), jpeg.end());
    }

    std::map<int64_t, Field> raw;
    raw[254] = w.longs({0});
    raw[256] = w.longs({s.width});
    raw[257] = w.longs({s.height});
    raw[258] = w.shorts(std::vector<int64_t>(size_t(s.samples), s.bits));
    raw[259] = w.shorts({s.compression});
    raw[262] = w.shorts({s.samples == 1 ? 32803 : 34892});
    raw[277] = w.shorts({s.samples});
    raw[284] = w.shorts({1});
    if (s.tiled) {
        raw[322] = w.longs({tw});
        raw[323] = w.longs({th});
        raw[324] = w.ints(s.offsetType, offsets);
        raw[325] = w.ints(s.countType, counts);
    } else {
        raw[273] = w.ints(s.offsetType, offsets);
        raw[278] = w.longs({th});
        raw[279] = w.ints(s.countType, counts);
    }
    if (s.samples == 1) {
        raw[33421] = w.shorts({2, 2});
        raw[33422] = Writer::raw(1, {0, 1, 1, 2});
    }
    for (int64_t tag : s.dropRaw) raw.erase(tag);
    for (const auto& [tag, f] : s.raw) raw[tag] = f;

    std::map<int64_t, Field> ifd0;
    if (!s.rawInIFD0) {
        ifd0[254] = w.longs({1});
        ifd0[256] = w.longs({4});
        ifd0[257] = w.longs({4});
        ifd0[262] = w.shorts({2});
    } else {
        ifd0 = raw;
    }
    ifd0[50706] = Writer::raw(1, {1, 4, 0, 0});  // DNGVersion
    for (const auto& [tag, f] : s.ifd0) ifd0[tag] = f;

    // Directories go last: SubIFDs first (their offsets are needed by IFD 0).
    auto writeIFD = [&](const std::map<int64_t, Field>& entries) {
        // Out-of-line values first, then the directory.
        std::map<int64_t, int64_t> valueAt;
        for (const auto& [tag, f] : entries)
            if (f.bytes.size() > 4) {
                align();
                valueAt[tag] = int64_t(out.size());
                out.insert(out.end(), f.bytes.begin(), f.bytes.end());
            }
        align();
        const int64_t at = int64_t(out.size());
        w.put(out, entries.size(), 2);
        for (const auto& [tag, f] : entries) {
            w.put(out, uint64_t(tag), 2);
            w.put(out, uint64_t(f.type), 2);
            w.put(out, uint64_t(f.count), 4);
            if (f.bytes.size() > 4) {
                w.put(out, uint64_t(valueAt[tag]), 4);
            } else {
                Bytes v = f.bytes;
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            }
        }
        w.put(out, 0, 4);
        return at;
    };
    std::vector<int64_t> subs;
    if (!s.rawInIFD0) subs.push_back(writeIFD(raw));
    for (size_t k = 0; k < s.previews.size(); ++k) {
        std::map<int64_t, Field> p;
        p[254] = w.longs({1});
        p[256] = w.longs({s.previews[k].first});
        p[259] = w.shorts({7});
        p[262] = w.shorts({6});
        p[273] = w.longs({previewAt[k].first});
        p[279] = w.longs({previewAt[k].second});
        subs.push_back(writeIFD(p));
    }
    if (!subs.empty() && !ifd0.contains(330)) ifd0[330] = w.longs(subs);
    const int64_t first = writeIFD(ifd0);
    Bytes head;
    w.put(head, uint64_t(first), 4);
    std::copy(head.begin(), head.end(), out.begin() + 4);
    return out;
}

// A small film negative in 16-bit lossless JPEG tiles of 64 x 64, its colours varying gently.
inline Spec filmNegative(int64_t w, int64_t h) {
    Spec s;
    s.width = w, s.height = h, s.samples = 3;
    s.compression = 7, s.jpeg.precision = 16;
    s.tiled = true, s.tileW = s.tileH = 64;
    s.image.resize(size_t(w * h * 3));
    const double base[3] = {40000, 26000, 16000};
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                s.image[size_t((y * w + x) * 3 + c)] = uint16_t(base[c] * (0.8 + 0.2 * std::sin(double(x + y) / 20.0)));
    s.ifd0[285] = Writer::ascii("Negative");
    return s;
}

// A picture of distinct, smoothly varying values below 2^bits.
inline std::vector<uint16_t> gradient(int64_t width, int64_t height, int64_t samples, int64_t bits, uint32_t seed = 1) {
    std::vector<uint16_t> v(size_t(width * height * samples));
    const uint32_t top = (uint32_t(1) << std::min<int64_t>(bits, 16)) - 1;
    uint32_t r = seed;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int64_t c = 0; c < samples; ++c) {
                r = r * 1664525u + 1013904223u;
                const uint32_t base = uint32_t((x * 97 + y * 57 + c * 1000) * 7) + (r >> 26);
                v[size_t((y * width + x) * samples + c)] = uint16_t(base % (top + 1));
            }
    return v;
}

// Independent values over the whole range below 2^bits: every predictor sees differences of both
// signs and every size.
inline std::vector<uint16_t> noise(int64_t width, int64_t height, int64_t samples, int64_t bits, uint32_t seed = 1) {
    std::vector<uint16_t> v(size_t(width * height * samples));
    uint32_t r = seed * 2654435761u + 1;
    for (auto& x : v) {
        r ^= r << 13, r ^= r >> 17, r ^= r << 5;
        x = uint16_t(r >> (32 - std::min<int64_t>(bits, 16)));
    }
    return v;
}

}  // namespace DNGBuilder
