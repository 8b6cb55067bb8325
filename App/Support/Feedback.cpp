// Help ▸ Send Feedback: a note of the user's message (and, when asked, the redacted tail of the
// log) sent as JSON to "/drop/" on the download host, not sealed. A note the server did not
// take waits in "pending-feedback" and is sent by itself later; one that could not even be
// kept there is reported as not saved.

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "App/App/Build.h"
#include "App/Contribution/Contribution.h"
#include "App/Support/Support.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "NativeShim/System.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "Platform/Base/Utf8.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kTextLimit = 4000;
constexpr size_t kContactLimit = 200;
// Refusals that leave a held note in its folder for a later try; the other 4xx codes delete it.
constexpr int kKeepCodes[] = {401, 403, 408, 429};
constexpr const char* kPrefix = "quenby-feedback-";

// The first `n` characters (code points) of UTF-8 text, or the last `n` with `fromEnd`.
std::string characters(const std::string& text, size_t n, bool fromEnd = false) {
    // Byte offsets where a character begins: each byte not of the form 10xxxxxx. Cutting only at
    // these never splits a character. "aéb" is 61 C3 A9 62 with starts 0, 1 and 3, so two
    // characters from the front are bytes 0 to 2, and two from the end begin at offset 1.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= n) return text;
    // Past the check above, starts[n] exists. With `fromEnd`, `n` must be at least 1, or the index
    // would be one past the last start; feedbackBody asks for a tail only when there is room for
    // one.
    return fromEnd ? text.substr(starts[starts.size() - n]) : text.substr(0, starts[n]);
}

size_t characterCount(const std::string& text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Control characters removed, then blanks trimmed, then at most 200 characters.
std::string cleanContact(const std::string& contact) {
    std::string kept;
    // Bytes from 0x80 up pass, so non-ASCII letters survive. Trimming comes after this, since a
    // removed control character can leave blanks at the edge: a tab, a space and "bob" end as
    // "bob".
    for (char c : contact)
        if (uint8_t(c) >= 0x20 && c != 0x7F) kept += c;
    const size_t first = kept.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
    return characters(kept, kContactLimit);
}

bool heldName(const std::string& name) {
    // A name that objectNamePart leaves unchanged has no slash, space or percent sign that could
    // alter the request path.
    return name.rfind(kPrefix, 0) == 0 && Support::objectNamePart(name) == name && name.size() <= 200;
}

}  // namespace

void Support::showFeedback() {
    if (needs.showFeedback) needs.showFeedback();
}

fs::path Support::pendingFeedbackFolder() { return Paths::dataDir() / "pending-feedback"; }

