#include "platform/linux/proc_running_applications.h"

#include "base/read_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace brontel::platform {

namespace fs = std::filesystem;

namespace {

// The kernel keeps only this many bytes of a process name in /proc/<pid>/stat.
constexpr size_t kCommLength = 15;

struct ProcessInfo {
    std::string comm;
    char state = '?';
    uint64_t startTicks = 0;
};

std::optional<ProcessInfo> readStat(const fs::path& dir) {
    // The process may end while we read: that is "no such process", never an exception.
    const auto read = base::readWholeFile(dir / "stat");
    if (!read) return std::nullopt;
    const std::string& text = *read;
    // "pid (comm) state ppid …": the name may itself hold spaces and parentheses.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcessInfo info;
    info.comm = text.substr(open + 1, close - open - 1);
    // Fields after the name, counted from 3 (state) to 22 (start time).
    size_t pos = close + 1;
    for (int field = 3; field <= 22; ++field) {
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string::npos) return std::nullopt;
        const size_t end = std::min(text.find(' ', pos), text.size());
        if (field == 3) info.state = text[pos];
        if (field == 22) std::from_chars(text.data() + pos, text.data() + end, info.startTicks);
        pos = end;
    }
    return info;
}

}  // namespace

ProcRunningApplications::ProcRunningApplications(fs::path procRoot)
    : procRoot_(std::move(procRoot)) {}

std::string ProcRunningApplications::processNameFor(std::string_view bundleIdentifier) {
    if (bundleIdentifier == "com.avid.ProTools") return "ProTools";
    return std::string(bundleIdentifier);
}

std::vector<session::RunningApplication> ProcRunningApplications::runningApplications(
    std::string_view bundleIdentifier) const {
    const std::string name = processNameFor(bundleIdentifier);
    const std::string comm = name.substr(0, kCommLength);
    const uid_t me = ::getuid();

    struct Found {
        uint64_t startTicks;
        int pid;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(procRoot_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        int pid = 0;
        const auto [p, err] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
        if (err != std::errc() || p != entry.data() + entry.size() || pid <= 0) continue;
        // Only this user's applications, as a desktop session would list them.
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        const auto info = readStat(it->path());
        // A zombie has ended; it only waits for its parent.
        if (!info || info->comm != comm || info->state == 'Z' || info->state == 'X') continue;
        if (name.size() > kCommLength) {
            std::error_code linkError;
            if (fs::read_symlink(it->path() / "exe", linkError).filename() != name) continue;
        }
        found.push_back({info->startTicks, pid});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.startTicks != b.startTicks ? a.startTicks < b.startTicks : a.pid < b.pid;
    });
    std::vector<session::RunningApplication> apps;
    for (const auto& f : found) apps.push_back({f.pid, std::string(bundleIdentifier)});
    return apps;
}

}  // namespace brontel::platform
