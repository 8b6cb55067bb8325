// The terms of use and the privacy notice as shipped. Their second non-empty line carries the
// version date; changing either date brings the terms gate back at the next launch.

#include "App/App/App.h"

// Returns a reference to one string that is built on the first call; if several threads make that
// first call together, the language has the others wait until it is built. Later calls cost
// nothing but the return, so callers can ask again instead of keeping a copy. The string is const:
// code that wants to cut, translate or reformat the terms has to work on a copy of its own.
const std::string& App::termsText() {
    // In a raw literal line breaks, quotes and backslashes count as typed, and the text ends at
    // the first closing parenthesis followed directly by a double quote, so the wording must not
    // contain that pair. The title follows the opening parenthesis with no line break, and the
    // version line comes next after a blank one; text put between them would push it out of second
    // place. Section 14 refers to sections 2, 12, 13 and 16 by number, so adding or removing a
    // section means checking that list.
    static const std::string text = R"(# Quenby—Terms of Use

**Version 2026-11-29 · Quenby Labs · Edinburgh, Scotland**

These terms are the agreement between you and Quenby Labs for the use of Quenby, the program that finds and repairs dust, lint, hairs, pinholes, scratches and scanner lines in scanned film. Please read them. By pressing I Agree you accept them.

## 1. The program

Quenby is licensed to you, not sold. You may install it on computers you own or control and use it for your own work and for work you do for others, including paid work.

## 2. Your pictures stay yours

Quenby works on your files on your computer. It claims no rights in your scans, in the repaired images it writes or in anything else you make with it.

## 3. What Quenby changes on disk

Quenby writes repaired copies and keeps its own records of your edits in its data folder. It writes over an original only when you turn on Overwrite Mode or choose Save & Return, and it never writes over a raw original.

## 4. Keep your own backups

Repair is automatic and can be wrong. Keep copies of your originals. Check repaired images before you deliver or print them.

## 5. Trained models

The detection and repair networks that come with Quenby, and the updates to them, are licensed to you for use inside Quenby only. Do not extract them to use elsewhere.

## 6. Open-source components

Quenby includes open-source software under its own licences, listed under Help ▸ Acknowledgments. Nothing in these terms limits the rights those licences give you.

## 7. Updates

Quenby can check for new detection models and new versions of itself. A new model is installed only after its signature checks out. You can turn the application update check off in Settings.

## 8. Contributing corrections

If you choose to contribute, the corrections you make are sent to us to train better models. Contributing is off until you turn it on, and you can turn it off at any time. What is sent is described in the privacy notice.

## 9. Acceptable use

Do not use Quenby to break the law, to infringe others' rights in images you do not own, or to attack the services it talks to.

## 10. No reverse engineering of the services

You may study the program as the law allows, but you may not interfere with or overload the update, upload and feedback services.

## 11. Feedback

If you send us feedback, we may use it to improve Quenby without owing you anything for it.

## 12. No warranty

Quenby is provided as it is, without any warranty that it is free of faults or fit for a particular purpose, to the extent the law allows.

## 13. Limits of liability

To the extent the law allows, we are not liable for lost images, lost profits or indirect damages arising from the use of Quenby. Where liability cannot be excluded, it is limited to what you paid for the program.

## 14. Ending

You may stop using Quenby at any time by removing it. These terms end if you break them; sections 2, 12, 13 and 16 survive.

## 15. Changes to these terms

When these terms change, Quenby shows them again and asks you to accept the new version before you go on.

## 16. Law

These terms are governed by the law of Scotland, without prejudice to the rights the law of your own country gives you as a consumer.

Questions about these terms: legal@quenby.invalid
)";
    // Returning a reference works because the string has static storage; as an ordinary local it
    // would be gone once the function returned. The text ends with a line break, since the literal
    // closes on a line of its own.
    return text;
}