std::string Support::feedbackBody(const std::string& message, const std::string& contact,
                              const std::optional<std::string>& log, int64_t sent) {
    const char* system = qb_system_info();
    nlohmann::json note = {
        {"machine", Contribution::installID()},
        {"app", std::string(Build::version) + " (Linux), built " + Build::stamp()},
        {"text", characters(message, kTextLimit)},
        {"sent", std::to_string(sent)},
        {"os", Contribution::windowsVersion(system ? system : "")},
    };
    if (const std::string cleaned = cleanContact(contact); !cleaned.empty()) note["contact"] = cleaned;
    if (log) {
        const std::string head = "pc: " + std::string(system ? system : "") + "\n";
        // What the log may still use after the "pc:" line: a head of 40 characters leaves 4000 -
        // 40 - 1 = 3959. Signed arithmetic lets an overlong head give a negative room, which means
        // no log text, instead of wrapping to a huge count.
        const int64_t room = int64_t(kTextLimit) - int64_t(characterCount(head)) - 1;
        // The tail is cut from its front, because the latest log lines stand at the end.
        note["log"] = head + (room > 0 ? characters(*log, size_t(room), true) : std::string());
    }
    // Invalid UTF-8 becomes the replacement character here; the default handler would throw and
    // the note would not be sent.
    return note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int Support::putFeedbackStatus(const std::string& name, const std::string& body) {
    const int status = qb_http_put(Services::downloadHost().c_str(), ("/drop/" + name).c_str(), body.data(), int(body.size()));
    if (status < 200 || status > 299)
        dlog("feedback: " + name + " got " + (status == 0 ? std::string("no answer") : "HTTP " + std::to_string(status)));
    return status;
}

void Support::sendFeedback(const std::string& message, const std::string& contact, bool includeLog) {
    using namespace std::chrono;
    const int64_t sent = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::string body;
    try {
        body = feedbackBody(message, contact, includeLog ? std::optional(redactedLogTail(120)) : std::nullopt, sent);
    } catch (const std::exception&) {
        return;
    }
    // One name serves for the upload and for the held file, and it has to pass heldName, or a held
    // note would never be picked up.
    const std::string name = kPrefix + Contribution::installID() + "-" + std::to_string(sent) + ".json";
    needs.say("Sending feedback…");
    std::weak_ptr<Support> weak = needs.self();
    // The job owns copies of the name and the body and has only a weak hold on the role, so the
    // note is sent or kept even if the role is gone by then.
    Dispatch::global(Dispatch::QoS::utility).async([weak, name, body] {
        const int status = putFeedbackStatus(name, body);
        const bool delivered = status >= 200 && status <= 299;
        bool kept = false;
        if (!delivered) {
            try {
                if (!Paths::makeFolders(pendingFeedbackFolder())) throw Failure("no folder");
                // Mode 0600 gives only the owner access, as the file holds the message and contact
                // in plain text.
                SafeFile::replace(pendingFeedbackFolder() / name, std::string_view(body), 0600);
                kept = true;
            } catch (const std::exception&) {
                dlog("feedback: " + name + " could not be kept for later");
            }
        }
        dlog("feedback: " + std::string(delivered ? "sent" : kept ? "held" : "lost") + " " + name);
        if (auto support = weak.lock()) {
            support->needs.post([weak, delivered, kept] {
                auto support = weak.lock();
                if (!support) return;
                const Needs& needs = support->needs;
                if (delivered) {
                    needs.say("Feedback sent.");
                    needs.inform("Thanks—feedback sent.", "It's on its way to Varek.");
                } else if (kept) {
                    needs.say("Feedback saved; it will send when the server is reachable.");
                    needs.inform("Saved for later",
                                 "The server didn't answer, so your feedback is saved on this PC and will send by itself "
                                 "the next time Quenby can reach it.");
                } else {
                    needs.say("Feedback not sent, and it could not be saved for later.");
                    needs.inform("Feedback not sent",
                                 "The server didn't answer, and your feedback could not be saved on this PC either. Please "
                                 "try again later.");
                }
            });
        }
        // A delivery shows that the server answers, so older held notes get their turn now, still
        // off the window's thread.
        if (delivered) flushPendingFeedback();
    });
}

void Support::flushPendingFeedback() {
    const fs::path folder = pendingFeedbackFolder();
    Paths::makeFolders(folder);
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const auto& item : it) {
        const std::string name = item.path().filename().string();
        std::error_code typeError;
        // Names go into the request path: only the shape this program writes is sent.
        if (item.is_regular_file(typeError) && heldName(name)) names.push_back(name);
    }
    if (names.empty()) return;
    // Directory order is unspecified. Sorted, the notes of one installation go out oldest first,
    // as their names differ only in the seconds.
    std::sort(names.begin(), names.end());
    dlog("feedback: " + std::to_string(names.size()) + " held note(s), trying to send");
    for (const std::string& name : names) {
        const auto bytes = SafeFile::readAll(folder / name, 1 << 20);
        if (!bytes) continue;
        const int status = putFeedbackStatus(name, std::string(bytes->begin(), bytes->end()));
        if (status >= 200 && status <= 299) {
            fs::remove(folder / name, ec);
            dlog("feedback: delivered held " + name);
        } else if (std::find(std::begin(kKeepCodes), std::end(kKeepCodes), status) != std::end(kKeepCodes)) {
            continue;
        } else if (status >= 400 && status <= 499) {
            // Any other 4xx, such as 400, is taken as final; if kept, the note could be refused
            // again on every flush.
            fs::remove(folder / name, ec);
            dlog("feedback: dropping " + name + "—the server refused it with " + std::to_string(status));
        } else if (status >= 500 || status == 0) {
            // The server is down or failing, so the remaining notes wait too. A status such as 302
            // matches no branch: that note stays and the loop goes on.
            return;
        }
    }
}
