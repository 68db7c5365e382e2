// The socket server with the real view model behind it (Qt-free, so that it also runs under
// ThreadSanitizer): a storm of local clients, each sending one "cache" line and closing, while
// the main queue is pumped; then a proper plug-in is welcomed and its ticks reach the model.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "common/unix_client.h"
#include "link/ipc_server.h"
#include "link/plugin_protocol.h"
#include "model/session_watch.h"
#include "model/waveform_view_model.h"

namespace {

using namespace std::chrono_literals;
using brontel::base::InMemoryPreferences;
using brontel::base::ManualMainQueue;
using brontel::link::IPCServer;
using brontel::link::PlatformPeerVerifier;
using brontel::link::PluginProtocol;
using brontel::model::DataSource;
using brontel::model::WaveformViewModel;
using brontel::testing::TempDir;
using brontel::testing::UnixClient;

std::string cacheLine(size_t samples) {
    std::string line = R"({"type":"cache","rate":100,"start":0.0,"band":1,"samples":[)";
    char value[16];
    for (size_t i = 0; i < samples; ++i) {
        // The modulo keeps the number to at most four digits and %04zu pads it. A value with its
        // leading comma therefore needs at most 7 characters plus the terminator, which fits in
        // the 16-byte buffer.
        std::snprintf(value, sizeof value, "%s0.%04zu", i ? "," : "", (i * 7919) % 10000);
        line += value;
    }
    return line + "]}\n";
}

// True when the server took the connection.
bool stormOnce(const std::filesystem::path& socket, const std::string& line) {
    // Uses a raw socket rather than UnixClient, so this client never reads the welcome and closes
    // straight after writing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The 2 s send timeout keeps a storm thread from blocking forever on a server that stops
    // reading. A timed-out send returns a non-positive value, and the loop below then gives up on
    // the rest of the line.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `addr` was value-initialised and at most size - 1 bytes are copied, so a path that is too
    // long is cut short but stays NUL-terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected) {
        for (size_t sent = 0; sent < line.size();) {
            // With MSG_NOSIGNAL, a server that has already closed its end makes send fail instead
            // of raising SIGPIPE, which would end the whole test process.
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    // Success means the connect worked; whether the whole line got through is not checked.
    return connected;
}

TEST(ServerWithTheViewModel, AProperPlugInIsServedAfterAStorm) {
    TempDir tmp;
    ManualMainQueue queue;
    InMemoryPreferences prefs;
    // Lets the server accept peers the platform verifier cannot confirm, so clients in this same
    // test process are admitted.
    prefs.setBool("ipcAllowUnverifiedPeers", true);
    auto vm = WaveformViewModel::create({.mainQueue = queue,
                                         .hostClock = queue.hostClock(),
                                         .wallClock = queue.wallClock(),
                                         .preferences = prefs});
    WaveformViewModel::SessionWatchServices services;
    // The view model reads this callback when a socket closes; because it always reports false,
    // each storm connection that brought a cache is torn down at once, with no watch timers left
    // behind.
    services.proToolsRunning = [] { return false; };  // every closed socket tears down
    vm->setSessionWatchServices(std::move(services));
    PluginProtocol protocol(queue, queue.hostClock(), vm);
    const auto socket = tmp / "lite_ipc.sock";
    auto server =
        std::make_shared<IPCServer>(queue, prefs, std::make_unique<PlatformPeerVerifier>(), socket);
    server->setEndpoint(vm);
    server->setLineHandler([&protocol](std::string_view line) { return protocol.decode(line); });
    // The callback holds only a weak pointer, so it does not keep the server alive; once the
    // server is gone, outgoing messages are dropped.
    vm->sendToPlugin = [weak = std::weak_ptr<IPCServer>(server)](const std::string& message) {
        if (auto strong = weak.lock()) strong->sendToPlugin(message);
    };
    server->start();

    // The main queue only runs when it is pumped. This helper drains it on the test thread, checks
    // `done`, and sleeps 1 ms between rounds. It returns false if 10 s pass without `done`
    // becoming true.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            queue.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };

    {
        // Reading a welcome here proves start() is accepting before the storm threads begin.
        auto first = UnixClient::connect(socket);  // the server listens from here on
        ASSERT_TRUE(first);
        ASSERT_EQ(first->readLine(), R"({"type":"welcome"})");
    }
    const std::string line = cacheLine(20'000);
    // `running` counts the storm threads not yet finished; the pump below stops once all four have
    // made their 40 attempts.
    std::atomic<int> running{4};
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            // Four threads making 40 attempts each must give exactly 160 accepted connections if
            // none is refused.
            for (int k = 0; k < 40; ++k) connected += stormOnce(socket, line) ? 1 : 0;
            --running;
        });
    }
    // The main thread keeps up while the storm lasts.
    EXPECT_TRUE(pumpUntil([&] { return running.load() == 0; }));
    // The threads are joined only after pumping, so work they cause keeps being drained on the
    // main queue while they run.
    for (auto& c : clients) c.join();
    EXPECT_EQ(connected.load(), 160);

    auto plugin = UnixClient::connect(socket);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->readLine(), R"({"type":"welcome"})");
    // Two messages go out in one write, so the server has to split them on the newline.
    ASSERT_TRUE(plugin->sendAll(R"({"type":"hello","track":"Dialogue"})"
                                "\n"
                                R"({"type":"pos","time":42.0,"playing":true,"rate":1})"
                                "\n"));
    // Both flags are needed: the hello marks the plug-in connected, and the pos message with
    // playing true starts playback.
    EXPECT_TRUE(pumpUntil([&] { return vm->pluginConnected() && vm->isPlaying(); }));
    EXPECT_EQ(vm->pluginTrackName(), "Dialogue");
    // The storm clients sent caches and then closed, while this plug-in sent none, so the data
    // source must be back at simulation.
    EXPECT_EQ(vm->dataSource(), DataSource::simulation);  // every storm cache was torn down

    // The client is closed before the server stops.
    plugin->close();
    server->stop();
}

}  // namespace
