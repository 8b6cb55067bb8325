// System information and shell services: the description line, file identity, which
// addresses may be opened, network mounts, the trash, the clipboard, keys, windows and dialogs.

#include <sys/utsname.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "NativeShim/System.h"
#include "NativeShim/System/Shell.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace ShimSystem;

namespace {

// The Qt application must exist before a test touches widgets, the clipboard or the screen, so it
// is asked for ahead of each one.
class Services : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::qtApp(); }
};

TEST_F(Services, TheSystemLineTellsTheTruthAboutThisComputer) {
    const std::string line = qb_system_info();
    utsname u{};
    uname(&u);
    EXPECT_EQ(line.rfind("Linux ", 0), 0u) << line;
    EXPECT_NE(line.find(std::string("kernel ") + u.release), std::string::npos) << line;
    // Only the labels are looked for, since the values between them differ from one computer to
    // the next.
    for (const char* part : {" logical, ", "; app ", "; RAM ", " GB (", "; display scale ", "; monitors ", "; GPU ",
                             "; locale "}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    }
    EXPECT_LE(line.size(), 3071u);
    EXPECT_EQ(line.find(" (EMULATED)"), std::string::npos);

    char name[256];
    EXPECT_EQ(qb_cpu_name(name, sizeof name), 1);
    EXPECT_GT(std::strlen(name), 0u);
    // One byte has room for the terminator alone, so the name cannot fit and the call must report
    // failure.
    EXPECT_EQ(qb_cpu_name(name, 1), 0);
    // Starting at -1 makes a count that was never written fail the checks below, which want at
    // least 1 and at least 0.
    int performance = -1, efficiency = -1;
    EXPECT_EQ(qb_core_counts(&performance, &efficiency), 1);
    EXPECT_GE(performance, 1);
    EXPECT_GE(efficiency, 0);
    double resident = 0, privateBytes = 0;
    qbdlg_process_memory_mb(&resident, &privateBytes);
    EXPECT_GT(resident, 1.0);
    EXPECT_GT(privateBytes, 0.5);
    // Both results are optional, and passing null for them must do no harm.
    qbdlg_process_memory_mb(nullptr, nullptr);
    char locale[64];
    EXPECT_EQ(qb_user_locale(locale, sizeof locale), 1);
    // POSIX writes a locale as en_US, and the underscore must not reach the caller.
    EXPECT_EQ(std::string(locale).find('_'), std::string::npos);
    // Either answer is right, depending on the machine; what is ruled out is a third value.
    const int battery = qb_on_battery();
    EXPECT_TRUE(battery == 0 || battery == 1);
}

TEST_F(Services, AFileKeepsItsIdentityAcrossARename) {
    TestSupport::TempDir dir;
    TestSupport::writeText(dir / "a.tif", "a");
    TestSupport::writeText(dir / "b.tif", "b");
    char a[64], b[64], moved[64], folder[64], small[25];
    ASSERT_EQ(qb_file_id((dir / "a.tif").c_str(), a, sizeof a), 1);
    ASSERT_EQ(qb_file_id((dir / "b.tif").c_str(), b, sizeof b), 1);
    EXPECT_STRNE(a, b);
    fs::create_directory(dir / "moved");
    // The move stays inside one temporary folder and changes both name and parent, so neither may
    // be part of the identity.
    fs::rename(dir / "a.tif", dir / "moved" / "c.tif");
    ASSERT_EQ(qb_file_id((dir / "moved" / "c.tif").c_str(), moved, sizeof moved), 1);
    EXPECT_STREQ(a, moved);
    EXPECT_EQ(qb_file_id((dir / "moved").c_str(), folder, sizeof folder), 1);
    // The id is at least 25 characters long, as checked below, and needs one more byte for the
    // terminator, so 25 bytes are just too few.
    EXPECT_EQ(qb_file_id((dir / "b.tif").c_str(), small, sizeof small), 0);
    EXPECT_EQ(qb_file_id((dir / "missing").c_str(), moved, sizeof moved), 0);
    const std::string text = b;
    ASSERT_GE(text.size(), 25u);
    // Exactly 16 characters follow the dash. In an id of 25 characters it stands at index 8.
    EXPECT_EQ(text[text.size() - 17], '-');
}

