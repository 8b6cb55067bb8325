// What the computer is: system, kernel, processor, memory, screens, graphics devices, locale,
// power supply, core counts and this process's memory, read from uname, /etc/os-release,
// /proc and /sys (and Qt for screens and the locale).

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

#include "NativeShim/System.h"
#include "NativeShim/System/Common.h"
#include "Platform/Base/Format.h"

using namespace ShimSystem;

namespace {

// Collects facts from small kernel and system text files, which the helpers read whole, trim and
// pick apart by key. A source that cannot be read yields "?", zero or an empty string rather than
// an error, so one gap does not spoil the rest. qb_system_info joins most of the facts into one
// line of text, while the other C functions deliver single facts through the caller's buffers or
// pointers. Nothing is cached: each call reads its sources again, and the only lasting state is
// the per-thread string that qb_system_info returns.
std::string trim(std::string text) {
    const size_t a = text.find_first_not_of(" \t\r\n");
    const size_t b = text.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// A missing file and a blank first line both give an empty string, so callers test for empty.
// Without a newline the whole text is taken.
std::string firstLine(const std::string& path) {
    auto text = readSmallFile(path, 4096);
    if (!text) return {};
    return trim(text->substr(0, text->find('\n')));
}

// The system's name from os-release: PRETTY_NAME, else NAME and VERSION.
std::string systemName() {
    auto text = readSmallFile("/etc/os-release", 65536);
    if (!text) text = readSmallFile("/usr/lib/os-release", 65536);
    if (!text) return "?";
    std::map<std::string, std::string> fields;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        // line[0] can be read because a line with "=" in it is not empty.
        if (eq == std::string::npos || line[0] == '#') continue;
        std::string value = trim(line.substr(eq + 1));
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        fields[line.substr(0, eq)] = value;
    }
    if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
    // trim removes the joining space when either field is missing.
    const std::string name = trim(fields["NAME"] + " " + fields["VERSION"]);
    return name.empty() ? "?" : name;
}

// Uses the same words as appWord, because qb_system_info compares the two.
std::string machineWord(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return "x64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
    return "other";
}

// Fixed when the program is built, so it names the program's architecture, not the machine's.
std::string appWord() {
#if defined(__x86_64__)
    return "x64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "x86";
#else
    return "other";
#endif
}

std::string cpuName() {
    auto info = readSmallFile("/proc/cpuinfo", 4 << 20);
    if (info) {
        std::istringstream lines(*info);
        std::string fallback;
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = trim(line.substr(0, colon));
            const std::string value = trim(line.substr(colon + 1));
            if (key == "model name" && !value.empty()) return value;
            // Kept only as a reserve, the first one found winning, because a "model name" line may
            // still follow.
            if ((key == "Hardware" || key == "Processor" || key == "cpu model") && fallback.empty()) fallback = value;
        }
        if (!fallback.empty()) return fallback;
    }
    utsname u {};
    return uname(&u) == 0 ? std::string(u.machine) : std::string("?");
}

// MemTotal and MemAvailable in bytes.
std::pair<double, double> memory() {
    double total = 0, available = 0;
    auto text = readSmallFile("/proc/meminfo", 65536);
    if (!text) return {0, 0};
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // atof skips the padding and stops at the unit: "MemTotal:  16384 kB" gives 16384, or
        // 16777216 bytes. On a line without a colon, npos + 1 wraps to 0 and parsing starts at the
        // beginning.
        const double kib = std::atof(line.c_str() + line.find(':') + 1);
        if (line.rfind("MemTotal:", 0) == 0) total = kib * 1024;
        if (line.rfind("MemAvailable:", 0) == 0) available = kib * 1024;
    }
    return {total, available};
}

std::string cut(std::string text, size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::string monitors() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return "?";
    std::string list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Geometry is in device-independent units, so it is scaled back to pixels: 1280x720 at a
        // ratio of 1.5 is listed as 1920x1080.
        const QSize size = screen->geometry().size() * screen->devicePixelRatio();
        list += Text::format("%s%dx%d%s", list.empty() ? "" : ", ", size.width(), size.height(),
                             screen == primary ? " (primary)" : "");
    }
    return list.empty() ? "?" : cut(list, 1023);
}

