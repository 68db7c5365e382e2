#include "link/ipc_server.h"
#include "link/ignoring_plugin_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_queue.h"
#include "common/temp_dir.h"
#include "common/unix_client.h"
#include "support/diagnostic_log.h"

using namespace std::chrono_literals;
using brontel::base::InMemoryPreferences;
using brontel::base::ManualMainQueue;
using brontel::link::IPCServer;
using brontel::link::PeerSignature;
using brontel::link::PeerVerifier;
using brontel::link::PlatformPeerVerifier;
using brontel::link::PluginEndpoint;
using brontel::link::SessionLiteSettings;
using brontel::support::DiagnosticLog;
using brontel::testing::readFile;
using brontel::testing::TempDir;
using brontel::testing::UnixClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr char kWelcome[] = R"({"type":"welcome"})";
constexpr char kBypassLine[] = "IPC : vérification du pair DÉSACTIVÉE (ipcAllowUnverifiedPeers)";
constexpr char kCapLine[] = "IPC: message > 16777216 octets sans fin de ligne, connexion coupée";

// Only the socket events matter here; every message call is the protocol's business.
class SocketEventRecorder final : public brontel::link::IgnoringPluginEndpoint {
  public:
    std::vector<std::string> events;

    void pluginConnectionEstablished() override { events.push_back("established"); }
    void pushLearnedStateToPlugins() override { events.push_back("push"); }
    void handlePluginSocketDisconnected() override { events.push_back("disconnected"); }
};

// Stands in for the platform's code-signing service, which Linux does not have.
class FixedVerifier final : public PeerVerifier {
  public:
    FixedVerifier(PeerSignature answer, std::atomic<pid_t>* askedAbout)
        : answer_(answer), askedAbout_(askedAbout) {}
    PeerSignature verify(pid_t pid) const override {
        if (askedAbout_) askedAbout_->store(pid);
        return answer_;
    }

  private:
    PeerSignature answer_;
    std::atomic<pid_t>* askedAbout_;
};

mode_t permissionsOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool isSocket(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

size_t openDescriptorCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

class IPCServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        prefs_.setBool("diagnosticLoggingEnabled", true);
        prefs_.setBool("ipcAllowUnverifiedPeers", true);
        DiagnosticLog::configure({.preferences = &prefs_, .directory = tmp_ / "log"});
    }
    void TearDown() override {
        server_.reset();
        DiagnosticLog::configure({});
    }

    std::filesystem::path socketPath() const { return tmp_ / "support" / "lite_ipc.sock"; }
    std::string log() const { return readFile(tmp_ / "log" / "diagnostic_brontel.log"); }
    // A diagnostic line as written: after the time columns, alone on its line.
    static std::string logged(const std::string& message) { return "] " + message + "\n"; }

    IPCServer& startServer(
        std::unique_ptr<PeerVerifier> verifier = std::make_unique<PlatformPeerVerifier>(),
        const IPCServer::Limits& limits = {},
        std::optional<std::filesystem::path> path = std::nullopt) {
        server_ = std::make_unique<IPCServer>(queue_, prefs_, std::move(verifier),
                                              path ? *path : socketPath());
        server_->setEndpoint(endpoint_);
        server_->setLimits(limits);
        // Each line is recorded as it is decoded, and again when its work runs on the main
        // thread.
        server_->setLineHandler([this](std::string_view line) -> brontel::base::Task {
            std::lock_guard lock(linesMutex_);
            lines_.emplace_back(line);
            return [this, text = std::string(line)] { delivered_.push_back(text); };
        });
        server_->start();
        return *server_;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    // Pumps the main queue until `done` holds; bounded, so a fault fails instead of hanging.
    bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            queue_.runUntilIdle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    bool waitForLines(size_t count) {
        return waitFor([&] { return lines().size() >= count; });
    }
    bool waitForEvents(size_t count) {
        return waitFor([&] { return endpoint_->events.size() >= count; });
    }

    // Connects and reads the welcome, which every accepted client gets first.
    UnixClient connectAndGreet() {
        auto client = UnixClient::connect(socketPath());
        EXPECT_TRUE(client);
        if (!client) return UnixClient();
        EXPECT_EQ(client->readLine(), kWelcome);
        return std::move(*client);
    }

    TempDir tmp_;
    InMemoryPreferences prefs_;
    ManualMainQueue queue_;
    std::shared_ptr<SocketEventRecorder> endpoint_ = std::make_shared<SocketEventRecorder>();
    std::unique_ptr<IPCServer> server_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> delivered_;  // main thread
};

