// The Updates, Storage, Contribute, Privacy and Stats panes of the settings sheet: what reaches
// the maker's servers, what the data folder keeps, and what the program has counted.

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <QFontMetrics>

#include "App/L10n/L10n.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/ModelFeed/ModelUpdates.h"
#include "App/Settings/Settings.h"
#include "App/Settings/Usage.h"
#include "App/Services/Services.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "App/Window/SettingsSheet.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/UI/DispatcherQueue.h"

using namespace UI;
namespace fs = std::filesystem;

namespace {

// Builds the small grey text that sits at the far side of a row. The string is shown exactly as
// passed, so callers translate first when it holds words (versionLine, categorySize) and pass it
// raw when it doesn't, as with a folder path or a counter's number. Text too long for its room
// ends in an ellipsis instead of wrapping.
TextBlock* aside(const std::string& shown, double size = 12) {
    auto* t = new TextBlock(shown);
    t->setFontSize(size);
    t->setForeground(Pal::secondary);
    t->setVerticalAlignment(Align::center);
    t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

// "1.0.35, built Mar 1, 2025, 09:30" from the running program's file, the date as the interface
// language writes it; "?" for the date when it cannot be read.
// l10n: returns
std::string versionLine(const std::vector<std::string>& arguments) {
    // Stays "?" when neither stat succeeds, or when the plain-English branch can't form a local
    // time or fit it into the buffer.
    std::string built = "?";
    struct stat info {};
    // The order matters because || stops at the first success, leaving info filled from that file.
    // The empty check must come before arguments[0] is read. A program started by bare name
    // through PATH usually has no such file in the working directory, and /proc/self/exe then
    // leads to the running binary.
    const bool found = (!arguments.empty() && ::stat(arguments[0].c_str(), &info) == 0) ||
                       ::stat("/proc/self/exe", &info) == 0;
    std::tm local{};
    char text[64];
    // With an interface language set, L10n writes the date. Otherwise strftime does: %-d drops the
    // leading zero, so 09:30 on the first of March 2025 becomes "Mar 1, 2025, 09:30". strftime
    // returns 0 when the text doesn't fit, which keeps the "?".
    if (found && L10n::lang()) built = L10n::dateTime(info.st_mtime, *L10n::lang());
    else if (found && localtime_r(&info.st_mtime, &local) && std::strftime(text, sizeof text, "%b %-d, %Y, %H:%M", &local))
        built = text;
    return Text::format("%s, built %s", App::version, built.c_str());
}

}  // namespace

// ---- Updates ----

StackPanel* SettingsSheet::updatesPane() {
    // The locked pointer holds App alive while the pane is built, so the reference p is good only
    // until this returns. Callbacks run later and therefore capture the weak pointer and lock it
    // again, which also keeps an open pane from prolonging App's life.
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;

    // The channel buttons; choosing the other channel shows the tab again for its hint.
    StackPanel* channels = segmentRow(
        {"Release", "Beta"}, 2, [](const Prefs& q) { return size_t(q.betaUpdates ? 1 : 0); },
        [this](App& a, size_t i) {
            // A refused change returns false before a rebuild is queued, so the tab stays as it
            // is.
            if (!a.settings.setUpdateChannel(i == 1)) return false;
            // After the click: the rebuild replaces the button being clicked.
            if (DispatcherQueue* queue = DispatcherQueue::forCurrentThread())
                queue->tryEnqueue([this] { showSettingsTab("updates"); }, DispatcherQueuePriority::low);
            // Reached once the channel has been set, so the click counts as accepted even on a
            // thread that has no dispatcher queue. In that case the tab simply isn't shown again.
            return true;
        });
    Button* appCheck = w_.builder->panelButton("Check for App Updates Now\u2026", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->support.checkAppUpdatesNow();
    });
    appCheck->setHorizontalContentAlignment(Align::center);
    auto* channelLeft = row({label("Update channel"), channels}, 10);

    // The contact address for crash reports.
    auto* email = new TextBox;
    email->setWidth(260);
    w_.trackTyping(email);
    // Filled in before onTextChanged is attached below, so putting the stored address into the box
    // doesn't count as typing and causes no save.
    email->setText(p.crashContactEmail);
    email->setPlaceholderText(L10n::tr("so I can reply"));
    // QPointer turns null when the box is destroyed, which lets the handler detect a box that has
    // gone.
    QPointer<TextBox> emailRef(email);
    email->onTextChanged = [weak, emailRef] {
        auto a = weak.lock();
        if (!a || !emailRef) return;
        // Runs on each text change and stores what is in the box as typed, half-finished addresses
        // included. Nothing here trims or checks it.
        a->prefs.crashContactEmail = emailRef->text();
        a->prefs.save();
    };

