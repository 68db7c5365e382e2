// A storm of local clients against the real `brontel --headless` (any process of the user may
// connect once ipcAllowUnverifiedPeers is on): eight clients connecting in a loop, each sending
// one "cache" line of 20,000 samples and closing. Afterwards a proper plug-in must be welcomed
// at once and its ticks accepted, and the application's resident memory must come back.
//
// BRONTEL_STORM_SECONDS sets the storm's length (3 s by default, to stay short in ctest); the
// figures of the run (peak and final resident memory, time to the welcome) are printed.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/e2e.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"
#include "common/unix_client.h"

using namespace std::chrono_literals;
using brontel::testing::buildDir;
using brontel::testing::eventually;
using brontel::testing::readFile;
using brontel::testing::SpawnedProcess;
using brontel::testing::TempDir;
using brontel::testing::UnixClient;
using brontel::testing::writeFile;

namespace {

namespace fs = std::filesystem;

constexpr char kWelcome[] = R"({"type":"welcome"})";

// Resident memory of a process in kB, from /proc; 0 when it cannot be read.
long residentKb(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    if (at == std::string::npos) return 0;
    return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

std::string cacheLine(size_t samples) {
    std::string line = R"({"type":"cache","rate":100,"start":0.0,"band":1,"samples":[)";
    uint32_t state = 7;
    char value[16];
    for (size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        std::snprintf(value, sizeof value, "%s0.%04u", i ? "," : "", (state >> 8) % 10000);
        line += value;
    }
    return line + "]}\n";
}

// One storm client: connect, send the line, close. A connect that waits on a full listen queue
// gives up after a while, so that a stuck server fails the test instead of hanging it.
bool stormOnce(const fs::path& socket, const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    for (size_t sent = 0; ok && sent < line.size();) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may cut a client it has done with
        sent += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

TEST(ConnectionStorm, AProperPlugInIsServedAtOnceAfterAStormAndMemoryComesBack) {
    ASSERT_FALSE(buildDir().empty()) << "BRONTEL_BUILD_DIR is not set (ctest sets it)";
    const fs::path app = buildDir() / "app" / "brontel";
    ASSERT_TRUE(fs::exists(app)) << app;
    const char* secondsText = std::getenv("BRONTEL_STORM_SECONDS");
    const double stormSeconds = secondsText ? std::atof(secondsText) : 3.0;

    TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path socket = home / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    const fs::path log = home / "xdg-state" / "Brontel" / "diagnostic_brontel.log";
    fs::create_directories(home / "xdg-config" / "Brontel");
    writeFile(home / "xdg-config" / "Brontel" / "Brontel.json",
              R"({"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true})");
    std::vector<std::string> env = {
        "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "xdg-config").string(),
        "XDG_STATE_HOME=" + (home / "xdg-state").string(), "TMPDIR=" + tmp.path().string()};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    SpawnedProcess application(app, {"--headless"}, env, tmp / "app");
    ASSERT_TRUE(application.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));
    {
        // A first plug-in that comes and goes, so that the start figure includes what any run
        // has made by then.
        auto first = UnixClient::connect(socket);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->readLine(), kWelcome);
    }
    ASSERT_TRUE(eventually([&] { return residentKb(application.pid()) > 0; }));
    std::this_thread::sleep_for(200ms);
    const long startKb = residentKb(application.pid());

    const std::string line = cacheLine(20'000);
    std::atomic<bool> stop{false};
    std::atomic<long> connections{0};
    std::atomic<long> refusedConnects{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            while (!stop.load()) {
                if (stormOnce(socket, line)) {
                    ++connections;
                } else {
                    ++refusedConnects;
                }
            }
        });
    }
    long peakKb = startKb;
    const auto stormEnd = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(stormSeconds));
    while (std::chrono::steady_clock::now() < stormEnd) {
        peakKb = std::max(peakKb, residentKb(application.pid()));
        std::this_thread::sleep_for(50ms);
    }
    stop = true;
    for (auto& c : clients) c.join();
    peakKb = std::max(peakKb, residentKb(application.pid()));

    // A proper plug-in right after the storm: welcomed at once, its ticks accepted.
    const auto askedAt = std::chrono::steady_clock::now();
    auto plugin = UnixClient::connect(socket, 1000ms);
    ASSERT_TRUE(plugin);
    const auto welcome = plugin->readLine(1000ms);
    const double welcomeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - askedAt)
            .count();
    ASSERT_EQ(welcome, kWelcome);
    ASSERT_TRUE(plugin->sendAll(R"({"type":"hello","track":"Dialogue"})"
                                "\n"));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(plugin->sendAll(R"({"type":"pos","time":)" + std::to_string(77 + i * 0.02) +
                                    R"(,"playing":true,"rate":1})"
                                    "\n"));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(eventually(
        [&] { return readFile(log).find("HORLOGE verrouillée | media=77.") != std::string::npos; },
        5s));

    // Memory comes back to within 30 MB of the start.
    long finalKb = residentKb(application.pid());
    eventually(
        [&] {
            finalKb = residentKb(application.pid());
            return finalKb <= startKb + 30 * 1024;
        },
        10s);
    std::printf(
        "storm: %.0f s, %ld connections (%ld connects given up), resident memory start %ld kB, "
        "peak %ld kB, final %ld kB; proper plug-in welcomed after %.1f ms\n",
        stormSeconds, connections.load(), refusedConnects.load(), startKb, peakKb, finalKb,
        welcomeMs);
    EXPECT_GT(connections.load(), 0);
    EXPECT_LE(finalKb, startKb + 30 * 1024);

    plugin->close();
    application.signal(SIGTERM);
    EXPECT_EQ(application.waitForExit(), 0) << application.errors();
}

}  // namespace
