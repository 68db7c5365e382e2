#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace brontel::testing {

// A blocking AF_UNIX stream client for tests, with bounded waits on every read.
class UnixClient {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPatience{5000};

    UnixClient() = default;
    explicit UnixClient(int fd) : fd_(fd) {}
    UnixClient(UnixClient&& other) noexcept
        : fd_(other.fd_), buffered_(std::move(other.buffered_)) {
        other.fd_ = -1;
    }
    UnixClient& operator=(UnixClient&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.fd_;
            buffered_ = std::move(other.buffered_);
            other.fd_ = -1;
        }
        return *this;
    }
    ~UnixClient() { close(); }

    // Retries while the server is not listening yet (no file, or a file nobody listens on).
    static std::optional<UnixClient> connect(const std::filesystem::path& path,
                                             std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return std::nullopt;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                return UnixClient(fd);
            }
            const int err = errno;
            ::close(fd);
            if ((err != ENOENT && err != ECONNREFUSED) || Clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int fd() const { return fd_; }

    // False once the server has closed the connection.
    bool sendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // The next line without its line feed; nullopt when the peer closed or nothing came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            if (const auto lf = buffered_.find('\n'); lf != std::string::npos) {
                std::string line = buffered_.substr(0, lf);
                buffered_.erase(0, lf + 1);
                return line;
            }
            if (fill(deadline) <= 0) return std::nullopt;
        }
    }

    // Reads until exactly `size` bytes came (or the peer closed, or time ran out).
    std::string readBytes(size_t size, std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        while (buffered_.size() < size && fill(deadline) > 0) {
        }
        std::string out = buffered_.substr(0, size);
        buffered_.erase(0, out.size());
        return out;
    }

    // True when the peer closed the connection; `received` gets whatever came before.
    bool waitForClose(std::string* received = nullptr,
                      std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            const ssize_t n = fill(deadline);
            if (n == 0) break;
            if (n < 0) {
                if (received) *received = buffered_;
                return false;
            }
        }
        if (received) *received = buffered_;
        return true;
    }

    // Whether bytes (or an end of stream) are waiting right now.
    bool readable() const {
        if (!buffered_.empty()) return true;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    // > 0 bytes appended; 0 end of stream; -1 time ran out or error.
    ssize_t fill(Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return -1;
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == ECONNRESET ? 0 : -1;
            buffered_.append(chunk, static_cast<size_t>(n));
            return n;
        }
    }

    int fd_ = -1;
    std::string buffered_;
};

}  // namespace brontel::testing