    // The model check's own status line.
    TextBlock* modelStatus = hint("");
    // The model check answers through a callback, and by then the pane may have been replaced, for
    // example by a channel change. The guarded pointer makes a late answer do nothing.
    QPointer<TextBlock> statusRef(modelStatus);
    Button* modelCheck = w_.builder->panelButton("Check for Updates Now\u2026", false, std::nullopt, [this, statusRef] {
        if (!statusRef || !w_.modelUpdates) return;
        // Set before the check starts. In the other order, an answer delivered straight away would
        // be overwritten by "Checking for updates…" and the line would stay there.
        statusRef->setText(L10n::tr("Checking for updates\u2026"));
        w_.modelUpdates->checkModelUpdatesNow([statusRef](const std::string& line) {
            if (statusRef) statusRef->setText(L10n::tr(line));  // l10n: marked
        });
    });
    modelCheck->setHorizontalContentAlignment(Align::center);

    // l10n: marked
    TextBlock* channelHint = hint(Settings::channelHint(p.betaUpdates, app->settings.updaterBeta, App::version));
    // The hint is worked out once, from the preference as it stood when the pane was built. That
    // is why a channel change has to show the tab again. With no text it is hidden, so it doesn't
    // appear as a blank line.
    channelHint->setShown(!channelHint->text().empty());

    return page({
        heading("APP"),
        cell(label("Version:"), aside(L10n::tr(versionLine(w_.arguments)))),  // l10n: marked
        prefToggle("Automatically check for app updates", p.autoCheckAppUpdates, true,
                   [weak](Prefs&, bool v) {
                       // Goes through Settings and leaves the Prefs argument unused, unlike the
                       // crash-report toggle below, which writes its field directly. Keep it that
                       // way, so whatever setAutoCheckAppUpdates does besides storing the value
                       // still happens.
                       if (auto a = weak.lock()) a->settings.setAutoCheckAppUpdates(v);
                   }),
        hint("Checks on launch and daily; signature-verified, so a tampered installer is never run."),
        cell(channelLeft, appCheck),
        channelHint,
        prefToggle("Send crash reports automatically", p.sendCrashReports, true,
                   [](Prefs& q, bool v) { q.sendCrashReports = v; }),
        hint("If Quenby ever crashes, its crash report is sent so the bug can be fixed\u2014no need to find it yourself. "
             "Contains where it crashed, your system version, and a recent activity log with file names removed; "
             "nothing you've scanned."),
        cell(label("Email (optional):"), email),
        hint("Only used to answer you about a crash. Leave it blank and reports stay anonymous."),
        divider(),
        heading("DETECTION MODEL"),
        cell(label("Model in use:"), aside(L10n::tr(ModelFeed::versionText()))),  // l10n: marked
        hint("Updates are cryptographically signed; a tampered or unsigned model is never installed. Checked each time "
             "Quenby opens."),
        cell(modelStatus, modelCheck),
    });
}

// ---- Storage ----