TEST_F(Services, OnlyWebAddressesAndFoldersMayBeOpened) {
    TestSupport::TempDir dir;
    TestSupport::writeText(dir / "run.desktop", "[Desktop Entry]");
    // The scheme is matched without regard to case, and https needs a host. A folder is accepted
    // as a plain path or as a file address, but a file is refused either way, including a .desktop
    // file, which could start a program.
    const std::pair<std::string, Openable> cases[] = {
        {"https://downloads.example.com/changelog", Openable::web},
        {"HTTPS://Example.com/", Openable::web},
        {"https:///nohost", Openable::refused},
        {"http://example.com/", Openable::refused},
        {"file:///etc/passwd", Openable::refused},
        {"javascript:alert(1)", Openable::refused},
        {"mailto:someone@example.com", Openable::refused},
        {"smb://server/share", Openable::refused},
        {dir.path().string(), Openable::folder},
        {"file://" + dir.path().string(), Openable::folder},
        {(dir / "run.desktop").string(), Openable::refused},
        {"", Openable::refused},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(openable(url), expected) << url;
    // The calls that would really open something are tried only with addresses that must be
    // refused, so the test launches nothing.
    EXPECT_EQ(qb_open_url("http://example.com/"), 0);
    EXPECT_EQ(qb_open_url(nullptr), 0);
}

TEST_F(Services, NetworkRootsComeFromTheMountTable) {
    // In the kernel's mountinfo format the mount point is the fifth field, and the file system
    // type and source follow a lone dash. The number of fields before the dash varies: the nfs4
    // row has no "shared" entry, so a reader has to look for the dash and not count columns.
    const std::string table =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "40 22 0:45 / /mnt/scans rw,relatime shared:20 - cifs //nas/scans rw,vers=3.1.1\n"
        "41 22 0:46 / /srv/roll\\040 12 rw - nfs4 nas:/export/roll rw\n"
        "42 22 0:47 / /media/usb rw - vfat /dev/sdb1 rw\n";
    EXPECT_EQ(networkSource(table, "/mnt/scans"), "//nas/scans");
    // A trailing slash names the same mount point and must give the same source.
    EXPECT_EQ(networkSource(table, "/mnt/scans/"), "//nas/scans");
    // A mount of a local file system has no network source, and neither does /mnt, which is merely
    // the parent of a mount point.
    EXPECT_EQ(networkSource(table, "/media/usb"), std::nullopt);
    EXPECT_EQ(networkSource(table, "/mnt"), std::nullopt);
    char buffer[64];
    EXPECT_EQ(qb_universal_root("/", buffer, sizeof buffer), 0);
}

TEST_F(Services, TheTrashTakesFilesAndOnlyEmptyFoldersAreRemoved) {
    TestSupport::TempDir dir;
    TestSupport::writeText(dir / "scan.tif", "pixels");
    EXPECT_EQ(qb_recycle((dir / "scan.tif").c_str()), 1);
    EXPECT_FALSE(fs::exists(dir / "scan.tif"));
    // The file has already gone to the trash, so a second request finds nothing and fails.
    EXPECT_EQ(qb_recycle((dir / "scan.tif").c_str()), 0);
    fs::create_directories(dir / "full");
    TestSupport::writeText(dir / "full" / "x", "x");
    fs::create_directories(dir / "empty");
    // A folder with something in it is refused and its contents stay, as the last check confirms.
    EXPECT_EQ(qb_rmdir_empty((dir / "full").c_str()), 0);
    EXPECT_EQ(qb_rmdir_empty((dir / "empty").c_str()), 1);
    EXPECT_TRUE(fs::exists(dir / "full" / "x"));
}

TEST_F(Services, ClipboardKeysAndThePointer) {
    // The middle dot is outside ASCII, so the text must survive the round trip as UTF-8.
    EXPECT_EQ(qb_set_clipboard_text("roll 12 · frame 4"), 1);
    char text[64];
    EXPECT_EQ(qb_clipboard_text(text, sizeof text), 1);
    EXPECT_STREQ(text, "roll 12 · frame 4");

    QWidget window;
    window.show();
    TestSupport::pump();
    QTest::keyPress(&window, Qt::Key_Shift);
    QTest::keyPress(&window, Qt::Key_A);
    // One press of Shift answers to two codes, 0x10 and 0xA0, while 0x41 follows the A key.
    EXPECT_EQ(qb_key_down(0x10), 1);
    EXPECT_EQ(qb_key_down(0xA0), 1);
    EXPECT_EQ(qb_key_down(0x41), 1);
    QTest::keyRelease(&window, Qt::Key_A);
    QTest::keyRelease(&window, Qt::Key_Shift);
    // Releases must be tracked as well as presses, otherwise a key would seem held for ever.
    EXPECT_EQ(qb_key_down(0x41), 0);
    EXPECT_EQ(qb_key_down(0x10), 0);
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(qb_key_down(0x01), 1);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(qb_key_down(0x01), 0);
    const int caps = qb_key_toggled(0x14);
    EXPECT_TRUE(caps == 0 || caps == 1);

    // The answer works like a display count: below zero the pointer is hidden, from zero up it is
    // shown.
    EXPECT_LT(qb_show_cursor(0), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    EXPECT_NE(std::string(qb_cursor_state()).find("override cursor blank"), std::string::npos);
    EXPECT_GE(qb_show_cursor(1), 0);
    // Showing the pointer again must remove the override altogether and not just set another
    // shape, or widgets could not show their own cursors.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Services, WindowsAreSizedToTheWorkAreaAndCentred) {
    QWidget window;
    window.setWindowTitle("Quenby – sizing");
    window.show();
    TestSupport::pump();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The window's inside gets the size; the whole window, frame and all, is centred in the area.
    EXPECT_EQ(qb_size_window("Quenby – sizing", 300, 200), 1);
    // size() leaves the frame out and frameGeometry() includes it, which is why the size is
    // checked on one and the centring on the other. In an area 1920 wide starting at 0, a framed
    // width of 300 would begin at (1920 - 300) / 2 = 810.
    EXPECT_EQ(window.size(), QSize(300, 200));
    const QRect framed = window.frameGeometry();
    EXPECT_EQ(framed.topLeft(), QPoint(area.x() + (area.width() - framed.width()) / 2,
                                       area.y() + (area.height() - framed.height()) / 2));
    // Too large for the area: it fills it, frame and all (the title bar stays on the screen).
    EXPECT_EQ(qb_size_window("Quenby – sizing", 16000, 10000), 1);
    EXPECT_EQ(window.frameGeometry(), area);
    // The title must match as a whole. This one shares only its beginning with the open window, so
    // nothing is found.
    EXPECT_EQ(qb_size_window("Quenby – other", 300, 200), 0);
    EXPECT_EQ(qb_set_window_icon_titled("Quenby – sizing"), 1);
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(qb_accept_dropped_files(nullptr), 0);
}

// Answers the next modal dialog once it is up.
void whenDialogShows(std::function<void(QWidget*)> act) {
    // Must be set up before the call that shows the dialog, because that call does not return
    // until the dialog closes. The dialog's own event loop keeps the timer firing.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            // Stopped before acting, since the action may let further events run and must not be
            // started twice. The timer is inside its own signal here, so it is deleted later and
            // not at once.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start(10);
}

TEST_F(Services, TheQuestionAnswersOkOnlyForOk) {
    whenDialogShows([](QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(qb_confirm("Remove the originals?", "They go to the trash."), 1);
    EXPECT_EQ(qb_dialog_error(), 1u);
    whenDialogShows([](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        // Cancel is the default button, so pressing Enter without reading does not agree to the
        // removal. The cast brings both pointers to the same type for the comparison.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Cancel));
        EXPECT_EQ(box->windowTitle(), "Remove the originals?");
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(qb_confirm("Remove the originals?", "They go to the trash."), 0);
}

// Types the full path into the file dialog's name field and accepts it, as a user would.
void choose(QWidget* w, const std::string& path) {
    auto* dialog = static_cast<QFileDialog*>(w);
    // This is the object name inside Qt's own file dialog. A native dialog of the desktop would
    // have no such child, and the check below would fail.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
    // through the base still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();
}

TEST_F(Services, TheOpenDialogAnswersTheChosenScanOrNothing) {
    TestSupport::TempDir dir;
    // The space in the name checks that the path comes back whole.
    TestSupport::writeText(dir / "frame 01.tif", "x");
    const std::string path = (dir / "frame 01.tif").string();
    whenDialogShows([path](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Open Scans");
        EXPECT_TRUE(static_cast<QFileDialog*>(w)->nameFilters().front().startsWith("Scans (TIFF, JPEG, PNG, DNG)"));
        choose(w, path);
    });
    char buffer[4096];
    ASSERT_EQ(qb_open_dialog(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), path);
    EXPECT_EQ(qb_dialog_error(), 0u);

    whenDialogShows([path](QWidget* w) { choose(w, path); });
    // A path that does not fit gives 0, as a cancelled dialog does. Only qb_dialog_error tells
    // them apart: 0x3003 here, and 0 after the cancel below.
    EXPECT_EQ(qb_open_dialog(buffer, 8), 0);  // does not fit
    EXPECT_EQ(qb_dialog_error(), 0x3003u);

    whenDialogShows([](QWidget* w) { static_cast<QFileDialog*>(w)->reject(); });
    EXPECT_EQ(qb_open_dialog(buffer, sizeof buffer), 0);
    EXPECT_EQ(qb_dialog_error(), 0u);
}

TEST_F(Services, KeepingAwakeAnswersThePreviousSetting) {
    // Each call answers the setting before it, so switching off what is already off gives 0 and
    // leaves a known start for the next call.
    EXPECT_EQ(qb_keep_awake(0), 0);
    const int first = qb_keep_awake(1);
    EXPECT_EQ(first, 0);
    const int held = qb_keep_awake(0);  // 1 when a login manager took the inhibitor, else 0
    EXPECT_TRUE(held == 0 || held == 1);
    // The setting was released just above, so the answer is 0 whether or not the inhibitor had
    // been granted.
    EXPECT_EQ(qb_keep_awake(0), 0);
}

}  // namespace