// Nothing arrives on the client for a whole quiet period: a wrong message that is merely late is
// still caught.
bool staysSilent(UnixClient& client, std::chrono::milliseconds quiet = 300ms) {
    pollfd p{client.fd(), POLLIN, 0};
    return !client.readable() && ::poll(&p, 1, static_cast<int>(quiet.count())) == 0;
}

// Bytes sent to the client that it has not read yet.
int unreadBytes(const UnixClient& client) {
    int n = 0;
    return ::ioctl(client.fd(), FIONREAD, &n) == 0 ? n : -1;
}

TEST_F(IPCServerTest, DefaultSocketLivesInAPrivateApplicationSupportFolder) {
    brontel::testing::ScopedEnv home("HOME", tmp_.path().string());
    IPCServer server(queue_, prefs_, std::make_unique<PlatformPeerVerifier>());
    const auto expected = tmp_ / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    EXPECT_EQ(server.socketPath(), expected);
    server.start();
    auto client = UnixClient::connect(expected);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->readLine(), kWelcome);
    EXPECT_TRUE(isSocket(expected));
    EXPECT_EQ(permissionsOf(expected), 0700u);
    EXPECT_EQ(permissionsOf(expected.parent_path()), 0700u);
    EXPECT_EQ(permissionsOf(tmp_ / "Library"), 0700u);
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(expected));
}

