/*
 * Starts a program with posix_spawn, with stdin from /dev/null and stdout and stderr going to two
 * files named after an output stem. A test can then signal it, wait a bounded time for it to exit,
 * and read those files back. The wait status is kept once the child is reaped, and the destructor
 * uses it to tell whether the child still needs killing.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"

namespace brontel::testing {

// A child process started with posix_spawn, its output in files; killed if a test leaves it
// running.
class SpawnedProcess {
  public:
    SpawnedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::filesystem::path& outputStem)
        : stdout_(outputStem.string() + ".out"), stderr_(outputStem.string() + ".err") {
        std::vector<std::string> argvText = {program.string()};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        // env is const, so it is copied to get the mutable char* entries that envp needs; these
        // copies must live until posix_spawn returns.
        std::vector<std::string> envText = env;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // posix_spawn does not search PATH, so program must be a path; on failure pid_ is set to
        // -1 so that started() reports false.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SpawnedProcess() {
        // Only a started child that waitForExit has not yet reaped is killed, and it is then
        // waited for so it does not linger as a zombie.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void signal(int sig) const { ::kill(pid_, sig); }

    // The exit code, or nullopt when it did not exit normally within a bounded wait.
    std::optional<int> waitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG polls every 2 ms, so a child that never exits gives nullopt after 10 s
            // instead of hanging the test.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    std::string output() const { return readFile(stdout_); }
    std::string errors() const { return readFile(stderr_); }
    // The raw wait status once the process has ended (after waitForExit).
    std::optional<int> waitStatus() const { return status_; }

  private:
    std::filesystem::path stdout_, stderr_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace brontel::testing
