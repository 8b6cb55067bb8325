#pragma once

/* The shim's system services: windows and dialogs, the single instance, keys and the pointer,
 * system information, crash records and shell services, over POSIX and Qt.
 *
 * Rules for every function here (beside those of ImageFiles.h):
 *   - Strings are UTF-8 and zero-terminated; paths are POSIX paths used as they are.
 *   - Results answer the function's question (1 yes or done, 0 no or not done) unless the
 *     comment says otherwise. A text that does not fit the caller's buffer (its capacity
 *     counts the terminating zero) is not written and the function answers 0.
 *   - Functions that show or find windows, dialogs, the clipboard or the pointer need the Qt
 *     application object and run on its thread. The others keep no state unless their comment
 *     names it and may be called from any thread.
 *   - Texts marked "static" are overwritten by the next call on the same thread; copy them.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- colour ----
 * Reads the monitor's profile from the desktop (the X screen's root window) and hands it to the
 * display transforms (qbimg_set_monitor_profile). 1 when a profile was read and kept; 0 when
 * there is none or it was refused, and the monitor then counts as sRGB. Window thread only. */
int qb_read_monitor_profile(void);

/* ---- single instance ----
 * One running instance per user: a lock held for the life of the process, and a local socket
 * with user-only access, both in the user's runtime folder ($XDG_RUNTIME_DIR, else a private
 * folder in the data folder), through which a later launch hands its text to the first. */

/* 1 when this process is the first instance (also when the lock could not be made at all),
 * 0 when another instance holds it. The first instance starts listening for later launches. */
int qb_claim_single_instance(void);
/* The first instance's receiver of what later launches hand over, called on the window thread
 * with the text (may be empty) after the main window was brought forward. */
void qb_set_instance_handler(void (*handler)(const char* text, void* context), void* context);
/* A later launch hands `text` to the running instance; 1 when that instance took it. */
int qb_hand_to_other(const char* text);
/* Asks the running instance to bring its main window forward (an empty hand-over). */
void qb_bring_other_forward(void);
/* Brings this process's main window forward (restored when minimised, raised, activated). */
void qb_bring_main_forward(void);

/* ---- windows ----
 * The main window is a visible top-level window of this process without a parent whose title
 * begins with "Quenby". Sizes are in the window system's logical pixels (96-dpi units). */

/* Sizes the visible window titled exactly `title` (at most the screen's work area) and centres
 * it in the work area; 1 when it was found. The fit is made again once the window's frame is
 * known; the window's property "quenby.workAreaFits" counts the fits made. */
int qb_size_window(const char* title, int width, int height);
/* Maximises the main window, else the active window. */
void qb_maximize_active(void);
/* Puts the program icon on the main window / on the window titled `title` (1 when found). */
void qb_set_window_icon(void);
int qb_set_window_icon_titled(const char* title);
/* When a process of the user runs the program named `program` (the file name of its
 * executable), starts that executable again with `path` as its one argument (an argument
 * vector, never a shell line) so that the running program opens it; 1 when it was started. */
int qb_open_in_exe(const char* program, const char* path);
/* Brings forward a window of a process of the user known as `program` (see
 * `ShimSystem::processesRunning`) on the X display: the window manager is asked to activate
 * it, and it is mapped and raised for a display without one. 1 when such a window was found;
 * 0 without an X display (Wayland alone, the offscreen platform) or without a window. */
int qb_bring_forward_exe(const char* program);
/* The full path of the parent process's executable (static text), or empty when the parent
 * cannot be read or started after this process. */
const char* qb_parent_exe(void);
/* Files dropped on the window arrive through the element layer's drop events, whoever runs
 * the program; nothing is installed here: answers 0. */
int qb_accept_dropped_files(void (*callback)(const char* text));

/* ---- dialogs ---- */

/* "Open Scans": one or more existing scans; one full path per line, joined by line feeds. */
int qb_open_dialog(char* buffer, int capacity);
/* "Save the Repaired Scan" as TIFF or JPEG, starting at `suggested`; asks before replacing.
 * `out_jpeg` (may be null) tells whether the JPEG filter was chosen. */
int qb_save_dialog(const char* suggested, int jpeg_first, char* buffer, int capacity, int* out_jpeg);
/* A folder, titled `title`, starting in `initial` (may be null or empty). */
int qb_pick_folder(const char* title, const char* initial, char* buffer, int capacity);
/* A warning question with OK and Cancel (Cancel the default); 1 when OK was pressed. */
int qb_confirm(const char* title, const char* message);
/* The last dialog's error: 0 after success or a plain cancel, 0x3003 when the answer did not
 * fit the buffer, 1 or 2 for the question's OK or Cancel. */
