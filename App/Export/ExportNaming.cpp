// Export file names: the name slots as a template, the template as one scan's file stem, the
// format as an extension, a free name for a taken one, and the folder all scans share.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "App/App/App.h"
#include "App/L10n/TextUnits.h"

namespace fs = std::filesystem;

namespace {

// The two scalars that park the scan's name and its folder's name while the stem is cleaned.
const std::string kNameMark = "\xEE\x80\x80";    // U+E000
// Neither mark holds a separator byte, so collapsing and trimming pass over both; their real names
// go in only afterwards.
const std::string kFolderMark = "\xEE\x80\x81";  // U+E001

bool isSeparator(char c) { return c == '_' || c == '-' || c == ' '; }

// Replaces every occurrence from left to right. The search resumes after the inserted text, so a
// replacement that contains the searched text is not expanded again and the loop ends.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty search text matches at every position, so the loop would never finish.
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string trimmedBlanks(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

// Zero-pads to the width; a longer value keeps all its digits. The cap of 40 keeps the result
// inside the 48-byte buffer.
std::string padded(int64_t value, int64_t width) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%0*lld", int(std::min<int64_t>(width, 40)), (long long)value);
    return buffer;
}

int64_t digitCount(int64_t value) { return int64_t(std::to_string(value).size()); }

std::string lowered(const std::string& path) { return TextUnits::lowercased(path); }

// Whether a file takes the name, in any letter case: the export folder may lie on a file system
// that ignores case (a memory card, a share), where "A.TIF" is "a.tif".
bool takenOnDisk(const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symbolic link also counts as
    // taken.
    if (fs::exists(fs::symlink_status(path, ec))) return true;
    const std::string wanted = lowered(path.filename().string());
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (lowered(it->path().filename().string()) == wanted) return true;
    return false;
}

}  // namespace

// Joins the slots in order without adding separators. A number slot with text becomes a start
// token, so text 98 gives {n=98}. If nothing results, the scan's own name is used.
std::string Export::exportTemplate() const {
    std::string out;
    for (const auto& slot : needs.prefs.nameSlots) {
        if (slot.kind == "none") continue;
        if (slot.kind == "text") out += slot.text;
        else if (slot.kind == "n") out += slot.text.empty() ? "{n}" : "{n=" + slot.text + "}";
        else out += "{" + slot.kind + "}";
    }
    return out.empty() ? "{name}" : out;
}

// The keys are the token names that exportStem looks for between braces, so they have to match the
// slot kinds.
std::map<std::string, std::string> Export::orderFields() const {
    return {{"order", needs.prefs.orderNumber}, {"client", needs.prefs.clientName}, {"clientid", needs.prefs.clientID}, {"twin", needs.prefs.twinCheck}};
}

// Drops path separators, other characters that file systems refuse, and control and format
// characters: "A/B: 1" becomes "AB 1". Braces and the equals sign stay, so a template can be
// cleaned before its tokens are expanded.
std::string Export::sanitizeName(const std::string& text) {
    static const std::string refused = "/\\:*?\"<>|";
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // Decodes one scalar and moves i past it; a negative result means ill-formed UTF-8.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";  // an ill-formed sequence reads as the replacement character
            continue;
        }
        const int8_t type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
        // The range check comes first because the cast to char would cut a larger scalar down to
        // some unrelated byte.
        if (c < 0x80 && refused.find(char(c)) != std::string::npos) continue;
        out.append(text, size_t(start), size_t(i - start));
    }
    return out;
}

