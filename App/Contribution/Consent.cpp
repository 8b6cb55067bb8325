// Consent to contribute, and when kept corrections and signal records are sent.

#include "App/Contribution/Contribution.h"
#include "App/Document/Document.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

// In the mask 1 is an added mark and 2 an erased one; other values are not counted. The values 0,
// 1, 1, 2 give 2 added and 1 erased.
std::array<int64_t, 2> Contribution::markCounts(const std::vector<uint8_t>& user) {
    int64_t added = 0, erased = 0;
    for (uint8_t v : user) {
        added += v == 1;
        erased += v == 2;
    }
    return {added, erased};
}

// Offers contributing after a sizeable correction, at most once, and not when it is already on. A
// caller that has the mark counts can pass them to save a pass over the mask.
void Contribution::maybeAskToContribute(const Document& doc, std::optional<std::array<int64_t, 2>> counted) {
    if (needs.prefs.contribute || needs.prefs.contributeAsked) return;
    // While the tour runs, its last card asks this; asked here too, the user met it twice.
    if (needs.touring()) return;
    const std::array<int64_t, 2> marks = counted ? *counted : markCounts(*doc.user);
    const int64_t added = marks[0], erased = marks[1];
    // The divisor is at least 1, so an empty mask gives a share of 0 instead of a division by
    // zero.
    const double share = double(added) / double(std::max<size_t>(doc.user->size(), 1));
    // Both kinds count toward the 500, but only added marks toward the share. 300 added and 250
    // erased pass; 600,000 added in 10,000,000 pixels are 6% and do not. Returning here leaves
    // contributeAsked unset, so a later correction can still ask.
    if (added + erased < 500 || share > 0.05) return;
    // Stored before the question is shown, so it is not put again even if it is never answered.
    needs.prefs.contributeAsked = true;
    needs.savePrefs();

    // At least 500 marks are certain here, so with none added they are all erased, and the last
    // sentence fits.
    const std::string first = added >= 1 && erased >= 1 ? "You added marks the model missed and cleared ones it got wrong."
                              : added >= 1                ? "You marked dust the model missed."
                                                          : "You cleared marks the model got wrong.";
    Question question;
    question.title = "That correction could make Quenby better";
    question.message =
        first +
        " That's exactly what the model learns from\u2014a human showing it where it was wrong on real film. Send "
        "corrections like this one to help train it?\n\n"
        "Nothing from your scans leaves this PC unless you say yes. What goes up is a copy of the image you corrected, "
        "downscaled if it's over 3,600 pixels on its long edge, with your marks and your Sensitivity setting. Now and "
        "then an image you accepted as-is, when the detection was borderline, goes up the same way. Encrypted, and "
        "deleted from here once sent. Each one is reviewed by hand, and not every one is used.\n\n"
        "Uploads stay encrypted on their way through a storage service to a computer in our own office, where the model "
        "is trained\u2014not a data centre. Nothing is sent to any AI service, sold or shared. Each upload carries a "
        "random identifier and this computer's name so that repeats can be dropped; no e-mail address unless you add "
        "one, and no account.\n\n"
        "Either way, you can change this any time in Settings \u25B8 Contribute. You won't be asked again.";
    question.buttons = {"Contribute Corrections", "Not Now"};
    needs.ask(question, [weak = needs.self(), added, erased](int chosen) {
        const auto self = weak.lock();
        if (!self) return;
        dlog("contribute: asked after a correction (" + std::to_string(added) + " added, " + std::to_string(erased) +
             " erased) -> " + (chosen == 0 ? "yes" : "not now"));
        // A refusal changes no preference here; contributeAsked was already saved above.
        if (chosen != 0) return;
        self->needs.prefs.contribute = true;
        // This question has explained what is sent, so turning the setting on later does not bring
        // up the one in setContribute.
        self->needs.prefs.contributeDisclosureShown = true;
        self->needs.savePrefs();
        self->needs.say("Thanks\u2014corrections from here on will help train the model. Settings \u25B8 Contribute to change it.");
    });
}

// Turning on for the first time waits for a yes; all other changes take effect at once. done
// receives the state that holds and is called without a test, so it must not be empty.
void Contribution::setContribute(bool on, std::function<void(bool)> done) {
    if (on && !needs.prefs.contributeDisclosureShown) {
        // Reports off while the question is open, so the caller does not show a consent not yet
        // given. done is then called again with the answer.
        done(false);
        Question question;
        question.title = "Contribute Corrections to Improve the Model";
        question.message =
            "Sends a copy of each repaired image you've changed by hand, with your marks, in order to help train "
            "detection. Images over 3,600 px are downscaled. Occasionally an image you repaired without manual changes "
            "is sent too. Never your full library. You can opt out any time.";
        question.buttons = {"Turn On", "Cancel"};
        needs.ask(question, [weak = needs.self(), done](int chosen) {
            const auto self = weak.lock();
            if (!self) return;
            // Marked as shown only on a yes, so after a cancel the next attempt asks again.
            if (chosen == 0) self->needs.prefs.contributeDisclosureShown = true;
            self->needs.prefs.contribute = chosen == 0;
            self->needs.savePrefs();
            done(chosen == 0);
        });
        return;
    }
    needs.prefs.contribute = on;
    needs.savePrefs();
    done(on);
}

