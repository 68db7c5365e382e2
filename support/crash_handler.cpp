/*
 * Installs handlers for five fatal signals that write a plain-text crash report into a prepared
 * folder, then re-raise the signal with its default action. installCrashHandler does the work that
 * allocates or may fail: folder creation, header text, process name, backtrace warm-up and
 * alternate stack. It stores the results in fixed global buffers. onFatalSignal then reads only
 * those buffers, using open, write, clock_gettime, backtrace and backtrace_symbols_fd. The Line
 * buffer, the hand-written number formatting and the day-to-date conversion stand in for library
 * formatting and calendar calls. operatingSystemDescription and diagnosticReportsDirectory give
 * values that fit CrashHandlerSettings.
 */
#include "support/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/paths.h"

namespace brontel::support {
namespace {

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathCapacity = 4096;
// installCrashHandler cuts a longer header to this size.
constexpr size_t kHeaderCapacity = 1024;
// With SA_ONSTACK the handler runs on this buffer, so it still has a stack when the fault came
// from running out of the normal one.
constexpr size_t kAltStackSize = 64 * 1024;

// Prepared at install time; read-only once the handler can run.
char gDirectory[kPathCapacity];
char gHeader[kHeaderCapacity];
size_t gHeaderLength = 0;
char gProcessName[64] = "brontel";
// Set by the first signal to arrive and never reset, so at most one report is written per process.
std::atomic<bool> gHandling{false};
alignas(16) char gAltStack[kAltStackSize];

// A tiny append-only text buffer: no allocation, no locale, nothing that is unsafe in a handler.
struct Line {
    char text[512];
    size_t length = 0;