std::string Export::exportStem(const std::string& tmpl, const std::string& source, int64_t index, int64_t count,
                            const std::map<std::string, std::string>& fields, std::chrono::system_clock::time_point date) {
    const fs::path src(source);
    const std::string stem = src.stem().string();
    const std::string folderName = src.parent_path().filename().string();

    const int64_t n = std::max<int64_t>(count, 1);
    // The count sets the width, with at least two digits: the first of 5 scans gets 01, the first
    // of 120 gets 001.
    const std::string defaultNumber = padded(index + 1, std::max<int64_t>(2, digitCount(n)));

    static const std::regex startToken(R"(\{n=[0-9]+\})");
    std::optional<std::string> startNumber;
    if (std::smatch m; std::regex_search(tmpl, m, startToken)) {
        // Cuts off the three leading characters and the closing brace: {n=98} has length 6, so two
        // digits are taken from position 3.
        const std::string digits = m.str().substr(3, m.length() - 4);
        int64_t s = 1, sum = 0;
        try {
            s = std::stoll(digits);
        } catch (const std::exception&) {
            s = 1;  // more digits than a number holds
        }
        // Both the last number of the run and this scan's number have to fit in 64 bits; otherwise
        // numbering starts at 1.
        if (__builtin_add_overflow(s, n - 1, &sum) || __builtin_add_overflow(s, index, &sum)) s = 1;
        const int64_t last = s + n - 1;
        // One width serves the whole run, so names sort in order: start 98 with 5 scans ends at
        // 102, giving 098 to 102. Leading zeros typed in the start number count towards the width.
        const int64_t width = std::max<int64_t>(int64_t(digits.size()), digitCount(last));
        startNumber = padded(s + index, width);
    }

    std::string t = sanitizeName(tmpl);
    replaceAll(t, "{name}", kNameMark);
    // Every start token gets the number worked out from the first one.
    if (startNumber) t = std::regex_replace(t, startToken, *startNumber);
    replaceAll(t, "{n}", defaultNumber);
    {
        const std::time_t when = std::chrono::system_clock::to_time_t(date);
        std::tm local{};
        localtime_r(&when, &local);
        char day[32];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        replaceAll(t, "{date}", day);
    }
    replaceAll(t, "{folder}", kFolderMark);
    // Field values go in after the number and date tokens are expanded, so a client called "{n}"
    // keeps that text. Values are cleaned here because the earlier cleaning saw only the template.
    for (const auto& [key, value] : fields) replaceAll(t, "{" + key + "}", trimmedBlanks(sanitizeName(value)));

    std::string collapsed;
    collapsed.reserve(t.size());
    // Only repeats of the same separator collapse: an empty field in "a_{client}_b" leaves "a__b",
    // which becomes "a_b", while "a_-b" stays.
    for (char c : t)
        if (!(isSeparator(c) && !collapsed.empty() && collapsed.back() == c)) collapsed += c;
    size_t begin = 0, end = collapsed.size();
    while (begin < end && isSeparator(collapsed[begin])) ++begin;
    while (end > begin && isSeparator(collapsed[end - 1])) --end;
    std::string out = collapsed.substr(begin, end - begin);

    // The names return after the cleaning, so a scan called "roll__7" keeps both underscores.
    replaceAll(out, kNameMark, stem);
    replaceAll(out, kFolderMark, folderName);
    // A leading dot would make the file hidden on Unix systems, so the scan's own stem is used
    // instead, as for an empty result.
    if (out.empty() || out.front() == '.') return stem;
    return out;
}

// Raw sources follow the raw setting and fall back to dng. For others, a format besides jpeg and
// tiff keeps the source's extension if it is a known one, in lower case: "a.PNG" gives png,
// "a.bmp" gives tif.
std::string Export::exportExt(const std::string& format, const std::string& raw, const std::string& source) {
    if (DNGRepair::isRaw(source)) {
        if (raw == "jpeg") return "jpg";
        if (raw == "tiff") return "tif";
        return "dng";
    }
    if (format == "jpeg") return "jpg";
    if (format == "tiff") return "tif";
    std::string ext = fs::path(source).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = lowered(ext);
    for (const char* known : {"jpg", "jpeg", "tif", "tiff", "png"})
        if (ext == known) return ext;
    return "tif";
}

// Returns the candidate, or the first free name from "a-1.tif" to "a-999.tif", and nothing if all
// are taken. The chosen name joins the claimed set at once, so later scans avoid it even before
// its file is written.
std::optional<std::string> Export::uniqueURL(const std::string& candidate, std::set<std::string>& claimed) {
    const fs::path url(candidate);
    if (!claimed.contains(lowered(candidate)) && !takenOnDisk(url)) {
        claimed.insert(lowered(candidate));
        return candidate;
    }
    const std::string base = url.stem().string();
    const std::string ext = url.extension().string();
    for (int i = 1; i <= 999; ++i) {
        const std::string next = (url.parent_path() / (base + "-" + std::to_string(i) + ext)).string();
        if (claimed.contains(lowered(next)) || takenOnDisk(next)) continue;
        claimed.insert(lowered(next));
        return next;
    }
    return std::nullopt;
}

std::vector<std::string> Export::commonDirectory(const std::vector<std::string>& paths) {
    const auto components = [](const std::string& path) {
        std::vector<std::string> parts;
        for (const auto& part : fs::absolute(fs::path(path)).lexically_normal().parent_path()) {
            if (part.empty()) continue;
            parts.push_back(part.string());
        }
        return parts;
    };
    if (paths.empty()) return {};
    std::vector<std::string> common = components(paths.front());
    for (size_t i = 1; i < paths.size(); ++i) {
        const auto parts = components(paths[i]);
        size_t keep = 0;
        while (keep < common.size() && keep < parts.size() && lowered(common[keep]) == lowered(parts[keep])) ++keep;
        common.resize(keep);
    }
    return common;
}
