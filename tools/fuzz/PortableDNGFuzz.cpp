// Feeds arbitrary bytes as a DNG scan opened the way the application opens one: decoded for
// viewing with its view file kept, its look learnt from its own preview or from a host's render
// (the file's preview handed over as the host's, with a host crop on some inputs), that render
// registered on the sensor and adopted as the picture, then opened again from what the first
// opening stored, and once more as a thumbnail. Every opening must end in a whole picture or a
// one-line failure naming the file.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "App/PictureModel/PortableImage.h"
#include "Platform/Dispatch/Dispatch.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path folder, scan, rawView, renderView, looks, render;
};

const Scratch& scratch() {
    static const Scratch s = [] {
        Scratch made;
        made.folder = fs::path("/dev/shm") / ("quenby-fuzz-dng-" + std::to_string(getpid()));
        made.scan = made.folder / "scan.dng";
        made.rawView = made.folder / "scan.rawview";
        made.renderView = made.folder / "scan.renderview";
        made.looks = made.folder / "handoff-looks";
        made.render = made.looks / "scan-render.jpg";
        fs::create_directories(made.looks);
        return made;
    }();
    return s;
}

bool writeAll(const fs::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void checkPicture(const PortableImage& image) {
    const size_t samples = size_t(image.width) * size_t(image.height) * 4;
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() != samples) __builtin_trap();
    if (image.rgba16 && image.rgba16->size() != samples) __builtin_trap();
    if (!image.renderView && !image.raw && !image.rgba16) __builtin_trap();  // the own rendering is 16-bit
}

void open(const std::string& path, bool keepView) {
    try {
        checkPicture(keepView ? PortableImage::load(path, true) : PortableImage::loadRaw(path, false));
    } catch (const ::Failure& f) {
        const char* text = f.description();
        // A failure says why in one line and begins with the file's name.
        if (!text[0] || std::strchr(text, '\n') || std::strncmp(text, "scan.dng", 8) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Scratch& s = scratch();
    // The user's log, data and settings stay out of it (QUENBY_LOG, when set, shows the log).
    setenv("QUENBY_LOG", "/dev/null", 0);
    setenv("QUENBY_DATA_DIR", s.folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", s.folder.c_str(), 1);
    // One thread: the fuzzer's coverage counters are shared, and threads fighting over them make
    // a run some hundred times slower; one thread also makes every run repeat exactly.
    static Dispatch::ParallelismLimit oneThread(1);
    PortableImage::installJXLDecoder();
    PortableImage::rawView = [&s](const std::string&) { return std::make_pair(s.rawView, false); };
    PortableImage::renderViewFile = [&s](const std::string&) { return s.renderView; };
    PortableImage::looksDir = s.looks;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& s = scratch();
    std::error_code ec;
    for (const fs::path& old : {s.rawView, s.renderView, s.render}) fs::remove(old, ec);
    if (!writeAll(s.scan, data, size)) return 0;

    // On odd sizes the file's own preview comes back as a host's render of the frame.
    std::optional<std::vector<uint8_t>> handed;
    if (size % 2 == 1) {
        try {
            handed = DNGFile(std::vector<uint8_t>(data, data + size)).previewJPEG();
        } catch (const ::Failure&) {
        }
        if (handed && !writeAll(s.render, handed->data(), handed->size())) handed.reset();
    }
    std::optional<DNGRepair::Crop> crop;
    if (size % 3 == 0 && size > 0) crop = DNGRepair::Crop{0.1, 0.05, 0.9, 0.95, double(int(data[size - 1] % 7) - 3)};
    PortableImage::hostLook = [&handed](const std::string&) { return handed; };
    PortableImage::hostRender = [&handed, &s](const std::string&) {
        return handed ? std::optional<fs::path>(s.render) : std::nullopt;
    };
    PortableImage::hostCrop = [&crop](const std::string&) { return crop; };

    open(s.scan.string(), true);   // makes the view (and perhaps the render view)
    open(s.scan.string(), true);   // reads them back
    open(s.scan.string(), false);  // a thumbnail's opening
    PortableImage::hostLook = nullptr;
    PortableImage::hostRender = nullptr;
    PortableImage::hostCrop = nullptr;
    return 0;
}
