// The help sheet and the feedback sheet. Both are built anew each time they open and keep no
// state of their own; what the feedback sheet sends goes through `Support::sendFeedback`.

#include <algorithm>

#include "App/L10n/L10n.h"
#include "App/Services/Services.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace {

// Assembles the help and feedback sheets as element trees and hands them to the sheet queue. The
// small helpers translate and style text, lay out two-column rows and test or trim what was typed.
// Help is filled from the tables in Support. Feedback ties its message box, Send button and send
// action together, with one blank test guarding both the button and the action, and clears the
// application's typing flag when the sheet is sent or cancelled.
TextBlock* text(const std::string& english, double size, Color color, int weight = 400, bool wrap = true) {
    return MainWindow::sheetText(L10n::tr(english), size, color, weight, wrap);  // l10n: marked
}

Border* hairline() {
    auto* line = new Border;
    line->setHeight(1);
    line->setBackground(Pal::hairline);
    line->setMargin(Thickness(0, 4, 0, 4));
    return line;
}

// Two columns, the first 130 wide, 12 apart.
Grid* twoColumns(Element* first, Element* second) {
    auto* row = new Grid;
    row->setColumns({GridLength::Pixel(130), GridLength::Star()});
    row->setColumnSpacing(12);
    // Aligned to the top, so a short heading stands beside the first line of a longer text instead
    // of its middle.
    first->setVerticalAlignment(Align::start);
    row->add(first, 0, 0);
    row->add(second, 0, 1);
    return row;
}

// An empty string counts as blank too. Only ASCII white space is looked for, so a no-break space
// counts as text.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n\v\f");
    // This test has to come first, because substr throws when its start is npos. For "  hi \n" the
    // first kept index is 2 and the last is 3, so the length is 3 − 2 + 1 = 2 and "hi" is left.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

void MainWindow::showHelp() {
    if (!sheets) return;
    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    // Shared by the Close button and the sheet's default action. It looks at sheets again when it
    // runs, not only when the sheet is built.
    std::function<void()> close = [this] {
        if (sheets) sheets->closeSheet();
    };

    auto* header = new Grid;
    header->setColumns({GridLength::Star(), GridLength::Auto()});
    TextBlock* title = text("Quenby Help", 15, Pal::text, 600, false);
    title->setVerticalAlignment(Align::center);
    header->add(title, 0, 0);
    header->add(builder->panelButton("Close", true, std::nullopt, close), 0, 1);
    stack->add(header);

    auto* body = new StackPanel(UI::Orientation::vertical, 10);
    body->setPadding(Thickness(0, 0, 12, 0));
    // l10n: marked
    for (const std::string& paragraph : Support::helpIntro()) body->add(text(paragraph, 12, Pal::secondary));
    body->add(hairline());
    for (const auto& [topic, words] : Support::helpRows()) {
        auto* about = new TextBlock(L10n::tr(words));  // l10n: marked in the help table
        about->setFontSize(12);
        about->setForeground(Pal::text);
        about->setTextWrapping(TextWrapping::wrap);
        body->add(twoColumns(text(topic, 12, Pal::text, 600), about));  // l10n: marked
    }
    body->add(hairline());
    TextBlock* keysHeading = text("KEYS", 10.5, Pal::secondary, 600, false);
    keysHeading->setCharacterSpacing(80);
    body->add(keysHeading);
    auto* keys = new StackPanel(UI::Orientation::vertical, 5);
    for (const auto& [shortcut, action] : Support::helpKeys()) {
        // The shortcut is shown as the table has it, without translation; only the action beside
        // it goes through L10n.
        auto* key = new TextBlock(shortcut);
        key->setFontSize(12);
        key->setFontWeight(600);
        key->setForeground(Pal::text);
        key->setFontFamily("Consolas");
        keys->add(twoColumns(key, text(action, 12, Pal::secondary)));  // l10n: marked
    }
    body->add(keys);

    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroll->setContent(body);
    scroll->setMaxHeight(620);
    // The fixed height keeps the sheet the same size whatever the length of the help text. The
    // header and the support line lie outside the scroller and stay in view.
    scroll->setHeight(620);
    scroll->setStyleSheet("QScrollArea { background: transparent; border: none; }" + scrollBarStyle());
    stack->add(scroll);
    stack->add(text("Questions or a bug: Help ▸ Send Feedback, or " + Services::supportEmail() + ".", 10.5, Pal::secondary));

    // The default action is attached by the id that presentSheet returns, so the sheet must be
    // presented first.
    const SheetQueue::Id id = sheets->presentSheet(stack, 760, false);
    sheets->setSheetDefault(id, close);
}

