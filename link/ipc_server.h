#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/main_queue.h"
#include "base/preferences.h"
#include "base/serial_queue.h"
#include "link/peer_verifier.h"
#include "link/plugin_endpoint.h"

namespace brontel::link {

// The application's end of the local socket to the companion plug-in: one verified client at a
// time, newline-terminated UTF-8 lines both ways. It knows the framing only; each complete line
// goes to the line handler (the message protocol), and the endpoint hears of connections.
class IPCServer {
  public:
    static constexpr std::string_view kAllowUnverifiedPeersKey = "ipcAllowUnverifiedPeers";
    static constexpr size_t kReadBufferBytes = 8192;
    static constexpr size_t kMaxPendingBytes = 16'777'216;  // 2^24

    // What one connection may hold up. A peer that is slow but keeps taking bytes is never cut
    // off; one that takes none for `writeStall`, or lets more than `maxQueuedWriteBytes` pile up
    // for it, is. Reading stops while `maxWaitingMessages` or `maxWaitingBytes` of its decoded
    // messages wait for the main thread, so that the socket's own buffer pushes back on it.
    struct Limits {
        std::chrono::milliseconds writeStall{5000};
        size_t maxQueuedWriteBytes = 64u << 20;
        size_t maxWaitingMessages = 64;
        size_t maxWaitingBytes = 2u << 20;
    };

    // Decodes one complete line on the server queue and returns the work to run for it on the
    // main thread, in arrival order (empty: nothing to run).
    using LineHandler = std::function<base::Task(std::string_view line)>;

    // `socketPathOverride` is for tests; by default the socket is
    // ~/Library/Application Support/Brontel/lite_ipc.sock, where the plug-in looks for it.
    IPCServer(base::MainQueue& mainQueue, const base::Preferences& preferences,
              std::unique_ptr<PeerVerifier> verifier,
              std::optional<std::filesystem::path> socketPathOverride = std::nullopt);
    // Stops the server and joins both queues. Not to be destroyed from either queue.
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // All before start(). The handler runs on the server queue, one line at a time in order.
    void setLineHandler(LineHandler handler);
    void setEndpoint(std::weak_ptr<PluginEndpoint> endpoint);
    void setLimits(const Limits& limits);

    // Main thread. Does nothing when already running. The socket is set up on the server queue:
    // when that fails (logged), isRunning() turns false again.
    void start();
    // Main thread. Closes both sockets and removes the socket file; the client's going is not
    // reported as a disconnection. Returns promptly even with a peer that stopped reading.
    void stop();
    // Any thread; never blocks (beyond a short lock). Dropped when no client is connected, or
    // when the connection it was queued for has gone by the time of the write.
    void sendToPlugin(std::string message);
    // Blocks until every message queued before the call has been written or dropped.
    void waitForPendingWrites();

    bool isRunning() const { return isRunning_.load(); }
    const std::filesystem::path& socketPath() const { return socketPath_; }

    // ~/Library/Application Support/Brontel/lite_ipc.sock of the current $HOME.
    static std::filesystem::path defaultSocketPath();

  private:
    class Inbox;

    void runLoop();
    bool setUpListeningSocket(int& listenFd);
    bool peerIsProTools(int fd);
    void handleClient(int fd, Inbox& inbox);
    void queueWriteLocked(std::string message);
    void writeToClient(std::string& message, uint64_t connection);
    void dropStalledPeer(uint64_t connection, const std::string& reason);

    base::MainQueue& mainQueue_;
    const base::Preferences& preferences_;
    std::unique_ptr<PeerVerifier> verifier_;
    std::filesystem::path socketPath_;
    LineHandler lineHandler_;
    std::weak_ptr<PluginEndpoint> endpoint_;
    Limits limits_;

    // Lock order: writeLock_ may be held while fdLock_ is taken, never the reverse. Every close
    // of a socket a writer could be using happens under writeLock_.
    std::mutex fdLock_;
    std::mutex writeLock_;
    int serverFd_ = -1;  // guarded by fdLock_
    int clientFd_ = -1;  // guarded by fdLock_
    // Moves on at every accept and every loss of a client (guarded by fdLock_). A message is
    // written only to the connection that was current when it was queued, so a backlog meant
    // for a client that has gone never reaches the next one ahead of its welcome.
    uint64_t connection_ = 0;
    size_t queuedWriteBytes_ = 0;   // for the current connection; guarded by fdLock_
    bool peerDropped_ = false;      // the current connection was cut off; guarded by fdLock_
    std::shared_ptr<Inbox> inbox_;  // of the current connection; guarded by fdLock_
    std::atomic<bool> isRunning_{false};

    // Last, so that they are joined before the state their work uses goes away.
    base::SerialQueue serverQueue_;
    base::SerialQueue writeQueue_;
};

}  // namespace brontel::link