StackPanel* SettingsSheet::storagePane() {
    auto app = app_.lock();
    std::weak_ptr<App> weak = app_;
    // Collected in a vector because the rows depend on what the two tallies find. They appear in
    // the order they are pushed.
    std::vector<Element*> items{heading("SAVED REPAIRS")};
    const Settings::Tally saved = Settings::savedRepairs();
    if (saved.count >= 1) {
        // The tally is read once per build, so the callback handed to forgetAllSavedRepairs shows
        // the settings again rather than leaving an old count on screen.
        Button* forget = w_.builder->panelButton("Forget All\u2026", false, std::nullopt, [this, weak] {
            if (auto a = weak.lock()) a->settings.forgetAllSavedRepairs([this] { showSettingsTab("general"); });
        });
        forget->setHorizontalContentAlignment(Align::center);
        // Only a count of exactly 1 takes the singular: 1 gives "1 image with repairs", 3 gives "3
        // images with repairs", each followed by the size.
        items.push_back(cell(label(std::to_string(saved.count) + " image" + (saved.count == 1 ? "" : "s") +
                                   " with repairs \u00B7 " + Settings::byteCount(saved.bytes)),
                             forget));
        items.push_back(hint("Kept until you remove them. Opening one of these files, from a session or from the file manager, "
                             "brings its repairs back. Forgetting is permanent."));
    } else {
        items.push_back(hint("No saved repairs yet. Anything you brush or heal is kept with the image and comes back "
                             "when you open it again."));
    }
    items.push_back(divider());
    items.push_back(heading("CACHE"));
    const Settings::Tally cached = Settings::cachedDetections();
    // Unlike saved repairs, an empty cache gets no line of its own: the heading is followed
    // directly by the size choice.
    if (cached.count > 0) {
        items.push_back(label(std::to_string(cached.count) + " detection" + (cached.count == 1 ? "" : "s") +
                              " cached \u00B7 " + Settings::byteCount(cached.bytes)));
        items.push_back(hint("Detect keeps each image's marks here so they come back when the image does. An image you "
                             "brushed or healed keeps its marks."));
    }
    items.push_back(label("Cache size"));

    // Captions are made in the order of recordKeepChoices, so a segment's index is also the index
    // of its size. Both lambdas below depend on that. A choice of 12 reads "12 GB (Default)", the
    // others just the number and "GB".
    std::vector<std::string> captions;
    for (const int64_t gb : Prefs::recordKeepChoices)
        captions.push_back(L10n::mark(gb == 12 ? std::string("12 GB (Default)") : std::to_string(gb) + " GB"));
    StackPanel* budget = segmentRow(  // l10n: marked
        captions, 4,
        [](const Prefs& q) {
            const auto& choices = Prefs::recordKeepChoices;
            // Turns the stored size into a segment index. With choices of 5, 12 and 30, say, a
            // stored 12 gives 1. A size that isn't among the choices gives the number of choices,
            // one past the last caption.
            return size_t(std::find(choices.begin(), choices.end(), q.recordKeepGB) - choices.begin());
        },
        [](App& a, size_t i) {
            // Passes on the size itself, not the index, so reordering the choices doesn't change
            // what a stored preference means.
            a.settings.setRecordKeep(Prefs::recordKeepChoices[i]);
            return true;
        });
    items.push_back(budget);
    items.push_back(hint("The most disk space for cached detections and the Hot Folder's reopen records, half to each. "
                         "When one fills, its oldest are dropped, and those images ask for Detect again. Anything you "
                         "brushed or healed is never dropped. A smaller size takes effect the next time Quenby starts "
                         "or the Hot Folder finishes an image."));
    return page(items);
}

// ---- Contribute ----

