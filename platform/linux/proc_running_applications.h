#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "session/running_applications.h"

namespace brontel::platform {

// Running applications from /proc: an application is a live process of this user, named after
// its bundle identifier ("com.avid.ProTools" is the process ProTools; any other identifier is the
// process name itself).
class ProcRunningApplications final : public session::RunningApplications {
  public:
    explicit ProcRunningApplications(std::filesystem::path procRoot = "/proc");

    std::vector<session::RunningApplication> runningApplications(
        std::string_view bundleIdentifier) const override;

    static std::string processNameFor(std::string_view bundleIdentifier);

  private:
    std::filesystem::path procRoot_;
};

}  // namespace brontel::platform
