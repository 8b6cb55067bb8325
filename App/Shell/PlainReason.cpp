/*
 * Turns a technical error text into words for the user by searching it for known fragments. `of`
 * returns a short phrase for the first fragment that matches, so the order of its tests decides
 * when a text holds several. `openMessage` handles picture limit refusals itself, then asks `of`
 * and compares the phrase, word for word, to choose a full sentence; a phrase reworded in one must
 * be reworded in the other.
 */
#include "App/Shell/PlainReason.h"


#include "Platform/Base/PictureLimit.h"

namespace PlainReason {

namespace {

// Plain, case-sensitive search anywhere in the text, so a file name or prefix before the fragment
// does not hinder a match.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The picture limit's refusals as `openMessage` gives them, numbers and path in place.
[[maybe_unused]] const char* const refusals[] = {  // l10n: table
    "Too large to open: %lld \u00d7 %lld pixels is %lld megapixels, more than the %lld-megapixel limit set in "
    "Settings.\n\n%@",
    "Too large to open: %lld \u00d7 %lld pixels needs about %@ of memory, and this computer has %@.\n\n%@",
};

}  // namespace

// l10n: returns
std::string of(const std::string& error) {
    if (has(error, "No space left on device")) return "the disk is full";
    if (has(error, "Disk quota exceeded")) return "the disk quota is used up";
    if (has(error, "Read-only file system")) return "the disk is read-only";
    // Both system texts give one phrase, so `openMessage` needs a single branch for them.
    if (has(error, "Permission denied") || has(error, "Operation not permitted")) return "no permission";
    if (has(error, "No such file or directory")) return "the file is not there";
    if (has(error, "it is a named pipe")) return "it is a named pipe, not a picture file";
    if (has(error, "it is a device")) return "it is a device, not a picture file";
    if (has(error, "it is a socket")) return "it is a socket, not a picture file";
    if (has(error, "it is a folder")) return "it is a folder, not a picture file";
    if (has(error, "it is not a regular file")) return "it is not a regular file";
    // Refusals are tested ahead of the memory fragments further down, so one that speaks of memory
    // still counts as a picture too large.
    if (PictureLimit::isRefusal(error) || has(error, "picture too large") || has(error, "too small for its picture"))
        return "the picture is too large to open";
    if (has(error, "bit samples") || has(error, "-bit packed"))
        return "its samples are of a depth Quenby does not read (it reads 8 and 16 bits)";
    if (has(error, "not a TIFF, JPEG or PNG")) return "it is not a TIFF, JPEG, PNG or DNG picture";
    if (has(error, "truncated") || has(error, "Premature end")) return "the file is cut short";
    if (has(error, "out of memory") || has(error, "bad_alloc") || has(error, "not enough memory"))
        return "there was not enough memory";
    if (has(error, "Input/output error")) return "the disk could not be read";
    return "";
}

// l10n: returns
std::string openMessage(const std::string& error, const std::string& path) {
    // Comes before `of`, which would reduce the refusal to a general phrase and lose its numbers.
    if (PictureLimit::isRefusal(error)) {
        // The refusal's own line says the size and the limit, with a capital and a period.
        const size_t at = error.find("too large to open: ");
        // Cuts off whatever precedes the phrase, such as a file name: "x.tif: too large to open:
        // 9" becomes "Too large to open: 9" once the first letter is replaced. Every text that
        // passes `isRefusal` has to hold this phrase, because `substr` throws on a position past
        // the end.
        std::string line = error.substr(at);
        line[0] = 'T';
        return line + ".\n\n" + path;  // l10n: marked (the picture limit's refusals, in the table above)
    }
    const std::string why = of(error);
    if (why == "the file is not there")
        return "The file isn't there: it may have been moved or renamed, or be on a drive that isn't connected.\n\n" + path;
    if (why == "no permission") return "You don't have permission to read this file.\n\n" + path;
    if (why == "it is a named pipe, not a picture file") return "It is a named pipe, not a picture file.\n\n" + path;
    if (why == "it is a device, not a picture file") return "It is a device, not a picture file.\n\n" + path;
    if (why == "it is a socket, not a picture file") return "It is a socket, not a picture file.\n\n" + path;
    if (why == "it is a folder, not a picture file") return "It is a folder, not a picture file.\n\n" + path;
    if (why == "it is not a regular file") return "It is not a regular file.\n\n" + path;
    if (why == "the picture is too large to open") return "The picture is too large to open.\n\n" + path;
    if (why == "its samples are of a depth Quenby does not read (it reads 8 and 16 bits)")
        return "Its samples are of a depth Quenby does not read: it reads 8 and 16 bits per channel.\n\n" + path;
    if (why == "it is not a TIFF, JPEG, PNG or DNG picture") return "It is not a TIFF, JPEG, PNG or DNG picture.\n\n" + path;
    if (why == "the file is cut short") return "The file is cut short: it may not have finished copying.\n\n" + path;
    if (why == "there was not enough memory") return "There was not enough memory to open it.\n\n" + path;
    if (why == "the disk could not be read") return "The disk could not be read.\n\n" + path;
    // Reached for an empty phrase and for those without a branch above, such as "the disk is
    // full".
    return "The file may be missing, unreadable, or on a drive that isn't connected.\n\n" + path;
}

}  // namespace PlainReason
