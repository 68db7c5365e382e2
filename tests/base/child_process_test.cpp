/*
 * Exercises ChildProcess end to end by running small /bin/sh scripts written into a temporary
 * directory, then checking exit statuses, piped streams, output handlers, signals and process
 * groups. Each test configures a ChildProcess through its setters before start(), then drives it
 * with waitForExit() and usually waitForOutput() before taking the kept output. Tests that need a
 * descendant's pid have the script write it to a file, which pidIn polls for. Whether a process is
 * gone is judged through /proc, and each test signals or waits out the descendants it leaves
 * running before it returns.
 */
#include "base/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"

using brontel::base::ChildProcess;
using brontel::base::ExitStatus;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

namespace {

// Writes body after a /bin/sh shebang line, ends it with a newline and makes it executable with
// mode 0755, so ChildProcess can run it directly.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Liveness only: waits for something that must happen, failing after a generous bound.
template <class F>
bool eventually(F condition) {
    // The 20-second bound only limits a failing test; a passing wait returns as soon as the
    // condition holds, checking every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool processGone(pid_t pid) {
    // A zombie keeps its /proc entry until it is reaped, so this turns true only once the pid has
    // been reaped or never existed.
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace

// In the script, $$ is the shell's own pid, so "kill -TERM $$" makes the child die of the signal;
// that must be reported as signaled with the signal number, not as an exit code.
TEST(ChildProcess, ReportsHowTheChildEnded) {
    TempDir dir;
    struct Case {
        const char* body;
        ExitStatus expected;
    } cases[] = {
        {"exit 0", {ExitStatus::Kind::exited, 0}},
        {"exit 3", {ExitStatus::Kind::exited, 3}},
        {"kill -TERM $$", {ExitStatus::Kind::signaled, SIGTERM}},
        {"kill -KILL $$", {ExitStatus::Kind::signaled, SIGKILL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ChildProcess p;
        p.setExecutable(script(dir, "end.sh", c.body));
        ASSERT_TRUE(p.start());
        // waitForExit() returns the status, and exitStatus() afterwards holds the same value as an
        // optional; success() is true only for an exit with code 0.
        EXPECT_EQ(p.waitForExit(), c.expected);
        EXPECT_FALSE(p.isRunning());
        EXPECT_EQ(p.exitStatus(), c.expected);
        EXPECT_EQ(p.exitStatus()->success(), std::string(c.body) == "exit 0");
    }
}

TEST(ChildProcess, ThatCannotStartSaysSo) {
    TempDir dir;
    writeFile(dir / "plain.txt", "not a program\n");
    // Three ways to fail: a path that does not exist, a file written without execute permission,
    // and a directory. start() must return false for each, even with an output pipe requested, and
    // started() must stay false.
    for (const auto& path : {dir / "missing", dir / "plain.txt", dir.path()}) {
        SCOPED_TRACE(path);
        ChildProcess p;
        p.setExecutable(path);
        p.setStandardOutput(ChildProcess::Output::pipe);
        EXPECT_FALSE(p.start());
        EXPECT_FALSE(p.started());
        EXPECT_FALSE(p.isRunning());
    }
}

TEST(ChildProcess, PassesArgumentsAndEnvironmentVerbatim) {
    TempDir dir;
    ChildProcess p;
    p.setExecutable(
        script(dir, "args.sh",
               R"(for a in "$@"; do printf '[%s]' "$a"; done; printf '|%s|%s' "$ONLY" "$HOME")"));
    // The arguments include an empty one, an embedded quote, non-ASCII UTF-8 text and an equals
    // sign; the script prints each in brackets, so a split, merged or dropped argument changes the
    // output.
    p.setArguments({"two words", "", "quote\"d", "Réel 3 ✗", "--bounce-track=Dial 1"});
    auto env = std::vector<std::string>{"ONLY=old", "PATH=/usr/bin:/bin"};
    // The existing ONLY entry is replaced, and everything after the first '=' of the new text
    // stays part of the value.
    ChildProcess::setVariable(env, "ONLY", "new=value");
    // ONL is a prefix of ONLY but a different name, so it is appended rather than replacing ONLY,
    // which gives three entries.
    ChildProcess::setVariable(env, "ONL", "not ONLY");
    EXPECT_EQ(env.size(), 3u);
    p.setEnvironment(env);
    p.setStandardOutput(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.waitForExit().success());
    p.waitForOutput();
    // Only the given environment: HOME is not passed on.
    EXPECT_EQ(p.takeStandardOutput(),
              "[two words][][quote\"d][Réel 3 ✗][--bounce-track=Dial 1]|new=value|");
}

TEST(ChildProcess, KeepsTheStreamsApartAndNeverBlocksOnAFullPipe) {
    TempDir dir;
    // Far more than a pipe holds, on both streams; standard input is the null device.
    ChildProcess p;
    // cat copies standard input first and returns at once here only because input is the null
    // device. The script then writes 1,000,000 'e' bytes to stderr before 300,000 'o' bytes to
    // stdout, so a reader that left stderr unread while waiting on stdout would leave the child
    // stuck on a full pipe.
    p.setExecutable(script(dir, "chatty.sh",
                           "cat; head -c 1000000 /dev/zero | tr '\\0' e >&2; "
                           "head -c 300000 /dev/zero | tr '\\0' o; echo done"));
    p.setStandardOutput(ChildProcess::Output::pipe);
    p.setStandardError(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.waitForExit().success());
    p.waitForOutput();
    // Expected true here, where both streams ended normally, and false in
    // ClosingTheOutputEndsAWaitThatADescendantWouldKeepOpen, where the output is closed early.
    EXPECT_TRUE(p.outputComplete());
    const std::string out = p.takeStandardOutput();
    const std::string err = p.takeStandardError();
    EXPECT_EQ(out, std::string(300000, 'o') + "done\n");
    EXPECT_EQ(err, std::string(1000000, 'e'));
    // takeStandardOutput() moves the kept bytes out, so a second call yields an empty string.
    EXPECT_EQ(p.takeStandardOutput(), "");
}

TEST(ChildProcess, HandsEachReadToTheHandlerOnTheReaderThread) {
    TempDir dir;
    std::string seen;
    size_t largest = 0;
    std::thread::id readerThread;
    ChildProcess p;
    p.setExecutable(script(dir, "big.sh", "head -c 200000 /dev/zero | tr '\\0' x"));
    // With a handler, each read is passed as a string_view on the reader thread. The lambda writes
    // seen, largest and readerThread without a lock, and the test thread reads them only after
    // waitForOutput() has returned.
    p.setStandardOutput(ChildProcess::Output::pipe, [&](std::string_view bytes) {
        seen.append(bytes);
        largest = std::max(largest, bytes.size());
        readerThread = std::this_thread::get_id();
    });
    ASSERT_TRUE(p.start());
    p.waitForExit();
    p.waitForOutput();
    EXPECT_EQ(seen, std::string(200000, 'x'));
    // No single call may carry more than kReadChunkBytes, however much the child writes at once.
    EXPECT_LE(largest, ChildProcess::kReadChunkBytes);
    EXPECT_NE(readerThread, std::this_thread::get_id());
    EXPECT_EQ(p.takeStandardOutput(), "");  // given to the handler, not kept
}

TEST(ChildProcess, TerminateEndsAHangingChild) {
    TempDir dir;
    ChildProcess p;
    // exec replaces the shell with sleep, so the SIGTERM from terminate() reaches sleep itself,
    // which dies of it.
    p.setExecutable(script(dir, "hang.sh", "exec sleep 600"));
    p.setStandardOutput(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.isRunning());
    // exitStatus() is an empty optional while the child runs.
    EXPECT_FALSE(p.exitStatus());
    p.terminate();
    EXPECT_EQ(p.waitForExit(), (ExitStatus{ExitStatus::Kind::signaled, SIGTERM}));
    p.waitForOutput();
    p.terminate();  // after the end: nothing to signal, and no harm
}

TEST(ChildProcess, WaitAndTerminateFromAnotherThread) {
    TempDir dir;
    ChildProcess p;
    p.setExecutable(script(dir, "hang.sh", "exec sleep 600"));
    ASSERT_TRUE(p.start());
    ExitStatus status;
    // The waiter may or may not be blocked in waitForExit() yet when terminate() is called; either
    // way it must wake with the signaled status.
    std::thread waiter([&] { status = p.waitForExit(); });
    p.terminate();
    waiter.join();
    EXPECT_EQ(status, (ExitStatus{ExitStatus::Kind::signaled, SIGTERM}));
}

TEST(ChildProcess, DoesNotPassOnTheIgnoredBrokenPipeSignal) {
    // The application ignores SIGPIPE for its sockets; a helper writing to a closed pipe must
    // still end the usual way.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // Installs SIG_IGN in the test process and keeps the old action so that it can be restored
    // once the child has ended.
    sigaction(SIGPIPE, &ignore, &previous);
    ChildProcess p;
    p.setExecutable("/bin/cat");
    // cat prints its own /proc/self/status as the child sees it after exec; its SigIgn line is the
    // hex mask of ignored signals.
    p.setArguments({"/proc/self/status"});
    p.setStandardOutput(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    p.waitForExit();
    p.waitForOutput();
    sigaction(SIGPIPE, &previous, nullptr);
    const std::string status = p.takeStandardOutput();
    const auto at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos);
    // The mask is the 16 hex digits after "SigIgn:\t", which is 8 characters long; bit SIGPIPE-1
    // is set when the child inherited the ignored disposition, since ignored signals survive exec.
    const unsigned long long ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ChildProcess, TalksThroughStandardInput) {
    ChildProcess p;
    p.setExecutable("/bin/cat");
    p.setStandardInput(ChildProcess::Input::pipe);
    p.setStandardOutput(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.writeInput("title 0 Edit: Reel 3\n"));
    // 200,000 bytes are more than a pipe holds; cat echoes them to stdout while the reader drains
    // it, so the write can finish.
    EXPECT_TRUE(p.writeInput(std::string(200000, 'z')));
    p.closeInput();
    // Once closeInput() has been called, writeInput() returns false instead of writing.
    EXPECT_FALSE(p.writeInput("after the end\n"));
    EXPECT_TRUE(p.waitForExit().success());
    p.waitForOutput();
    EXPECT_EQ(p.takeStandardOutput(), "title 0 Edit: Reel 3\n" + std::string(200000, 'z'));
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsQuietly) {
    ChildProcess p;
    // /bin/true exits without reading, so once it has been waited for no one holds the read end of
    // its input pipe, and the write meets a broken pipe.
    p.setExecutable("/bin/true");
    p.setStandardInput(ChildProcess::Input::pipe);
    ASSERT_TRUE(p.start());
    p.waitForExit();
    // The process would die of SIGPIPE here if the write let it through.
    EXPECT_FALSE(p.writeInput(std::string(100000, 'a')));
}

// The pid is checked through /proc after the ChildProcess has been destroyed; because a zombie
// keeps its /proc entry, processGone turning true shows that the exit is still reaped with no
// object left.
TEST(ChildProcess, ADroppedRunningChildIsReapedWhenItEnds) {
    TempDir dir;
    pid_t pid = 0;
    {
        ChildProcess p;
        p.setExecutable(script(dir, "hang.sh", "exec sleep 600"));
        p.setStandardOutput(ChildProcess::Output::pipe);
        ASSERT_TRUE(p.start());
        pid = p.processId();
    }
    ASSERT_FALSE(processGone(pid));  // still running: dropping the object does not kill it
    ::kill(pid, SIGKILL);
    // Once killed, no zombie stays behind.
    EXPECT_TRUE(eventually([&] { return processGone(pid); }));
}

namespace {

// The pid a script wrote to `file`, once it has.
pid_t pidIn(const std::filesystem::path& file) {
    std::string text;
    // Polls until the file holds a whole line, so a half-written echo is never parsed; std::stoi
    // reads the digits and stops at the newline.
    EXPECT_TRUE(eventually([&] {
        text = brontel::testing::readFile(file);
        return text.find('\n') != std::string::npos;
    }));
    return static_cast<pid_t>(std::stoi(text));
}

}  // namespace

// A child deaf to SIGTERM, with a descendant just as deaf: terminate() kills both once the grace
// has passed.
TEST(ChildProcess, TerminateEscalatesToKillForTheWholeGroup) {
    TempDir dir;
    ChildProcess p;
    // trap '' TERM makes the shell ignore SIGTERM, and the backgrounded sleep inherits that
    // ignored disposition, so SIGTERM alone ends neither of them.
    p.setExecutable(script(dir, "deaf.sh",
                           "trap '' TERM\nsleep 600 &\necho $! > '" + (dir / "child").string() +
                               "'\nwhile :; do sleep 1; done"));
    // A group of its own lets terminate() signal the child together with every descendant still in
    // that group.
    p.setProcessGroup(ChildProcess::ProcessGroup::own);
    ASSERT_TRUE(p.start());
    const pid_t child = pidIn(dir / "child");
    // After the 100 ms grace, the deaf group is sent SIGKILL, so the expected status is signaled
    // by SIGKILL.
    p.terminate(std::chrono::milliseconds(100));
    // Bounded: without the escalation the child would never end.
    EXPECT_EQ(p.waitForExit(std::chrono::seconds(20)),
              (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
}

// Without a group of its own only the child itself is signalled.
TEST(ChildProcess, TerminateLeavesOthersAloneWithoutAGroupOfItsOwn) {
    TempDir dir;
    ChildProcess p;
    // Without setProcessGroup the child shares the test's group, so terminate() must signal only
    // the child's own pid; the backgrounded sleep outlives it and is killed by hand at the end.
    p.setExecutable(script(
        dir, "parent.sh",
        "sleep 600 &\necho $! > '" + (dir / "child").string() + "'\nwhile :; do sleep 1; done"));
    ASSERT_TRUE(p.start());
    const pid_t child = pidIn(dir / "child");
    p.terminate();
    EXPECT_EQ(p.waitForExit(), (ExitStatus{ExitStatus::Kind::signaled, SIGTERM}));
    EXPECT_FALSE(processGone(child));
    ::kill(child, SIGKILL);
}

// The end is told once: to a watcher that came before, and at once to one that comes after.
TEST(ChildProcess, WhenEndedTellsEachWatcherOnce) {
    TempDir dir;
    ChildProcess p;
    // The script loops until the file "go" exists and then exits with code 4, so the test decides
    // exactly when the child ends.
    p.setExecutable(
        script(dir, "gate.sh",
               "until [ -e '" + (dir / "go").string() + "' ]; do sleep 0.01; done\nexit 4"));
    ASSERT_TRUE(p.start());
    std::mutex m;
    std::vector<ExitStatus> early, late;
    p.whenEnded([&](ExitStatus s) {
        std::lock_guard lock(m);
        early.push_back(s);
    });
    // With a timeout, waitForExit() returns std::nullopt when the time runs out and the child is
    // still running.
    EXPECT_EQ(p.waitForExit(std::chrono::milliseconds(20)), std::nullopt);  // still running
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(early.empty());
    }
    writeFile(dir / "go", "");
    const ExitStatus four{ExitStatus::Kind::exited, 4};
    EXPECT_EQ(p.waitForExit(), four);
    EXPECT_FALSE(p.isRunning());
    // A watcher registered after the end is told at once, with the same status.
    p.whenEnded([&](ExitStatus s) {
        std::lock_guard lock(m);
        late.push_back(s);
    });
    // The lock is held through the checks because watchers may run on another thread; the test
    // expects the early watcher to have run by the time waitForExit() returned.
    std::lock_guard lock(m);
    EXPECT_EQ(early, std::vector<ExitStatus>{four});
    EXPECT_EQ(late, std::vector<ExitStatus>{four});
}

// A dropped child that was told to terminate is still watched: its end reaches the watcher.
TEST(ChildProcess, ADroppedTerminatedChildStillReportsItsEnd) {
    TempDir dir;
    std::mutex m;
    std::condition_variable cv;
    // m, cv and seen are declared outside the block because the watcher runs after p has been
    // destroyed.
    std::optional<ExitStatus> seen;
    {
        ChildProcess p;
        p.setExecutable(script(dir, "deaf.sh",
                               "trap '' TERM\necho $$ > '" + (dir / "ready").string() +
                                   "'\nwhile :; do sleep 1; done"));
        p.setProcessGroup(ChildProcess::ProcessGroup::own);
        ASSERT_TRUE(p.start());
        // Waiting for the ready file ensures the trap is set before terminate(); an earlier
        // SIGTERM could kill the shell and report SIGTERM instead of SIGKILL.
        pidIn(dir / "ready");
        p.whenEnded([&](ExitStatus s) {
            std::lock_guard lock(m);
            seen = s;
            cv.notify_all();
        });
        // The 50 ms grace is still pending when p is destroyed at the end of this block; the
        // escalation to SIGKILL and the report to the watcher must still happen.
        p.terminate(std::chrono::milliseconds(50));
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.has_value(); }));
    EXPECT_EQ(*seen, (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
}

// Output without a handler keeps only its last bytes, however much the child writes.
TEST(ChildProcess, KeptOutputIsCappedToItsLastBytes) {
    TempDir dir;
    ChildProcess p;
    p.setExecutable(script(dir, "chatty.sh",
                           "head -c 3000000 /dev/zero | tr '\\0' a\nprintf 'the end'\n"
                           "head -c 500000 /dev/zero >&2"));
    p.setStandardOutput(ChildProcess::Output::pipe);
    p.setStandardError(ChildProcess::Output::pipe);
    // The limit applies to each stream separately and keeps the most recent bytes.
    p.setKeptLimit(1000);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitForExit().success());
    p.waitForOutput();
    // Stdout carries 3,000,000 'a' bytes plus the 7 bytes of "the end", 3,000,007 in all; keeping
    // the last 1000 drops 2,999,007, leaving 993 'a' bytes followed by "the end".
    EXPECT_EQ(p.droppedStandardOutputBytes(), 3000007u - 1000u);
    EXPECT_EQ(p.takeStandardOutput(), std::string(993, 'a') + "the end");
    // Stderr carries 500,000 zero bytes; 1000 are kept and 499,000 dropped.
    EXPECT_EQ(p.takeStandardError(), std::string(1000, '\0'));
    EXPECT_EQ(p.droppedStandardErrorBytes(), 499000u);
}

// A descendant that holds the output open: the wait for it is bounded, and closing the output
// keeps what was read.
TEST(ChildProcess, ClosingTheOutputEndsAWaitThatADescendantWouldKeepOpen) {
    TempDir dir;
    ChildProcess p;
    // The backgrounded sleep inherits the stdout and stderr pipes, so neither stream reaches end
    // of file while it lives, even after the script has exited.
    p.setExecutable(script(
        dir, "leaves.sh",
        "sleep 600 &\necho $! > '" + (dir / "child").string() + "'\necho said\necho also >&2"));
    p.setStandardOutput(ChildProcess::Output::pipe);
    p.setStandardError(ChildProcess::Output::pipe);
    p.setProcessGroup(ChildProcess::ProcessGroup::own);
    ASSERT_TRUE(p.start());
    const pid_t child = pidIn(dir / "child");
    EXPECT_TRUE(p.waitForExit().success());
    // With a timeout, waitForOutput() returns false when the streams are still open at the
    // deadline.
    EXPECT_FALSE(p.waitForOutput(std::chrono::milliseconds(50)));
    // What has been read so far can be taken before the streams end; the check is polled because
    // reading happens on another thread.
    ASSERT_TRUE(eventually([&] { return p.takeStandardOutput() == "said\n"; }));
    p.closeOutput();
    p.waitForOutput();  // returns at once now
    EXPECT_FALSE(p.outputComplete());
    EXPECT_EQ(p.takeStandardError(), "also\n");
    // The child has ended, yet its group can still be told to go.
    p.terminate(std::chrono::milliseconds(50));
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
}
