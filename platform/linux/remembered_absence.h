#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "session/running_applications.h"

namespace brontel::platform {

// Asked at every closed plug-in socket whether Pro Tools runs, a scan of /proc costs a millisecond
// or more on the main thread, so a flood of local connections (each one a new process, maybe)
// would cost that much each. An application found absent is taken as absent for `maxAge` without
// a new scan: the answer could only be wrong for a Pro Tools launched within that time whose
// plug-in had already come and gone, which a launch takes far longer than. Answers that list an
// application are never reused, so its quitting is seen at once.
class RememberedAbsenceApplications final : public session::RunningApplications {
  public:
    explicit RememberedAbsenceApplications(
        std::shared_ptr<const session::RunningApplications> inner,
        std::chrono::milliseconds maxAge = std::chrono::milliseconds(1000));

    std::vector<session::RunningApplication> runningApplications(
        std::string_view bundleIdentifier) const override;

  private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<const session::RunningApplications> inner_;
    std::chrono::milliseconds maxAge_;
    mutable std::mutex mutex_;
    // When each identifier was last found absent.
    mutable std::map<std::string, Clock::time_point, std::less<>> absentAt_;
};

}  // namespace brontel::platform