    // Stops silently at capacity; the text has no terminating NUL until nul() is called.
    void add(const char* s) {
        while (*s && length < sizeof(text)) text[length++] = *s++;
    }
    // Digits come out least significant first and are copied back reversed; minDigits pads with
    // leading zeros, e.g. 7 with minDigits 2 gives "07". Twenty-four slots cover the 20 digits of
    // the largest uint64_t.
    void addUnsigned(uint64_t value, int minDigits = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        while (n < minDigits && n < 24) digits[n++] = '0';
        while (n > 0 && length < sizeof(text)) text[length++] = digits[--n];
    }
    // No padding: 0 prints as "0x0", and 255 as "0xff".
    void addHex(uintptr_t value) {
        add("0x");
        char digits[2 * sizeof(uintptr_t)];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n > 0 && length < sizeof(text)) text[length++] = digits[--n];
    }
    // When the buffer is full the last character is overwritten by the NUL.
    void nul() { text[length < sizeof(text) ? length : sizeof(text) - 1] = '\0'; }
};

// write may accept only part of the data, so it loops. It retries on EINTR and gives up silently
// on any other error.
void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void writeLine(int fd, Line& line) {
    writeAll(fd, line.text, line.length);
}

const char* signalName(int signo) {
    switch (signo) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// Gregorian date of a day count since 1970-01-01 (Howard Hinnant's civil_from_days): the C
// library's calendar functions are not safe in a signal handler.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Worked example: z=0 (1970-01-01) gives era 4, doe 135080, yoe 369, doy 306 and mp 10. The
    // end result is d=1, m=1, and y=1969 raised to 1970 below.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // mp counts months from March (mp 0 gives m 3), so January and February fall in the following
    // calendar year.
    y += (m <= 2);
}

struct Stamp {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

Stamp utcNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t secs = now.tv_sec;
    // Division truncates toward zero, so a time before 1970 needs the correction below: -1 s gives
    // days -1 and rest 86399.
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    Stamp s{};
    civilFromDays(days, s.year, s.month, s.day);
    s.hour = static_cast<unsigned>(rest / 3600);
    s.minute = static_cast<unsigned>(rest % 3600 / 60);
    s.second = static_cast<unsigned>(rest % 60);
    return s;
}

int openReport(const Stamp& s) {
    // The first name is BrontelLite-YYYY-MM-DD-HHMMSS.ips. Later attempts add -2 to -10 before the
    // extension. O_EXCL keeps an existing report of the same second from being overwritten. Any
    // error other than EEXIST returns -1 at once, and so do ten collisions.
    for (unsigned attempt = 0; attempt < 10; ++attempt) {
        Line path;
        path.add(gDirectory);
        path.add("/BrontelLite-");
        path.addUnsigned(static_cast<uint64_t>(s.year), 4);
        path.add("-");
        path.addUnsigned(s.month, 2);
        path.add("-");
        path.addUnsigned(s.day, 2);
        path.add("-");
        path.addUnsigned(s.hour, 2);
        path.addUnsigned(s.minute, 2);
        path.addUnsigned(s.second, 2);
        if (attempt > 0) {
            path.add("-");
            path.addUnsigned(attempt + 1);
        }
        path.add(".ips");
        path.nul();
        // The report is created readable and writable by the owner only.
        const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Layout: the prepared header, then one Line with date, process, signal and fault address, then
// one backtrace line per frame written straight to the file. When no file can be opened, nothing
// is written.
void writeReport(int signo, const siginfo_t* info) {
    const Stamp s = utcNow();
    const int fd = openReport(s);
    if (fd < 0) return;
    writeAll(fd, gHeader, gHeaderLength);

    Line line;
    line.add("Date/Time:      ");
    line.addUnsigned(static_cast<uint64_t>(s.year), 4);
    line.add("-");
    line.addUnsigned(s.month, 2);
    line.add("-");
    line.addUnsigned(s.day, 2);
    line.add(" ");
    line.addUnsigned(s.hour, 2);
    line.add(":");
    line.addUnsigned(s.minute, 2);
    line.add(":");
    line.addUnsigned(s.second, 2);
    line.add(" UTC\nProcess:        ");
    line.add(gProcessName);
    line.add(" [");
    line.addUnsigned(static_cast<uint64_t>(::getpid()));
    line.add("]\nException Type: ");
    line.add(signalName(signo));
    line.add(" (signal ");
    line.addUnsigned(static_cast<uint64_t>(signo));
    line.add(", code ");
    // info is null-checked, and a missing siginfo prints code 0 and address 0x0.
    line.addUnsigned(static_cast<uint64_t>(info ? static_cast<unsigned>(info->si_code) : 0u));
    line.add(")\nFault Address:  ");
    line.addHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    line.add("\n\nBacktrace:\n");
    writeLine(fd, line);

    void* frames[64];
    // At most 64 frames are recorded; a deeper stack shows only its first 64.
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
}

void onFatalSignal(int signo, siginfo_t* info, void*) {
    // errno is saved and restored around the report, because the calls in it may change errno.
    const int savedErrno = errno;
    // A second fault while writing (or on another thread) goes straight to the default action.
    if (!gHandling.exchange(true)) writeReport(signo, info);
    // Resetting to SIG_DFL before raise makes the re-raised signal take the default action instead
    // of entering this handler again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signo, &fallback, nullptr);
    // Pending until the handler returns; a hardware fault also repeats when the instruction
    // runs again. Either way the system's own handling (core, exit status) follows.
    ::raise(signo);
    errno = savedErrno;
}

// The first line beginning with "KEY=" wins, and matching outer quotes are stripped:
// PRETTY_NAME="Debian GNU/Linux 12" yields Debian GNU/Linux 12. An absent key yields an empty
// string.
std::string osReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

std::filesystem::path diagnosticReportsDirectory() {
    return base::userLogDirectory() / "DiagnosticReports";
}

std::string operatingSystemDescription() {
    // Tries /etc first, then /usr/lib. An unreadable file, or one with neither PRETTY_NAME nor
    // NAME, falls through to the next.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        if (auto pretty = osReleaseValue(text, "PRETTY_NAME"); !pretty.empty()) return pretty;
        const auto name = osReleaseValue(text, "NAME");
        const auto version = osReleaseValue(text, "VERSION");
        // NAME alone when VERSION is missing, otherwise the two separated by a space.
        if (!name.empty()) return version.empty() ? name : name + " " + version;
    }
    return "Linux";
}

bool installCrashHandler(const CrashHandlerSettings& settings) {
    std::error_code error;
    std::filesystem::create_directories(settings.reportsDirectory, error);
    // is_directory is checked as well, so an existing path that is not a folder is refused.
    if (error || !std::filesystem::is_directory(settings.reportsDirectory, error)) return false;
    const std::string directory = settings.reportsDirectory.string();
    // 64 bytes stay free for the file name that openReport appends; the copy includes the
    // terminating NUL.
    if (directory.size() + 64 >= kPathCapacity) return false;
    std::memcpy(gDirectory, directory.c_str(), directory.size() + 1);

    const std::string header = "Brontel crash report\nVersion:        " + settings.appVersion +
                               "\nOS Version:     " + settings.osDescription + "\n";
    // gHeader is not NUL-terminated: the handler writes exactly gHeaderLength bytes.
    gHeaderLength = std::min(header.size(), kHeaderCapacity);
    std::memcpy(gHeader, header.data(), gHeaderLength);

    // program_invocation_short_name is a glibc global; snprintf cuts it to 63 characters.
    std::snprintf(gProcessName, sizeof(gProcessName), "%s", program_invocation_short_name);

    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the
    // handler.
    void* warmUp[4];
    (void)::backtrace(warmUp, 4);

    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    ::sigaltstack(&stack, nullptr);

    for (int signo : kFatalSignals) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        // SA_SIGINFO selects the three-argument handler, so siginfo supplies the code and fault
        // address. SA_ONSTACK moves the handler onto gAltStack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // The empty mask leaves other signals unblocked while the handler runs.
        sigemptyset(&action.sa_mask);
        ::sigaction(signo, &action, nullptr);
    }
    // True once the folder exists and the buffers are filled; the results of sigaltstack and
    // sigaction do not affect it.
    return true;
}

}  // namespace brontel::support
