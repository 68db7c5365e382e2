#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <utility>

extern char** environ;

namespace brontel::base {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A child that has vanished from under us (someone else reaped it) ends with this status.
constexpr ExitStatus kLostStatus{ExitStatus::Kind::exited, -1};

}  // namespace

ChildProcess::~ChildProcess() {
    if (reader_.joinable()) {
        if (wakeWrite_ >= 0) {
            const char c = 0;
            (void)!::write(wakeWrite_, &c, 1);
        }
        reader_.join();
    }
    closeFd(inputFd_);
    closeFd(out_.fd);
    closeFd(err_.fd);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);

    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            // Still running: whoever owned it chose not to wait, so reap it whenever it ends.
            std::thread([pid = pid_] {
                int s = 0;
                while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
}

void ChildProcess::setStandardOutput(Output output, ChunkHandler handler) {
    assert(pid_ < 0);
    out_.output = output;
    out_.handler = std::move(handler);
}

void ChildProcess::setStandardError(Output output, ChunkHandler handler) {
    assert(pid_ < 0);
    err_.output = output;
    err_.handler = std::move(handler);
}

std::vector<std::string> ChildProcess::currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void ChildProcess::setVariable(std::vector<std::string>& environment, std::string_view name,
                               std::string_view value) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    for (auto& e : environment) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
            e[name.size()] == '=') {
            e = std::move(entry);
            return;
        }
    }
    environment.push_back(std::move(entry));
}

bool ChildProcess::start() {
    assert(pid_ < 0 && "a ChildProcess starts once");
    if (pid_ > 0) return false;

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int wake[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1],
                        &wake[0], &wake[1]}) {
            closeFd(*fd);
        }
    };
    const bool anyPipe = out_.output == Output::pipe || err_.output == Output::pipe;
    // Close-on-exec everywhere, so that no other child started meanwhile keeps our pipes open.
    if ((inputMode_ == Input::pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        (out_.output == Output::pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (err_.output == Output::pipe && ::pipe2(errPipe, O_CLOEXEC) != 0) ||
        (anyPipe && ::pipe2(wake, O_CLOEXEC) != 0)) {
        closeAll();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputMode_ == Input::pipe) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (out_.output == Output::pipe) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (err_.output == Output::pipe) {
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    // The application ignores SIGPIPE for its sockets; the child must not inherit that, nor our
    // blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string path = executable_.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment_) {
        for (auto& e : *environment_) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                                 environment_ ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeAll();
        return false;
    }

    pid_ = pid;
    inputFd_ = std::exchange(inPipe[1], -1);
    if (anyPipe) {
        out_.fd = outPipe[0];
        err_.fd = errPipe[0];
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        {
            std::lock_guard lock(mutex_);
            outputDone_ = false;
        }
        reader_ = std::thread([this] { readLoop(); });
    }
    return true;
}

void ChildProcess::readLoop() {
    std::string buffer(kReadChunkBytes, '\0');
    bool stopped = false;
    while (!stopped) {
        pollfd fds[3];
        Stream* streams[2];
        nfds_t n = 0;
        for (Stream* s : {&out_, &err_}) {
            if (s->fd >= 0) {
                fds[n] = pollfd{s->fd, POLLIN, 0};
                streams[n++] = s;
            }
        }
        if (n == 0) break;
        fds[n] = pollfd{wakeRead_, POLLIN, 0};
        if (::poll(fds, n + 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[n].revents != 0) {
            stopped = true;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            Stream& s = *streams[i];
            const ssize_t got = ::read(s.fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                closeFd(s.fd);
                continue;
            }
            const std::string_view bytes(buffer.data(), static_cast<size_t>(got));
            if (s.handler) {
                s.handler(bytes);
            } else {
                std::lock_guard lock(mutex_);
                s.kept.append(bytes);
            }
        }
    }
    std::lock_guard lock(mutex_);
    outputDone_ = out_.fd < 0 && err_.fd < 0;
    readerFinished_ = true;
    readerCv_.notify_all();
}

bool ChildProcess::writeInput(std::string_view bytes) {
    std::lock_guard lock(inputMutex_);
    if (inputFd_ < 0) return false;
    // A child that stopped reading would raise SIGPIPE: hold it blocked on this thread and take
    // back the one this write may have raised, so the caller only sees a failed write.
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    bool ok = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(inputFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (!ok && !sigismember(&previous, SIGPIPE)) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec zero{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void ChildProcess::closeInput() {
    std::lock_guard lock(inputMutex_);
    closeFd(inputFd_);
}

void ChildProcess::recordStatus(int waitStatus) {
    reaped_ = true;
    if (WIFSIGNALED(waitStatus)) {
        status_ = ExitStatus{ExitStatus::Kind::signaled, WTERMSIG(waitStatus)};
    } else if (WIFEXITED(waitStatus)) {
        status_ = ExitStatus{ExitStatus::Kind::exited, WEXITSTATUS(waitStatus)};
    } else {
        status_ = kLostStatus;
    }
}

bool ChildProcess::isRunning() {
    std::lock_guard lock(mutex_);
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    const pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == 0) return true;
    if (w == pid_) {
        recordStatus(status);
    } else {
        reaped_ = true;
        status_ = kLostStatus;
    }
    return false;
}

ExitStatus ChildProcess::waitForExit() {
    if (pid_ <= 0) return kLostStatus;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reaped_) return *status_;
        }
        // Wait without reaping, so that terminate() can never signal a recycled process id.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (reaped_) return *status_;
        int status = 0;
        if (r == 0 && ::waitpid(pid_, &status, 0) == pid_) {
            recordStatus(status);
        } else {
            reaped_ = true;
            status_ = kLostStatus;
        }
        return *status_;
    }
}

std::optional<ExitStatus> ChildProcess::exitStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

bool ChildProcess::outputComplete() const {
    std::lock_guard lock(mutex_);
    return outputDone_;
}

void ChildProcess::waitForOutput() {
    assert(!reader_.joinable() || reader_.get_id() != std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    readerCv_.wait(lock, [&] { return outputDone_ || readerFinished_ || !reader_.joinable(); });
}

std::string ChildProcess::takeStandardOutput() {
    std::lock_guard lock(mutex_);
    return std::exchange(out_.kept, {});
}

std::string ChildProcess::takeStandardError() {
    std::lock_guard lock(mutex_);
    return std::exchange(err_.kept, {});
}

}  // namespace brontel::base
