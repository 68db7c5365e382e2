#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brontel::session {

struct RunningApplication {
    int processId = 0;
    std::string bundleIdentifier;
};

// The platform's list of running applications.
class RunningApplications {
  public:
    virtual ~RunningApplications() = default;
    // The running applications with this bundle identifier, the earliest launched first.
    virtual std::vector<RunningApplication> runningApplications(
        std::string_view bundleIdentifier) const = 0;
};

}  // namespace brontel::session