TEST_F(IPCServerTest, AStaleFileAtTheSocketPathIsReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> leave;
    };
    const std::vector<Case> cases = {
        {"regular file", [](const auto& p) { brontel::testing::writeFile(p, "left over"); }},
        {"socket of a dead run",
         [](const auto& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strncpy(addr.sun_path, p.c_str(), sizeof(addr.sun_path) - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             ::close(fd);  // no unlink: the file stays behind with no listener
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(socketPath().parent_path());
        c.leave(socketPath());
        ASSERT_TRUE(std::filesystem::exists(socketPath()));
        startServer();
        connectAndGreet();
        EXPECT_TRUE(isSocket(socketPath()));
        server_.reset();
        EXPECT_FALSE(std::filesystem::exists(socketPath()));
    }
}

TEST_F(IPCServerTest, RefusedPeersAreClosedWithoutWelcomeAndTheirLine) {
    const std::string pid = std::to_string(::getpid());
    struct Case {
        PeerSignature signature;
        std::string line;  // empty: no line at all
    };
    const std::vector<Case> cases = {
        {PeerSignature::notSignedByAvid,
         "IPC REFUS : le pair (pid " + pid + ") n'est pas signé par Avid"},
        {PeerSignature::codeUnavailable,
         "IPC refus : signature du pair illisible (pid " + pid + ")"},
        {PeerSignature::requirementInvalid, ""},
    };
    prefs_.setBool("ipcAllowUnverifiedPeers", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DiagnosticLog::reset("début du cas");
        std::atomic<pid_t> asked{0};
        startServer(std::make_unique<FixedVerifier>(c.signature, &asked));

        auto client = UnixClient::connect(socketPath());
        ASSERT_TRUE(client);
        std::string received;
        EXPECT_TRUE(client->waitForClose(&received));
        EXPECT_EQ(received, "");
        EXPECT_EQ(asked.load(), ::getpid());  // the peer's pid as the socket reports it

        const std::string text = log();
        EXPECT_EQ(countOf(text, "IPC"), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) {
            EXPECT_EQ(countOf(text, logged(c.line)), 1u);
        }
        server_.reset();
        queue_.runUntilIdle();
        EXPECT_THAT(endpoint_->events, IsEmpty());
    }
}

TEST_F(IPCServerTest, OnLinuxOnlyTheBypassPreferenceLetsAPeerIn) {
    const std::string refusal = logged("IPC REFUS : le pair (pid " + std::to_string(::getpid()) +
                                       ") n'est pas signé par Avid");
    startServer();  // the platform verifier: no peer is ever signed here

    // The preference is read afresh for every connection, and each accepted one is logged.
    for (int i = 1; i <= 2; ++i) {
        auto client = connectAndGreet();
        EXPECT_EQ(countOf(log(), logged(kBypassLine)), static_cast<size_t>(i));
    }
    prefs_.setBool("ipcAllowUnverifiedPeers", false);
    {
        auto client = UnixClient::connect(socketPath());
        ASSERT_TRUE(client);
        std::string received;
        EXPECT_TRUE(client->waitForClose(&received));
        EXPECT_EQ(received, "");
    }
    EXPECT_EQ(countOf(log(), refusal), 1u);
    EXPECT_EQ(countOf(log(), logged(kBypassLine)), 2u);

    // A refusal does not stop the server from listening.
    prefs_.setBool("ipcAllowUnverifiedPeers", true);
    connectAndGreet();
}

TEST_F(IPCServerTest, ASignedPeerIsAcceptedWithoutTheBypassLine) {
    prefs_.setBool("ipcAllowUnverifiedPeers", false);
    startServer(std::make_unique<FixedVerifier>(PeerSignature::signedByAvid, nullptr));
    auto client = connectAndGreet();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
    EXPECT_EQ(countOf(log(), "IPC"), 0u);
}

TEST_F(IPCServerTest, ASecondClientWaitsUntilTheFirstHasGone) {
    startServer();
    auto first = connectAndGreet();
    auto second = UnixClient::connect(socketPath());
    ASSERT_TRUE(second);

    // A round trip with the first client while the second waits in the listen queue.
    ASSERT_TRUE(first.sendAll("ping\n"));
    ASSERT_TRUE(waitForLines(1));
    server_->sendToPlugin("pong");
    EXPECT_EQ(first.readLine(), "pong");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(staysSilent(*second));
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));

    first.close();
    EXPECT_EQ(second->readLine(), kWelcome);
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_THAT(endpoint_->events,
                ElementsAre("established", "push", "disconnected", "established", "push"));
    ASSERT_TRUE(second->sendAll("from second\n"));
    ASSERT_TRUE(waitForLines(2));
    EXPECT_THAT(lines(), ElementsAre("ping", "from second"));
}

TEST_F(IPCServerTest, EmptyAndInvalidUtf8LinesAreDroppedAndTheConnectionStays) {
    startServer();
    auto client = connectAndGreet();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},                                             // two line feeds in a row
        {"\xff\xfe", false},                                     // bytes that never occur in UTF-8
        {"\xc0\xaf", false},                                     // overlong "/"
        {"\xed\xa0\x80", false},                                 // a surrogate
        {"\xf4\x90\x80\x80", false},                             // above U+10FFFF
        {"abc\xe2\x82", false},                                  // a sequence cut short
        {"\x80", false},                                         // a lone continuation byte
        {"piste \xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", true},  // é € and a clef
        {"{\"type\":\"pos\"}\r", true},  // a carriage return stays for the parser
    };
    std::string bytes;
    std::vector<std::string> expected;
    for (const auto& [line, kept] : cases) {
        bytes += line + "\n";
        if (kept) expected.push_back(line);
    }
    bytes += "end\n";
    expected.push_back("end");
    ASSERT_TRUE(client.sendAll(bytes));
    ASSERT_TRUE(waitForLines(expected.size()));
    EXPECT_EQ(lines(), expected);

    server_->sendToPlugin("still here");
    EXPECT_EQ(client.readLine(), "still here");
    queue_.runUntilIdle();
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
}