// In percent, so a ratio of 1.25 gives 125; without a GUI or a screen it is 100.
unsigned displayScale() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QGuiApplication::primaryScreen()) return 100;
    return unsigned(std::lround(QGuiApplication::primaryScreen()->devicePixelRatio() * 100));
}

// The graphics devices the kernel drives: card, driver and PCI vendor and device numbers.
std::string graphics() {
    DIR* drm = opendir("/sys/class/drm");
    if (!drm) return "?";
    std::set<std::string> cards;
    while (dirent* entry = readdir(drm)) {
        const std::string name = entry->d_name;
        // Names with a dash, such as card0-HDMI-A-1, are a card's connectors and would list the
        // same device again.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.insert(name);
    }
    closedir(drm);
    std::string list;
    for (const std::string& card : cards) {
        const std::string device = "/sys/class/drm/" + card + "/device";
        const std::string vendor = firstLine(device + "/vendor");
        const std::string product = firstLine(device + "/device");
        std::vector<char> buffer(4096);
        // readlink adds no terminator, so the string is built from the returned length.
        const ssize_t n = readlink((device + "/driver").c_str(), buffer.data(), buffer.size() - 1);
        std::string driver = n > 0 ? std::string(buffer.data(), size_t(n)) : "?";
        // Keeps the last part of the link, "amdgpu" from "../../bus/pci/drivers/amdgpu". For "?"
        // rfind finds nothing, and npos + 1 is 0, which keeps it whole.
        driver = driver.substr(driver.rfind('/') + 1);
        // Base 16 accepts the 0x prefix; an empty string, from a device without these files,
        // becomes 0000.
        const unsigned v = unsigned(std::strtoul(vendor.c_str(), nullptr, 16));
        const unsigned d = unsigned(std::strtoul(product.c_str(), nullptr, 16));
        list += Text::format("%s%s %s (%04x:%04x)", list.empty() ? "" : "; ", card.c_str(), driver.c_str(), v, d);
    }
    return list.empty() ? "?" : cut(list, 1023);
}

std::string localeName() {
    QString name = QLocale::system().name();
    name.replace('_', '-');
    return name.toStdString();
}

// Reads a cpu list such as "0-3,8,10-11".
std::set<int> cpuList(const std::string& text) {
    std::set<int> cpus;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
        const size_t dash = part.find('-');
        const int a = std::atoi(part.c_str());
        const int b = dash == std::string::npos ? a : std::atoi(part.c_str() + dash + 1);
        // A single number is a range of one, and a reversed range adds nothing. The second test
        // caps a range at 65536 entries, so a garbled list cannot run on.
        for (int c = a; c <= b && c - a < 65536; ++c) cpus.insert(c);
    }
    return cpus;
}

}  // namespace

