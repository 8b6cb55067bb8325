#pragma once

// The open request: how a later launch hands its paths to the running instance.
//
// "open-request.txt" in the data folder holds one line per path, joined by line feeds (no
// final line feed), after an optional first line "#host", a tab and the launching host
// editor's name. A later launch makes its paths absolute (against its own working folder)
// and adds its request under an exclusive lock ("open-request.lock"), so two launches in one
// poll both land: a request added to a file that already holds one begins with its own
// "#host" line (the name empty when no host is known), which ends the request before it. The
// running instance takes the file under the same lock by renaming it away, then reads it; a
// request added meanwhile goes into a fresh file. Paths holding a line feed cannot be written
// in this form and are left out.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace OpenRequest {

struct Request {
    std::optional<std::string> host;  // the host editor that launched it
    std::vector<std::string> paths;   // absolute
    bool operator==(const Request&) const = default;
};

std::filesystem::path file(const std::filesystem::path& folder);

// The request's lines: the "#host" line when a host is given (or `separated`), then the paths.
std::string text(const Request& request, bool separated);
// The requests a file's text holds, in order; empty requests are dropped.
std::vector<Request> parse(const std::string& text);

// A later launch: adds the request (paths made absolute against `workingFolder`). False when
// it could not be written.
bool add(const std::filesystem::path& folder, const std::vector<std::string>& paths,
         const std::optional<std::string>& host, const std::filesystem::path& workingFolder);
// The running instance: every request waiting, in the order they were added; none waiting
// gives an empty list. A file larger than 1 MiB is dropped unread.
std::vector<Request> take(const std::filesystem::path& folder);

}  // namespace OpenRequest
