#include "link/ipc_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "link/plugin_messages.h"
#include "support/diagnostic_log.h"

namespace brontel::link {

using support::DiagnosticLog;

namespace {

constexpr char kQueueLabelPrefix[] = "com.brontel.lite";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t extra;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (size_t i = 2; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

// Each missing folder of the path is made private to the user; existing ones are left alone.
void makePrivateDirectories(const std::filesystem::path& dir) {
    std::filesystem::path built;
    for (const auto& part : dir) {
        built /= part;
        struct stat st {};
        if (::stat(built.c_str(), &st) == 0) continue;
        if (::mkdir(built.c_str(), 0700) == 0) ::chmod(built.c_str(), 0700);
    }
}

std::string errorText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

// The work one connection has handed to the main thread and that has not run there yet. Reading
// stops while too much of it waits, so a peer cannot pile up work faster than the main thread
// takes it. A connection that ends before the main thread has run any of its work is dropped
// whole: the main thread never saw it, so there is nothing to tear down.
class IPCServer::Inbox : public std::enable_shared_from_this<Inbox> {
  public:
    // Server queue. False when the server is stopping.
    bool waitForRoom(const Limits& limits) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
            return closed_ || (waiting_.size() < limits.maxWaitingMessages &&
                               waitingBytes_ < limits.maxWaitingBytes);
        });
        return !closed_;
    }

    // Server queue.
    void add(base::Task task, size_t bytes, base::MainQueue& mainQueue) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back({std::move(task), bytes});
            waitingBytes_ += bytes;
        }
        mainQueue.post([self = shared_from_this()] { self->runNext(); });
    }

    // Server queue, once the connection has ended while the server runs. True when the main
    // thread has run some of its work and so must hear of the end; otherwise whatever still
    // waits is dropped here, on this thread.
    bool endConnection() {
        std::deque<Item> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex_);
        if (seen_) return true;
        abandoned_ = true;
        dropped.swap(waiting_);
        waitingBytes_ = 0;
        return false;
    }

    // Any thread: stop() wakes a reader waiting for room.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        room_.notify_all();
    }

  private:
    struct Item {
        base::Task task;
        size_t bytes = 0;
    };

    // Main thread, once per item added, in order.
    void runNext() {
        Item item;
        {
            std::lock_guard lock(mutex_);
            if (abandoned_ || waiting_.empty()) return;
            item = std::move(waiting_.front());
            waiting_.pop_front();
            waitingBytes_ -= item.bytes;
            seen_ = true;
        }
        room_.notify_all();
        item.task();
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Item> waiting_;
    size_t waitingBytes_ = 0;
    bool seen_ = false;       // the main thread has run some of this connection's work
    bool abandoned_ = false;  // ended unseen: nothing more runs
    bool closed_ = false;     // the server is stopping
};

std::filesystem::path IPCServer::defaultSocketPath() {
    return base::homeDirectory() / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
}

IPCServer::IPCServer(base::MainQueue& mainQueue, const base::Preferences& preferences,
                     std::unique_ptr<PeerVerifier> verifier,
                     std::optional<std::filesystem::path> socketPathOverride)
    : mainQueue_(mainQueue),
      preferences_(preferences),
      verifier_(std::move(verifier)),
      socketPath_(socketPathOverride ? *socketPathOverride : defaultSocketPath()),
      serverQueue_(std::string(kQueueLabelPrefix) + ".ipc-server"),
      writeQueue_(std::string(kQueueLabelPrefix) + ".ipc-write") {
    // A failure shows later as a failed bind, which leaves the server without a socket.
    makePrivateDirectories(socketPath_.parent_path());
}

IPCServer::~IPCServer() {
    stop();
}

void IPCServer::setLineHandler(LineHandler handler) {
    assert(!isRunning_.load());
    lineHandler_ = std::move(handler);
}

void IPCServer::setEndpoint(std::weak_ptr<PluginEndpoint> endpoint) {
    assert(!isRunning_.load());
    endpoint_ = std::move(endpoint);
}

void IPCServer::setLimits(const Limits& limits) {
    assert(!isRunning_.load());
    limits_ = limits;
}

void IPCServer::start() {
    if (isRunning_.exchange(true)) return;
    serverQueue_.async([this] { runLoop(); });
}

void IPCServer::stop() {
    // A server that was never started leaves alone a socket file another instance may own.
    if (!isRunning_.exchange(false)) return;
    {
        // Shutting down wakes the accept or the read the server thread is blocked in, and a
        // write stuck on the client. The loop closes the descriptors itself once it has left
        // them, so that it never touches a descriptor number that was closed under it and
        // reused elsewhere.
        std::lock_guard fdGuard(fdLock_);
        for (int* slot : {&serverFd_, &clientFd_}) {
            if (*slot >= 0) ::shutdown(*slot, SHUT_RDWR);
            *slot = -1;
        }
        ++connection_;
        if (inbox_) inbox_->close();
    }
    serverQueue_.drain();  // returns at once when stop() comes from the line handler
    ::unlink(socketPath_.c_str());
}

