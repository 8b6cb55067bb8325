// The XMP packet of a written file, and the carry-over of the source's metadata into it.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <limits>
#include <memory>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/Utf8.h"

namespace {

// Deletes every match of `pattern` from `text`. The element pattern needs a back-reference and an
// inline flag, which std::regex cannot express.
void removeAll(std::string& text, const std::string& pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // The owner frees the compiled pattern on the throwing paths too. PCRE2_MATCH_INVALID_UTF lets
    // a packet with broken UTF-8 still be searched instead of failing the whole call.
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                      &code, &offset, nullptr),
        &pcre2_code_free);
    if (!re) throw PortableImage::Failure("metadata: bad pattern " + pattern);
    // Deleting never lengthens the text, so its size plus PCRE2's terminating zero is normally
    // enough on the first pass.
    std::string out(text.size() + 1, '\0');
    for (;;) {
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(re.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                  reinterpret_cast<PCRE2_SPTR>(""), 0, reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        // With the overflow flag, `length` now holds the size needed, so the next pass has room.
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.assign(length + 1, '\0');
            continue;
        }
        if (rc < 0) throw PortableImage::Failure("metadata: the XMP packet could not be cleaned (PCRE2 error " + std::to_string(rc) + ")");
        // On success `length` leaves out the terminating zero. `text` changes only here, so a
        // throw above leaves it as it was.
        out.resize(length);
        text.swap(out);
        return;
    }
}

