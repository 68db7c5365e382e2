#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "base/paths.h"

namespace brontel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "forward\n";
constexpr std::string_view kAnswer = "ok\n";
// How long a later copy keeps trying: the first copy may hold the lock a moment before it
// listens, and answers from its own thread.
constexpr auto kHandOverLimit = std::chrono::seconds(2);

bool fillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
    const std::string text = path.string();
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until a line feed, the peer's end or the deadline.
std::string readLine(int fd, Clock::time_point deadline) {
    std::string text;
    char buf[64];
    while (text.find('\n') == std::string::npos && text.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::filesystem::path SingleInstance::defaultRuntimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::filesystem::path(runtime);
    }
    return base::userTemporaryDirectory() / ("brontel-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(std::filesystem::path runtimeDirectory)
    : directory_(std::move(runtimeDirectory)),
      lockPath_(directory_ / "brontel.lock"),
      socketPath_(directory_ / "brontel.activate") {}

SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &byte, 1);
        listener_.join();
    }
    for (int fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    // The lock goes with the descriptor; the file stays, so that a later copy never locks a file
    // another copy has just unlinked.
    if (lockFd_ >= 0) ::close(lockFd_);
}

SingleInstance::Outcome SingleInstance::acquireOrHandOver() {
    std::error_code ec;
    if (!std::filesystem::exists(directory_, ec)) {
        std::filesystem::create_directories(directory_, ec);
        ::chmod(directory_.c_str(), 0700);
    }
    // Close-on-exec: a helper program started later must not keep the lock after we are gone.
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return Outcome::unavailable;
    while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        ::close(lockFd_);
        lockFd_ = -1;
        if (errno != EWOULDBLOCK) return Outcome::unavailable;
        return handOver() ? Outcome::handedOver : Outcome::otherRunning;
    }
    // For whoever looks: the process that holds the lock.
    if (::ftruncate(lockFd_, 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const ssize_t n = ::pwrite(lockFd_, pid.data(), pid.size(), 0);
    }

    // We hold the lock, so any activation socket left here is a crashed copy's.
    sockaddr_un addr{};
    if (fillAddress(socketPath_, addr)) {
        ::unlink(socketPath_.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ >= 0 &&
            (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
             ::listen(listenFd_, 4) != 0)) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
    }
    return Outcome::first;
}

bool SingleInstance::handOver() {
    sockaddr_un addr{};
    if (!fillAddress(socketPath_, addr)) return false;
    const auto deadline = Clock::now() + kHandOverLimit;
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const bool answered = writeAll(fd, kRequest) && readLine(fd, deadline) == kAnswer;
            ::close(fd);
            return answered;
        }
        ::close(fd);
        if (Clock::now() >= deadline) return false;
        // The first copy has the lock but is not listening yet.
        ::usleep(20 * 1000);
    }
}

void SingleInstance::listen(base::MainQueue& mainQueue, std::function<void()> comeForward) {
    if (listenFd_ < 0 || listener_.joinable()) return;
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    mainQueue_ = &mainQueue;
    comeForward_ = std::make_shared<std::function<void()>>(std::move(comeForward));
    listener_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A peer that connects and says nothing must not hold up the next one for long.
        if (readLine(client, Clock::now() + std::chrono::seconds(1)) == kRequest) {
            mainQueue_->post([action = comeForward_] { (*action)(); });
            writeAll(client, kAnswer);
        }
        ::close(client);
    }
}

}  // namespace brontel::platform
