/*
 * Finds the PTSL helper and sets up the processes that run it. findPtslScript prefers a Python
 * script beside the running executable over a packaged compiled helper. A script needs an
 * interpreter, which Python3Resolver searches for once on a detached thread and shares through a
 * shared future; findPython3 is such a search, probing candidates for grpc_tools.
 * configurePtslProcess turns either kind of helper into a command line and environment.
 * runPtslQuery polls a one-shot helper on a given clock until it has exited and its output is
 * complete, then parses that output as a JSON object.
 */
#include "learn/ptsl_runner.h"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/paths.h"

namespace brontel::learn {

namespace fs = std::filesystem;

// When the /proc/self/exe link cannot be read, the path is empty, and findPtslScript then skips
// the script beside the executable.
fs::path applicationDirectory() {
    // The real executable rather than argv[0]: a bare name found on PATH has no folder part, and a
    // symbolic link would point us away from the installed files.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::optional<PtslExecutable> findPtslScript(std::string_view name) {
    return findPtslScript(name, applicationDirectory());
}

// A script beside the executable wins. Filesystem errors land in ec and read as false, so an
// unreadable place just falls through.
std::optional<PtslExecutable> findPtslScript(std::string_view name,
                                             const fs::path& applicationDirectory) {
    std::error_code ec;
    if (!applicationDirectory.empty()) {
        const fs::path script = applicationDirectory / (std::string(name) + ".py");
        if (fs::exists(script, ec)) return PtslExecutable::script(script);
    }
    // The compiled helper sits in a folder of its own name: for name h, that is <packaged
    // folder>/h/h.
    const fs::path folder = base::systemPath(kPackagedHelperFolder) / std::string(name);
    if (fs::is_directory(folder, ec)) {
        const fs::path executable = folder / std::string(name);
        if (fs::exists(executable, ec)) return PtslExecutable::compiled(executable);
    }
    return std::nullopt;
}

// Runs an import of grpc_tools in the interpreter. The result is true only when it exits
// successfully within timeLimit; on timeout it is terminated and counts as missing.
bool hasGrpcTools(const fs::path& python, base::Duration timeLimit) {
    base::ChildProcess process;
    process.setExecutable(python);
    process.setArguments({"-c", "import grpc_tools"});
    process.setProcessGroup(base::ChildProcess::ProcessGroup::own);
    if (!process.start()) return false;
    const auto status = process.waitForExit(timeLimit);
    if (!status) {
        process.terminate();
        return false;
    }
    return status->success();
}

// The first candidate that is a regular file and passes the probe wins, so fixed paths come before
// framework versions. Each probe may take up to timeLimit.
std::optional<fs::path> findPython3(base::Duration timeLimit) {
    std::vector<fs::path> candidates = {base::systemPath("/usr/local/bin/python3"),
                                        base::systemPath("/opt/homebrew/bin/python3")};
    const fs::path versions = base::systemPath("/Library/Frameworks/Python.framework/Versions");
    std::error_code ec;
    std::vector<std::string> entries;
    for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path().filename().string());
    }
    // Iteration stops at the first error, and that error drops every entry read, so only a fully
    // listed folder adds candidates.
    if (ec) entries.clear();
    // Plain byte order, highest first: "Current" before "3.9", and "3.9" before "3.12".
    std::sort(entries.begin(), entries.end(), std::greater<>());
    for (const auto& entry : entries) candidates.push_back(versions / entry / "bin" / "python3");

    for (const auto& candidate : candidates) {
        if (fs::is_regular_file(candidate, ec) && hasGrpcTools(candidate, timeLimit)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Held through a shared_ptr, so copies of a resolver, such as one captured by a thread, share one
// search and one result.
struct Python3Resolver::State {
    Search search;
    std::once_flag once;
    std::shared_future<std::optional<fs::path>> result;
};

Python3Resolver::Python3Resolver(Search search) : state_(std::make_shared<State>()) {
    state_->search = std::move(search);
}

// call_once runs the search once, on a detached thread. result is assigned inside call_once, so
// any call that returns from start() sees a valid future.
void Python3Resolver::start() const {
    std::call_once(state_->once, [state = state_.get()] {
        std::packaged_task<std::optional<fs::path>()> task(state->search);
        state->result = task.get_future().share();
        std::thread(std::move(task)).detach();
    });
}

// A zero wait: true once the search has its answer. Calling it also starts the search if nothing
// had.
bool Python3Resolver::finished() const {
    start();
    return state_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Blocks until the search ends. The reference stays valid for as long as the shared state lives,
// held by this resolver and its copies.
const std::optional<fs::path>& Python3Resolver::result() const {
    start();
    return state_->result.get();
}

const Python3Resolver& Python3Resolver::shared() {
    static const Python3Resolver resolver;
    return resolver;
}

const std::optional<fs::path>& resolvedPython3() {
    return Python3Resolver::shared().result();
}

// A compiled helper never waits for the interpreter search; a script blocks here until the shared
// search has ended.
void configurePtslProcess(base::ChildProcess& process, const PtslExecutable& executable,
                          const std::vector<std::string>& extraArgs) {
    if (executable.kind == PtslExecutable::Kind::compiled) {
        configurePtslProcess(process, executable, extraArgs, std::nullopt);
    } else {
        configurePtslProcess(process, executable, extraArgs, resolvedPython3());
    }
}

// Example with extraArgs {"--help"}: compiled /h runs "/h --help"; script /a/h.py with python3 /p
// runs "/p /a/h.py --help"; without an interpreter it runs "/usr/bin/env python3 /a/h.py --help".
// PYTHONDONTWRITEBYTECODE keeps Python from writing bytecode files.
void configurePtslProcess(base::ChildProcess& process, const PtslExecutable& executable,
                          const std::vector<std::string>& extraArgs,
                          const std::optional<fs::path>& python3) {
    std::vector<std::string> arguments;
    if (executable.kind == PtslExecutable::Kind::compiled) {
        process.setExecutable(executable.location);
    } else if (python3) {
        process.setExecutable(*python3);
        arguments.push_back(executable.location.string());
    } else {
        process.setExecutable("/usr/bin/env");
        arguments.push_back("python3");
        arguments.push_back(executable.location.string());
    }
    arguments.insert(arguments.end(), extraArgs.begin(), extraArgs.end());
    process.setArguments(std::move(arguments));
    auto environment = base::ChildProcess::currentEnvironment();
    base::ChildProcess::setVariable(environment, "PYTHONDONTWRITEBYTECODE", "1");
    process.setEnvironment(std::move(environment));
    process.setProcessGroup(base::ChildProcess::ProcessGroup::own);
}

// The track name shares one argument with its flag. The seconds are added only with a selection,
// which is passed on without checking start < end.
std::vector<std::string> learnArguments(const fs::path& wavPath, std::string_view trackName,
                                        std::optional<SelectionBounds> selection) {
    std::vector<std::string> args = {"--wav", wavPath.string(),
                                     "--bounce-track=" + std::string(trackName)};
    if (selection) {
        args.insert(args.end(), {"--start-seconds", base::formatWireDouble(selection->start),
                                 "--end-seconds", base::formatWireDouble(selection->end)});
    }
    return args;
}

uint64_t SystemQueryWaitClock::nowNs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SystemQueryWaitClock::sleepFor(base::Duration duration) {
    std::this_thread::sleep_for(duration);
}

// Anything but a JSON object, whether an array, a scalar or malformed text, gives nothing.
std::optional<nlohmann::json> parsePtslQueryOutput(std::string_view standardOutput) {
    auto json = nlohmann::json::parse(standardOutput, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    return json;
}

// Gives nothing with no helper, on a failure to start, at the time limit, when output was dropped,
// or when the output is no JSON object. The clock is a parameter, so the wait need not run in real
// time.
std::optional<nlohmann::json> runPtslQuery(const std::optional<PtslExecutable>& helper,
                                           std::string_view argument, base::Duration timeLimit,
                                           QueryWaitClock& clock) {
    if (!helper) return std::nullopt;
    base::ChildProcess process;
    configurePtslProcess(process, *helper, {std::string(argument)});
    process.setStandardOutput(base::ChildProcess::Output::pipe);
    // Standard error is never looked at, but it is drained all the same: a helper that fills the
    // pipe would otherwise block until the limit and lose its answer.
    process.setStandardError(base::ChildProcess::Output::pipe);
    if (!process.start()) return std::nullopt;

    const uint64_t start = clock.nowNs();
    // A negative limit counts as zero: a helper still running at the first check is terminated at
    // once.
    const auto limitNs = static_cast<uint64_t>(std::max<int64_t>(timeLimit.count(), 0));
    // The answer is complete when the helper has ended and its output has reached its end; a
    // descendant still holding the pipe open counts against the same limit.
    while (process.isRunning() || !process.outputComplete()) {
        const uint64_t elapsed = clock.nowNs() - start;
        if (elapsed >= limitNs) {
            // The helper's whole group: a descendant holding the pipe goes too.
            process.terminate();
            return std::nullopt;
        }
        // Sleeps no longer than the time left, so the limit is not passed by a whole poll
        // interval.
        const auto left = base::Duration(static_cast<int64_t>(limitNs - elapsed));
        clock.sleepFor(std::min<base::Duration>(kQueryPollInterval, left));
    }
    // An answer that outgrew what is kept is no answer, even if its tail happens to parse.
    if (process.droppedStandardOutputBytes() > 0) return std::nullopt;
    return parsePtslQueryOutput(process.takeStandardOutput());
}

// Returns true only when a compiled helper is run, with its help argument, on a detached thread. A
// script only starts the interpreter search and returns false, as does no helper, and finished is
// not called then. The process is destroyed in its own scope before finished runs on that thread.
bool prewarmPtslExecutable(const std::optional<PtslExecutable>& helper,
                           std::function<void()> finished) {
    // The interpreter search takes its time: begun now, a first learn need not wait for it.
    if (helper && helper->kind == PtslExecutable::Kind::script) Python3Resolver::shared().start();
    if (!helper || helper->kind != PtslExecutable::Kind::compiled) return false;
    std::thread([executable = *helper, finished = std::move(finished)] {
        {
            base::ChildProcess process;
            configurePtslProcess(process, executable, {std::string(kHelpArgument)});
            if (process.start()) process.waitForExit();
        }
        if (finished) finished();
    }).detach();
    return true;
}

bool prewarmPtslExecutable() {
    return prewarmPtslExecutable(findPtslScript(kPtslHelperName));
}

}  // namespace brontel::learn
