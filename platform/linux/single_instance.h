#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/main_queue.h"

namespace brontel::platform {

// One running copy per user. The first copy holds an exclusive flock on "brontel.lock" in the
// user's runtime folder for its whole run and listens on "brontel.activate" beside it; a later
// copy finds the lock taken, asks the first to come forward over that socket and gives way.
// Checked before anything else at launch, so a second copy never touches the log or the plug-in
// socket.
class SingleInstance {
  public:
    enum class Outcome {
        first,         // this process holds the lock and answers later copies
        handedOver,    // another copy runs and was asked to come forward
        otherRunning,  // another copy holds the lock but did not take the request
        unavailable,   // the lock file cannot be made: run anyway, unguarded
    };

    // $XDG_RUNTIME_DIR when set, else a private "brontel-<uid>" folder in the temporary folder.
    static std::filesystem::path defaultRuntimeDirectory();

    explicit SingleInstance(std::filesystem::path runtimeDirectory = defaultRuntimeDirectory());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or hands over to the copy that has it. Call once.
    Outcome acquireOrHandOver();

    // First copy only: every request of a later copy runs `comeForward` on the main queue.
    // Listening stops when this object is destroyed.
    void listen(base::MainQueue& mainQueue, std::function<void()> comeForward);

    const std::filesystem::path& lockPath() const { return lockPath_; }
    const std::filesystem::path& activationSocketPath() const { return socketPath_; }

  private:
    bool handOver();
    void serve();

    std::filesystem::path directory_;
    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread listener_;
    base::MainQueue* mainQueue_ = nullptr;
    std::shared_ptr<std::function<void()>> comeForward_;
};

}  // namespace brontel::platform
