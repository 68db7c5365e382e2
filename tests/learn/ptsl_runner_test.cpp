/*
 * Tests how the learn helper is located, launched and queried, using small shell scripts written
 * into temporary folders as fake helpers and interpreters. Setting BRONTEL_SYSTEM_ROOT points the
 * system locations searched for the packaged helper and for python3 candidates into a temporary
 * folder. Query timeouts run on a QueryWaitClock whose sleeps only advance virtual time, so limits
 * are reached without real waiting. After a query gives up, /proc is polled to confirm that the
 * terminated helper, and any process it started, is gone. The interpreter search runs once, in the
 * background, through Python3Resolver, and a packaged helper can be warmed up by running it once.
 */
#include "learn/ptsl_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"
#include "learn/query_test_support.h"

using namespace brontel::learn;
using brontel::base::ChildProcess;
using brontel::testing::eventually;
using brontel::testing::readFile;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::testing::VirtualWaitClock;
using brontel::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The 0755 mode matters: later tests rely on a file written without it being treated differently
// from one that can be run.
void executable(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

// The shebang makes the file run through /bin/sh, so it can stand in for a compiled helper or an
// interpreter.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    executable(path, "#!/bin/sh\n" + body + "\n");
    return path;
}

// An empty pid (pid file not yet written) counts as not gone, so eventually keeps polling instead
// of passing at once. /proc/<pid> stays while the process is an unreaped zombie, so this holds
// only once it has been reaped.
bool processGone(const std::string& pid) {
    return !pid.empty() && !fs::exists("/proc/" + pid);
}

// With no newline, find returns npos and substr keeps the whole text.
std::string firstLine(const fs::path& file) {
    std::string text = readFile(file);
    return text.substr(0, text.find('\n'));
}

}  // namespace

// Steps in order: nothing installed, then an executable lying directly in the folder, then the
// folder alone; each gives nullopt. Only <folder>/ptsl_learn/ptsl_learn counts. Then a .py beside
// the application takes precedence over it, and removing the .py falls back to the packaged
// helper.
TEST(FindPtslScript, ScriptBesideTheExecutableWinsThenTheTwoLevelPackagedHelper) {
    TempDir app, system;
    ScopedEnv root("BRONTEL_SYSTEM_ROOT", system.path().string());
    const fs::path brontel = system / "Library/Application Support/Brontel";

    EXPECT_EQ(findPtslScript("ptsl_learn", app.path()), std::nullopt);

    // An executable lying directly in the folder is not the packaged helper.
    executable(brontel / "ptsl_learn", "#!/bin/sh\n");
    EXPECT_EQ(findPtslScript("ptsl_learn", app.path()), std::nullopt);
    fs::remove(brontel / "ptsl_learn");

    // The folder alone is not enough either.
    fs::create_directories(brontel / "ptsl_learn");
    EXPECT_EQ(findPtslScript("ptsl_learn", app.path()), std::nullopt);

    executable(brontel / "ptsl_learn/ptsl_learn", "#!/bin/sh\n");
    EXPECT_EQ(findPtslScript("ptsl_learn", app.path()),
              PtslExecutable::compiled(brontel / "ptsl_learn/ptsl_learn"));

    // The script is found without being made executable, since it is run through an interpreter.
    writeFile(app / "ptsl_learn.py", "print('hello')\n");
    EXPECT_EQ(findPtslScript("ptsl_learn", app.path()),
              PtslExecutable::script(app / "ptsl_learn.py"));

    // Searched again on every call.
    fs::remove(app / "ptsl_learn.py");
    EXPECT_EQ(findPtslScript("ptsl_learn", app.path())->kind, PtslExecutable::Kind::compiled);
}

TEST(FindPtslScript, LooksBesideThisProgramsOwnExecutable) {
    // The application directory is the folder holding the target of /proc/self/exe.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(applicationDirectory(), self.parent_path());
}

