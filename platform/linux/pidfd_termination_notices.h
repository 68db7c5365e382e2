#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/running_applications.h"

namespace brontel::platform {

// Notices of terminated applications on Linux: each running process of the watched applications
// is held by a pidfd, which becomes readable the moment the process ends, so a quit is seen at
// once rather than at the next poll. A thread waits on the pidfds and looks for newly launched
// processes of those applications every `rescanMs`.
class PidfdTerminationNotices {
  public:
    using Handler = std::function<void(const std::string& bundleIdentifier)>;
    // pidfd_open(2): a descriptor, or -1 with errno set.
    using OpenPidfd = std::function<int(int processId)>;

    struct Options {
        std::vector<std::string> bundleIdentifiers;
        int rescanMs = 1000;
        OpenPidfd openPidfd;  // by default the system call
        // Called on the watching thread after each look at the process list.
        std::function<void()> afterRescan;
    };

    // Starts watching. `handler` is called on the watching thread, once per ended process, never
    // after the returned registration is destroyed. Empty when this system has no usable pidfds
    // (an old kernel, or a sandbox that forbids the call): the caller's own poll must notice.
    static std::shared_ptr<void> observe(std::shared_ptr<const session::RunningApplications> apps,
                                         Handler handler, Options options);

    // Whether pidfd_open works here.
    static bool available(const OpenPidfd& openPidfd = {});

    PidfdTerminationNotices() = delete;
};

}  // namespace brontel::platform