TEST_F(IPCServerTest, LinesAreFramedWhateverTheReadBoundaries) {
    startServer();
    auto client = connectAndGreet();
    ASSERT_TRUE(client.sendAll("one\ntwo\nthree\n{\"type\":\"po"));
    ASSERT_TRUE(waitForLines(3));
    EXPECT_THAT(lines(), ElementsAre("one", "two", "three"));
    ASSERT_TRUE(client.sendAll("s\",\"time\":1.5}"));
    ASSERT_TRUE(client.sendAll("\nfour\n"));
    ASSERT_TRUE(waitForLines(5));
    EXPECT_THAT(lines(),
                ElementsAre("one", "two", "three", R"({"type":"pos","time":1.5})", "four"));
}

TEST_F(IPCServerTest, PendingBytesAreCappedAtTwoToTheTwentyFourth) {
    const size_t cap = IPCServer::kMaxPendingBytes;
    ASSERT_EQ(cap, 16'777'216u);
    struct Case {
        const char* name;
        size_t lineBytes;
        bool lineFeed;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"line of exactly the cap", cap, true, false},
        {"one byte more, with its line feed", cap + 1, true, true},
        {"one byte more, unfinished", cap + 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticLog::reset("début du cas");
        endpoint_->events.clear();
        lines_.clear();
        startServer();
        auto client = connectAndGreet();
        ASSERT_TRUE(waitForEvents(2));  // a connection the main thread has seen
        std::string bytes(c.lineBytes, 'a');
        if (c.lineFeed) bytes += '\n';
        client.sendAll(bytes);  // fails part way when the server cuts the connection

        if (c.cut) {
            EXPECT_TRUE(client.waitForClose());
            ASSERT_TRUE(waitForEvents(3));
            EXPECT_THAT(endpoint_->events, ElementsAre("established", "push", "disconnected"));
            EXPECT_EQ(countOf(log(), logged(kCapLine)), 1u);
            EXPECT_THAT(lines(), IsEmpty());
        } else {
            ASSERT_TRUE(client.sendAll("after\n"));
            ASSERT_TRUE(waitForLines(2));
            const auto got = lines();
            EXPECT_EQ(got[0].size(), cap);
            EXPECT_EQ(got[1], "after");
            EXPECT_EQ(countOf(log(), kCapLine), 0u);
            EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
        }
        server_.reset();
    }
}

TEST_F(IPCServerTest, AMessageQueuedWithNoClientIsNeverDelivered) {
    startServer();
    server_->sendToPlugin(R"({"type":"early"})");
    server_->waitForPendingWrites();
    auto client = connectAndGreet();
    server_->sendToPlugin(R"({"type":"later"})");
    EXPECT_EQ(client.readLine(), R"({"type":"later"})");
}

TEST_F(IPCServerTest, EveryMessageEndsWithExactlyTheLineFeedItNeeds) {
    startServer();
    auto client = connectAndGreet();
    server_->sendToPlugin("a");
    server_->sendToPlugin("b\n");
    server_->sendToPlugin("");
    server_->sendToPlugin("c\n\n");
    server_->sendToPlugin("end");
    const std::string expected = "a\nb\n\nc\n\nend\n";
    EXPECT_EQ(client.readBytes(expected.size()), expected);
    server_->waitForPendingWrites();
    EXPECT_FALSE(client.readable());
}

