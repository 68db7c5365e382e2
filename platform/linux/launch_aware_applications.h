#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "session/running_applications.h"

namespace brontel::platform {

// Asked at every closed plug-in socket whether Pro Tools runs, a scan of /proc costs a millisecond
// or more on the main thread. An application found absent stays absent until the kernel has
// created a process since (the last process id of /proc/loadavg has moved) or `maxAge` has passed,
// so a flood of disconnections costs one small read each. Answers that list an application are
// never reused.
class LaunchAwareRunningApplications final : public session::RunningApplications {
  public:
    explicit LaunchAwareRunningApplications(
        std::shared_ptr<const session::RunningApplications> inner,
        std::filesystem::path loadavg = "/proc/loadavg",
        std::chrono::milliseconds maxAge = std::chrono::milliseconds(1000));

    std::vector<session::RunningApplication> runningApplications(
        std::string_view bundleIdentifier) const override;

  private:
    struct Absence {
        long lastPid;
        std::chrono::steady_clock::time_point at;
    };
    long lastCreatedPid() const;

    std::shared_ptr<const session::RunningApplications> inner_;
    std::filesystem::path loadavg_;
    std::chrono::milliseconds maxAge_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Absence, std::less<>> absent_;
};

}  // namespace brontel::platform
