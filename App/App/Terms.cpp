// The terms gate's headless half: the documents' versions, the acceptance key, acceptance and
// the work that waits for it, and the rendering of the documents' small markdown into blocks.

#include <chrono>
#include <regex>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "Platform/Log/DebugLog.h"

namespace {

// Strips spaces and tabs only, so a carriage return stays. A line of nothing but blanks comes back
// empty, which markdownBlocks takes as the end of a paragraph.
std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// Empty text gives one empty line, and a final newline gives an empty last line. Both callers skip
// or absorb empty lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string withoutBold(std::string text) {
    for (size_t at; (at = text.find("**")) != std::string::npos;) text.erase(at, 2);
    return text;
}

}  // namespace

// Reads the version from the second non-empty line, so a document must keep its title first and
// its date line next: "# Terms", blank, "Updated 2024-03-05" gives "2024-03-05". Without a date,
// up to 40 characters of that line serve instead.
std::string App::legalVersion(const std::string& text) {
    std::vector<std::string> kept;
    for (const std::string& line : lines(text))
        if (!line.empty()) kept.push_back(line);
    if (kept.size() < 2) return "unreadable";
    static const std::regex date("\\d{4}-\\d{2}-\\d{2}");
    std::smatch found;
    if (std::regex_search(kept[1], found, date)) return found.str();
    std::string version;
    size_t count = 0;
    const std::string line = trimmed(kept[1]);  // the characters are views into it
    for (std::string_view ch : TextUnits::characters(line)) {
        if (count++ == 40) break;
        version += ch;
    }
    return version;
}

// A change of version in either document changes the key.
std::string App::acceptanceKey() { return legalVersion(termsText()) + "|" + legalVersion(privacyText()); }

// Both conditions count: acceptTerms stores the acceptance before it lowers the gate, and work
// arriving in between must join the queue behind earlier work.
void App::whenTermsAccepted(std::function<void()> action) {
    if (termsAccepted() && !termsGateUp) action();
    else afterTerms.push_back(std::move(action));
}

void App::acceptTerms() {
    const std::string key = acceptanceKey();
    prefs.acceptedTermsVersion = key;
    prefs.acceptedTermsAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    prefs.save();
    dlog("terms: accepted " + key);
    termsGateUp = false;
    if (host.closeTermsGate) host.closeTermsGate();
    std::vector<std::function<void()>> work;
    // The queue is emptied before anything runs, so an action that queues more work cannot change
    // the vector being walked.
    work.swap(afterTerms);
    for (auto& action : work) action();
}

std::vector<App::LegalBlock> App::markdownBlocks(const std::string& text) {
    std::vector<LegalBlock> blocks;
    std::vector<std::string> paragraph;
    // Translation comes last and sees the whole block: joined lines, bold marks removed and, for a
    // bullet, the dot in front.
    const auto add = [&](LegalBlock::Kind kind, const std::string& body) {
        blocks.push_back({kind, L10n::tr(withoutBold(body))});
    };
    const auto flush = [&] {
        if (paragraph.empty()) return;
        std::string joined;
        for (const std::string& line : paragraph) joined += (joined.empty() ? "" : " ") + line;
        paragraph.clear();
        add(LegalBlock::Kind::paragraph, joined);
    };
    for (const std::string& raw : lines(text)) {
        const std::string line = trimmed(raw);
        if (line.empty()) {
            flush();
        } else if (line.rfind("# ", 0) == 0) {
            flush();
            add(LegalBlock::Kind::title, line.substr(2));
        } else if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
            flush();
            // For "### Rights" this is 3, and skipping one more character drops the space, leaving
            // "Rights".
            const size_t hashes = line.find_first_not_of('#');
            add(LegalBlock::Kind::heading, line.substr(hashes + 1));
        } else if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) {
            flush();
            add(LegalBlock::Kind::bullet, "•  " + line.substr(2));
        } else {
            // A line under a bullet is not joined to it: it starts a paragraph of its own.
            paragraph.push_back(line);
        }
    }
    // The last paragraph may end with the text, with no blank line to flush it.
    flush();
    return blocks;
}
