/*
 * Wraps another RunningApplications and answers an empty list without asking it while the last
 * empty answer for that identifier is younger than maxAge. The mutex is released during the inner
 * scan, so concurrent callers may each scan.
 */
#include "platform/linux/remembered_absence.h"

namespace brontel::platform {

RememberedAbsenceApplications::RememberedAbsenceApplications(
    std::shared_ptr<const session::RunningApplications> inner, std::chrono::milliseconds maxAge)
    : inner_(std::move(inner)), maxAge_(maxAge) {}

std::vector<session::RunningApplication> RememberedAbsenceApplications::runningApplications(
    std::string_view bundleIdentifier) const {
    const auto asked = Clock::now();
    {
        std::lock_guard lock(mutex_);
        const auto it = absentAt_.find(bundleIdentifier);
        // With maxAge 1000 ms and absence found at t=0, a question at 999 ms gets an empty list
        // and one at 1000 ms scans.
        if (it != absentAt_.end() && asked - it->second < maxAge_) return {};
    }
    auto apps = inner_->runningApplications(bundleIdentifier);
    std::lock_guard lock(mutex_);
    if (apps.empty()) {
        // Dated from before the scan, so that it is never taken for fresher than it is.
        absentAt_[std::string(bundleIdentifier)] = asked;
    } else {
        absentAt_.erase(std::string(bundleIdentifier));
    }
    return apps;
}

}  // namespace brontel::platform
