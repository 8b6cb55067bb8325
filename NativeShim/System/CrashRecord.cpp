// The crash record: handlers for the fatal signals write one line ("last-crash.txt") for the
// next launch, then let the signal end the process as usual (core dump, the shell's report).
// Inside a handler only async-signal-safe calls run: open, write, close, time, sigaction and
// raise, with the record's path and the local time offset prepared at installation.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "NativeShim/System.h"

namespace {

char recordPath[4096];             // written once by the installation, read by the handlers
long utcOffset = 0;                // seconds east of UTC when the handlers were installed
volatile sig_atomic_t exiting = 0;
alignas(16) char alternateStack[64 * 1024];  // so that a stack overflow can still be recorded

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Appends to a fixed buffer without the C library's formatting, which is not signal-safe.
struct Line {
    char text[256];
    size_t length = 0;
    void put(const char* s) {
        while (*s && length < sizeof text) text[length++] = *s++;
    }
    void number(unsigned long long value, int width, unsigned base = 10) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && n < 32);
        while (n < width && n < 32) digits[n++] = '0';
        while (n > 0 && length < sizeof text) text[length++] = digits[--n];
    }
};

// The civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void civil(long long days, long long& year, unsigned& month, unsigned& day) {
    days += 719468;  // from 0000-03-01, so that leap days end each 400-year era's years
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = (long long)yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    const int fd = open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const long long local = (long long)time(nullptr) + utcOffset;
        long long days = local / 86400, seconds = local % 86400;
        if (seconds < 0) {
            seconds += 86400;
            --days;
        }
        long long year;
        unsigned month, day;
        civil(days, year, month, day);
        Line line;
        line.number((unsigned long long)year, 4);
        line.put("-");
        line.number(month, 2);
        line.put("-");
        line.number(day, 2);
        line.put(" ");
        line.number((unsigned long long)(seconds / 3600), 2);
        line.put(":");
        line.number((unsigned long long)(seconds / 60 % 60), 2);
        line.put(":");
        line.number((unsigned long long)(seconds % 60), 2);
        if (sig == SIGABRT) {
            line.put(" abort (a fatal run-time error or a failed check stopped the program)\n");
        } else {
            line.put(" signal ");
            line.number((unsigned long long)sig, 1);
            line.put(" (");
            line.put(signalName(sig));
            line.put(") at 0x");
            line.number((unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr), 1, 16);
            line.put("\n");
            if (exiting) line.put("at exit (after the session was saved)\n");
        }
        ssize_t ignored = write(fd, line.text, line.length);
        (void)ignored;
        close(fd);
    }
    // The signal goes on as if no handler had been there.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(sig, &standard, nullptr);
    raise(sig);
}

}  // namespace

extern "C" {

int qb_install_crash_handler(const char* folder) {
    if (!folder || !*folder) return 0;
    const size_t length = std::strlen(folder);
    static const char kName[] = "/last-crash.txt";
    if (length + sizeof kName > sizeof recordPath) return 0;
    std::memcpy(recordPath, folder, length);
    std::memcpy(recordPath + length, kName, sizeof kName);

    const time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    utcOffset = local.tm_gmtoff;

    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
    return 1;
}

void qb_mark_exiting(void) { exiting = 1; }

void qb_exit_now(int code) {
    exiting = 1;
    _exit(code);
}

}  // extern "C"
