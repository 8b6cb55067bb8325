// Quenby's entry point. Until the main window exists this is a command-line front: it loads each
// scan it was given and prints one line of what it loaded, or why it could not.

#include <cstdio>
#include <string>

#include "App/PictureModel/PortableImage.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: quenby <scan>...\n");
        return 2;
    }
    SafeFile::sweepLaunchFolders();
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        dlog(std::string("launch: given ") + argv[i]);
        try {
            const PortableImage image = PortableImage::load(argv[i], true);
            std::printf("%s: %lldx%lld, %d-bit, %s, %s, orientation %lld\n", argv[i],
                        static_cast<long long>(image.width), static_cast<long long>(image.height),
                        image.rgba16 ? 16 : 8, image.sourceIsGray ? "gray" : "colour",
                        image.icc ? ("profile of " + std::to_string(image.icc->size()) + " bytes").c_str() : "no profile",
                        static_cast<long long>(image.orientation));
        } catch (const PortableImage::Failure& failure) {
            std::fprintf(stderr, "%s\n", failure.description());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