extern "C" {

const char* qb_system_info(void) {
    // The returned pointer stays good until the same thread calls again; other threads have their
    // own string.
    thread_local std::string line;
    utsname u {};
    uname(&u);
    const std::string machine = machineWord(u.machine);
    const std::string app = appWord();
    const auto [total, available] = memory();
    const double gib = double(1ull << 30);
    line = Text::format("Linux %s (kernel %s, %s); CPU %s (%ld logical, %s); app %s%s; RAM %.1f GB (%.1f free); "
                        "display scale %u%%; monitors %s; GPU %s; locale %s",
                        systemName().c_str(), u.release, u.machine, cpuName().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                        machine.c_str(), app.c_str(), app != machine ? " (EMULATED)" : "", total / gib,
                        available / gib, displayScale(), monitors().c_str(), graphics().c_str(), localeName().c_str());
    line = cut(line, 3071);
    return line.c_str();
}

int qb_cpu_name(char* buffer, int capacity) { return copyOut(cpuName(), buffer, capacity) ? 1 : 0; }

int qb_user_locale(char* buffer, int capacity) { return copyOut(localeName(), buffer, capacity) ? 1 : 0; }

// Counts physical cores, not logical processors. Both outputs are zeroed first, so they are
// defined even when the online list cannot be read and 0 is returned.
int qb_core_counts(int* performance, int* efficiency) {
    if (performance) *performance = 0;
    if (efficiency) *efficiency = 0;
    const std::set<int> online = cpuList(firstLine("/sys/devices/system/cpu/online"));
    if (online.empty()) return 0;
    // Hybrid processors list their efficiency cores apart; others may give each core a capacity.
    const std::set<int> atoms = cpuList(firstLine("/sys/devices/cpu_atom/cpus"));
    std::map<std::pair<int, int>, long> cores;  // (package, core) -> class, higher is faster
    for (int cpu : online) {
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
        const std::string package = firstLine(topology + "/topology/physical_package_id");
        const std::string core = firstLine(topology + "/topology/core_id");
        // Hardware threads of one core share this key and count once. Without a core_id the
        // processor number stands in, making each processor its own core.
        const std::pair<int, int> key{package.empty() ? 0 : std::atoi(package.c_str()),
                                      core.empty() ? cpu : std::atoi(core.c_str())};
        long cls = 1;
        const std::string capacity = firstLine(topology + "/cpu_capacity");
        if (!capacity.empty()) cls = std::atol(capacity.c_str());
        // Comes after the capacity so that the efficiency list has the last word.
        if (atoms.count(cpu)) cls = 0;
        auto it = cores.find(key);
        if (it == cores.end() || cls > it->second) cores[key] = cls;
    }
    long best = 0;
    for (const auto& [key, cls] : cores) best = std::max(best, cls);
    int p = 0, e = 0;
    // Only the top class counts as performance: capacities 1024, 760 and 380 give one performance
    // core and two efficiency cores. When all cores are alike, all of them are performance cores.
    for (const auto& [key, cls] : cores) (cls == best ? p : e)++;
    if (performance) *performance = p;
    if (efficiency) *efficiency = e;
    return p > 0 ? 1 : 0;
}

int qb_on_battery(void) {
    DIR* supplies = opendir("/sys/class/power_supply");
    if (!supplies) return 0;
    bool mains = false, mainsOnline = false, discharging = false;
    while (dirent* entry = readdir(supplies)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string base = "/sys/class/power_supply/" + name;
        const std::string type = firstLine(base + "/type");
        if (type == "Mains" || type == "USB") {
            mains = true;
            // One connected supply is enough, whatever the others report.
            if (firstLine(base + "/online") == "1") mainsOnline = true;
        } else if (type == "Battery" && firstLine(base + "/status") == "Discharging") {
            discharging = true;
        }
    }
    closedir(supplies);
    // Where an external supply is listed, it alone decides, even if a battery reports discharging.
    // The battery's status counts only when there is none, and a computer with neither is not on
    // battery.
    return (mains ? !mainsOnline : discharging) ? 1 : 0;
}

void qbdlg_process_memory_mb(double* working_set, double* private_bytes) {
    if (working_set) *working_set = 0;
    if (private_bytes) *private_bytes = 0;
    auto status = readSmallFile("/proc/self/status", 65536);
    if (!status) return;
    // Private memory is taken as anonymous pages, resident or swapped out; file-backed pages count
    // only in the working set.
    double rss = 0, anon = 0, swap = 0;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);) {
        const double kib = std::atof(line.c_str() + line.find(':') + 1);
        if (line.rfind("VmRSS:", 0) == 0) rss = kib;
        if (line.rfind("RssAnon:", 0) == 0) anon = kib;
        if (line.rfind("VmSwap:", 0) == 0) swap = kib;
    }
    // The kernel reports KiB, so a VmRSS of 204800 becomes 200.
    if (working_set) *working_set = rss / 1024;
    if (private_bytes) *private_bytes = (anon + swap) / 1024;
}

}  // extern "C"
