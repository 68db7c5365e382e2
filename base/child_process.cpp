/*
 * Starts an executable with posix_spawn, giving it stdin from a pipe or /dev/null and stdout and
 * stderr into pipes or /dev/null, then runs a reader thread that polls the output pipes and hands
 * each chunk to a handler or keeps it up to a limit. The child's lifetime state sits in a shared
 * Life block with its own mutex, so the detached reaper and SIGKILL threads can outlive the
 * ChildProcess. Endings are detected with waitid and WNOWAIT, leaving the zombie to pin its pid
 * until reap(), so signals cannot reach a recycled pid. End callbacks are collected under the lock
 * and run after it is released. Output settings must be made before start(), which runs once.
 */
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

// Read by currentEnvironment() and passed to posix_spawn when no explicit environment was set.
extern char** environ;

namespace brontel::base {

namespace {

// Leaves the descriptor at -1, so a second call on the same variable does nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A child that has vanished from under us (someone else reaped it) ends with this status.
constexpr ExitStatus kLostStatus{ExitStatus::Kind::exited, -1};

// A normal exit carries its exit code and a kill or core dump carries the signal number, both in
// si_status; any other code gives kLostStatus.
ExitStatus statusOf(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED:
            return {ExitStatus::Kind::exited, info.si_status};
        case CLD_KILLED:
        case CLD_DUMPED:
            return {ExitStatus::Kind::signaled, info.si_status};
        default:
            return kLostStatus;
    }
}

// Whether the child has ended, without reaping it; empty while it runs.
std::optional<ExitStatus> peekEnd(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place and WNOHANG returns at once. An interrupted call counts
    // as still running; any other error, such as the child already reaped elsewhere, gives
    // kLostStatus.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) return std::nullopt;
        return kLostStatus;
    }
    // When nothing has ended, waitid succeeds and leaves si_pid at the zero it was initialised to.
    if (info.si_pid == 0) return std::nullopt;
    return statusOf(info);
}

// Blocks until the child has ended, without reaping it.
ExitStatus awaitEnd(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
            return statusOf(info);
        }
        if (errno != EINTR) return kLostStatus;
    }
}

using EndCallbacks = std::vector<std::function<void(ExitStatus)>>;

// Callers run this only after releasing Life's mutex, so a callback may call back into
// ChildProcess without deadlocking.
void runAll(EndCallbacks& callbacks, ExitStatus status) {
    for (auto& callback : callbacks) callback(status);
}

}  // namespace

// Held through a shared_ptr, so the detached threads from the destructor and terminate() keep it
// alive after the ChildProcess is gone.
struct ChildProcess::Life {
    std::mutex mutex;  // guards everything here
    std::condition_variable changed;
    pid_t pid = -1;
    // Set when the child leads its own process group; signal() then targets -pid, reaching the
    // whole group.
    bool ownGroup = false;
    std::optional<ExitStatus> status;  // once the child has ended
    // Once set, the pid may belong to another process, so signal() and reap() do nothing.
    bool reaped = false;
    bool terminateRequested = false;
    // Keeps a repeated terminate() from starting a second SIGKILL thread.
    bool escalationArmed = false;
    EndCallbacks whenEnded;

    // Until the reap the zombie keeps its ids: the signal cannot reach a stranger.
    void signal(int number) {
        if (pid > 0 && !reaped) ::kill(ownGroup ? -pid : pid, number);
    }
    // Returns the callbacks to run once the mutex is released.
    EndCallbacks noteEnded(ExitStatus ended) {
        // Only the first report counts, so each callback runs once and the first status is kept.
        if (status) return {};
        status = ended;
        changed.notify_all();
        // Empties the list; a whenEnded() after this finds status set and runs its callback at
        // once.
        return std::exchange(whenEnded, {});
    }
    // Once ended. After a terminate() what is left of the group goes with the child: once the
    // zombie is gone the group's id is no longer ours to signal.
    void reap() {
        if (pid <= 0 || reaped) return;
        if (terminateRequested && ownGroup) ::kill(-pid, SIGKILL);
        int waitStatus = 0;
        // The status collected here is dropped, because status already holds the one read by
        // waitid.
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        changed.notify_all();
    }
};

