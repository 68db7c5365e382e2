#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "base/main_queue.h"
#include "learn/ptsl_output.h"

// Everything the program asks of Pro Tools beyond the plug-in's messages goes through one helper
// program, ptsl_learn: this finds it, picks the interpreter for its script form, builds its command
// lines and runs the short queries.
namespace brontel::learn {

// Which helper is used: a script run by a python3 interpreter, or a packaged executable.
struct PtslExecutable {
    enum class Kind { script, compiled };
    Kind kind = Kind::compiled;
    std::filesystem::path location;

    static PtslExecutable script(std::filesystem::path p) { return {Kind::script, std::move(p)}; }
    static PtslExecutable compiled(std::filesystem::path p) {
        return {Kind::compiled, std::move(p)};
    }
    bool operator==(const PtslExecutable&) const = default;
};

inline constexpr std::string_view kPtslHelperName = "ptsl_learn";
inline constexpr std::string_view kPackagedHelperFolder = "/Library/Application Support/Brontel";

// The folder of this program's executable (empty when it cannot be told).
std::filesystem::path applicationDirectory();

// A script name + ".py" beside the executable wins; else the packaged helper at
// <packaged folder>/name/name. Searched again on every call.
std::optional<PtslExecutable> findPtslScript(std::string_view name);
std::optional<PtslExecutable> findPtslScript(std::string_view name,
                                             const std::filesystem::path& applicationDirectory);

// An interpreter that has not answered by then is taken as unusable: a stalled one must not hold
// up a learn.
inline constexpr base::Duration kGrpcToolsCheckTimeLimit = std::chrono::seconds(10);

// True when `python` runs `import grpc_tools` and ends with status 0 within `timeLimit`; an
// interpreter still running then is stopped, with whatever it started. Blocks while it runs.
bool hasGrpcTools(const std::filesystem::path& python,
                  base::Duration timeLimit = kGrpcToolsCheckTimeLimit);
// The first interpreter with grpc_tools among the usual install places (searched on each call).
std::optional<std::filesystem::path> findPython3(
    base::Duration timeLimit = kGrpcToolsCheckTimeLimit);

// The interpreter for the script form, searched once on a background thread of its own. A handle:
// copies share one search.
class Python3Resolver {
  public:
    using Search = std::function<std::optional<std::filesystem::path>()>;
    explicit Python3Resolver(Search search = [] { return findPython3(); });

    // Starts the search unless it has been started already. Never blocks.
    void start() const;
    // Whether the search has finished. Never blocks; starts the search.
    bool finished() const;
    // The result; blocks until the search has finished, so never call it on the main thread
    // while finished() is false.
    const std::optional<std::filesystem::path>& result() const;

    // The one the whole run uses.
    static const Python3Resolver& shared();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The shared resolver's result: computed once for the run, on its own thread; blocks the caller
// until then.
const std::optional<std::filesystem::path>& resolvedPython3();

// Fills in the executable, the arguments and the environment of a process not yet started, and
// gives it a process group of its own (so that stopping it stops what it started); the standard
// streams are the caller's business.
void configurePtslProcess(base::ChildProcess& process, const PtslExecutable& executable,
                          const std::vector<std::string>& extraArgs);
// The same with the interpreter given (resolvedPython3() in the form above).
void configurePtslProcess(base::ChildProcess& process, const PtslExecutable& executable,
                          const std::vector<std::string>& extraArgs,
                          const std::optional<std::filesystem::path>& python3);

// Command lines.
inline constexpr std::string_view kSessionOpenArgument = "--session-open";
inline constexpr std::string_view kEditModeOptionsArgument = "--edit-mode-options";
inline constexpr std::string_view kHelpArgument = "--help";
// The learn: the bounce file, the track, and the selection when it is known beforehand.
std::vector<std::string> learnArguments(const std::filesystem::path& wavPath,
                                        std::string_view trackName,
                                        std::optional<SelectionBounds> selection);

// The queries poll their helper; the clock is injected so that the limits run in virtual time in
// tests while the child is real.
class QueryWaitClock {
  public:
    virtual ~QueryWaitClock() = default;
    virtual uint64_t nowNs() const = 0;
    virtual void sleepFor(base::Duration duration) = 0;
};
class SystemQueryWaitClock final : public QueryWaitClock {
  public:
    uint64_t nowNs() const override;
    void sleepFor(base::Duration duration) override;
};

inline constexpr base::Duration kQueryPollInterval = std::chrono::milliseconds(50);
inline constexpr base::Duration kSessionQueryTimeLimit = std::chrono::seconds(12);
inline constexpr base::Duration kPreferenceQueryTimeLimit = std::chrono::seconds(6);

// The whole standard output of a query as one JSON object; empty otherwise.
std::optional<nlohmann::json> parsePtslQueryOutput(std::string_view standardOutput);

// Runs the helper with the single argument `argument` and waits for it, checking every 50 ms, for
// at most `timeLimit` from its start; at the limit the helper is terminated. Empty when there is no
// helper, it cannot start, the limit passes, or its output is not one JSON object. Blocks: call it
// on a worker thread.
std::optional<nlohmann::json> runPtslQuery(const std::optional<PtslExecutable>& helper,
                                           std::string_view argument, base::Duration timeLimit,
                                           QueryWaitClock& clock);

// Runs a packaged helper once with "--help" on a detached thread, so that its first real use
// starts quickly; `finished` is called on that thread when it has ended. A script or a missing
// helper is not warmed up (for a script, the shared interpreter search is started instead).
// Returns whether a warm-up was started.
bool prewarmPtslExecutable(const std::optional<PtslExecutable>& helper,
                           std::function<void()> finished = {});
bool prewarmPtslExecutable();

}  // namespace brontel::learn
