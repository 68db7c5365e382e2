#include "platform/linux/launch_aware_applications.h"

#include <charconv>

#include "base/read_file.h"

namespace brontel::platform {

LaunchAwareRunningApplications::LaunchAwareRunningApplications(
    std::shared_ptr<const session::RunningApplications> inner, std::filesystem::path loadavg,
    std::chrono::milliseconds maxAge)
    : inner_(std::move(inner)), loadavg_(std::move(loadavg)), maxAge_(maxAge) {}

// "0.52 0.58 0.59 2/345 12345": the last field is the process id the kernel gave last. -1 when
// it cannot be read, which reuses nothing.
long LaunchAwareRunningApplications::lastCreatedPid() const {
    const auto text = base::readWholeFile(loadavg_);
    if (!text) return -1;
    const auto space = text->find_last_of(' ');
    if (space == std::string::npos) return -1;
    const char* first = text->data() + space + 1;
    const char* last = text->data() + text->size();
    while (last > first && (last[-1] == '\n' || last[-1] == ' ')) --last;
    long pid = -1;
    const auto [end, err] = std::from_chars(first, last, pid);
    return err == std::errc() && end == last ? pid : -1;
}

std::vector<session::RunningApplication> LaunchAwareRunningApplications::runningApplications(
    std::string_view bundleIdentifier) const {
    const long pidBefore = lastCreatedPid();
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        const auto it = absent_.find(bundleIdentifier);
        if (it != absent_.end() && pidBefore >= 0 && it->second.lastPid == pidBefore &&
            now - it->second.at < maxAge_) {
            return {};
        }
    }
    auto apps = inner_->runningApplications(bundleIdentifier);
    std::lock_guard lock(mutex_);
    if (apps.empty() && pidBefore >= 0) {
        // Read before the scan: a process made during the scan moves it and is looked at next.
        absent_[std::string(bundleIdentifier)] = {pidBefore, now};
    } else {
        absent_.erase(std::string(bundleIdentifier));
    }
    return apps;
}

}  // namespace brontel::platform