// Makes `s` match literally inside a pattern: "a.b" becomes "a\.b".
std::string escapeRegex(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Removes property P:N in attribute form, as an empty element and as an element with content.
void removeProperty(std::string& text, const std::string& prefix, const std::string& name) {
    // Only the prefix is escaped. `name` goes in as regex source, which lets callers pass a
    // character class that matches every property of a prefix.
    const std::string p = escapeRegex(prefix);
    removeAll(text, "\\s+" + p + ":" + name + "\\s*=\\s*(\"[^\"]*\"|'[^']*')");
    // Empty elements must go before the next pattern runs: it would take `<P:N/>` for an opening
    // tag and delete everything up to a later `</P:N>`.
    removeAll(text, "\\s*<" + p + ":" + name + "\\b[^>]*/>");
    // `(?s)` lets the content span lines, and `\1` ties the closing tag to the name that opened
    // it, which matters when `name` is a wildcard.
    removeAll(text, "(?s)\\s*<" + p + ":(" + name + ")\\b[^>]*>.*?</" + p + ":\\1>");
}

// Escapes for double-quoted attribute values, where `>` and `'` may stand as they are. Working by
// character keeps the `&` of an entity just written from being escaped again.
std::string escapeXml(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

std::optional<std::string> PortableImage::exportXMP(const std::optional<std::string>& xmp, const std::optional<Stamp>& stamp,
                                                    bool turned, std::optional<int64_t> dpi) {
    // `turned` alone does not call for a packet; it only affects one that exists.
    if (!xmp && !stamp && !dpi) return std::nullopt;
    std::string text = xmp.value_or("");
    // These describe the source's own pixel layout and thumbnails, which need not hold for the
    // written file.
    static const char* structural[][2] = {{"tiff", "ImageWidth"},         {"tiff", "ImageLength"},
                                          {"tiff", "BitsPerSample"},      {"tiff", "SamplesPerPixel"},
                                          {"tiff", "PhotometricInterpretation"}, {"tiff", "Compression"},
                                          {"tiff", "PlanarConfiguration"}, {"exif", "PixelXDimension"},
                                          {"exif", "PixelYDimension"},    {"xmp", "Thumbnails"}};
    if (xmp) {
        for (const auto& property : structural) removeProperty(text, property[0], property[1]);
        removeProperty(text, "crs", "[A-Za-z0-9_.-]+");
        if (turned) removeProperty(text, "tiff", "Orientation");
        // The old resolution goes only when a new one replaces it, so the packet never states
        // both. A dpi of 300 is written below as "300/1" with unit 2, inches.
        if (dpi) {
            removeProperty(text, "tiff", "XResolution");
            removeProperty(text, "tiff", "YResolution");
            removeProperty(text, "tiff", "ResolutionUnit");
        }
    }
    std::string resolution;
    if (dpi)
        resolution = "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:XResolution=\"" +
                     std::to_string(*dpi) + "/1\" tiff:YResolution=\"" + std::to_string(*dpi) +
                     "/1\" tiff:ResolutionUnit=\"2\"/>";
    std::string stampText;
    if (stamp) {
        // An earlier stamp in the source is dropped along with its namespace declaration, since
        // the new block declares the prefix itself.
        removeProperty(text, "quenby", "[A-Za-z0-9_.-]+");
        removeAll(text, "\\s+xmlns:quenby\\s*=\\s*(\"[^\"]*\"|'[^']*')");
        stampText = std::string("<rdf:Description rdf:about=\"\" xmlns:quenby=\"") + kStampNamespace +
                    "\" quenby:AppVersion=\"" + escapeXml(stamp->appVersion) + "\"";
        if (stamp->detectionModel) stampText += " quenby:DetectionModel=\"" + escapeXml(*stamp->detectionModel) + "\"";
        stampText += "/>";
    }
    std::string block = stamp ? (dpi ? stampText + "\n" + resolution : stampText) : resolution;
    // Reached with neither stamp nor dpi, so the cleaned source packet is the whole result.
    if (block.empty()) return text;
    // The last closing tag is used, so the new descriptions become the final children of the RDF
    // element.
    const size_t close = text.rfind("</rdf:RDF>");
    if (close != std::string::npos) {
        text.insert(close, block + "\n");
        return text;
    }
    // A packet with content but no RDF element to add to would lose that content.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos)
        throw Failure("metadata: the source's XMP packet has no </rdf:RDF>; it was not carried over");
    // Only an absent or blank source packet gets here, so a new wrapper loses nothing.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           block + "\n</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Reads the packet from `from`, rewrites it through `exportXMP` and hands the result to the native
// carry call; any failure is thrown as `Failure`.
void PortableImage::carryMetadata(const std::string& from, const std::string& to, bool turned,
                                  const std::optional<Stamp>& stamp, std::optional<int64_t> dpi, bool staged) {
    int length = 0;
    std::unique_ptr<uint8_t, decltype(&qbimg_free_bytes)> bytes(qbimg_read_xmp(from.c_str(), &length), &qbimg_free_bytes);
    std::optional<std::string> source;
    // A missing or zero-length packet leaves `source` unset, which `exportXMP` treats differently
    // from an empty string.
    if (bytes && length > 0) source = lossyUtf8({bytes.get(), size_t(length)});
    const auto packet = exportXMP(source, stamp, turned, dpi);
    // Both limits are checked before the carry call, because the casts to `int` and `uint32_t`
    // there would silently change larger values.
    if (dpi && (*dpi < 0 || *dpi > std::numeric_limits<int32_t>::max()))
        throw Failure("metadata: resolution out of range (" + std::to_string(*dpi) + " dpi)");
    if (packet && packet->size() > std::numeric_limits<uint32_t>::max()) throw Failure("metadata: XMP packet too large");
    char err[256] = {};
    // Points into `packet`, which must stay alive and unmodified until the call returns.
    const auto* data = packet ? reinterpret_cast<const uint8_t*>(packet->data()) : nullptr;
    const auto carry = staged ? &qbimg_carry_meta_staged : &qbimg_carry_meta_dpi;
    // An absent dpi is passed as 0, so the callee cannot tell it from an explicit 0.
    if (carry(from.c_str(), to.c_str(), turned ? 1 : 0, data, packet ? uint32_t(packet->size()) : 0, dpi ? int(*dpi) : 0,
              err, sizeof err) != 0)
        throw Failure(std::string("metadata: ") + err);
}
