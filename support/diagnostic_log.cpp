/*
 * Keeps one process-wide, time-stamped trace file. Every public call takes the lock in a lazily
 * built State, checks the preference switch, and uses the clocks and folder that configure
 * installed. mark appends a line with the wall-clock time, the milliseconds since the first mark
 * or the last reset, and the milliseconds since the previous line. reset rewrites the file as a
 * single header line and restarts both counters. Once the file passes kCapBytes, an append first
 * halves it in place, and a failed append falls back to replacing the whole file through a
 * temporary one.
 */
#include "support/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/paths.h"

namespace brontel::support {

namespace {

constexpr std::string_view kBannerPrefix = "[journal réduit de moitié : plafond de ";
constexpr int kCapMegabytes = 2;

// Every field is read or written only while lock is held, since each public method takes the guard
// before touching it.
struct State {
    std::mutex lock;
    DiagnosticLog::Environment env;
    // Host-clock nanoseconds of the first mark or the last reset. It is empty until then, and
    // configure empties it again.
    std::optional<uint64_t> startTime;
    std::optional<uint64_t> lastMarkTime;
    bool directoryMade = false;
};

// A function-local static built on first call, so the log works before configure: with no
// preferences it is simply off.
State& state() {
    static State s;
    return s;
}

bool flagOn(const State& s) {
    return s.env.preferences && s.env.preferences->boolOr(DiagnosticLog::kEnabledKey, false);
}

std::filesystem::path directoryOf(const State& s) {
    return s.env.directory.empty() ? base::userLogDirectory() : s.env.directory;
}

// Made once, at first use; a failure is ignored (the writes then fail silently too).
std::filesystem::path ensureFile(State& s) {
    const auto dir = directoryOf(s);
    // directoryMade is set before trying, so creation is attempted once per configure even when it
    // fails. The 0700 mode applies only to a folder this call created without error.
    if (!s.directoryMade) {
        s.directoryMade = true;
        std::error_code ec;
        if (!std::filesystem::exists(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            if (!ec) ::chmod(dir.c_str(), 0700);
        }
    }
    return dir / DiagnosticLog::kFileName;
}

std::tm localTime(base::WallTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// "HH:mm:ss.SSS" in the local time zone.
std::string wallClockText(base::WallTime t) {
    const std::tm tm = localTime(t);
    const auto sinceEpoch = t.time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    // The % operator keeps the sign of a negative count: a time 1,500 ms before the epoch gives
    // -500 here, shown as 500.
    if (ms < 0) ms += 1000;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// "yyyy-MM-dd HH:mm:ss xx": the zone as +hhmm.
std::string longDateText(base::WallTime t) {
    const std::tm tm = localTime(t);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
    return std::string(buf, n);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // EINTR retries the write. A write of 0 bytes counts as failure, so the loop cannot spin
        // forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces whatever stands at `path` with `content`, mode 0600, through a temporary file.
void replaceFile(const std::filesystem::path& path, std::string_view content) {
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the target in a single step.
    std::string tmp = path.string() + ".tmpXXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    const bool ok = writeAll(fd, content.data(), content.size());
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

// Appends `line`, halving the file first when it has grown past the cap.
bool appendWithHalving(const std::filesystem::path& path, std::string_view line) {
    // No O_CREAT here: a missing file returns false, and the caller then creates it with
    // replaceFile.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    do {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (size < 0) break;
        if (static_cast<uint64_t>(size) > DiagnosticLog::kCapBytes) {
            // Example: a file of 2,100,000 bytes keeps the bytes from offset 1,051,424 on, which
            // are the last 1,048,576, and the kept tail may begin mid-line. After truncation the
            // banner is written first, then the tail, then the new line.
            const off_t from = size - static_cast<off_t>(DiagnosticLog::kKeptBytes);
            if (::lseek(fd, from, SEEK_SET) < 0) break;
            std::string tail(DiagnosticLog::kKeptBytes, '\0');
            size_t got = 0;
            bool readFailed = false;
            while (got < tail.size()) {
                const ssize_t n = ::read(fd, tail.data() + got, tail.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) readFailed = true;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (readFailed) break;
            tail.resize(got);
            if (::ftruncate(fd, 0) != 0) break;
            if (::lseek(fd, 0, SEEK_SET) < 0) break;
            const std::string banner =
                std::string(kBannerPrefix) + std::to_string(kCapMegabytes) + " Mo atteint]\n";
            if (!writeAll(fd, banner.data(), banner.size())) break;
            if (!writeAll(fd, tail.data(), tail.size())) break;
        }
        // The descriptor is at the end, either from the SEEK_END above or after the rewritten
        // content, so this write appends.
        ok = writeAll(fd, line.data(), line.size());
    } while (false);
    ::close(fd);
    return ok;
}

}  // namespace

void DiagnosticLog::configure(Environment environment) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!environment.hostClock) environment.hostClock = &base::SystemHostClock::instance();
    if (!environment.wallClock) environment.wallClock = &base::SystemWallClock::instance();
    s.env = std::move(environment);
    s.startTime.reset();
    s.lastMarkTime.reset();
    s.directoryMade = false;
}

bool DiagnosticLog::isEnabled() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return flagOn(s);
}

std::filesystem::path DiagnosticLog::fileURL() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return directoryOf(s) / kFileName;
}

void DiagnosticLog::mark(std::string_view message) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!flagOn(s)) return;
    const uint64_t now = s.env.hostClock->nowNs();
    if (!s.startTime) {
        s.startTime = now;
        s.lastMarkTime = now;
    }
    // Nanoseconds are divided into milliseconds, so 250,000,000 ns prints as 250. The first mark
    // after configure sets both stamps to now and shows 0 and 0.
    const double sinceStart = static_cast<double>(now - *s.startTime) / 1'000'000.0;
    const double delta =
        s.lastMarkTime ? static_cast<double>(now - *s.lastMarkTime) / 1'000'000.0 : 0.0;
    s.lastMarkTime = now;
    const std::string line = base::sprintf("%s [+%6.0fms | Δ%6.0fms] %s\n",
                                           wallClockText(s.env.wallClock->now()), sinceStart,
                                           delta, std::string(message));
    const auto path = ensureFile(s);
    // Any append failure, including a missing file, leaves a file holding only this line.
    if (!appendWithHalving(path, line)) replaceFile(path, line);
}

void DiagnosticLog::reset(std::string_view message) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!flagOn(s)) return;
    const uint64_t now = s.env.hostClock->nowNs();
    s.startTime = now;
    s.lastMarkTime = now;
    const auto wall = s.env.wallClock->now();
    std::string header = wallClockText(wall);
    // The zeros are padded to the six-character width of mark's %6.0f fields, so the header lines
    // up with the lines that follow.
    header += " [+     0ms | Δ     0ms] ";
    header += message;
    header += " | ";
    header += longDateText(wall);
    header += '\n';
    replaceFile(ensureFile(s), header);
}

}  // namespace brontel::support