// Stored like the terms but as a separate string with a version line of its own, so either text
// can change without the other. The notice lists what is sent, and afterTermsStep() starts such
// work through its hooks: a hook added there needs a matching passage here. launchBeforeWindow()
// runs that step at once if the terms are accepted and queues it if they are not, which is the
// order the notice's last statement describes to the reader.
const std::string& App::privacyText() {
    // The wording points at things defined in code. It sends the reader to Help ▸ About Quenby for
    // the installation identifier, as the terms send them to Help ▸ Acknowledgments; both titles
    // come from helpMenu(), so renaming an item there means changing the text too. The quoted
    // system name needs no escapes in a raw literal and does not end it, because there the quote
    // comes before the parenthesis and not after it. The hash signs, asterisks and hyphens are
    // plain characters of the string; nothing in this function interprets them.
    static const std::string text = R"(# Quenby—Privacy Notice

**Version 2026-11-28 · Quenby Labs · Edinburgh, Scotland**

This notice says what Quenby sends from your computer, when, why, and what we do with it. The short version: your scans never leave your computer unless you choose to contribute corrections, and everything Quenby sends is listed here.

## What stays on your computer

- **Your scans and repaired images.** Quenby reads and writes them on your computer only.
- **Your edits.** The marks, repairs, examined areas and tone settings of each image are kept in Quenby's data folder, named by a key made from the image's path.
- **Your sessions and settings.** The list of open images, saved sessions and your preferences stay in the data folder and the settings file.
- **The log.** Quenby writes a debug log in its data folder. It stays there unless you collect diagnostics and send them yourself.

## What Quenby sends, and when

### Launch ping

Once per launch, after you accept these terms, Quenby sends a small sealed record: the program's version, the system ("linux"), the processor and memory size, an installation identifier made at random on first launch, and counts of how much each feature was used. It carries no file names, no paths and no pictures. We use it to know how many people use which version and which features.

### Model updates

Quenby asks our download host for the list of detection models, with its signature, and downloads a new model when one is published. The request carries the program's version. A model whose signature or checksum does not match is thrown away.

### Application updates

Quenby reads the list of released versions from our download host and tells you when a newer one exists. You can turn this check off in Settings. Installing is left to your system's package manager.

### Crash reports

If Quenby closed unexpectedly, the next launch sends the crash record it left: where in the program the crash happened, the program's version and the system line. Crash records carry no pictures and no file names beyond the program's own. You can turn crash reports off in Settings.

### Feedback

When you send feedback, Quenby sends what you wrote, the contact address you give (if any), the program's version and the system line. Feedback that cannot be sent waits on your computer and is sent at a later launch.

### Contributed corrections

Only when you turn on contributing, Quenby sends the corrections you commit for training:

- **The region you corrected.** A reduced copy of the picture around your correction, at most 3600 pixels on the longer side.
- **Your marks.** What you added, erased or healed by hand, and which of the detector's marks you skipped.
- **What the detector saw.** Its probability map for that region and the model version that made it.
- **No file names.** Images are identified by a random key, not by their names or paths.

Bundles are sealed with our public key before they leave your computer, so only we can open them. You can stop contributing at any time; corrections not yet sent are then kept on your computer until you send or discard them.

### Your public address

To tell uploads from different networks apart, Quenby asks our host for the public address your connection appears from. It is stored with the upload, not with your name.

## What we do with it

**We use what Quenby sends only to run, fix and improve Quenby.** We do not sell it, we do not use it for advertising and we do not combine it with other information about you.

- **Launch pings and crash reports** are kept for two years and then deleted.
- **Feedback** is kept as long as we need it to answer you and improve the program.
- **Contributed corrections** are kept to train and test models for as long as they are useful. Models trained on them contain no copy of your pictures.

## Where it is kept

What Quenby sends is stored on servers we control in the European Economic Area or the United Kingdom, and is reached only by the people who build Quenby.

## Your choices and rights

- **Turn things off.** Crash reports, application update checks and contributing can each be turned off in Settings.
- **Ask us.** You can ask what we hold about your installation, ask us to correct it or delete it, or object to its use. Give us your installation identifier, shown in Help ▸ About Quenby, so we can find it.
- **Complain.** You can complain to your data protection authority; in the United Kingdom that is the Information Commissioner's Office.

## Children

Quenby is not meant for children under 13, and we do not knowingly collect anything from them.

## Changes to this notice

When this notice changes, Quenby shows it again and asks you to accept the new version before you go on.

**Quenby sends nothing of what is described here before you accept these terms.**

Contact: privacy@quenby.invalid
)";
    // The same object on each call, as with the terms. The two functions share nothing, so neither
    // has to be called before the other.
    return text;
}