// Sends what is kept, on a worker, and lands the result through needs.post. A manual call also
// reports a refusal, a failure or nothing to send, where a background call stays quiet.
void Contribution::uploadCorrections(bool manual, std::function<void(const std::string&)> done) {
    if (!needs.prefs.contribute) {
        if (manual) needs.say("Turn on \u201CContribute corrections\u201D in Settings to send training data.");
        return;
    }
    // Comes before the busy test, so signal records get their turn even while corrections are
    // still uploading.
    uploadSignals();
    // One upload at a time. The flag is set here and cleared in landUpload, and records saved
    // meanwhile wait for a later call.
    if (uploadingCorrections) return;
    uploadingCorrections = true;
    // Read and cleaned before the worker starts, so the worker does not touch the preferences.
    const std::string contact = cleanedContact(needs.prefs.contributorContact);
    std::weak_ptr<Contribution> weak = needs.self();
    Dispatch::global(Dispatch::QoS::utility).async([weak, manual, contact, done = std::move(done)] {
        const Corrections::Outcome outcome = Corrections::upload(manual, contact);
        auto self = weak.lock();
        if (!self) return;
        self->needs.post([weak, manual, outcome, done] {
            if (auto self = weak.lock()) self->landUpload(manual, outcome, done);
        });
    });
}

// l10n: returns
// Whole sentences, one for each combination of counts, so that each is translated as one.
std::string Contribution::uploadText(bool manual, const Corrections::Outcome& outcome) {
    using Kind = Corrections::Outcome::Kind;
    const long long files = outcome.files, bundles = outcome.bundles;
    const char* error = outcome.error.c_str();
    switch (outcome.kind) {
        case Kind::uploaded:
            // The number of bundles is named only from two up: 12 files in 3 bundles name both, 12
            // files in one bundle name just the files.
            if (bundles >= 2) return Text::format("Uploaded %lld correction files in %lld bundles for training.", files, bundles);
            if (files == 1) return "Uploaded 1 correction file for training.";
            return Text::format("Uploaded %lld correction files for training.", files);
        case Kind::partial:
            if (files == 1 && bundles == 1)
                return Text::format("Uploaded 1 file (1 bundle), then hit: %s. The rest stays queued and retries.", error);
            if (bundles == 1)
                return Text::format("Uploaded %lld files (1 bundle), then hit: %s. The rest stays queued and retries.", files,
                                    error);
            return Text::format("Uploaded %lld files (%lld bundles), then hit: %s. The rest stays queued and retries.", files,
                                bundles, error);
        // An empty text means there is nothing to say, and landUpload then shows no message.
        case Kind::failed: return manual ? "Upload failed: " + outcome.error : "";
        case Kind::nothingNew: return manual ? "No new corrections to upload." : "";
    }
    return {};
}

// Ends an upload: frees the flag, acts on the outcome, then tells the user and the caller.
void Contribution::landUpload(bool manual, const Corrections::Outcome& outcome, const std::function<void(const std::string&)>& done) {
    using Kind = Corrections::Outcome::Kind;
    // Cleared before anything else, so that a new upload started from done is not turned away.
    uploadingCorrections = false;
    const std::string text = uploadText(manual, outcome);
    switch (outcome.kind) {
        case Kind::uploaded:
        case Kind::partial: sendLaunchPing(); break;
        case Kind::failed: dlog("contribute: upload failed\u2014" + outcome.error); break;
        case Kind::nothingNew:
            // Nothing was sent though corrections are still kept, so a background call tries again
            // after the delay. The scheduled flag keeps several such landings from each starting a
            // timer.
            if (!manual && Corrections::count() > 0 && !correctionRetryScheduled) {
                correctionRetryScheduled = true;
                std::weak_ptr<Contribution> weak = needs.self();
                needs.after(correctionRetryDelay, [weak] {
                    if (auto self = weak.lock()) {
                        // Cleared before the upload, so that if this try also finds nothing new,
                        // its landing can schedule the next one.
                        self->correctionRetryScheduled = false;
                        self->uploadCorrections(false);
                    }
                });
            }
            break;
    }
    if (!text.empty()) needs.say(text);  // l10n: marked
    // Called for each kind of outcome, with an empty text when no message was shown.
    if (done) done(text);
}
