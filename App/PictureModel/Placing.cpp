// Putting a finished file at its destination: copied to a hidden staged name beside the
// destination, then moved into place in one step.

#include <system_error>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Files/SafeFile.h"

namespace fs = std::filesystem;

namespace {

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

void PortableImage::replace(const std::string& target, const std::string& source) {
    if (qbimg_replace_file(source.c_str(), target.c_str()) != 0)
        throw Failure("could not replace " + fs::path(target).filename().string());
}

void PortableImage::place(const std::string& temporary, const std::string& destination, bool replacing, bool keepSource) {
    const fs::path dest(destination);
    const std::string ext = dest.extension().string();  // with its dot, or empty
    auto dropTemporary = [&] {
        if (!keepSource) removeQuietly(temporary);
    };
    // On Linux a dot-prefixed name is what hides a file; the staged copy gets one from the start.
    fs::path staged;
    try {
        staged = SafeFile::temporaryBeside(dest, ext.empty() ? "." : ext);
    } catch (const ::Failure& e) {
        dropTemporary();
        throw Failure(e.description());
    }
    // The reason given is that of the call that failed (a full disk is "No space left on
    // device"), not the library's summary of a copy that stopped.
    if (const auto why = SafeFile::copyContent(temporary, staged)) {
        removeQuietly(staged);
        dropTemporary();
        throw Failure("could not copy " + fs::path(temporary).filename().string() + " beside " + dest.filename().string() +
                      ": " + *why);
    }
    std::error_code ec;
    qbimg_set_hidden(staged.c_str(), 1);
    try {
        if (replacing && fs::exists(dest, ec)) {
            replace(destination, staged.string());
        } else if (!SafeFile::moveNoReplace(staged, dest)) {
            throw Failure(dest.filename().string() + " already exists");
        }
    } catch (const ::Failure& e) {
        removeQuietly(staged);
        dropTemporary();
        throw Failure(e.description());
    }
    qbimg_set_hidden(destination.c_str(), 0);
    dropTemporary();
}
