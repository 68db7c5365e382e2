#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/main_queue.h"
#include "learn/learn_helper_run.h"

// Types of the learn workflow that the view model publishes or keeps (its operations are in
// learn_workflow.cpp).
namespace brontel::model {

// The outcome of a learn, as shown to the user.
struct LearnSummary {
    bool ok = false;
    std::string reason;
    bool operator==(const LearnSummary&) const = default;
};

// Texts a learn shows.
inline constexpr std::string_view kLearnLostPluginReason =
    "Brontel lost the connection to its plug-in. Make sure it's still inserted on a track in Pro "
    "Tools, then try again.";
inline constexpr std::string_view kLearnNoTrackReason =
    "Brontel can't tell which track holds its plugin. Update the Brontel plugin, then reopen the "
    "session.";
inline constexpr std::string_view kLearnHelperMissingReason =
    "A component is missing on this Mac. Run the Brontel installer again.";
inline constexpr std::string_view kLearnPreviousStillStoppingReason =
    "The cancelled learn is still stopping in Pro Tools. Wait a few seconds, then try again.";
inline constexpr std::string_view kLearnHelperDidNotStartReason =
    "Brontel couldn't start its Pro Tools helper. Run the Brontel installer again, then try once "
    "more.";

// Inside the bounce work folder: one folder per learn, holding the bounce.
inline constexpr std::string_view kLearnFolderPrefix = "brontel_learn_";
inline constexpr std::string_view kBounceFileName = "bounce.wav";

// A new random (version 4) UUID in its upper-case 36-character form.
std::string makeUuidString();

// The way back from the helper's threads to the main queue. The view model closes it when it
// goes: nothing is posted after that (the main queue may be going too), and a helper still
// bouncing is stopped rather than left writing into a folder that nobody will read.
class LearnHelperPort {
  public:
    explicit LearnHelperPort(base::MainQueue& queue) : queue_(&queue) {}
    // From any thread; false (and the task dropped) once closed.
    bool post(base::Task task);
    // Main thread: the helper to stop at close.
    void setRunningHelper(std::weak_ptr<learn::LearnHelperRun> run);
    void close();

  private:
    std::mutex mutex_;
    base::MainQueue* queue_;
    std::weak_ptr<learn::LearnHelperRun> running_;
};

// Owns the view model's port and closes it on destruction.
class LearnHelperPortOwner {
  public:
    explicit LearnHelperPortOwner(base::MainQueue& queue)
        : port_(std::make_shared<LearnHelperPort>(queue)) {}
    ~LearnHelperPortOwner() { port_->close(); }
    LearnHelperPortOwner(const LearnHelperPortOwner&) = delete;
    LearnHelperPortOwner& operator=(const LearnHelperPortOwner&) = delete;
    const std::shared_ptr<LearnHelperPort>& port() const { return port_; }

  private:
    std::shared_ptr<LearnHelperPort> port_;
};

}  // namespace brontel::model
