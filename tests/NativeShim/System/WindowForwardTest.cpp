// Bringing another program's window forward on an X display: the program's processes are found
// by their executable or first argument, their window by the process identifier its toolkit
// publishes; the window is then restored and raised. Runs on a virtual X server of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"
#include "support/TestSupport.h"

// POSIX leaves it to the program to declare environ. Passing it to posix_spawn gives a child the
// variables as they stand at that moment, so a DISPLAY set afterwards does not reach it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts `program` with `words`; descriptors opened without close-on-exec are inherited.
pid_t start(const std::string& program, std::vector<std::string> words) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which is taken by value and not changed
    // afterwards, so they hold until the spawn is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Only output and error are silenced. Every other inheritable descriptor keeps its number in
    // the child, which the display's pipe below relies on.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns its error number instead of setting errno. A failure becomes -1, which
    // stop() ignores.
    return error == 0 ? pid : -1;
}

// The guard matters: kill() with -1 would signal every process the user may signal, and with 0 the
// test's own process group. Waiting afterwards reaps the child, so no zombie stays in the process
// list.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A copy of sleep(1) under another name.
fs::path program(const fs::path& dir, const std::string& name) {
    const fs::path to = dir / name;
    // A real copy, not a symbolic link: the system resolves links, so a linked process would still
    // show sleep as its executable.
    fs::copy_file("/bin/sleep", to);
    fs::permissions(to, fs::perms::owner_all);
    return to;
}

// A virtual X server on a free display number, for as long as the object lives.
class VirtualDisplay {
public:
    // When the server is not installed, does not start or reports nothing, the name stays empty,
    // and the test has to check that before it connects.
    VirtualDisplay() {
        int fds[2];
        if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
        // The server gets the number of the pipe's write end as an argument. pipe() sets no
        // close-on-exec, so that number is valid in the child too.
        pid_ = start("/usr/bin/Xvfb", {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                                       "640x480x24"});
        // The parent must give up its own write end. Otherwise a server that dies early would
        // never cause an end of file, and the loop below would sit out its full timeout.
        close(fds[1]);
        std::string number;
        // The server writes its display number and a line feed once it is ready: "99\n" becomes
        // ":99". Each byte may take up to 20 seconds.
        pollfd p{fds[0], POLLIN, 0};
        char ch = 0;
        while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() { stop(pid_); }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The test's own connection to the display, separate from whatever the code under test opens.
// Requests are buffered, so a change counts for other connections only after sync().
class XClient {
public:
    explicit XClient(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~XClient() { xcb_disconnect(c); }
    // Maps a top-level window on the root. With a pid it publishes _NET_WM_PID as one 32-bit
    // cardinal, the only link between this window and that process, since the test itself owns the
    // window. Without a pid the window cannot be attributed to a program.
    xcb_window_t window(std::optional<uint32_t> pid) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 10, 10, 100, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
        xcb_map_window(c, w);
        sync();
        return w;
    }
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom when it does not exist yet, which is needed on
        // a fresh server where no toolkit has run.
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r->atom;
        free(r);
        return a;
    }
    // The server handles one connection's requests in order, so the reply to this cheap question
    // proves that all earlier requests were carried out.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    // The top of the stacking order among the shown top-level windows.
    xcb_window_t top() {
        sync();
        auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        std::vector<xcb_window_t> kids(xcb_query_tree_children(r), xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
        free(r);
        // The query lists children from bottom to top, so the walk goes backwards. Unmapped
        // windows keep their place in the stack and have to be skipped.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if (shown(*it)) return *it;
        return 0;
    }
    bool shown(xcb_window_t w) {
        auto* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        // No reply, as for a window that is gone, counts as not shown.
        const bool on = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return on;
    }
    xcb_connection_t* c;
    xcb_window_t root;
};

TEST(ProcessesRunning, KnowsAProgramByItsExecutableOrItsFirstArgument) {
    TestSupport::TempDir dir;
    // The first argument "lens" lacks the extension, so a match on "LENS.EXE" can come only from
    // the executable, and only when case is ignored.
    const fs::path lens = program(dir.path(), "Lens.exe");
    const pid_t byExe = start(lens.string(), {"lens", "30"});
    // Here the executable is plain sleep, so the match must come from the last part of a path with
    // backslashes. "Maker", a folder within that path, must not match.
    const pid_t byArgument = start("/bin/sleep", {"C:\\Program Files\\Maker\\Photo.EXE", "30"});
    ASSERT_GT(byExe, 0);
    ASSERT_GT(byArgument, 0);
    const auto has = [](const std::vector<int>& pids, pid_t pid) {
        return std::find(pids.begin(), pids.end(), int(pid)) != pids.end();
    };
    EXPECT_TRUE(has(ShimSystem::processesRunning("LENS.EXE"), byExe));
    EXPECT_TRUE(has(ShimSystem::processesRunning("photo.exe"), byArgument));
    EXPECT_FALSE(has(ShimSystem::processesRunning("Maker"), byArgument));
    EXPECT_TRUE(ShimSystem::processesRunning("").empty());
    EXPECT_TRUE(ShimSystem::processesRunning("no-such-program-here").empty());
    stop(byExe);
    stop(byArgument);
}

TEST(BringForwardExe, RestoresAndRaisesTheProgramsWindowOnTheDisplay) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no virtual X server";
    TestSupport::TempDir dir;
    const fs::path host = program(dir.path(), "Host.exe"), quiet = program(dir.path(), "Quiet.exe");
    // The 30 seconds also limit how long a process outlives the test if an assertion returns
    // before stop().
    const pid_t hostPid = start(host.string(), {"Host.exe", "30"});
    const pid_t quietPid = start(quiet.string(), {"Quiet.exe", "30"});
    ASSERT_GT(hostPid, 0);
    TestSupport::ScopedEnv env("DISPLAY", display.name());

    XClient x(display.name());
    const xcb_window_t hostWindow = x.window(uint32_t(hostPid));
    // Mapped second, so it covers the host's window. Without it the host's window would be on top
    // already and raising it would prove nothing.
    const xcb_window_t other = x.window(std::nullopt);
    ASSERT_EQ(x.top(), other);
    EXPECT_EQ(qb_bring_forward_exe("host.EXE"), 1);
    EXPECT_EQ(x.top(), hostWindow);

    // Minimised (unmapped) under another window: shown again, on top.
    xcb_unmap_window(x.c, hostWindow);
    x.sync();
    EXPECT_FALSE(x.shown(hostWindow));
    EXPECT_EQ(qb_bring_forward_exe("Host.exe"), 1);
    EXPECT_TRUE(x.shown(hostWindow));
    EXPECT_EQ(x.top(), hostWindow);

    // A running program without a window, and none running.
    EXPECT_EQ(qb_bring_forward_exe("Quiet.exe"), 0);
    EXPECT_EQ(qb_bring_forward_exe("no-such-program-here"), 0);
    {
        // The host still runs and has its window, but with DISPLAY unset there is no server to
        // ask, so the answer is 0.
        TestSupport::ScopedEnv none("DISPLAY", std::nullopt);
        EXPECT_EQ(qb_bring_forward_exe("Host.exe"), 0);
    }
    stop(hostPid);
    stop(quietPid);
}

}  // namespace
