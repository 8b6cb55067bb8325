// The readers' and writers' errors, as the layers word them, said in a photographer's words.

#include <gtest/gtest.h>

#include "App/Shell/PlainReason.h"

// Raw error strings go through PlainReason::of, which answers with a short phrase, and openMessage
// builds the full message from an error and a path. The rows mix system errors behind differing
// prefixes with errors the image readers word themselves. An error without a phrase gives an empty
// string, and openMessage then falls back on a general sentence.
TEST(PlainReason, EachLayersErrorSaysWhatHappened) {
    // Causes repeat behind different prefixes, so a phrase can't hang on the file name or the
    // operation before it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"TIFF write failed: No space left on device", "the disk is full"},
        {"could not copy a.tif beside b.tif: No space left on device", "the disk is full"},
        {"cannot write /x/.a.tif.quenby-0123456789abcdef.tmp: Disk quota exceeded", "the disk quota is used up"},
        {"JPEG could not be created: Read-only file system", "the disk is read-only"},
        {"PNG could not be created: Permission denied", "no permission"},
        {"a.tif: file could not be opened: No such file or directory", "the file is not there"},
        {"a.tif: file could not be opened: it is a named pipe", "it is a named pipe, not a picture file"},
        {"zero: file could not be opened: it is a device", "it is a device, not a picture file"},
        {"deep.tif: Sorry, can not handle images with 13-bit samples",
         "its samples are of a depth Quenby does not read (it reads 8 and 16 bits)"},
        {"bomb.png: too large to open: 20000 \u00d7 20000 pixels is 400 megapixels, more than the 300-megapixel limit set "
         "in Settings",
         "the picture is too large to open"},
        {"a.tif: picture too large (2000000x3)", "the picture is too large to open"},
        {"a.jpg: JPEG data truncated", "the file is cut short"},
        {"std::bad_alloc", "there was not enough memory"},
        {"a.tif: TIFF tiles unreadable", ""},
    };
    // The raw error is printed on failure, since the phrase alone would not tell which row broke.
    for (const auto& [error, words] : cases) EXPECT_EQ(PlainReason::of(error), words) << error;

    // Here the sizes are kept, unlike in the short phrase: the leading file name goes, the first
    // letter is raised, a full stop is added, and the path follows after an empty line.
    EXPECT_EQ(PlainReason::openMessage("bomb.png: too large to open: 20000 \u00d7 20000 pixels needs about 11 GB of "
                                       "memory, and this computer has 8.0 GB",
                                       "/s/bomb.png"),
              "Too large to open: 20000 \u00d7 20000 pixels needs about 11 GB of memory, and this computer has 8.0 GB.\n\n"
              "/s/bomb.png");
    EXPECT_EQ(PlainReason::openMessage("a.tif: TIFF tiles unreadable", "/s/a.tif"),
              "The file may be missing, unreadable, or on a drive that isn't connected.\n\n/s/a.tif");
}