// Candidates are /usr/local, then /opt/homebrew, then the framework Versions folders. Each fake
// interpreter appends its path and arguments to the log, and exits 0 only for `-c 'import
// grpc_tools'` when built withGrpc.
TEST(ResolvedPython3, CandidatesInOrderFirstWithGrpcToolsWins) {
    TempDir system, logDir;
    ScopedEnv root("BRONTEL_SYSTEM_ROOT", system.path().string());
    const fs::path log = logDir / "asked.log";
    // A fake interpreter: notes that it was asked, and has grpc_tools only when told so.
    auto python = [&](const std::string& where, bool withGrpc) {
        executable(system / where,
                   "#!/bin/sh\necho \"" + where + " $*\" >> '" + log.string() + "'\n" +
                       (withGrpc ? "[ \"$1\" = -c ] && [ \"$2\" = 'import grpc_tools' ] && exit 0\n"
                                 : "") +
                       "exit 1\n");
    };
    const std::string versions = "Library/Frameworks/Python.framework/Versions/";
    auto asked = [&] {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        fs::remove(log);
        return lines;
    };

    // With an empty system root no candidate exists, so nothing is run.
    EXPECT_EQ(findPython3(), std::nullopt);  // nothing installed, no framework folder

    python("usr/local/bin/python3", false);
    python("opt/homebrew/bin/python3", false);
    python(versions + "3.12/bin/python3", true);
    python(versions + "3.9/bin/python3", true);
    // The versions are tried in descending text order, so 3.9 is tried before 3.12, and 3.12 is
    // never run because 3.9 qualifies first.
    EXPECT_EQ(findPython3(), system / (versions + "3.9/bin/python3"));  // "3.9" > "3.12" as text
    // Exactly three runs: the two plain candidates fail the import check, 3.9 passes, and the
    // search stops there.
    EXPECT_EQ(asked(), (std::vector<std::string>{
                           "usr/local/bin/python3 -c import grpc_tools",
                           "opt/homebrew/bin/python3 -c import grpc_tools",
                           versions + "3.9/bin/python3 -c import grpc_tools",
                       }));

    // Current is preferred over the numbered versions even though 3.9 still qualifies.
    python(versions + "Current/bin/python3", true);
    EXPECT_EQ(findPython3(), system / (versions + "Current/bin/python3"));
    // Called only to clear the log so that the next count starts from zero.
    asked();

    python("opt/homebrew/bin/python3", true);
    EXPECT_EQ(findPython3(), system / "opt/homebrew/bin/python3");
    // Two runs: /usr/local fails, /opt/homebrew qualifies, and the framework versions are not
    // tried.
    EXPECT_EQ(asked().size(), 2u);  // stops at the first that qualifies

    python("usr/local/bin/python3", true);
    EXPECT_EQ(findPython3(), system / "usr/local/bin/python3");
}

