#pragma once

// A reader's or writer's error, as the log has it ("TIFF write failed: No space left on device",
// "x.tif: file could not be opened: it is a named pipe"), said as a photographer would: "the disk
// is full", "it is a named pipe, not a picture file". Each answer is a key of the interface
// tables, translated where it is shown.

#include <string>

namespace PlainReason {

// A short phrase without a final period ("the disk is full"); empty when the error says nothing
// a user can act on.
std::string of(const std::string& error);

// The open failure's message: why the file at `path` did not open and what to do, then the path.
std::string openMessage(const std::string& error, const std::string& path);

}  // namespace PlainReason