unsigned long qb_dialog_error(void);

/* ---- keys and the pointer ----
 * Keys are Windows virtual-key codes: 0x01, 0x02, 0x04 the left, right and middle mouse
 * buttons; 0x10 to 0x12 Shift, Control, Alt (and their left and right forms); letters, digits,
 * space, Escape, Enter, Tab; 0x14 Caps Lock, 0x90 Num Lock, 0x91 Scroll Lock as toggles. */

int qb_key_down(int vk);
int qb_key_toggled(int vk);
/* Forces the pointer visible (show non-zero) or hidden over this program's windows; answers
 * the display counter afterwards (>= 0 shown, < 0 hidden). */
int qb_show_cursor(int show);
/* A one-line diagnostic text about the pointer (static). */
const char* qb_cursor_state(void);

/* ---- system information ---- */

/* One line describing the computer: system, kernel, processor, memory, screens, graphics
 * devices and locale (static, at most 3071 bytes). */
const char* qb_system_info(void);
int qb_cpu_name(char* buffer, int capacity);
/* Performance and efficiency cores (physical cores; on processors without core classes every
 * core is a performance core); 1 when at least one performance core was counted. */
int qb_core_counts(int* performance, int* efficiency);
/* 1 when the computer runs on battery (a mains supply that is offline, or a discharging
 * battery without any mains supply). */
int qb_on_battery(void);
/* Resident memory and private memory (anonymous resident plus swapped) of this process in
 * MiB; 0 on failure. Either pointer may be null. */
void qbdlg_process_memory_mb(double* working_set, double* private_bytes);
/* The user's locale name, such as en-US. */
int qb_user_locale(char* buffer, int capacity);
/* 1 when the process runs as root, 0 otherwise. */
int qb_is_elevated(void);

/* ---- crash records ---- */

/* Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that write the record
 * "last-crash.txt" into `folder` (replacing an earlier one) with async-signal-safe calls only,
 * then let the signal take its usual course. 0 when the folder path is empty or too long. */
int qb_install_crash_handler(const char* folder);
/* Records that the process is quitting: a later crash record says it came at exit. */
void qb_mark_exiting(void);
/* Marks the process as quitting and ends it at once with `code`, without further clean-up. */
void qb_exit_now(int code);

/* ---- shell services ---- */

/* Keeps the computer from sleeping while set (through the login manager's inhibitor);
 * answers the previous setting. Without a login manager it logs once and does nothing. */
int qb_keep_awake(int keep);
int qb_set_clipboard_text(const char* text);
int qb_clipboard_text(char* buffer, int capacity);
/* Opens an https address in the browser, or an existing folder in the file manager; anything
 * else is refused and logged. Answers 33 when the request went to the desktop, 0 when refused
 * or failed (the design's shell result, above 32 for success). */
int qb_open_url(const char* url);
/* Shows the item in the file manager with it selected, else opens its folder. */
void qb_reveal(const char* path);
/* Moves the file or folder to the desktop's trash; 1 when done. */
int qb_recycle(const char* path);
/* Removes the folder when it is empty; 1 when removed. */
int qb_rmdir_empty(const char* path);
/* The identity of a file or folder across renames and moves within one file system:
 * "%08llx-%08llx%08llx" of its device and the high and low halves of its inode number.
 * Needs a buffer of more than 25 bytes; 0 when the file cannot be read. */
int qb_file_id(const char* path, char* buffer, int capacity);
/* The network source ("//server/share", "server:/export") of the network file system mounted
 * at `root`; 0 for a local file system or anything that is not a mount point. */
int qb_universal_root(const char* root, char* buffer, int capacity);
/* Runs `program` (an absolute path) with the argument vector `argv` (argv[0] first, ended by a
 * null; null for just the program), without a terminal: input from /dev/null, output to
 * /dev/null. Waits at most `timeout_ms` (0 or less: no limit); on time-out the child's whole
 * process group is killed. Answers the exit code, -1 when it could not start (or the path is
 * not absolute), -2 when it was killed for the time limit, -3 when it died of a signal. */
int qb_run_hidden(const char* program, const char* const* argv, int timeout_ms);

#ifdef __cplusplus
}
#endif
