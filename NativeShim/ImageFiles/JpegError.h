#pragma once

// libjpeg error routing shared by the JPEG reader and writer: library errors jump back to the
// caller's recovery point instead of ending the process, messages are never printed, and running
// out of data before the last row has been decoded counts as an error (libjpeg would otherwise
// fill the rest of the picture with gray and report success).

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace ShimImage {

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool truncated = false;   // set when the data ran out early
    bool rowsDone = false;    // after the last row: a missing end marker no longer matters
};

inline void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

inline void jpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    if (level == -1 && error->pub.msg_code == JWRN_JPEG_EOF && !error->rowsDone) {
        error->truncated = true;
        std::longjmp(error->jump, 1);
    }
}

inline void jpegOutputMessage(j_common_ptr) {}

// Installs the routing on `error` and answers the manager to hang on a compressor or decompressor.
inline jpeg_error_mgr* jpegRouteErrors(JpegError& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = jpegErrorExit;
    error.pub.emit_message = jpegEmitMessage;
    error.pub.output_message = jpegOutputMessage;
    return &error.pub;
}

}  // namespace ShimImage
