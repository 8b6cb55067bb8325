// The open, save and folder dialogs and the warning question.

#include <atomic>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"

using namespace ShimSystem;

namespace {

// Shows modal Qt dialogs and hands the result back as text in the caller's buffer. The entry
// points first make the pointer visible, and the path dialogs end in answer(), which sets the
// shared lastError. A return of 0 covers both a cancelled dialog and a failed copy, so the caller
// reads qb_dialog_error() before the next dialog overwrites it.
constexpr unsigned long kBufferTooSmall = 0x3003;
std::atomic<unsigned long> lastError{0};

// Dialogs come up with the pointer visible.
void showPointer() {
    // Showing lifts a negative counter straight to 0, so one call ends the loop.
    while (qb_show_cursor(1) < 0) {
    }
}

// Empty text counts as cancelled: 0 with error 0. Text that does not fit also gives 0, but with
// kBufferTooSmall, so the two can be told apart.
int answer(const QString& text, char* buffer, int capacity) {
    if (text.isEmpty()) {
        lastError = 0;
        return 0;
    }
    if (!copyOut(text.toStdString(), buffer, capacity)) {
        lastError = kBufferTooSmall;
        return 0;
    }
    lastError = 0;
    return 1;
}

}  // namespace

extern "C" {

int qb_open_dialog(char* buffer, int capacity) {
    showPointer();
    const QStringList files = QFileDialog::getOpenFileNames(
        dialogOwner(), "Open Scans", QString(), "Scans (TIFF, JPEG, PNG, DNG) (*.tif *.tiff *.jpg *.jpeg *.png *.dng);;All files (*)");
    QStringList existing;
    for (const QString& file : files) {
        // If no chosen file exists, the joined text is empty and the call reads as cancelled.
        if (QFileInfo::exists(file)) existing << file;
    }
    return answer(existing.join('\n'), buffer, capacity);
}

int qb_save_dialog(const char* suggested, int jpeg_first, char* buffer, int capacity, int* out_jpeg) {
    showPointer();
    const QString tiff = "TIFF (*.tif *.tiff)";
    const QString jpeg = "JPEG (maximum quality) (*.jpg *.jpeg)";
    QFileDialog dialog(dialogOwner(), "Save the Repaired Scan");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({tiff, jpeg});
    dialog.selectNameFilter(jpeg_first ? jpeg : tiff);
    dialog.setDefaultSuffix(jpeg_first ? "jpg" : "tif");
    if (suggested && *suggested) {
        const QFileInfo info(QString::fromUtf8(suggested));
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    // The default suffix is added only to names typed without one, so it has to follow the filter
    // while the dialog is open.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString& filter) { dialog.setDefaultSuffix(filter == jpeg ? "jpg" : "tif"); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        lastError = 0;
        return 0;
    }
    // Written only after acceptance; a cancelled dialog leaves the caller's value alone.
    if (out_jpeg) *out_jpeg = dialog.selectedNameFilter() == jpeg ? 1 : 0;
    return answer(dialog.selectedFiles().front(), buffer, capacity);
}

int qb_pick_folder(const char* title, const char* initial, char* buffer, int capacity) {
    showPointer();
    const QString folder = QFileDialog::getExistingDirectory(
        dialogOwner(), QString::fromUtf8(title ? title : "").left(255), QString::fromUtf8(initial ? initial : ""),
        QFileDialog::ShowDirsOnly);
    return answer(folder, buffer, capacity);
}

int qb_confirm(const char* title, const char* message) {
    showPointer();
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(title ? title : "").left(255),
                    QString::fromUtf8(message ? message : "").left(2047), QMessageBox::Ok | QMessageBox::Cancel,
                    dialogOwner());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    const bool ok = box.exec() == QMessageBox::Ok;
    // Here the code records the choice, 1 for OK and 2 for anything else, closing the box
    // included.
    lastError = ok ? 1 : 2;
    return ok ? 1 : 0;
}

unsigned long qb_dialog_error(void) { return lastError.load(); }

}  // extern "C"