void IPCServer::sendToPlugin(std::string message) {
    std::lock_guard fdGuard(fdLock_);
    queueWriteLocked(std::move(message));
}

// Queued under fdLock_, so that the write queue's order is the order in which messages saw the
// connection number: nothing can come between a connection's number and its welcome.
void IPCServer::queueWriteLocked(std::string message) {
    if (clientFd_ < 0 || peerDropped_) return;  // never kept for a later client
    // A queued message also costs its task: a flood of tiny ones counts too.
    constexpr size_t kTaskBytes = 64;
    const size_t bytes = message.size() + 1 + kTaskBytes;
    if (queuedWriteBytes_ + bytes > limits_.maxQueuedWriteBytes) {
        // The peer is not taking what it is sent: rather than hold ever more for it, let it go.
        // It is told by the closed socket and comes back to a fresh re-seed.
        peerDropped_ = true;
        ::shutdown(clientFd_, SHUT_RDWR);
        const size_t limit = limits_.maxQueuedWriteBytes;
        writeQueue_.async([limit] {
            DiagnosticLog::mark("IPC : plus de " + std::to_string(limit) +
                                " octets en attente d'écriture, connexion coupée");
        });
        return;
    }
    queuedWriteBytes_ += bytes;
    writeQueue_.async(
        [this, message = std::move(message), connection = connection_, bytes]() mutable {
            writeToClient(message, connection);
            std::lock_guard fdGuard(fdLock_);
            if (connection == connection_) queuedWriteBytes_ -= std::min(bytes, queuedWriteBytes_);
        });
}

void IPCServer::waitForPendingWrites() {
    writeQueue_.drain();
}

bool IPCServer::setUpListeningSocket(int& listenFd) {
    const std::string path = socketPath_.string();
    sockaddr_un address{};
    // A truncated name would be bound somewhere else, and stop() could not remove it.
    if (path.size() >= sizeof(address.sun_path)) {
        DiagnosticLog::mark("IPC : chemin du socket trop long (" + std::to_string(path.size()) +
                            " octets, " + std::to_string(sizeof(address.sun_path) - 1) +
                            " au plus), serveur non démarré : " + path);
        return false;
    }
    // Also takes the path over from an earlier run that left its socket behind.
    ::unlink(path.c_str());

    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        DiagnosticLog::mark("IPC : socket() a échoué (" + errorText(errno) +
                            "), serveur non démarré");
        return false;
    }
    {
        std::lock_guard fdGuard(fdLock_);
        serverFd_ = listenFd;
    }

    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const mode_t previousMask = ::umask(0077);
    const int bound =
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0) {
        DiagnosticLog::mark("IPC : bind() a échoué sur " + path + " (" + errorText(bindError) +
                            "), serveur non démarré");
        return false;
    }
    ::chmod(address.sun_path, 0700);
    if (::listen(listenFd, 1) != 0) {
        DiagnosticLog::mark("IPC : listen() a échoué sur " + path + " (" + errorText(errno) +
                            "), serveur non démarré");
        return false;
    }
    return true;
}

void IPCServer::runLoop() {
    if (!isRunning_.load()) return;

    int listenFd = -1;
    auto closeListening = [this, &listenFd] {
        if (listenFd < 0) return;
        {
            std::lock_guard fdGuard(fdLock_);
            if (serverFd_ == listenFd) serverFd_ = -1;
        }
        ::close(listenFd);
    };
    if (!setUpListeningSocket(listenFd)) {
        closeListening();
        // Nobody can connect for the rest of the run: say so rather than claim to be serving.
        isRunning_.store(false);
        return;
    }

    while (isRunning_.load()) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a peer that gave up before being accepted must not end the server
            // for the rest of the run; any other failure (the shutdown of stop()) does.
            if ((errno == EINTR || errno == ECONNABORTED) && isRunning_.load()) continue;
            // Out of descriptors or memory for a moment: wait and listen on rather than leave
            // the plug-in locked out for the rest of the run.
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                isRunning_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            break;
        }

        if (!preferences_.boolOr(kAllowUnverifiedPeersKey, false)) {
            if (!peerIsProTools(fd)) {
                ::close(fd);
                continue;
            }
        } else {
            DiagnosticLog::mark("IPC : vérification du pair DÉSACTIVÉE (ipcAllowUnverifiedPeers)");
        }

        // Broken pipes: every write passes MSG_NOSIGNAL, Linux's per-write SO_NOSIGPIPE.
        const auto inbox = std::make_shared<Inbox>();
        {
            std::lock_guard fdGuard(fdLock_);
            if (!isRunning_.load()) {
                // stop() came while this peer was being checked: it never saw this descriptor.
                ::close(fd);
                break;
            }
            clientFd_ = fd;
            ++connection_;
            queuedWriteBytes_ = 0;
            peerDropped_ = false;
            inbox_ = inbox;
            queueWriteLocked(welcomeMessage());
        }
        inbox->add(
            [endpoint = endpoint_] {
                if (auto strong = endpoint.lock()) strong->pluginConnectionEstablished();
                if (auto strong = endpoint.lock()) strong->pushLearnedStateToPlugins();
            },
            0, mainQueue_);

        handleClient(fd, *inbox);

        {
            std::lock_guard fdGuard(fdLock_);
            if (clientFd_ == fd) clientFd_ = -1;
            ++connection_;
            queuedWriteBytes_ = 0;
            inbox_.reset();
        }
        // A writer may be stuck on a peer that stopped reading: shutting the socket down wakes
        // it, so waiting for it below is short.
        ::shutdown(fd, SHUT_RDWR);
        {
            std::lock_guard writeGuard(writeLock_);
            ::close(fd);
        }
        if (isRunning_.load() && inbox->endConnection()) {
            mainQueue_.post([endpoint = endpoint_] {
                if (auto strong = endpoint.lock()) strong->handlePluginSocketDisconnected();
            });
        }
    }
    closeListening();
}