TEST_F(IPCServerTest, WritingToAPeerThatStoppedReadingRaisesNoSignal) {
    startServer();
    auto client = connectAndGreet();
    // The peer's receive side is shut: each write now fails with a broken pipe, which would
    // kill this process by signal without MSG_NOSIGNAL.
    ASSERT_EQ(::shutdown(client.fd(), SHUT_RD), 0);
    for (int i = 0; i < 3; ++i) server_->sendToPlugin("lost");
    server_->waitForPendingWrites();
    ASSERT_TRUE(client.sendAll("still served\n"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_THAT(lines(), ElementsAre("still served"));
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
}

TEST_F(IPCServerTest, StopWithAClientClosesBothSocketsAndReportsNoDisconnection) {
    const size_t before = openDescriptorCount();
    startServer();
    auto client = connectAndGreet();
    ASSERT_TRUE(waitForEvents(2));

    server_->stop();
    EXPECT_FALSE(server_->isRunning());
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_TRUE(client.waitForClose());
    client.close();
    EXPECT_EQ(openDescriptorCount(), before);  // the listening and the accepted socket

    server_.reset();  // joins the server's queues: nothing more can be posted after this
    queue_.runUntilIdle();
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
}

TEST_F(IPCServerTest, AStoppedServerCanStartAgain) {
    startServer();
    connectAndGreet();
    server_->stop();
    server_->start();
    auto client = connectAndGreet();
    ASSERT_TRUE(client.sendAll("again\n"));
    ASSERT_TRUE(waitForLines(1));
}

TEST_F(IPCServerTest, TheEndpointIsHeldWeakly) {
    // Released while its notification is already on its way: only a weak hold lets it go, and
    // the notification must then reach nobody.
    struct CallCounter final : brontel::link::IgnoringPluginEndpoint {
        explicit CallCounter(std::atomic<int>* calls) : calls_(calls) {}
        void pluginConnectionEstablished() override { ++*calls_; }
        void pushLearnedStateToPlugins() override { ++*calls_; }
        void handlePluginSocketDisconnected() override { ++*calls_; }
        std::atomic<int>* calls_;
    };
    std::atomic<int> calls{0};
    auto counter = std::make_shared<CallCounter>(&calls);
    std::weak_ptr<CallCounter> weak = counter;
    server_ = std::make_unique<IPCServer>(queue_, prefs_, std::make_unique<PlatformPeerVerifier>(),
                                          socketPath());
    server_->setEndpoint(counter);
    server_->start();
    auto client = connectAndGreet();
    // Wait for the notification to be posted, without running it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (queue_.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(queue_.pendingCount(), 0u);
    counter.reset();
    EXPECT_TRUE(weak.expired());  // the pending notification did not keep it alive
    queue_.runUntilIdle();
    client.close();
    server_.reset();
    queue_.runUntilIdle();
    EXPECT_EQ(calls.load(), 0);
}

// A peer that stops reading while a large message is on its way, then half-closes: the server
// must let it go at once rather than wait for a write that can never finish.
TEST_F(IPCServerTest, APeerThatStopsReadingAndHalfClosesDoesNotHoldUpTheServer) {
    startServer();
    auto stuck = connectAndGreet();
    ASSERT_TRUE(waitForEvents(2));
    // Far more than the socket buffers hold: the write is stuck once the first bytes are in.
    server_->sendToPlugin(std::string(8u << 20, 'w'));
    ASSERT_TRUE(waitFor([&] { return unreadBytes(stuck) > 0; }));
    ASSERT_EQ(::shutdown(stuck.fd(), SHUT_WR), 0);

    auto next = UnixClient::connect(socketPath());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->readLine(1s), kWelcome);
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_THAT(endpoint_->events,
                ElementsAre("established", "push", "disconnected", "established", "push"));

    auto stopped = std::async(std::launch::async, [this] { server_->stop(); });
    const bool stoppedInTime = stopped.wait_for(1s) == std::future_status::ready;
    EXPECT_TRUE(stoppedInTime);
    stuck.close();  // lets a stuck server go, so that a failure does not hang the suite
    stopped.get();
}

// A peer that takes nothing of what it is sent is cut off once the write has made no progress for
// the stall limit; a slow reader that keeps taking bytes is served to the end.
TEST_F(IPCServerTest, OnlyAPeerThatTakesNothingForTheStallLimitIsCutOff) {
    struct Case {
        const char* name;
        std::chrono::milliseconds readEvery;  // 0: never reads
        bool cutOff;
    };
    const std::vector<Case> cases = {
        {"takes nothing", 0ms, true},
        {"slow but steady", 100ms, false},
    };
    const std::string stallLine = "IPC : le client n'a rien lu depuis 1000 ms, connexion coupée";
    const size_t size = 1u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticLog::reset("début du cas");
        endpoint_->events.clear();
        startServer(std::make_unique<PlatformPeerVerifier>(), {.writeStall = 1000ms});
        auto client = connectAndGreet();
        ASSERT_TRUE(waitForEvents(2));
        server_->sendToPlugin(std::string(size - 1, 'w'));
        if (c.cutOff) {
            ASSERT_TRUE(waitForEvents(3));
            EXPECT_THAT(endpoint_->events, ElementsAre("established", "push", "disconnected"));
            EXPECT_EQ(countOf(log(), logged(stallLine)), 1u);
            std::string received;
            EXPECT_TRUE(client.waitForClose(&received));
            EXPECT_LT(received.size(), size);
            connectAndGreet();  // the server serves the next peer
        } else {
            std::string received;
            while (received.size() < size) {
                std::this_thread::sleep_for(c.readEvery);
                const std::string chunk =
                    client.readBytes(std::min<size_t>(64 << 10, size - received.size()));
                ASSERT_FALSE(chunk.empty());
                received += chunk;
            }
            EXPECT_EQ(received, std::string(size - 1, 'w') + "\n");
            server_->sendToPlugin("still here");
            EXPECT_EQ(client.readLine(), "still here");
            EXPECT_EQ(countOf(log(), stallLine), 0u);
            queue_.runUntilIdle();
            EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
        }
        server_.reset();
        queue_.runUntilIdle();
    }
}

