// Show as Positive and Show as Negative: the user's polarity choice for a raw scan, one small
// saved edit per image ("rawpolarity", exactly "positive" or "negative"), which the raw decoder
// honours. Switching resets the image's spot work, which was made on the other picture.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"
#include "App/L10n/L10n.h"

namespace {

// The polarity an image shows is looked up in order: the decoded open scan, the saved choice, then
// the saved view. A switch goes through stages: gather the selected raws that show the other way,
// find out whether work would be lost and ask if so, write the choices with a roll-back on
// failure, then reset the switched images from a delayed callback. The reset comes after the
// writes, so that it covers just the images whose stored choice really changed.
std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string trimmed(std::string text) {
    // The blanks are spelled out, so the test depends neither on the locale nor on the sign of
    // char, as std::isspace would.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    // A text of blanks alone was emptied by the first loop, so start is still 0 and substr(0) is
    // valid.
    return text.substr(start);
}

std::span<const uint8_t> bytesOf(const std::string& text) {
    // The span borrows the string's storage, so the string must outlive each use of it.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Gives nullopt when no choice is saved. Trimming lets a stored "positive" with a trailing newline
// still count.
std::optional<DNGRepair::Polarity> App::polarityChoice(const std::string& path) {
    const auto bytes = SavedEdits::readPayload(path, "rawpolarity", 4096);
    if (!bytes) return std::nullopt;
    return DNGRepair::polarityFromRawValue(trimmed(std::string(bytes->begin(), bytes->end())));
}

bool App::showsPositive(const std::string& path) const {
    // An open scan that has been decoded answers for itself, ahead of anything saved.
    if (doc && doc->path == path && doc->raw) return doc->raw->positive;
    if (const auto choice = polarityChoice(path)) return *choice == DNGRepair::Polarity::positive;
    if (const auto bytes = SavedEdits::readPayload(path, "rawview", uint64_t(16) << 20))
        if (const auto view = DNGRepair::decodeView(*bytes); view && view->positive) return *view->positive;
    // With nothing saved an image counts as negative, so asking for negative leaves it out of the
    // targets.
    return false;
}

void App::setRawPolarity(DNGRepair::Polarity polarity) {
    if (busy) {
        say("Finish or cancel the running operation first (Ctrl+.).");
        return;
    }
    const bool positive = polarity == DNGRepair::Polarity::positive;
    std::vector<std::string> targets;
    // Images already showing the wanted polarity are left out, which spares their work from the
    // reset. With a positive raw A, a negative raw B and a non-raw C selected, asking for positive
    // targets B alone.
    for (const auto& path : filmstrip.selectionPaths())
        if (DNGRepair::isRaw(path) && showsPositive(path) != positive) targets.push_back(path);
    if (targets.empty()) return;

    bool workLost = false;
    for (const auto& path : targets)
        for (const char* kind : {"mask", "ledger", "leveled", "repair"}) workLost = workLost || SavedEdits::hasPayload(path, kind);
    // The open scan can hold work that has no payload yet, so its marks (values 1 and 2) and its
    // pixels are compared in memory.
    if (!workLost && doc && std::find(targets.begin(), targets.end(), doc->path) != targets.end()) {
        const bool marked = std::any_of(doc->user->begin(), doc->user->end(), [](uint8_t v) { return v == 1 || v == 2; });
        workLost = marked || !doc->rgba.equals(doc->scan8);
    }

    // The stored value, "negative" or "positive"; it also lands inside the texts below, which
    // translate it there.
    const std::string word = L10n::mark(polarity == DNGRepair::Polarity::positive ? "positive" : "negative");
    // Targets and word are captured by value because the answer to the question may arrive after
    // this method has returned.
    const auto proceed = [targets, word](const std::shared_ptr<App>& app) {
        // A choice written for some images and not others would leave those images' work made
        // on a picture they no longer show: the ones written are put back as they were.
        struct Written {
            std::string path;
            // Empty when the image had no saved choice, which the roll-back must tell apart from a
            // stored value.
            std::optional<std::vector<uint8_t>> previous;
        };
        std::vector<Written> written;
        bool failed = false;
        for (const auto& path : targets) {
            // Read before the write, or the roll-back would only find the new value.
            auto previous = SavedEdits::readPayload(path, "rawpolarity", 4096);
            try {
                SavedEdits::writePayload(path, "rawpolarity", bytesOf(word));
                // Recorded only once the write has returned, so an image whose write threw is not
                // rolled back.
                written.push_back({path, std::move(previous)});
                dlog("dng: " + fileName(path) + " set by hand to " + word);
            } catch (const std::exception& error) {
                dlog("dng: the choice for " + fileName(path) + " could not be saved: " + error.what());
                failed = true;
            }
        }
        std::vector<std::string> switched = targets;
        // After a failure only images that could not be put back still count as switched. If A and
        // C are written, B fails, A is restored and C is not, the run goes on with C alone.
        if (failed) {
            switched.clear();
            for (const auto& w : written) {
                try {
                    if (w.previous) SavedEdits::writePayload(w.path, "rawpolarity", std::span<const uint8_t>(*w.previous));
                    else SavedEdits::writePayload(w.path, "rawpolarity", std::nullopt);
                    dlog("dng: the choice for " + fileName(w.path) + " put back");
                } catch (const std::exception& error) {
                    // It stays chosen, so its spot work is reset below like a switch that worked.
                    dlog("dng: the choice for " + fileName(w.path) + " could not be put back: " + error.what());
                    switched.push_back(w.path);
                }
            }
            if (switched.empty()) {
                app->say("Could not save that choice. Nothing was changed.");
                return;
            }
        }
        const size_t n = switched.size();
        const std::string count = std::to_string(n);
        if (app->host.bumpUsage) app->host.bumpUsage("raw.polarity", int64_t(n));
        app->say("Remaking " + (n == 1 ? fileName(switched.front()) : count + " images") + " as a " + word + "\u2026");
        const int64_t timer = ++app->timers;
        // The newest timer number owns idleWait; the callback clears it only if no later wait has
        // taken over.
        app->idleWait = timer;
        std::weak_ptr<App> weak = app;
        app->after(std::chrono::milliseconds(80), [weak, timer, switched, word] {
            auto app = weak.lock();
            if (!app) return;
            if (app->idleWait == timer) app->idleWait.reset();
            app->confirmedReset(switched, false);
            // If the app is busy after the reset, the closing message is skipped so that it does
            // not replace that work's own.
            if (app->busy) return;
            if (switched.size() == 1) app->say(fileName(switched.front()) + " shows as a " + word + ".");
            else app->say(std::to_string(switched.size()) + " images show as " + word + "s.");
        });
    };
    if (!workLost) {
        proceed(shared_from_this());
        return;
    }
    const size_t n = targets.size();
    Question q;
    q.about = targets;
    q.title = n == 1 ? "Show " + fileName(targets.front()) + " as a " + word + "?"
                     : "Show " + std::to_string(n) + " images as " + word + "s?";
    q.message = std::string("The detection, your brush edits, the repair, and its touch-ups go, because they were made "
                            "on the other picture. Sensitivity returns to its default. Tone, crop, and rotation stay. "
                            "This cannot be undone.") +
                (n == 1 ? "\n\nThe file itself is not touched, and anything you have already exported is safe."
                        : "\n\nThe files themselves are not touched, and anything you have already exported is safe.");
    q.buttons = {positive ? "Show as Positive" : "Show as Negative", "Cancel"};
    ask(q, [proceed](const std::shared_ptr<App>& app, int answer) {
        // The answer is the button's index: 0 is the first, and anything else leaves the choices
        // unwritten.
        if (answer == 0) proceed(app);
    });
}
