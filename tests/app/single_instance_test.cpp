// The per-user guard on its own: real lock files, real local sockets, a real child process.

#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/manual_main_queue.h"
#include "common/temp_dir.h"

namespace {

using brontel::platform::SingleInstance;
using Outcome = SingleInstance::Outcome;

// make() builds a new guard on the same dir_ each time, so several guards in one process contend
// as separate copies would. forwards_ counts the first copy's callbacks, and is read only after
// queue_.runUntilIdle() has run them.
class SingleInstanceTest : public ::testing::Test {
  protected:
    std::unique_ptr<SingleInstance> make() { return std::make_unique<SingleInstance>(dir_); }

    brontel::testing::TempDir tmp_;
    std::filesystem::path dir_ = tmp_ / "runtime";
    brontel::base::ManualMainQueue queue_;
    int forwards_ = 0;
};

TEST_F(SingleInstanceTest, ALaterCopyAsksTheFirstToComeForwardAndGivesWay) {
    auto first = make();
    ASSERT_EQ(first->acquireOrHandOver(), Outcome::first);
    first->listen(queue_, [this] { ++forwards_; });

    for (int copy = 0; copy < 2; ++copy) {
        auto later = make();
        EXPECT_EQ(later->acquireOrHandOver(), Outcome::handedOver);
    }
    // Neither hand-over has reached the callback until the queue is drained, so the count is
    // checked after this.
    queue_.runUntilIdle();
    EXPECT_EQ(forwards_, 2);
    EXPECT_TRUE(std::filesystem::exists(first->activationSocketPath()));
}

TEST_F(SingleInstanceTest, TheLockGoesWithTheCopyThatHeldItEvenAfterACrash) {
    auto first = make();
    ASSERT_EQ(first->acquireOrHandOver(), Outcome::first);
    first.reset();
    // A crashed copy leaves its activation socket behind; the kernel drops its lock.
    {
        // Binds a socket at the activation path and closes it without unlinking it, which leaves a
        // stale socket file with nobody listening. strcpy assumes the path fits in sun_path.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir_ / "brontel.activate").string();
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto next = make();
    // The stale file does not stop the next copy from becoming first.
    ASSERT_EQ(next->acquireOrHandOver(), Outcome::first);
    next->listen(queue_, [this] { ++forwards_; });
    // A temporary guard, destroyed at the end of the statement, after it has handed over.
    EXPECT_EQ(make()->acquireOrHandOver(), Outcome::handedOver);
    queue_.runUntilIdle();
    EXPECT_EQ(forwards_, 1);
}

TEST_F(SingleInstanceTest, AChildProcessDoesNotInheritTheLock) {
    auto first = make();
    ASSERT_EQ(first->acquireOrHandOver(), Outcome::first);
    // A helper started by the first copy outlives it.
    pid_t child = -1;
    // "read line" blocks until the pipe's write end is closed, so the child stays alive until the
    // end of the test.
    char sh[] = "/bin/sh", dashC[] = "-c", script[] = "read line";
    char* argv[] = {sh, dashC, script, nullptr};
    int pipeFds[2];
    // O_CLOEXEC keeps the write end out of the child; only the dup2 copy on its stdin is
    // inherited.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    ASSERT_EQ(::posix_spawn(&child, sh, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);

    first.reset();
    // The child still runs, yet a new copy is first.
    EXPECT_EQ(make()->acquireOrHandOver(), Outcome::first);

    ::close(pipeFds[1]);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SingleInstanceTest, AFirstCopyThatNeverAnswersIsStillNotReplaced) {
    auto first = make();
    ASSERT_EQ(first->acquireOrHandOver(), Outcome::first);
    // No listen(): the request is never taken.
    EXPECT_EQ(make()->acquireOrHandOver(), Outcome::otherRunning);
}

}  // namespace
