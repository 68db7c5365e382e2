#include "learn/learn_helper_run.h"

#include <thread>

namespace brontel::learn {

bool LearnHelperRun::start(const PtslExecutable& helper, const std::vector<std::string>& arguments,
                           EventHandler onEvent, EndHandler onEnd) {
    configurePtslProcess(process_, helper, arguments);
    onEvent_ = std::move(onEvent);
    // The handler lives inside process_, which this run owns: a plain pointer is enough.
    process_.setStandardOutput(base::ChildProcess::Output::pipe,
                               [this](std::string_view bytes) { onOutput(bytes); });
    // Kept whole, read only when the helper failed without saying why on its standard output.
    process_.setStandardError(base::ChildProcess::Output::pipe);
    if (!process_.start()) return false;

    std::thread([self = shared_from_this(), onEnd = std::move(onEnd)]() {
        End end;
        end.status = self->process_.waitForExit();
        self->ended_.store(true);
        self->process_.waitForOutput();
        end.standardError = self->process_.takeStandardError();
        onEnd(std::move(end));
    }).detach();
    return true;
}

void LearnHelperRun::onOutput(std::string_view bytes) {
    for (const auto& line : accumulator_.extractLines(bytes)) {
        auto event = handleLearnOutputLine(line, errors_, bounds_);
        if (event && !ended_.load() && onEvent_) onEvent_(std::move(*event));
    }
}

}  // namespace brontel::learn