ChildProcess::ChildProcess() : life_(std::make_shared<Life>()) {}

ChildProcess::~ChildProcess() {
    // The reader thread must be stopped before the descriptors it polls are closed.
    stopReader();
    closeFd(inputFd_);
    closeFd(out_.fd);
    closeFd(err_.fd);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);

    EndCallbacks callbacks;
    std::optional<ExitStatus> status;
    {
        std::lock_guard lock(life_->mutex);
        // Never started or already reaped: nothing remains to wait for and no callbacks are
        // pending.
        if (pid_ <= 0 || life_->reaped) return;
        if (!life_->status) {
            if (auto ended = peekEnd(pid_)) callbacks = life_->noteEnded(*ended);
        }
        if (life_->status) {
            life_->reap();
            status = life_->status;
        } else {
            // Still running: whoever owned it chose not to wait, so reap it whenever it ends.
            std::thread([life = life_] {
                const ExitStatus ended = awaitEnd(life->pid);
                EndCallbacks late;
                {
                    std::lock_guard lock(life->mutex);
                    late = life->noteEnded(ended);
                    life->reap();
                }
                runAll(late, ended);
            }).detach();
        }
    }
    if (status) runAll(callbacks, *status);
}

void ChildProcess::setStandardOutput(Output output, ChunkHandler handler) {
    // Output settings only take effect if made before start().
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

// Replaces the first NAME=value entry in place or appends one. With name "PATH", "PATH=/usr/bin"
// is replaced, but "PATHX=1" is kept because its character after the name is not '='.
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
    // With asserts disabled, a second start() is refused here.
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
    // The wake pipe is needed only when a reader thread will run.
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
    // A stream not piped goes to /dev/null, so the child never shares this process's stdin, stdout
    // or stderr.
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
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group_ == ProcessGroup::own) {
        // Group 0 makes the child's own pid its group id, which is what signal() and reap() rely
        // on with ownGroup.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    const std::string path = executable_.string();
    std::vector<char*> argv;
    // argv[0] is the executable path; the strings outlive the posix_spawn call, which takes
    // non-const pointers.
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
    // The parent drops the child's ends at once, so the reader sees EOF once the child side closes
    // them and the child sees EOF when closeInput() runs.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeAll();
        return false;
    }

    // pid_ is set only after a successful spawn; Life's copy is written under its mutex because
    // other threads read it.
    pid_ = pid;
    {
        std::lock_guard lock(life_->mutex);
        life_->pid = pid;
        life_->ownGroup = group_ == ProcessGroup::own;
    }
    inputFd_ = std::exchange(inPipe[1], -1);
    if (anyPipe) {
        // A stream that was not piped keeps fd -1 and readLoop never polls it.
        out_.fd = outPipe[0];
        err_.fd = errPipe[0];
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        {
            std::lock_guard lock(mutex_);
            // Reset before the thread starts, so waitForOutput() cannot see an earlier value.
            outputDone_ = false;
        }
        reader_ = std::thread([this] { readLoop(); });
    }
    return true;
}

