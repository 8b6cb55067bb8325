// Shell services: the clipboard, web addresses and folders, revealing and trashing files, file
// identity, network mounts, and keeping the computer awake.

#include "NativeShim/System/Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <sstream>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace ShimSystem {

// Requests are judged before they are acted on: the two functions in the ShimSystem namespace work
// out what an address is or which network source a mount point has, and the C functions below hand
// accepted requests to Qt, D-Bus or the kernel. Clipboard and desktop work runs through
// onGuiThread and is skipped without a QGuiApplication, so each result flag starts false and is
// read once that call returns. Only the keep-awake descriptor and its log flag outlive a call,
// both under one mutex.
Openable openable(std::string_view text) {
    const QString given = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (given.startsWith('/')) return QFileInfo(given).isDir() ? Openable::folder : Openable::refused;
    const QUrl url(given, QUrl::StrictMode);
    if (!url.isValid()) return Openable::refused;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https" && !url.host().isEmpty()) return Openable::web;
    if (scheme == "file" && url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir()) return Openable::folder;
    return Openable::refused;
}

// mountinfo: "id parent major:minor root mountpoint options [optional...] - type source superoptions"
std::optional<std::string> networkSource(std::string_view mountinfo, std::string_view root) {
    // The table writes mount points without a closing slash, so "/mnt/nas/" is looked up as
    // "/mnt/nas"; the length test keeps "/" itself from becoming empty.
    std::string wanted(root);
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    std::istringstream lines{std::string(mountinfo)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, base, point;
        if (!(fields >> id >> parent >> device >> base >> point)) continue;
        // The optional fields vary in number, so words are skipped up to the lone "-". In "36 35
        // 0:50 / /mnt/nas rw shared:1 - nfs4 host:/export rw" the next two words give nfs4 and
        // host:/export. Without a "-" the stream runs dry and the line is dropped.
        std::string word;
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source)) continue;
        if (point != wanted) continue;
        static const char* const kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ceph"};
        for (const char* network : kNetwork) {
            if (type == network) return source;
        }
        // The mount point matched but its type is not in the list, so the search ends with no
        // source.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ShimSystem

using namespace ShimSystem;

namespace {

std::mutex awakeMutex;
int inhibitor = -1;       // the login manager's inhibitor, held while kept awake
bool toldNoManager = false;

bool guiApp() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

extern "C" {

// Returns whether the computer was being kept awake before this call, not whether the request
// succeeded. Requests are not counted: one call with 0 ends the hold, however many calls asked for
// it.
int qb_keep_awake(int keep) {
    std::lock_guard lock(awakeMutex);
    const int previous = inhibitor >= 0 ? 1 : 0;
    if (!keep) {
        // The login manager ends the inhibition when the last copy of its descriptor closes.
        if (inhibitor >= 0) close(inhibitor);
        inhibitor = -1;
        return previous;
    }
    if (inhibitor >= 0) return previous;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << "sleep:idle" << "Quenby" << "Scans are being worked on" << "block";
        // Waits up to 5 seconds with the mutex held, so other callers wait too.
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
        if (reply.isValid() && reply.value().isValid()) {
            // The reply closes its own descriptor when it goes out of scope, so a duplicate is
            // kept. Close-on-exec stops a started program from inheriting it and prolonging the
            // inhibition.
            inhibitor = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            if (inhibitor >= 0) return previous;
        }
    }
    // Logged once per process, since callers may ask again for each long job.
    if (!toldNoManager) {
        toldNoManager = true;
        dlog("power: no login manager to keep the computer awake; it may sleep during long work");
    }
    return previous;
}

int qb_set_clipboard_text(const char* text) {
    if (!text) return 0;
    bool done = false;
    onGuiThread([&] {
        if (!guiApp()) return;
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        done = true;
    });
    return done ? 1 : 0;
}

int qb_clipboard_text(char* buffer, int capacity) {
    std::string text;
    bool read = false;
    onGuiThread([&] {
        if (!guiApp()) return;
        text = QGuiApplication::clipboard()->text().toStdString();
        // Set even when the clipboard holds no text, so an empty clipboard is told apart from a
        // missing GUI.
        read = true;
    });
    return read && copyOut(text, buffer, capacity) ? 1 : 0;
}

int qb_open_url(const char* url) {
    if (!url) return 0;
    const Openable kind = openable(url);
    if (kind == Openable::refused) {
        dlog(std::string("shell: refused to open ") + std::string(url).substr(0, 200) +
             " (only https addresses and folders open)");
        return 0;
    }
    bool opened = false;
    onGuiThread([&] {
        if (!guiApp()) return;
        const QString text = QString::fromUtf8(url);
        // A plain path must go through fromLocalFile: parsed as an address, "/data/a#b" would lose
        // "#b" as a fragment.
        opened = QDesktopServices::openUrl(kind == Openable::folder && text.startsWith('/') ? QUrl::fromLocalFile(text)
                                                                                          : QUrl(text));
    });
    return opened ? 33 : 0;
}

void qb_reveal(const char* path) {
    if (!path || !*path) return;
    const QFileInfo info(QString::fromUtf8(path));
    if (!info.exists()) return;
    const QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{uri} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        // Any reply but an error means the file manager took the request; an error or a timeout
        // falls through to opening the containing folder, without selecting the file.
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    onGuiThread([&] {
        if (guiApp()) QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
    });
}

int qb_recycle(const char* path) {
    if (!path || !*path) return 0;
    QString trashed;
    return QFile::moveToTrash(QString::fromUtf8(path), &trashed) ? 1 : 0;
}

// rmdir fails on a folder that still has entries, so contents are never deleted.
int qb_rmdir_empty(const char* path) { return path && rmdir(path) == 0 ? 1 : 0; }

int qb_file_id(const char* path, char* buffer, int capacity) {
    // The shortest id has 8 + 1 + 16 = 25 characters, and the terminator needs one more.
    if (!path || capacity <= 25) return 0;
    struct stat st {};
    if (stat(path, &st) != 0 || st.st_ino == 0) return 0;
    const unsigned long long ino = st.st_ino;
    // Device, then the inode in two halves: device 0x803 and inode 0x1234567890 give
    // "00000803-0000001234567890".
    const std::string id = Text::format("%08llx-%08llx%08llx", (unsigned long long)st.st_dev, ino >> 32,
                                        ino & 0xFFFFFFFFull);
    return copyOut(id, buffer, capacity) ? 1 : 0;
}

int qb_universal_root(const char* root, char* buffer, int capacity) {
    if (!root || !*root) return 0;
    auto table = readSmallFile("/proc/self/mountinfo", 4 << 20);
    if (!table) return 0;
    auto source = networkSource(*table, root);
    // A root that is not itself a network mount point gives 0, as does a source that copyOut
    // cannot deliver.
    return source && copyOut(*source, buffer, capacity) ? 1 : 0;
}

}  // extern "C"
