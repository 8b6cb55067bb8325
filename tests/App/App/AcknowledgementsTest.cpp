// The acknowledgements credit every open-source piece this build links or ships, each with its
// holders, licence and what it does here.

#include <gtest/gtest.h>

#include "App/App/App.h"

TEST(Acknowledgements, EveryLinkedPieceIsCreditedWhole) {
    std::string names;
    for (const App::Acknowledgement& a : App::acknowledgements()) {
        EXPECT_FALSE(a.name.empty() || a.holders.empty() || a.licence.empty() || a.note.empty()) << a.name;
        names += a.name + "\n";
    }
    for (const char* piece : {"Qt", "libtiff", "libjpeg-turbo", "libpng", "Little CMS", "libjxl", "ONNX Runtime",
                              "oneTBB", "OpenSSL", "libcurl", "JSON for Modern C++", "PCRE2", "ICU", "libarchive",
                              "Material Icons"})
        EXPECT_NE(names.find(piece), std::string::npos) << piece;
    // Nothing is credited that this build does not ship: no inpainting network, no face finder.
    EXPECT_EQ(names.find("LaMa"), std::string::npos);
    EXPECT_EQ(names.find("YuNet"), std::string::npos);
}