// Blocks in poll on the open output pipes plus the wake pipe, reading at most one chunk per ready
// stream per round.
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
        // Both streams have reached EOF: the loop ends with outputDone_ true.
        if (n == 0) break;
        fds[n] = pollfd{wakeRead_, POLLIN, 0};
        if (::poll(fds, n + 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the wake pipe means stopReader() wants the thread gone; unfinished streams
        // leave outputDone_ false.
        if (fds[n].revents != 0) {
            stopped = true;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            Stream& s = *streams[i];
            const ssize_t got = ::read(s.fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero is EOF, a negative value an error; either closes only that stream and the other
            // stays polled.
            if (got <= 0) {
                closeFd(s.fd);
                continue;
            }
            const std::string_view bytes(buffer.data(), static_cast<size_t>(got));
            // Handlers run on the reader thread without mutex_ held, and the view is valid only
            // during the call.
            if (s.handler) {
                s.handler(bytes);
            } else {
                keep(s, bytes);
            }
        }
    }
    std::lock_guard lock(mutex_);
    // readerFinished_ wakes waiters whether the loop ended at EOF or was stopped.
    outputDone_ = out_.fd < 0 && err_.fd < 0;
    readerFinished_ = true;
    readerCv_.notify_all();
}

bool ChildProcess::writeInput(std::string_view bytes) {
    // Serialises writers with closeInput(), so the descriptor cannot close mid-write.
    std::lock_guard lock(inputMutex_);
    if (inputFd_ < 0) return false;
    // A child that stopped reading would raise SIGPIPE: hold it blocked on this thread and take
    // back the one this write may have raised, so the caller only sees a failed write.
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    bool ok = true;
    // Loops over partial writes until all bytes are out or a write fails.
    while (!bytes.empty()) {
        const ssize_t n = ::write(inputFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // If the caller already had SIGPIPE blocked, a pending one may be the caller's and is left
    // alone; otherwise this write's own is consumed with a zero-timeout wait before restoring the
    // mask would deliver it.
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

void ChildProcess::keep(Stream& stream, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    stream.kept.append(bytes);
    // Trimmed in batches, so that keeping stays linear in what the child writes.
    if (stream.kept.size() > 2 * keptLimit_ + kReadChunkBytes) trimKept(stream, keptLimit_);
}

// Drops the oldest bytes from the front, keeping the newest limit bytes, and counts them in
// dropped.
void ChildProcess::trimKept(Stream& stream, size_t limit) {
    if (stream.kept.size() <= limit) return;
    const size_t excess = stream.kept.size() - limit;
    stream.kept.erase(0, excess);
    stream.dropped += excess;
}

// Peeks without reaping; if the child has just ended, the status is recorded and callbacks run on
// the calling thread.
bool ChildProcess::isRunning() {
    EndCallbacks callbacks;
    ExitStatus status;
    {
        std::lock_guard lock(life_->mutex);
        if (pid_ <= 0 || life_->status) return false;
        const auto ended = peekEnd(pid_);
        if (!ended) return true;
        callbacks = life_->noteEnded(*ended);
        status = *life_->status;
    }
    runAll(callbacks, status);
    return false;
}

ExitStatus ChildProcess::waitForExit() {
    if (pid_ <= 0) return kLostStatus;
    {
        std::lock_guard lock(life_->mutex);
        if (life_->status) return *life_->status;
    }
    // Waits without reaping, so that terminate() can never signal a recycled process id.
    const ExitStatus ended = awaitEnd(pid_);
    EndCallbacks callbacks;
    ExitStatus status;
    {
        std::lock_guard lock(life_->mutex);
        // If another thread noted the end first, nothing is returned and the first status stands.
        callbacks = life_->noteEnded(ended);
        status = *life_->status;
    }
    runAll(callbacks, status);
    return status;
}

// Polls at most every 5 ms, shortening the last sleep to the deadline: a 12 ms limit sleeps 5, 5
// and 2 ms, then returns empty if the child still runs.
std::optional<ExitStatus> ChildProcess::waitForExit(Duration limit) {
    if (pid_ <= 0) return kLostStatus;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (isRunning()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(
            std::min<Duration>(deadline - now, std::chrono::milliseconds(5)));
    }
    return exitStatus();
}

std::optional<ExitStatus> ChildProcess::exitStatus() const {
    std::lock_guard lock(life_->mutex);
    return life_->status;
}

// Each call sends SIGTERM again, but only the first arms the SIGKILL escalation.
void ChildProcess::terminate(Duration grace) {
    std::lock_guard lock(life_->mutex);
    if (pid_ <= 0 || life_->reaped) return;
    life_->signal(SIGTERM);
    life_->terminateRequested = true;
    if (life_->escalationArmed) return;
    life_->escalationArmed = true;
    // Its own thread: nobody else may be looking at the child when the grace runs out.
    std::thread([life = life_, grace] {
        std::unique_lock lock(life->mutex);
        // Ends early once reaped or, outside its own group, once the child has ended; in its own
        // group it waits for the reap or the grace, so leftover group members get SIGKILL.
        life->changed.wait_for(lock, grace,
                               [&] { return life->reaped || (life->status && !life->ownGroup); });
        life->signal(SIGKILL);
    }).detach();
}

// An ended child's status is passed at once on the caller's thread, and a never-started one gets
// kLostStatus; otherwise the callback runs on whichever thread first notes the end.
void ChildProcess::whenEnded(std::function<void(ExitStatus)> ended) {
    std::optional<ExitStatus> status;
    {
        std::lock_guard lock(life_->mutex);
        if (life_->status) {
            status = life_->status;
        } else if (pid_ > 0) {
            life_->whenEnded.push_back(std::move(ended));
            return;
        } else {
            status = kLostStatus;
        }
    }
    ended(*status);
}

bool ChildProcess::outputComplete() const {
    std::lock_guard lock(mutex_);
    return outputDone_;
}

void ChildProcess::waitForOutput() {
    // Waiting from the reader thread itself, for instance inside a handler, would wait on itself
    // forever.
    assert(!reader_.joinable() || reader_.get_id() != std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    readerCv_.wait(lock, [&] { return outputDone_ || readerFinished_; });
}

// True only if both streams reached EOF; false on timeout or when the reader was stopped.
bool ChildProcess::waitForOutput(Duration limit) {
    std::unique_lock lock(mutex_);
    readerCv_.wait_for(lock, limit, [&] { return outputDone_ || readerFinished_; });
    return outputDone_;
}

void ChildProcess::stopReader() {
    // Serialises the join between closeOutput() and the destructor; the wake byte breaks the
    // reader out of poll.
    std::lock_guard join(readerJoinMutex_);
    if (!reader_.joinable()) return;
    assert(reader_.get_id() != std::this_thread::get_id());
    if (wakeWrite_ >= 0) {
        const char c = 0;
        (void)!::write(wakeWrite_, &c, 1);
    }
    reader_.join();
}

void ChildProcess::closeOutput() {
    stopReader();
    // The reader is stopped first, so it no longer polls the descriptors closed here.
    std::lock_guard join(readerJoinMutex_);
    closeFd(out_.fd);
    closeFd(err_.fd);
}

std::string ChildProcess::takeStandardOutput() {
    std::lock_guard lock(mutex_);
    // Trims first, so at most keptLimit_ bytes are returned and the rest is added to dropped.
    trimKept(out_, keptLimit_);
    return std::exchange(out_.kept, {});
}

std::string ChildProcess::takeStandardError() {
    std::lock_guard lock(mutex_);
    trimKept(err_, keptLimit_);
    return std::exchange(err_.kept, {});
}

uint64_t ChildProcess::droppedStandardOutputBytes() const {
    std::lock_guard lock(mutex_);
    // Counts bytes already dropped plus those over the limit that the next take would drop.
    return out_.dropped + (out_.kept.size() > keptLimit_ ? out_.kept.size() - keptLimit_ : 0);
}

uint64_t ChildProcess::droppedStandardErrorBytes() const {
    std::lock_guard lock(mutex_);
    return err_.dropped + (err_.kept.size() > keptLimit_ ? err_.kept.size() - keptLimit_ : 0);
}

}  // namespace brontel::base