TEST_F(IPCServerTest, WhatIsQueuedForAPeerThatDoesNotReadIsBounded) {
    startServer(std::make_unique<PlatformPeerVerifier>(),
                {.writeStall = 60s, .maxQueuedWriteBytes = 256u << 10});
    auto client = connectAndGreet();
    ASSERT_TRUE(waitForEvents(2));
    // The client reads nothing: far more than the bound is offered.
    for (int i = 0; i < 200; ++i) server_->sendToPlugin(std::string(8u << 10, 'q'));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push", "disconnected"));
    server_->waitForPendingWrites();
    EXPECT_EQ(countOf(log(), logged("IPC : plus de 262144 octets en attente d'écriture, "
                                    "connexion coupée")),
              1u);
    std::string received;
    EXPECT_TRUE(client.waitForClose(&received));
    EXPECT_LE(received.size(), 256u << 10);
    connectAndGreet();
}

// Messages sent from another thread all the time: whatever the timing of an accept, each new
// client reads its welcome first.
TEST_F(IPCServerTest, EveryClientReadsItsWelcomeFirstWhateverIsSentMeanwhile) {
    startServer();
    std::atomic<bool> done{false};
    // Bursts as fast as they go (that is what finds a gap before a welcome), each let through
    // before the next, so that what waits for a client stays below the queue's bound.
    std::thread sender([&] {
        while (!done.load()) {
            for (int i = 0; i < 2000; ++i) server_->sendToPlugin("busy");
            server_->waitForPendingWrites();
        }
    });
    int wrongFirst = 0;
    for (int i = 0; i < 1000; ++i) {
        auto client = UnixClient::connect(socketPath());
        const auto first = client ? client->readLine() : std::nullopt;
        if (first != kWelcome) ++wrongFirst;
    }
    done = true;
    sender.join();
    EXPECT_EQ(wrongFirst, 0);
}