StackPanel* SettingsSheet::contributePane() {
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;

    auto* consent = new MacCheck("Contribute corrections to improve the model", p.contribute, 11.5, false);
    QPointer<MacCheck> consentRef(consent);
    // Ticking the box is only a request. setContribute reports the resulting state through its
    // callback, and the box is then set to match. The guarded pointer covers a pane that closes
    // before the answer arrives.
    consent->onToggle = [weak, consentRef](bool v) {
        auto a = weak.lock();
        if (!a) return;
        // The box shows what contribution really is afterwards: a declined disclosure unticks it.
        a->contribution.setContribute(v, [consentRef](bool state) {
            if (!consentRef) return;
            // Written straight to the field, so redraw() has to follow for the box on screen to
            // show the new state.
            consentRef->isChecked = state;
            consentRef->redraw();
        });
    };

    auto* contact = new TextBox;
    w_.trackTyping(contact);
    contact->setText(p.contributorContact);
    contact->setPlaceholderText(L10n::tr("email address, so contributions can be credited to you"));
    // No fixed width: as wide as its text or its placeholder.
    const QFontMetrics metrics(contact->font());
    // Measured on the translated placeholder in the box's own font, so a longer translation gets a
    // wider box. The 12 is added on top: a placeholder 300 pixels wide gives a minimum of 312.
    contact->setMinWidth(metrics.horizontalAdvance(QString::fromStdString(L10n::tr(
                             "email address, so contributions can be credited to you"))) + 12);
    QPointer<TextBox> contactRef(contact);
    contact->onTextChanged = [weak, contactRef] {
        auto a = weak.lock();
        if (!a || !contactRef) return;
        a->prefs.contributorContact = contactRef->text();  // cleaned only when it is sent
        a->prefs.save();
    };

    TextBlock* status = hint("");
    QPointer<TextBlock> statusRef(status);
    // Counts the pending corrections afresh on each call. The first display, the end of an upload
    // and the clearing of corrections all go through it, so the status line is worded in one
    // place.
    const auto refresh = [statusRef] {
        if (statusRef) statusRef->setText(L10n::tr(Settings::pendingText(Corrections::count())));  // l10n: marked
    };
    refresh();
    Button* send = w_.builder->panelButton("Send Now", false, std::nullopt, [weak, statusRef, refresh] {
        if (statusRef) statusRef->setText(L10n::tr("Uploading\u2026"));
        auto a = weak.lock();
        if (!a) return;
        // With contribution off, or another upload under way, no answer comes back: the count
        // shows again at once rather than "Uploading…" for good.
        const bool answers = a->prefs.contribute && !a->contribution.uploadingCorrections;
        // The answers flag is read before this call because it must describe the state the click
        // found, not one the upload itself has brought about. The callback ignores the message it
        // is given and shows the new count instead.
        a->contribution.uploadCorrections(true, [refresh](const std::string&) { refresh(); });
        // Example: with contribution on and no upload running, answers is true and "Uploading…"
        // stays until the callback. With contribution off it is false, and the count returns here.
        if (!answers) refresh();
    });
    send->setHorizontalContentAlignment(Align::center);
    Button* reveal = w_.builder->panelButton("Reveal Pending Corrections\u2026", false, std::nullopt, [] {
        const fs::path folder = SavedEdits::editsDir() / "corrections";
        std::error_code ec;
        // Creates the folder so there is something to reveal before the first correction exists.
        // One that is already there is no error, and the error_code form reports failure without
        // throwing out of the click handler.
        fs::create_directories(folder, ec);
        qb_reveal(folder.c_str());
    });
    Button* clear = w_.builder->panelButton("Clear Pending Corrections\u2026", false, std::nullopt, [weak, refresh] {
        if (auto a = weak.lock()) a->contribution.clearCorrections(refresh);
    });
    for (Button* b : {reveal, clear}) {
        b->setHorizontalAlignment(Align::end);
        b->setHorizontalContentAlignment(Align::center);
    }

    return page({
        consent,
        hint("Off by default. When on, three things help train better models: (1) the dust you brush on an image\u2014a "
             "copy of just that image, downscaled if it's over 3,600 pixels on its long edge, never your full library; "
             "(2) once in a while, an image you accepted as-is when the detection was borderline (the same kind of "
             "copy); and (3) your Sensitivity setting (just the number). All encrypted; the copies are deleted from "
             "this PC once uploaded."),
        hint("Still encrypted, contributions travel through a cloud storage service to a computer in our own office, "
             "where the model is trained. Nothing is sent to any AI service, and nothing is sold or shared. Uploads "
             "carry a random identifier and the name of this PC, so repeats can be dropped; your email goes with them "
             "only when you fill it in below."),
        cell(label("Your name/email (optional):"), contact),
        cell(status, send),
        row({reveal, clear}, 8),
        divider(),
        hint("Install ID " + Contribution::installID() + "\u2014quote it if you write support about this PC."),
    });
}

// ---- Privacy ----