// Each of these is passed over without running: a folder named python3, a stray file in Versions,
// and a 3.11 interpreter that is not executable, even though 3.11 would be tried before 3.10. The
// 3.10 fake exits 0 for any arguments, so it passes the import check.
TEST(ResolvedPython3, SkipsWhatIsNotARunnableFile) {
    TempDir system;
    ScopedEnv root("BRONTEL_SYSTEM_ROOT", system.path().string());
    const std::string versions = "Library/Frameworks/Python.framework/Versions/";
    fs::create_directories(system / "usr/local/bin/python3");  // a folder, not a file
    writeFile(system / "Library/Frameworks/Python.framework/Versions/.DS_Store", "");
    fs::create_directories(system / (versions + "3.11/bin"));
    writeFile(system / (versions + "3.11/bin/python3"), "not executable");
    executable(system / (versions + "3.10/bin/python3"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(findPython3(), system / (versions + "3.10/bin/python3"));
    // hasGrpcTools simply reports false for a file that cannot be run and for a path that does not
    // exist.
    EXPECT_FALSE(hasGrpcTools(system / (versions + "3.11/bin/python3")));
    EXPECT_FALSE(hasGrpcTools(system / "nowhere/python3"));
}

TEST(ConfigurePtslProcess, ExecutableArgumentsAndEnvironment) {
    // A stale value in the parent must be replaced in the child's environment, not duplicated.
    ScopedEnv stale("PYTHONDONTWRITEBYTECODE", "0");
    const std::vector<std::string> extra = {"--session-open"};
    // A compiled helper runs directly and ignores the interpreter. A script runs under the found
    // interpreter, or under /usr/bin/env python3 when none is found. In every case the extra
    // arguments come last.
    struct Case {
        PtslExecutable helper;
        std::optional<fs::path> python;
        fs::path expectedExecutable;
        std::vector<std::string> expectedArguments;
    } cases[] = {
        {PtslExecutable::compiled("/L/ptsl_learn/ptsl_learn"),
         "/usr/local/bin/python3",
         "/L/ptsl_learn/ptsl_learn",
         {"--session-open"}},
        {PtslExecutable::script("/app/ptsl_learn.py"),
         "/opt/homebrew/bin/python3",
         "/opt/homebrew/bin/python3",
         {"/app/ptsl_learn.py", "--session-open"}},
        {PtslExecutable::script("/app/ptsl_learn.py"),
         std::nullopt,
         "/usr/bin/env",
         {"python3", "/app/ptsl_learn.py", "--session-open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedExecutable);
        ChildProcess p;
        configurePtslProcess(p, c.helper, extra, c.python);
        EXPECT_EQ(p.executable(), c.expectedExecutable);
        EXPECT_EQ(p.arguments(), c.expectedArguments);
        // The child gets a process group of its own, which lets a query stop the helper together
        // with anything it started (see the descendant test below).
        EXPECT_EQ(p.processGroup(), ChildProcess::ProcessGroup::own);
        ASSERT_TRUE(p.environment());
        const auto& env = *p.environment();
        EXPECT_EQ(std::count(env.begin(), env.end(), "PYTHONDONTWRITEBYTECODE=1"), 1);
        EXPECT_EQ(std::count(env.begin(), env.end(), "PYTHONDONTWRITEBYTECODE=0"), 0);
        // Apart from the forced variable, the parent environment is passed on, HOME included.
        EXPECT_NE(std::find(env.begin(), env.end(), "HOME=" + std::string(::getenv("HOME"))),
                  env.end());
    }
}

// A real run through env: the script prints the variable and its arguments, which shows that
// PYTHONDONTWRITEBYTECODE=1 reaches the interpreter and that the arguments follow the script path.
// This needs python3 on PATH.
TEST(ConfigurePtslProcess, AScriptRunsThroughEnvWhenNoInterpreterQualifies) {
    TempDir dir;
    writeFile(dir / "ptsl_learn.py",
              "import os, sys\nprint(os.environ.get('PYTHONDONTWRITEBYTECODE'), *sys.argv[1:])\n");
    ChildProcess p;
    configurePtslProcess(p, PtslExecutable::script(dir / "ptsl_learn.py"), {"--edit-mode-options"},
                         std::nullopt);
    p.setStandardOutput(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitForExit().success());
    // Waiting for the output after the exit makes sure the whole of stdout has been collected
    // before it is taken.
    p.waitForOutput();
    EXPECT_EQ(p.takeStandardOutput(), "1 --edit-mode-options\n");
}

// The track name goes into a single --bounce-track= argument with its spaces and non-ASCII
// characters kept. Bounds add --start-seconds and --end-seconds with the values as given. The
// number format: 12 becomes "12.0", 3.25 stays "3.25", 0.1 stays "0.1".
TEST(LearnArguments, NumbersAreShortestWithAFractionalPart) {
    EXPECT_EQ(learnArguments("/tmp/brontel_learn_X/bounce.wav", "Dial 1", std::nullopt),
              (std::vector<std::string>{"--wav", "/tmp/brontel_learn_X/bounce.wav",
                                        "--bounce-track=Dial 1"}));
    EXPECT_EQ(learnArguments("/w/bounce.wav", "Voix « Léa »", SelectionBounds{12, 3.25}),
              (std::vector<std::string>{"--wav", "/w/bounce.wav", "--bounce-track=Voix « Léa »",
                                        "--start-seconds", "12.0", "--end-seconds", "3.25"}));
    // Index 4 is the start value, right after "--start-seconds".
    EXPECT_EQ(learnArguments("/w/b.wav", "T", SelectionBounds{0.1, 3601.5})[4], "0.1");
}

// Whitespace around the object is allowed and an empty object counts as an answer. Arrays, bare
// values, two objects, leading log text and truncated JSON are all rejected.
TEST(PtslQuery, OutputMustBeOneJsonObject) {
    struct Case {
        const char* output;
        bool answered;
    } cases[] = {
        {"{\"reachable\": true, \"open\": false}\n", true},
        {"  {\"reachable\": false}  \n\n", true},
        {"{}", true},
        {"", false},
        {"[true]", false},
        {"true", false},
        {"{\"reachable\": true}\n{\"open\": true}\n", false},
        {"Connecting to Pro Tools…\n{\"reachable\": true}\n", false},
        {"{\"reachable\": tru", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parsePtslQueryOutput(c.output).has_value(), c.answered);
    }
}

// The stderr noise must not spoil the answer. printf reports "$*" and $#, so the answer shows the
// helper got exactly one argument.
TEST(PtslQuery, RunsTheHelperWithItsSingleArgument) {
    TempDir dir;
    const auto helper =
        script(dir, "ptsl_learn",
               "echo 'noise on stderr' >&2\n"
               "printf '{\"reachable\": true, \"args\": \"%s\", \"n\": %d}' \"$*\" $#");
    SystemQueryWaitClock clock;
    const auto answer = runPtslQuery(PtslExecutable::compiled(helper), kSessionOpenArgument,
                                     kSessionQueryTimeLimit, clock);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["args"], "--session-open");
    EXPECT_EQ((*answer)["n"], 1);
}

// A missing helper, a file that cannot be run and a path that does not exist each give no answer.
TEST(PtslQuery, UnansweredWhenThereIsNoHelperOrItCannotStart) {
    TempDir dir;
    writeFile(dir / "ptsl_learn", "{\"reachable\": true}");  // not executable
    SystemQueryWaitClock clock;
    EXPECT_FALSE(runPtslQuery(std::nullopt, kSessionOpenArgument, kSessionQueryTimeLimit, clock));
    EXPECT_FALSE(runPtslQuery(PtslExecutable::compiled(dir / "ptsl_learn"), kSessionOpenArgument,
                              kSessionQueryTimeLimit, clock));
    EXPECT_FALSE(runPtslQuery(PtslExecutable::compiled(dir / "missing"), kSessionOpenArgument,
                              kSessionQueryTimeLimit, clock));
}

// Covers each query argument with its own limit.
TEST(PtslQuery, AHangingHelperIsTerminatedAtItsLimit) {
    struct Case {
        std::string_view argument;
        brontel::base::Duration limit;
    } cases[] = {{kSessionOpenArgument, kSessionQueryTimeLimit},
                 {kEditModeOptionsArgument, kPreferenceQueryTimeLimit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        TempDir dir;
        const auto pidFile = dir / "pid";
        // The pid is written aside and then moved, so a reader never sees a partial file. exec
        // makes the sleep keep the recorded pid.
        const auto helper =
            script(dir, "ptsl_learn",
                   "echo $$ > '" + pidFile.string() + "'.tmp; mv '" + pidFile.string() + "'.tmp '" +
                       pidFile.string() + "'; exec sleep 600");
        // The first sleep waits for the pid file, so the limit is reached while the helper really
        // runs.
        VirtualWaitClock clock([&] { return fs::exists(pidFile); });
        const uint64_t start = clock.nowNs();
        EXPECT_FALSE(runPtslQuery(PtslExecutable::compiled(helper), c.argument, c.limit, clock));

        // Checked every 50 ms, up to the limit exactly.
        EXPECT_EQ(clock.nowNs() - start, static_cast<uint64_t>(c.limit.count()));
        // The number of sleeps is the limit divided by the poll interval; for instance, a 1 s
        // limit gives 20 sleeps of 50 ms.
        EXPECT_EQ(clock.sleeps.size(), static_cast<size_t>(c.limit / kQueryPollInterval));
        EXPECT_TRUE(std::all_of(clock.sleeps.begin(), clock.sleeps.end(),
                                [](auto d) { return d == kQueryPollInterval; }));
        // And the helper is gone (terminated, then reaped).
        const std::string pid = firstLine(pidFile);
        // eventually allows up to 20 s of real time for the kill and the reaping.
        EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "pid " << pid;
    }
}

// The helper waits for the go file, then answers. With a one-hour virtual limit, the answer must
// be taken as soon as it arrives, with no termination.
TEST(PtslQuery, AHelperThatAnswersInTimeIsNotTerminated) {
    TempDir dir;
    const auto go = dir / "go";
    const auto helper = script(dir, "ptsl_learn",
                               "while [ ! -e '" + go.string() +
                                   "' ]; do sleep 0.01; done\n"
                                   "echo '{\"reachable\": true, \"open\": true}'");
    // Lets the helper go after five checks, well inside the limit.
    class Clock final : public QueryWaitClock {
      public:
        explicit Clock(fs::path go) : go_(std::move(go)) {}
        // Starts at zero, since only differences matter.
        uint64_t nowNs() const override { return now_; }
        void sleepFor(brontel::base::Duration d) override {
            now_ += static_cast<uint64_t>(d.count());
            if (++sleeps_ == 5) writeFile(go_, "");
            // The real 1 ms pause stops the checks from racing through the virtual hour before the
            // helper, polling every 10 ms, sees the go file.
            if (sleeps_ >= 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

      private:
        fs::path go_;
        uint64_t now_ = 0;
        int sleeps_ = 0;
    } clock(go);
    const auto answer = runPtslQuery(PtslExecutable::compiled(helper), kSessionOpenArgument,
                                     std::chrono::hours(1), clock);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["open"], true);
}

namespace {

// True once the process has ended (a zombie not yet reaped counts) or is gone.
bool processEnded(const std::string& pid) {
    // An empty read means the process is gone. The state letter follows ") "; rfind is used
    // because the command name may itself contain ')'. For example, in "123 (sh) Z 1", close is 7
    // and stat[9] is 'Z'.
    const std::string stat = readFile("/proc/" + pid + "/stat");
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

TEST(PtslQuery, AnOutputKeptOpenByADescendantCountsAgainstTheLimit) {
    // The helper answers and ends, but something it started may still hold its standard output:
    // then the answer never reaches its end, and the query gives up at the limit instead of
    // waiting for ever, stopping the descendant with the helper. The same helper with the
    // descendant's output sent elsewhere is answered: the held pipe alone makes the difference.
    struct Case {
        const char* name;
        const char* descendantOutput;
        bool answered;
    } cases[] = {
        {"descendant holds the output", "", false},
        {"descendant writes elsewhere", " > /dev/null 2>&1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto pidFile = dir / "pid";
        const auto helperPid = dir / "helper";
        // Each pid file appears whole (written aside, then moved).
        auto note = [](const std::string& what, const fs::path& file) {
            return "echo " + what + " > '" + file.string() + ".tmp'; mv '" + file.string() +
                   ".tmp' '" + file.string() + "'\n";
        };
        const auto helper =
            script(dir, "ptsl_learn",
                   "sleep 600" + std::string(c.descendantOutput) + " &\n" + note("$!", pidFile) +
                       note("$$", helperPid) + "echo '{\"reachable\": true, \"open\": true}'");
        // Time moves only once the helper has answered and ended.
        VirtualWaitClock clock(
            [&] { return fs::exists(helperPid) && processEnded(firstLine(helperPid)); });
        // 2 ms of real time per check lets the output reader reach the end of the pipe in the case
        // where the descendant writes elsewhere.
        clock.realPause = std::chrono::milliseconds(2);
        const auto answer = runPtslQuery(PtslExecutable::compiled(helper), kSessionOpenArgument,
                                         kSessionQueryTimeLimit, clock);
        // Only the case where the descendant does not hold the pipe is answered.
        EXPECT_EQ(answer.has_value(), c.answered);
        const std::string descendant = firstLine(pidFile);
        if (!c.answered) {
            // Stopped with the helper's group at the limit.
            EXPECT_TRUE(eventually([&] { return processGone(descendant); })) << descendant;
        }
        ::kill(std::stoi(descendant), SIGKILL);
    }
}

// An answer is one small JSON object: output beyond what is kept is no answer, and is not held.
TEST(PtslQuery, AnAnswerBeyondWhatIsKeptIsNoAnswer) {
    TempDir dir;
    // Three million spaces and then a valid object. Surrounding whitespace is accepted by the
    // parser, so the rejection comes from the size of the output alone.
    const auto helper = script(dir, "ptsl_learn",
                               "head -c 3000000 /dev/zero | tr '\\0' ' '\n"
                               "echo '{\"reachable\": true, \"open\": true}'");
    SystemQueryWaitClock clock;
    EXPECT_FALSE(runPtslQuery(PtslExecutable::compiled(helper), kSessionOpenArgument,
                              kSessionQueryTimeLimit, clock));
}

// An interpreter that stalls on the check is not usable: the next candidate is taken, and the
// stalled one does not stay behind.
TEST(ResolvedPython3, AStalledInterpreterIsNotUsable) {
    TempDir system;
    ScopedEnv root("BRONTEL_SYSTEM_ROOT", system.path().string());
    const auto stalledPid = system / "stalled.pid";
    // The first candidate keeps running for about 20 s (2000 sleeps of 10 ms), far beyond the 300
    // ms allowed for the check.
    executable(system / "usr/local/bin/python3",
               "#!/bin/sh\necho $$ > '" + stalledPid.string() +
                   "'\nn=0; while [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done\nexit 0\n");
    executable(system / "opt/homebrew/bin/python3", "#!/bin/sh\nexit 0\n");
    // The stalled candidate is given up on, and /opt/homebrew is taken.
    EXPECT_EQ(findPython3(std::chrono::milliseconds(300)), system / "opt/homebrew/bin/python3");
    const std::string pid = firstLine(stalledPid);
    // The stalled interpreter must also have been stopped and reaped, not left running.
    EXPECT_TRUE(eventually([&] { return processGone(pid); })) << pid;
    EXPECT_FALSE(hasGrpcTools(system / "usr/local/bin/python3", std::chrono::milliseconds(300)));
}

// The interpreter is searched once for the run, on a thread of its own.
TEST(ResolvedPython3, TheSearchRunsOnceOffTheCallersThread) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> searches{0};
    std::thread::id searcher;
    // The search records its thread and blocks until go is set, so the test can observe the
    // resolver while the search is still in progress.
    Python3Resolver resolver([&]() -> std::optional<fs::path> {
        ++searches;
        searcher = std::this_thread::get_id();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
        return fs::path("/found/python3");
    });
    // Construction starts the search without waiting, so it cannot have finished yet.
    EXPECT_FALSE(resolver.finished());  // starts it, does not wait
    // The copy shares the one search: starting it again and reading results through both objects
    // still counts a single search.
    const Python3Resolver copy = resolver;
    copy.start();
    {
        std::lock_guard lock(m);
        go = true;
        cv.notify_all();
    }
    // result() blocks until the search thread returns.
    EXPECT_EQ(copy.result(), fs::path("/found/python3"));
    EXPECT_TRUE(resolver.finished());
    EXPECT_EQ(resolver.result(), fs::path("/found/python3"));
    EXPECT_EQ(searches.load(), 1);
    EXPECT_NE(searcher, std::this_thread::get_id());
}

// The fake helper logs its arguments, writes to both streams and exits 3. The callback must still
// fire once the run ends, despite the failure status.
TEST(PrewarmPtslExecutable, RunsOnlyAPackagedHelperOnceWithHelp) {
    TempDir dir;
    const auto log = dir / "runs.log";
    const auto helper = script(
        dir, "ptsl_learn", "echo \"$*\" >> '" + log.string() + "'; echo out; echo err >&2; exit 3");

    std::promise<void> done;
    ASSERT_TRUE(prewarmPtslExecutable(PtslExecutable::compiled(helper), [&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // It is run exactly once, with --help as its only argument.
    EXPECT_EQ(readFile(log), "--help\n");

    // A script is not warmed up, nor is a missing helper.
    EXPECT_FALSE(prewarmPtslExecutable(PtslExecutable::script(helper), [] { ADD_FAILURE(); }));
    EXPECT_FALSE(prewarmPtslExecutable(std::nullopt, [] { ADD_FAILURE(); }));
}
