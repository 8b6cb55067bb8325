// Why an image failed, as the loader, the writers and the file placing say it: these texts reach
// the Failed list and the preview's message unchanged and are translated there, so each is a key
// of the interface tables. A file name or a number in one is a placeholder; the system's own
// reasons that end some of them ("No such file or directory") are keys of their own, translated
// where they fill a placeholder.

#include "App/HotFolder/HotWindowModel.h"

namespace HotWindow {

const std::vector<std::string>& failureReasons() {
    static const std::vector<std::string> reasons{  // l10n: table
        // Reading: the file's name, then the reader's reason.
        "%@: file could not be opened: %@",
        "%@: file could not be read: %@",
        "%@: not a TIFF, JPEG or PNG",
        "%@: TIFF could not be opened",
        "%@: JPEG could not be opened",
        "%@: PNG could not be opened",
        "%@: TIFF read failed",
        "%@: TIFF tiles unreadable",
        "%@: TIFF has no picture size",
        "%@: unsupported TIFF",
        "%@: JPEG decode failed",
        "%@: JPEG data truncated",
        "%@: PNG decode failed",
        "%@: out of memory",
        "%@: picture record out of range",
        "%@: picture has no pixels (%lldx%lld)",
        "%@: picture too large (%lldx%lld)",
        "%@: picture too large (%lld wide)",
        "%@: file too small for its picture (%lldx%lld from %lld bytes)",
        "%@: not enough memory to decode the raw image",
        "%@: too large to open: %lld \u00d7 %lld pixels is %lld megapixels, more than the %lld-megapixel limit set in Settings",
        "%@: too large to open: %lld \u00d7 %lld pixels needs about %@ of memory, and this computer has %@",
        // Writing and placing the repaired file.
        "TIFF could not be created",
        "TIFF could not be created: %@",
        "TIFF write failed",
        "TIFF write failed: %@",
        "JPEG could not be created",
        "JPEG could not be created: %@",
        "JPEG could not be written: %@",
        "TIFF could not be written: %@",
        "JPEG encode failed",
        "JPEG encode failed: %@",
        "PNG could not be created",
        "PNG could not be created: %@",
        "PNG could not be written: %@",
        "PNG encode failed",
        "PNG encode failed: %@",
        "PNG encode failed: the ICC profile was refused",
        "could not replace %@",
        "could not copy %@ beside %@: %@",
        "%@ already exists",
        "std::bad_alloc",
        // The models, before any file was read.
        "The detection models did not load",
        "The detection models did not load: %@",
        // The system's reasons, as they end the texts above.
        "No such file or directory",
        "Permission denied",
        "No space left on device",
        "Read-only file system",
        "Input/output error",
        "Disk quota exceeded",
        "File name too long",
        "Device or resource busy",
        "it is a folder",
        "it is not a regular file",
    };
    return reasons;
}

}  // namespace HotWindow
