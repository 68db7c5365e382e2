#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "learn/ptsl_output.h"
#include "learn/ptsl_runner.h"

namespace brontel::learn {

// One run of the helper for a learn: the child process, its standard output read line by line as
// it comes, and its end, reported once what it wrote has been read.
//
// Kept in a shared_ptr: the thread that waits for the helper holds the run until the end has been
// reported, so the owner may let go of it at any time.
class LearnHelperRun : public std::enable_shared_from_this<LearnHelperRun> {
  public:
    struct End {
        base::ExitStatus status;
        std::string standardError;  // raw bytes, the last ChildProcess::keptLimit() of them
        // False when the helper could not be started (or was cancelled before it was): nothing
        // ran.
        bool started = true;
        // Something the helper started still held its output open after it ended: the output
        // was closed after kOutputGraceAfterExit, and the end reported with what had been read.
        bool outputCutShort = false;
    };
    // On the output reader's thread, for each event line that arrives while the helper runs.
    using EventHandler = std::function<void(LearnOutputEvent)>;
    // Once, on the run's own waiting thread, after the helper ended and its output was drained.
    using EndHandler = std::function<void(End)>;

    // How long the output may still come once the helper has ended.
    static constexpr auto kOutputGraceAfterExit = std::chrono::milliseconds(1500);

    static std::shared_ptr<LearnHelperRun> make() {
        return std::shared_ptr<LearnHelperRun>(new LearnHelperRun());
    }

    // Configures the process (configurePtslProcess) and starts it. False when it could not be
    // started; neither handler is ever called then. A script helper whose interpreter is still
    // being checked is started on the run's own thread once the check is done, so that this call
    // never waits for it: a failure to start is then reported as an End that did not start.
    bool start(const PtslExecutable& helper, const std::vector<std::string>& arguments,
               EventHandler onEvent, EndHandler onEnd,
               const Python3Resolver& python3 = Python3Resolver::shared());

    // Asks the helper and what it started to stop (SIGTERM, then SIGKILL after a grace); its end
    // is still reported. Before the helper has been started, it never will be.
    void terminate();

    // Whether the helper process has ended (or will never run), and a way to be told: `ended`
    // runs once, at once when it already has, else on the thread that notices. The run's output
    // may still be on its way then; the helper itself is gone.
    bool hasEnded() const;
    void whenEnded(std::function<void()> ended);

    // What the output said so far; safe from any thread.
    const ScriptErrorLine& errors() const { return errors_; }
    const LearnBoundsLine& bounds() const { return bounds_; }

    const base::ChildProcess& process() const { return process_; }

  private:
    LearnHelperRun() = default;
    void onOutput(std::string_view bytes);
    // Under startMutex_.
    bool spawn(const PtslExecutable& helper, const std::vector<std::string>& arguments,
               const std::optional<std::filesystem::path>& python3);
    void waitForEnd(const EndHandler& onEnd);
    void noteEnded();

    base::ChildProcess process_;
    LineAccumulator accumulator_;  // the reader thread's, then the waiting thread's
    ScriptErrorLine errors_;
    LearnBoundsLine bounds_;
    EventHandler onEvent_;
    // Set once the helper has ended: what is read after that is the last drain, which records
    // errors and bounds but tells the main thread nothing.
    std::atomic<bool> ended_{false};

    std::mutex startMutex_;  // a terminate() and a deferred start never cross
    bool terminateRequested_ = false;

    mutable std::mutex endMutex_;
    bool processEnded_ = false;
    std::vector<std::function<void()>> whenEnded_;
};

}  // namespace brontel::learn