bool IPCServer::peerIsProTools(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials) || credentials.pid <= 0) {
        DiagnosticLog::mark("IPC refus : PID du pair illisible");
        return false;
    }
    const std::string pid = std::to_string(credentials.pid);
    switch (verifier_->verify(credentials.pid)) {
        case PeerSignature::signedByAvid:
            return true;
        case PeerSignature::codeUnavailable:
            DiagnosticLog::mark("IPC refus : signature du pair illisible (pid " + pid + ")");
            return false;
        case PeerSignature::requirementInvalid:
            return false;
        case PeerSignature::notSignedByAvid:
            DiagnosticLog::mark("IPC REFUS : le pair (pid " + pid + ") n'est pas signé par Avid");
            return false;
    }
    return false;
}

void IPCServer::handleClient(int fd, Inbox& inbox) {
    if (!isRunning_.load()) return;
    std::vector<char> buffer(kReadBufferBytes);
    std::string pending;  // the unfinished line carried over from earlier reads
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;  // a signal is no reason to drop the plug-in
        if (got <= 0) return;

        size_t scanFrom = pending.size();
        pending.append(buffer.data(), static_cast<size_t>(got));

        // The limit applies to each line, whatever the read boundaries: a line of exactly 2^24
        // bytes passes even when its line feed comes in the read that completes it.
        size_t lineStart = 0;
        bool tooLong = false;
        while (const void* found =
                   std::memchr(pending.data() + scanFrom, '\n', pending.size() - scanFrom)) {
            const size_t lineEnd =
                static_cast<size_t>(static_cast<const char*>(found) - pending.data());
            if (lineEnd - lineStart > kMaxPendingBytes) {
                tooLong = true;
                break;
            }
            const std::string_view line(pending.data() + lineStart, lineEnd - lineStart);
            if (!line.empty() && isValidUtf8(line) && lineHandler_) {
                // While the main thread is behind, the peer waits in its socket buffer.
                if (!inbox.waitForRoom(limits_)) return;
                if (base::Task task = lineHandler_(line)) {
                    inbox.add(std::move(task), line.size(), mainQueue_);
                }
            }
            lineStart = scanFrom = lineEnd + 1;
        }
        if (tooLong || pending.size() - lineStart > kMaxPendingBytes) {
            DiagnosticLog::mark(
                "IPC: message > 16777216 octets sans fin de ligne, connexion coupée");
            return;
        }
        pending.erase(0, lineStart);
        if (!isRunning_.load()) return;
    }
}

void IPCServer::dropStalledPeer(uint64_t connection, const std::string& reason) {
    {
        std::lock_guard fdGuard(fdLock_);
        if (connection != connection_ || clientFd_ < 0 || peerDropped_) return;
        peerDropped_ = true;
        // The read loop wakes to an end of stream and lets the connection go as any other.
        ::shutdown(clientFd_, SHUT_RDWR);
    }
    DiagnosticLog::mark(reason);
}

// Never blocks without a limit: a peer that takes none of the bytes for `writeStall` is cut off,
// and whoever ends a connection shuts its socket down first, which wakes a write waiting here.
void IPCServer::writeToClient(std::string& message, uint64_t connection) {
    using Clock = std::chrono::steady_clock;
    std::lock_guard writeGuard(writeLock_);
    int fd;
    {
        std::lock_guard fdGuard(fdLock_);
        fd = connection == connection_ && !peerDropped_ ? clientFd_ : -1;
    }
    if (fd < 0) return;  // never kept for a later client
    if (message.empty() || message.back() != '\n') message.push_back('\n');
    const char* data = message.data();
    size_t left = message.size();
    auto lastProgress = Clock::now();
    while (left > 0) {
        const ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            left -= static_cast<size_t>(sent);
            lastProgress = Clock::now();
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                lastProgress + limits_.writeStall - Clock::now());
            if (wait.count() <= 0) {
                dropStalledPeer(connection, "IPC : le client n'a rien lu depuis " +
                                                std::to_string(limits_.writeStall.count()) +
                                                " ms, connexion coupée");
                return;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
            continue;
        }
        return;  // the read loop notices a lost peer
    }
}

}  // namespace brontel::link
