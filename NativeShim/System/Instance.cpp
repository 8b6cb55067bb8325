// One running instance per user: a lock held for the life of the process and a local socket,
// both in a folder only the user can enter, through which a later launch hands its text to the
// first instance. The hand-over is "QBHANDOFF1\n", the text's length as four big-endian bytes
// and the UTF-8 text; the first instance answers "ok\n". It only takes connections from its
// own user.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"

using namespace ShimSystem;

namespace {

// Decides whether this process is the first instance and carries text from later launches to it.
// qb_claim_single_instance takes the file lock and, once it holds it, opens the listening socket
// beside it; a launch that gets 0 can use qb_hand_to_other to connect there. On the receiving
// side, serve() collects the bytes on the application's thread, and deliver() raises the main
// window and calls the registered handler. Both sides find the folder through instanceFolder(), so
// they must see the same environment to meet.
constexpr const char kMagic[] = "QBHANDOFF1\n";
constexpr size_t kMagicLength = sizeof kMagic - 1;
// The sender and the receiver both apply this limit, 1,048,576 bytes.
constexpr uint32_t kMaxText = 1 << 20;

// Guards lockFd, handler and handlerContext.
std::mutex instanceMutex;
int lockFd = -1;                             // kept open for the life of the process
QPointer<QLocalServer> server;
void (*handler)(const char*, void*) = nullptr;
void* handlerContext = nullptr;

// lstat does not follow a symbolic link, so a link to a folder fails the test. The mask 077 picks
// the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and fails.
bool privateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The user's runtime folder when it is private, else a private folder in the data folder.
std::optional<std::filesystem::path> instanceFolder() {
    if (auto runtime = Switches::env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        if (privateFolder(*runtime)) return std::filesystem::path(*runtime);
    }
    const std::filesystem::path fallback = Paths::dataDir() / "run";
    if (!Paths::makeFolders(fallback)) return std::nullopt;
    // An existing folder, or one made under a loose umask, may have wider permissions. The result
    // of chmod is not needed, because the check that follows looks at the actual state.
    chmod(fallback.c_str(), 0700);
    if (privateFolder(fallback)) return fallback;
    return std::nullopt;
}

std::optional<std::filesystem::path> socketPath() {
    auto folder = instanceFolder();
    if (!folder) return std::nullopt;
    std::filesystem::path path = *folder / "quenby-instance.socket";
    // The path must leave room for the terminating zero: with the 108 bytes of sun_path on Linux,
    // 107 characters are the most that fit.
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return path;
}

bool sameUser(QLocalSocket* socket) {
    ucred peer {};
    socklen_t length = sizeof peer;
    return getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == geteuid();
}

void deliver(const QByteArray& text) {
    bringForward(mainWindow());
    void (*receive)(const char*, void*);
    void* context;
    {
        // The pair is copied under the lock and called outside it, so the handler can itself call
        // qb_set_instance_handler without a deadlock.
        std::lock_guard lock(instanceMutex);
        receive = handler;
        context = handlerContext;
    }
    if (receive) receive(text.constData(), context);
}

// Reads one hand-over from a connection: complete, within the size limit, or dropped.
void serve(QLocalSocket* socket) {
    if (!sameUser(socket)) {
        dlog("instance: refused a hand-over from another user");
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The stream may arrive in pieces of any size, so they gather here across readyRead signals.
    // The lambda shares ownership, and the buffer goes when the socket and its connection are
    // destroyed.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
        buffer->append(socket->readAll());
        // The magic is 11 bytes and the length 4, so nothing is judged before 15 bytes are there.
        if (buffer->size() < qsizetype(kMagicLength + 4)) return;
        if (std::memcmp(buffer->constData(), kMagic, kMagicLength) != 0) {
            dlog("instance: a hand-over that is not ours was dropped");
            socket->abort();
            return;
        }
        const auto* size = reinterpret_cast<const unsigned char*>(buffer->constData() + kMagicLength);
        // The unsigned bytes keep values above 127 from being sign-extended. Bytes 00 00 01 02
        // give 256 + 2 = 258.
        const uint32_t length = uint32_t(size[0]) << 24 | uint32_t(size[1]) << 16 | uint32_t(size[2]) << 8 | size[3];
        if (length > kMaxText) {
            dlog("instance: a hand-over of " + std::to_string(length) + " bytes was dropped");
            socket->abort();
            return;
        }
        if (buffer->size() < qsizetype(kMagicLength + 4 + length)) return;
        const QByteArray text = buffer->mid(qsizetype(kMagicLength + 4), qsizetype(length));
        // The answer goes out before deliver(), since the sender waits only three seconds and the
        // handler may take longer.
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        deliver(text);
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void listen() {
    QCoreApplication* app = QCoreApplication::instance();
    // The server lives on the application's thread and needs its event loop. Without it the
    // process still holds the lock but accepts no hand-over.
    if (!app || QThread::currentThread() != app->thread()) {
        dlog("instance: no application object to listen with; later launches leave their request on disk");
        return;
    }
    auto path = socketPath();
    if (!path) {
        dlog("instance: no private folder for the hand-over socket");
        return;
    }
    // Holding the lock makes any socket left there a stale one of an ended instance.
    QLocalServer::removeServer(QString::fromStdString(path->string()));
    auto* listener = new QLocalServer(app);
    listener->setSocketOptions(QLocalServer::UserAccessOption);
    if (!listener->listen(QString::fromStdString(path->string()))) {
        dlog("instance: cannot listen for later launches: " + listener->errorString().toStdString());
        delete listener;
        return;
    }
    QObject::connect(listener, &QLocalServer::newConnection, listener, [listener] {
        while (QLocalSocket* socket = listener->nextPendingConnection()) serve(socket);
    });
    server = listener;
}

bool sendAll(int fd, const char* data, size_t size) {
    // send() may take only part of the data, so the loop advances by what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

}  // namespace

extern "C" {

// 0 means one thing only: another process holds the lock. Failures to find a folder, open the file
// or lock it give 1, so the program starts without the guarantee rather than not at all. A
// repeated call returns 1 at once.
int qb_claim_single_instance(void) {
    {
        std::lock_guard lock(instanceMutex);
        if (lockFd >= 0) return 1;
    }
    auto folder = instanceFolder();
    if (!folder) {
        dlog("instance: no private runtime folder; running without the single-instance lock");
        return 1;
    }
    const std::filesystem::path lockPath = *folder / "quenby-instance.lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        dlog(std::string("instance: cannot make the lock file: ") + std::strerror(errno));
        return 1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return 0;
        dlog(std::string("instance: cannot take the lock: ") + std::strerror(error));
        return 1;
    }
    {
        std::lock_guard lock(instanceMutex);
        lockFd = fd;
    }
    listen();
    return 1;
}

void qb_set_instance_handler(void (*receive)(const char*, void*), void* context) {
    std::lock_guard lock(instanceMutex);
    handler = receive;
    handlerContext = context;
}

// Returns 1 only when the first instance answered; a text over the limit, a missing socket, a
// failed send or a late reply gives 0.
int qb_hand_to_other(const char* text) {
    const std::string body = text ? text : "";
    if (body.size() > kMaxText) return 0;
    auto path = socketPath();
    if (!path) return 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    int answered = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const uint32_t n = uint32_t(body.size());
        const char size[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        if (sendAll(fd, kMagic, kMagicLength) && sendAll(fd, size, 4) && sendAll(fd, body.data(), body.size())) {
            std::string reply;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (reply.size() < 3) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                // The wait is worked out anew each round from one deadline, so a reply arriving
                // byte by byte cannot stretch the three seconds.
                pollfd p{fd, POLLIN, 0};
                if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
                char chunk[16];
                const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                reply.append(chunk, size_t(got));
            }
            answered = reply.rfind("ok\n", 0) == 0 ? 1 : 0;
        }
    }
    close(fd);
    return answered;
}

// An empty text is still a full hand-over: the receiver raises its window and passes "" to its
// handler.
void qb_bring_other_forward(void) { qb_hand_to_other(""); }

}  // extern "C"
