#include "link/ipc_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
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

}  // namespace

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

void IPCServer::start() {
    if (isRunning_.exchange(true)) return;
    serverQueue_.async([this] { runLoop(); });
}

void IPCServer::stop() {
    // A server that was never started leaves alone a socket file another instance may own.
    if (!isRunning_.exchange(false)) return;
    {
        // Shutting down wakes the accept or the read the server thread is blocked in. The loop
        // closes the descriptors itself once it has left them, so that it never touches a
        // descriptor number that was closed under it and reused elsewhere.
        std::lock_guard fdGuard(fdLock_);
        for (int* slot : {&serverFd_, &clientFd_}) {
            if (*slot >= 0) ::shutdown(*slot, SHUT_RDWR);
            *slot = -1;
        }
    }
    serverQueue_.drain();  // returns at once when stop() comes from the line handler
    ::unlink(socketPath_.c_str());
}

void IPCServer::sendToPlugin(std::string message) {
    uint64_t connection;
    {
        std::lock_guard fdGuard(fdLock_);
        connection = connection_;
    }
    writeQueue_.async([this, message = std::move(message), connection]() mutable {
        writeToClient(message, connection);
    });
}

void IPCServer::waitForPendingWrites() {
    writeQueue_.drain();
}

void IPCServer::postToEndpoint(void (*call)(PluginEndpoint&)) {
    mainQueue_.post([endpoint = endpoint_, call] {
        if (auto strong = endpoint.lock()) call(*strong);
    });
}

void IPCServer::runLoop() {
    if (!isRunning_.load()) return;
    // Also takes the path over from an earlier run that left its socket behind.
    ::unlink(socketPath_.c_str());

    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return;
    {
        std::lock_guard fdGuard(fdLock_);
        serverFd_ = listenFd;
    }
    auto closeListening = [this, listenFd] {
        {
            std::lock_guard fdGuard(fdLock_);
            if (serverFd_ == listenFd) serverFd_ = -1;
        }
        ::close(listenFd);
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath_.string();
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);

    const mode_t previousMask = ::umask(0077);
    const int bound =
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(previousMask);
    if (bound != 0) {
        closeListening();
        return;
    }
    ::chmod(address.sun_path, 0700);
    ::listen(listenFd, 1);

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
        {
            std::lock_guard fdGuard(fdLock_);
            if (!isRunning_.load()) {
                // stop() came while this peer was being checked: it never saw this descriptor.
                ::close(fd);
                break;
            }
            clientFd_ = fd;
            ++connection_;
        }
        sendToPlugin(welcomeMessage());
        postToEndpoint([](PluginEndpoint& e) {
            e.pluginConnectionEstablished();
            e.pushLearnedStateToPlugins();
        });

        handleClient(fd);

        {
            std::lock_guard fdGuard(fdLock_);
            if (clientFd_ == fd) clientFd_ = -1;
            ++connection_;
        }
        {
            std::lock_guard writeGuard(writeLock_);
            ::close(fd);
        }
        if (isRunning_.load()) {
            postToEndpoint([](PluginEndpoint& e) { e.handlePluginSocketDisconnected(); });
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

void IPCServer::handleClient(int fd) {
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
            if (!line.empty() && isValidUtf8(line) && lineHandler_) lineHandler_(line);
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

void IPCServer::writeToClient(std::string& message, uint64_t connection) {
    std::lock_guard writeGuard(writeLock_);
    int fd;
    {
        std::lock_guard fdGuard(fdLock_);
        fd = connection == connection_ ? clientFd_ : -1;
    }
    if (fd < 0) return;  // never kept for a later client
    if (message.empty() || message.back() != '\n') message.push_back('\n');
    const char* data = message.data();
    size_t left = message.size();
    while (left > 0) {
        const ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;  // the read loop notices a lost peer
        data += sent;
        left -= static_cast<size_t>(sent);
    }
}

}  // namespace brontel::link