void MainWindow::showFeedback() {
    if (!sheets) return;
    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    stack->add(text("Send Feedback", 14, Pal::text, 600, false));
    for (const char* line : {L10n::mark("Bug, confusion, or idea—it goes straight to Varek with your install ID and "
                                        "version. Nothing you've scanned is included."),
                             L10n::mark("Prefer to ask other people? The community Discord is in the Help menu.")}) {
        TextBlock* t = text(line, 11, Pal::secondary);  // l10n: marked
        // The qualified name calls Element's setMargin directly, past any TextBlock member of the
        // same name. The top margin of −4 draws the line closer to the one above, within the
        // stack's spacing of 10.
        t->Element::setMargin(Thickness(0, -4, 0, 2));
        stack->add(t);
    }

    auto* message = new TextArea;
    message->setFontSize(12);
    message->setHeight(140);
    message->setForeground(Pal::text);
    message->setBackground(Pal::well);
    message->setBorderBrush(Pal::hairline);
    auto* email = new TextBox;
    email->setFontSize(12);
    email->setMinHeight(26);
    email->setForeground(Pal::text);
    email->setBackground(Pal::well);
    email->setBorderBrush(Pal::hairline);
    email->setPadding(Thickness(6, 2, 6, 2));
    email->setPlaceholderText(L10n::tr("Your email, if you'd like a reply (optional)"));
    trackTyping(email);
    std::weak_ptr<App> weak = app;
    // trackTyping takes a TextBox, so the TextArea gets the same pair of handlers by hand.
    message->onGotFocus = [weak] {
        if (auto a = weak.lock()) a->typingInBox = 1;
    };
    message->onLostFocus = [weak] {
        if (auto a = weak.lock()) a->typingInBox = 0;
    };
    stack->add(message);
    stack->add(email);
    auto* includeLog = new MacCheck("Include the diagnostic log (helps with bugs)", false, 11.5, false);
    stack->add(includeLog);

    // QPointer turns null when its object is destroyed, so the actions below can test whether the
    // controls still exist.
    QPointer<TextArea> messageRef = message;
    QPointer<TextBox> emailRef = email;
    QPointer<MacCheck> logRef = includeLog;
    std::function<void()> send = [this, weak, messageRef, emailRef, logRef] {
        // The action is also the sheet's default and so can be reached without the button; it
        // needs its own blank test. A blank message leaves the sheet open.
        if (!messageRef || blank(messageRef->text())) return;
        const std::string said = trimmed(messageRef->text());
        const std::string contact = emailRef ? emailRef->text() : std::string();
        const bool withLog = logRef && logRef->isChecked;
        // The three inputs are copied out before this line, because the controls may not survive
        // the closing of the sheet.
        if (sheets) sheets->closeSheet();
        if (auto a = weak.lock()) {
            // Cleared here rather than left to onLostFocus, which may not come once the box is
            // gone. A flag left at 1 would keep tourShow from giving the canvas the keyboard.
            a->typingInBox = 0;
            a->support.sendFeedback(said, contact, withLog);
        }
    };
    auto* buttons = new StackPanel(UI::Orientation::horizontal, 8);
    buttons->setHorizontalAlignment(Align::end);
    buttons->setMargin(Thickness(0, 6, 0, 0));
    Button* sendButton = builder->panelButton("Send", true, std::nullopt, send);
    // The box starts empty, so the button starts disabled; onTextChanged below enables it with the
    // same test that send uses. Three spaces leave it disabled, " a" enables it.
    sendButton->setEnabled(false);
    buttons->add(sendButton);
    buttons->add(builder->panelButton("Cancel", false, std::nullopt, [this, weak] {
        if (auto a = weak.lock()) a->typingInBox = 0;
        if (sheets) sheets->closeSheet();
    }));
    stack->add(buttons);
    QPointer<Button> sendRef = sendButton;
    message->onTextChanged = [messageRef, sendRef] {
        if (messageRef && sendRef) sendRef->setEnabled(!blank(messageRef->text()));
    };

    const SheetQueue::Id id = sheets->presentSheet(stack, 460, false);
    sheets->setSheetDefault(id, send);
    // Asked for last, when the box is already part of the presented sheet and can take the
    // keyboard.
    message->focus();
}
