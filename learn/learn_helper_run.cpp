#include "learn/learn_helper_run.h"

#include <thread>

namespace brontel::learn {

bool LearnHelperRun::start(const PtslExecutable& helper, const std::vector<std::string>& arguments,
                           EventHandler onEvent, EndHandler onEnd, const Python3Resolver& python3) {
    onEvent_ = std::move(onEvent);
    // The handler lives inside process_, which this run owns: a plain pointer is enough.
    process_.setStandardOutput(base::ChildProcess::Output::pipe,
                               [this](std::string_view bytes) { onOutput(bytes); });
    // Read only when the helper failed without saying why on its standard output.
    process_.setStandardError(base::ChildProcess::Output::pipe);

    const bool script = helper.kind == PtslExecutable::Kind::script;
    if (!script || python3.finished()) {
        {
            std::lock_guard lock(startMutex_);
            if (!spawn(helper, arguments, script ? python3.result() : std::nullopt)) {
                return false;
            }
        }
        std::thread([self = shared_from_this(), onEnd = std::move(onEnd)] {
            self->waitForEnd(onEnd);
        }).detach();
        return true;
    }

    // Checking an interpreter can take seconds: never on the caller's (the main) thread.
    std::thread([self = shared_from_this(), helper, arguments, python3, onEnd = std::move(onEnd)] {
        const auto& interpreter = python3.result();
        bool started = false;
        {
            std::lock_guard lock(self->startMutex_);
            started = !self->terminateRequested_ && self->spawn(helper, arguments, interpreter);
        }
        if (!started) {
            self->noteEnded();
            End end;
            end.status = base::ExitStatus{base::ExitStatus::Kind::exited, -1};
            end.started = false;
            onEnd(std::move(end));
            return;
        }
        self->waitForEnd(onEnd);
    }).detach();
    return true;
}

bool LearnHelperRun::spawn(const PtslExecutable& helper, const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& python3) {
    configurePtslProcess(process_, helper, arguments, python3);
    if (!process_.start()) return false;
    process_.whenEnded([weak = weak_from_this()](base::ExitStatus) {
        if (auto self = weak.lock()) self->noteEnded();
    });
    return true;
}

void LearnHelperRun::waitForEnd(const EndHandler& onEnd) {
    End end;
    end.status = process_.waitForExit();
    noteEnded();
    ended_.store(true);
    // Something the helper started may hold its output open for good: what came within the grace
    // is all the learn gets, and what the helper left behind is stopped.
    if (!process_.waitForOutput(kOutputGraceAfterExit)) {
        process_.closeOutput();
        process_.terminate();
        end.outputCutShort = true;
    }
    // The helper's last words count even without a final line feed.
    if (auto last = accumulator_.finish()) handleLearnOutputLine(*last, errors_, bounds_);
    end.standardError = process_.takeStandardError();
    onEnd(std::move(end));
}

void LearnHelperRun::terminate() {
    std::lock_guard lock(startMutex_);
    terminateRequested_ = true;
    process_.terminate();
}

bool LearnHelperRun::hasEnded() const {
    std::lock_guard lock(endMutex_);
    return processEnded_;
}

void LearnHelperRun::whenEnded(std::function<void()> ended) {
    {
        std::lock_guard lock(endMutex_);
        if (!processEnded_) {
            whenEnded_.push_back(std::move(ended));
            return;
        }
    }
    ended();
}

void LearnHelperRun::noteEnded() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(endMutex_);
        if (processEnded_) return;
        processEnded_ = true;
        callbacks = std::exchange(whenEnded_, {});
    }
    for (auto& callback : callbacks) callback();
}

void LearnHelperRun::onOutput(std::string_view bytes) {
    for (const auto& line : accumulator_.extractLines(bytes)) {
        auto event = handleLearnOutputLine(line, errors_, bounds_);
        if (event && !ended_.load() && onEvent_) onEvent_(std::move(event.value()));
    }
}

}  // namespace brontel::learn