StackPanel* SettingsSheet::privacyPane() {
    auto app = app_.lock();
    const Prefs& p = app->prefs;
    std::weak_ptr<App> weak = app_;
    Button* terms = w_.builder->panelButton("Read the Terms of Use and Privacy Notice\u2026", false, std::nullopt,
                                            [this, weak] {
                                                // App is only checked for still being there. The
                                                // terms themselves are shown by the window.
                                                if (weak.lock()) w_.showTermsGate(true);
                                            });
    terms->setHorizontalAlignment(Align::start);

    // The list of what leaves the PC is fixed text, not derived from the code that does the
    // sending. A change to what is sent has to be carried over here by hand. The acceptance line
    // is the exception, built from the stored acceptance and the current versions of both texts.
    std::vector<Element*> items{
        title("Your scans stay on your PC"),
        // Overwrite Mode, the Hot Folder's overwrite and Save & Return do write originals.
        hint("Detection and repair run entirely on this machine. Quenby writes over an original scan only when you ask "
             "it to (Overwrite Mode, the Hot Folder's overwrite, Save & Return), and there is no account and no cloud "
             "queue."),
        hint("What leaves this PC:\n"
             "\u2022 An install record, sent once and again only after an update adds a field to it, sealed so that only "
             "we can read it: the install ID, the build, the system version, the processor, the memory, the graphics "
             "card, the locale, the PC's name, the address the connection came from, and the name or email typed under "
             "Contribute, if any.\n"
             "\u2022 What you send with Help \u25B8 Send Feedback: your note, the install ID, the versions, a reply address "
             "if you give one, and the diagnostic log only when its box is ticked.\n"
             "\u2022 A check for a newer detection model each time Quenby opens, which sends nothing about you.\n"
             "\u2022 With crash reports on (Updates tab): a crash's dump and a note, sealed the same way, with where it "
             "crashed, the size and bit depth of the open image, the selected tool, the build, the system version, the "
             "install ID, a reply address if you typed one, and the last lines of the activity log with every path and "
             "file name removed.\n"
             "\u2022 With Contribute on (Contribute tab): the corrected images, downscaled, with your marks and where the "
             "Dust Lasso swept, sealed the same way, plus what each file says about its scan (scanner or camera, "
             "scanning software, resolution, bit depth, color profile), the Sensitivity at each repair, the PC's name, "
             "the address the connection came from, and the email typed, if any.\n"
             "Usage sharing does not exist yet; it will be listed here when it arrives."),
        hint(Settings::acceptanceText(p.acceptedTermsAt, App::legalVersion(App::termsText()),  // l10n: marked
                                      App::legalVersion(App::privacyText()))),
        row({terms}, 8),
        divider(),
        title("What this PC keeps"),
        hint("Working files Quenby writes on this computer. None of it is sent anywhere by itself."),
    };
    // Read once, so the category sizes, the path shown at the bottom and the Show button all refer
    // to the same folder.
    const fs::path folder = SavedEdits::editsDir();
    for (const Settings::Category& c : Settings::dataCategories(folder)) {
        auto* name = new TextBlock(L10n::tr(c.label));  // l10n: marked
        name->setFontSize(12);
        name->setFontWeight(600);
        name->setForeground(Pal::text);
        name->setVerticalAlignment(Align::center);
        name->setTextTrimming(TextTrimming::characterEllipsis);
        items.push_back(cell(name, aside(L10n::tr(Settings::categorySize(c.files, c.bytes)), 11)));  // l10n: marked
        items.push_back(hint(c.description));  // l10n: marked
    }
    // Captures a copy of the path, since the click comes after this function has returned. The
    // folder is looked up at that moment, so one that has disappeared since the pane was built
    // leads to the message.
    Button* show = w_.builder->panelButton("Show", false, std::nullopt, [this, folder] {
        // The data folder is a setting: only a folder is handed on, and it opens as one.
        if (auto open = Settings::folderToOpen(folder)) qb_open_url(open->c_str());
        else w_.say("The data folder could not be found.");
    });
    show->setHorizontalContentAlignment(Align::center);
    items.push_back(cell(aside(folder.string(), 10.5), show));
    items.push_back(divider());
    items.push_back(hint("Questions, or to have data deleted: " + Services::supportEmail()));
    return page(items);
}

// ---- Stats ----

StackPanel* SettingsSheet::statsPane() {
    const int64_t days = Usage::days();
    auto* sharing = new MacCheck("Share these numbers to help improve Quenby", false, 11.5, false);
    // The box is inert: unticked, disabled and without a toggle handler. Dimming is a separate
    // step, done through the opacity.
    sharing->enabled = false;
    sharing->setOpacity(0.45);
    // Builds one row for either counter list. Label and number go into the same grid with no
    // columns set up here, and end alignment puts the number at the far side. Values are read as
    // the row is built, so they stay fixed until the pane is built again.
    const auto counter = [](const Settings::Counter& c) {
        auto* g = new Grid;
        g->add(label(c.label));  // l10n: marked
        // Plain digits without grouping: 12345 is shown as "12345" in every language.
        auto* value = aside(std::to_string(Usage::value(c.key)));
        value->setHorizontalAlignment(Align::end);
        g->add(value);
        return g;
    };
    std::vector<Element*> items{
        title("Sharing"),
        sharing,
        hint("Not in the Linux build yet. They stay on this PC."),
        divider(),
        title(Settings::statsHeading(days)),  // l10n: marked
    };
    for (const Settings::Counter& c : Settings::shownCounters()) items.push_back(counter(c));
    items.push_back(hint("These numbers live on this PC (usage.json, listed on the Privacy tab) and show what the app "
                         "has done for you."));
    items.push_back(divider());
    items.push_back(title("Second thoughts"));
    // Same row builder as above, so a counter added to either list in Settings appears here
    // without a change to this pane.
    for (const Settings::Counter& c : Settings::secondThoughts()) items.push_back(counter(c));
    items.push_back(hint("Undo-after-heal means the result disappointed; undo-of-a-mark means the gesture misfired. These "
                         "are the numbers that find rough edges."));
    return page(items);
}
