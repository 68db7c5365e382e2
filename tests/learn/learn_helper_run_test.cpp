// One learn run of a real helper process: its end, its cancel, and its start while the
// interpreter is still being checked.
#include "learn/learn_helper_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "common/temp_dir.h"
#include "learn/query_test_support.h"

using namespace brontel::learn;
using brontel::base::ExitStatus;
using brontel::testing::eventually;
using brontel::testing::readFile;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::testing::writeFile;
namespace fs = std::filesystem;

namespace {

fs::path executable(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool processGone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

// The pid a script wrote to `file`, once it has.
pid_t pidIn(const fs::path& file) {
    std::string text;
    EXPECT_TRUE(eventually([&] {
        text = readFile(file);
        return text.find('\n') != std::string::npos;
    }));
    return static_cast<pid_t>(std::stoi(text));
}

// Collects the end of a run, from its waiting thread.
class EndCatcher {
  public:
    LearnHelperRun::EndHandler handler() {
        return [this](LearnHelperRun::End end) {
            std::lock_guard lock(mutex_);
            end_ = std::move(end);
            cv_.notify_all();
        };
    }
    // Liveness only: the end must come; the bound is generous.
    std::optional<LearnHelperRun::End> wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return end_.has_value(); });
        return end_;
    }
    bool arrived() {
        std::lock_guard lock(mutex_);
        return end_.has_value();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<LearnHelperRun::End> end_;
};

}  // namespace

// The helper ends, but something it started keeps its standard output open: the learn still ends,
// with what the helper said (its last line too, though it has no line feed), and what it left
// behind is stopped.
TEST(LearnHelperRun, EndsEvenWhenADescendantKeepsItsOutputOpen) {
    TempDir dir;
    const auto helper = executable(
        dir / "ptsl_learn",
        "sleep 600 &\necho $! > '" + (dir / "straggler").string() +
            "'\n"
            "echo '{\"type\":\"learn_offline_end\",\"startSeconds\":2,\"endSeconds\":5}'\n"
            "printf '\\342\\234\\227 Track \"Dial 1\" not found'\nexit 1");
    EndCatcher catcher;
    auto run = LearnHelperRun::make();
    ASSERT_TRUE(run->start(PtslExecutable::compiled(helper), {}, {}, catcher.handler()));
    const pid_t straggler = pidIn(dir / "straggler");
    const auto end = catcher.wait();
    ASSERT_TRUE(end) << "the learn never ended";
    EXPECT_EQ(end->status, (ExitStatus{ExitStatus::Kind::exited, 1}));
    EXPECT_TRUE(end->started);
    EXPECT_TRUE(end->outputCutShort);
    EXPECT_EQ(run->bounds().bounds(), (SelectionBounds{2, 5}));
    EXPECT_EQ(run->errors().reason(), "✗ Track \"Dial 1\" not found");
    EXPECT_TRUE(run->hasEnded());
    run.reset();
    EXPECT_TRUE(eventually([&] { return processGone(straggler); }));
}

// A helper deaf to SIGTERM, and a child of it just as deaf: a cancel still ends both, and the
// run says when the helper has really gone.
TEST(LearnHelperRun, ACancelEndsAHelperDeafToTerminateWithAllItStarted) {
    TempDir dir;
    const auto helper = executable(dir / "ptsl_learn", "trap '' TERM\nsleep 600 &\necho $! > '" +
                                                           (dir / "child").string() +
                                                           "'\nwhile :; do sleep 1; done");
    EndCatcher catcher;
    auto run = LearnHelperRun::make();
    ASSERT_TRUE(run->start(PtslExecutable::compiled(helper), {}, {}, catcher.handler()));
    const pid_t child = pidIn(dir / "child");
    std::mutex m;
    std::condition_variable cv;
    bool told = false;
    run->whenEnded([&] {
        std::lock_guard lock(m);
        told = true;
        cv.notify_all();
    });
    EXPECT_FALSE(run->hasEnded());

    run->terminate();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return told; }))
            << "the cancelled helper never ended";
    }
    EXPECT_TRUE(run->hasEnded());
    const auto end = catcher.wait();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
    run.reset();
    EXPECT_TRUE(eventually([&] { return processGone(child); }));

    // Told at once to whoever asks after the end.
    bool late = false;
    auto ended = LearnHelperRun::make();
    EndCatcher other;
    ASSERT_TRUE(ended->start(PtslExecutable::compiled(executable(dir / "quick", "exit 0")), {}, {},
                             other.handler()));
    ASSERT_TRUE(other.wait());
    ended->whenEnded([&] { late = true; });
    EXPECT_TRUE(late);
}

namespace {

// A fake system whose only python3 has grpc_tools but answers the check only when the test
// opens the gate (or, at the latest, after 20 s). It runs helper scripts with /bin/sh.
struct SlowInterpreter {
    TempDir system;
    fs::path gate = system / "gate";
    fs::path checked = system / "checked";
    fs::path python = executable(system / "usr/local/bin/python3",
                                 "if [ \"$1\" = -c ]; then\n"
                                 "  n=0; while [ ! -e '" +
                                     gate.string() +
                                     "' ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done\n"
                                     "  echo done > '" +
                                     checked.string() +
                                     "'; exit 0\n"
                                     "fi\n"
                                     "exec /bin/sh \"$@\"");
    ScopedEnv root{"BRONTEL_SYSTEM_ROOT", system.path().string()};
    Python3Resolver resolver{[] { return findPython3(std::chrono::seconds(60)); }};
};

}  // namespace

// Starting a learn with a script helper never waits for the interpreter check: it runs on the
// run's own thread, and the helper starts once the check is done.
TEST(LearnHelperRun, AScriptHelperStartsOffTheCallingThreadWhileItsInterpreterIsChecked) {
    SlowInterpreter slow;
    TempDir dir;
    writeFile(dir / "ptsl_learn.py", "echo \"$@\" > '" + (dir / "ran").string() + "'\nexit 0\n");
    EndCatcher catcher;
    auto run = LearnHelperRun::make();
    ASSERT_TRUE(run->start(PtslExecutable::script(dir / "ptsl_learn.py"), {"--wav", "b.wav"}, {},
                           catcher.handler(), slow.resolver));
    // Back before the check has answered.
    EXPECT_FALSE(fs::exists(slow.checked));
    EXPECT_FALSE(catcher.arrived());
    EXPECT_FALSE(run->hasEnded());

    writeFile(slow.gate, "");
    const auto end = catcher.wait();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->started);
    EXPECT_TRUE(end->status.success());
    EXPECT_EQ(readFile(dir / "ran"), "--wav b.wav\n");
    EXPECT_EQ(run->process().executable(), slow.python);
    EXPECT_TRUE(slow.resolver.finished());
}

// Cancelled while the interpreter is being checked: the helper never starts.
TEST(LearnHelperRun, ACancelDuringTheInterpreterCheckMeansNoHelperEverRuns) {
    SlowInterpreter slow;
    TempDir dir;
    writeFile(dir / "ptsl_learn.py", "echo ran > '" + (dir / "ran").string() + "'\n");
    EndCatcher catcher;
    auto run = LearnHelperRun::make();
    ASSERT_TRUE(run->start(PtslExecutable::script(dir / "ptsl_learn.py"), {}, {}, catcher.handler(),
                           slow.resolver));
    run->terminate();
    writeFile(slow.gate, "");
    const auto end = catcher.wait();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->started);
    EXPECT_TRUE(run->hasEnded());
    EXPECT_FALSE(run->process().started());
    EXPECT_FALSE(fs::exists(dir / "ran"));
}