TEST_F(IPCServerTest, ASocketThatCannotBeSetUpIsLoggedAndNotReportedRunning) {
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::function<void()> before;
        std::string line;  // empty: the log itself cannot be written
        std::function<void()> after;
    };
    const auto blocker = tmp_ / "not-a-folder";
    const std::filesystem::path longPath = tmp_ / std::string(120, 'd') / "lite_ipc.sock";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::vector<Case> cases = {
        {"path longer than sun_path", longPath, [] {},
         "IPC : chemin du socket trop long (" + std::to_string(longPath.string().size()) +
             " octets, 107 au plus), serveur non démarré : " + longPath.string(),
         [] {}},
        {"bind fails", blocker / "lite_ipc.sock",
         [&] { brontel::testing::writeFile(blocker, "a file where a folder should be"); },
         "IPC : bind() a échoué sur " + (blocker / "lite_ipc.sock").string() +
             " (Not a directory), serveur non démarré",
         [] {}},
        {"socket fails: out of descriptors", socketPath(),
         [&] {
             // The lowest free number becomes the limit: none is left for the server's socket.
             const int lowestFree = ::dup(0);
             ::close(lowestFree);
             rlimit low = saved;
             low.rlim_cur = static_cast<rlim_t>(lowestFree);
             ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
         },
         "", [&] { ::setrlimit(RLIMIT_NOFILE, &saved); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticLog::reset("début du cas");
        c.before();
        server_ = std::make_unique<IPCServer>(queue_, prefs_,
                                              std::make_unique<PlatformPeerVerifier>(), c.path);
        server_->start();
        const bool stoppedRunning = waitFor([&] { return !server_->isRunning(); });
        c.after();
        EXPECT_TRUE(stoppedRunning);
        if (!c.line.empty()) EXPECT_EQ(countOf(log(), logged(c.line)), 1u);
        // Nothing was bound under a truncated name.
        std::string truncated = c.path.string().substr(0, 107);
        EXPECT_FALSE(std::filesystem::exists(truncated) && truncated != c.path.string() &&
                     isSocket(truncated));
        server_->stop();
        server_.reset();
    }
}

// While the main thread is behind, the server stops reading so that the peer's socket buffer
// fills; once the main thread catches up, every line is delivered, in order.
TEST_F(IPCServerTest, ReadingWaitsWhileTheMainThreadIsBehindAndNothingIsLostOrReordered) {
    startServer(std::make_unique<PlatformPeerVerifier>(),
                {.maxWaitingMessages = 8, .maxWaitingBytes = 1u << 20});
    auto client = connectAndGreet();
    const int total = 3000;
    std::vector<std::string> sent;
    for (int i = 0; i < total; ++i) sent.push_back(std::to_string(i) + std::string(1000, '.'));

    // Nothing runs on the main thread: the client's writes must come to a standstill.
    int next = 0;
    std::string out;
    bool standstill = false;
    while (next < total || !out.empty()) {
        if (out.empty()) out = sent[next++] + "\n";
        const ssize_t n = ::send(client.fd(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            out.erase(0, static_cast<size_t>(n));
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        pollfd p{client.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0) {
            standstill = true;
            break;
        }
    }
    ASSERT_TRUE(standstill);
    // The connection's notification and at most the bound of lines wait.
    EXPECT_LE(queue_.pendingCount(), 9u);
    EXPECT_LE(lines().size(), 9u);

    // The main thread catches up while the rest is written.
    std::thread writer([&] {
        client.sendAll(out);
        for (int i = next; i < total; ++i) client.sendAll(sent[i] + "\n");
    });
    const bool all = waitFor([&] { return delivered_.size() >= static_cast<size_t>(total); });
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(delivered_, sent);
}

// A connection that ends before the main thread has run any of its work leaves nothing to undo:
// no notification, no message, no disconnection. Once the main thread has seen it, everything
// it sent is delivered before its disconnection.
TEST_F(IPCServerTest, AConnectionTheMainThreadNeverSawCostsItNothing) {
    startServer();
    {
        auto unseen = connectAndGreet();
        ASSERT_TRUE(unseen.sendAll("a\nb\n"));
    }
    // One client at a time: this welcome means the server is done with the first one.
    auto seen = UnixClient::connect(socketPath());
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->readLine(), kWelcome);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push"));
    EXPECT_THAT(delivered_, IsEmpty());

    ASSERT_TRUE(seen->sendAll("c\nd\n"));
    seen->close();
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_THAT(endpoint_->events, ElementsAre("established", "push", "disconnected"));
    EXPECT_THAT(delivered_, ElementsAre("c", "d"));
}

}  // namespace
