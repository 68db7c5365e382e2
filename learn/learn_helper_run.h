#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "learn/ptsl_output.h"
#include "learn/ptsl_runner.h"

namespace brontel::learn {

// One run of the helper for a learn: the child process, its standard output read line by line as
// it comes, and its end, reported once everything it wrote has been read.
//
// Kept in a shared_ptr: the thread that waits for the helper holds the run until the end has been
// reported, so the owner may let go of it at any time.
class LearnHelperRun : public std::enable_shared_from_this<LearnHelperRun> {
  public:
    struct End {
        base::ExitStatus status;
        std::string standardError;  // raw bytes, whole
    };
    // On the output reader's thread, for each event line that arrives while the helper runs.
    using EventHandler = std::function<void(LearnOutputEvent)>;
    // Once, on the run's own waiting thread, after the helper ended and its output was drained.
    using EndHandler = std::function<void(End)>;

    static std::shared_ptr<LearnHelperRun> make() {
        return std::shared_ptr<LearnHelperRun>(new LearnHelperRun());
    }

    // Configures the process (configurePtslProcess) and starts it. False when it could not be
    // started; neither handler is ever called then.
    bool start(const PtslExecutable& helper, const std::vector<std::string>& arguments,
               EventHandler onEvent, EndHandler onEnd);

    // Asks the helper to stop; its end is still reported.
    void terminate() { process_.terminate(); }

    // What the output said so far; safe from any thread.
    const ScriptErrorLine& errors() const { return errors_; }
    const LearnBoundsLine& bounds() const { return bounds_; }

    const base::ChildProcess& process() const { return process_; }

  private:
    LearnHelperRun() = default;
    void onOutput(std::string_view bytes);

    base::ChildProcess process_;
    LineAccumulator accumulator_;  // the reader thread's alone
    ScriptErrorLine errors_;
    LearnBoundsLine bounds_;
    EventHandler onEvent_;
    // Set once the helper has ended: what is read after that is the last drain, which records
    // errors and bounds but tells the main thread nothing.
    std::atomic<bool> ended_{false};
};

}  // namespace brontel::learn
