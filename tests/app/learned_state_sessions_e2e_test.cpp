// The real `brontel --headless`, the plug-in, Pro Tools and ptsl_learn stand-ins on a real X
// server: a waveform learned in one session goes back to that session's plug-in, and never into
// another session's, even when Pro Tools' windows could not be read when the plug-in left.
//
// The application reaches the X server through a small relay of the test's own, which the test
// can cut: that is how "the window titles are unavailable" is played.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/e2e.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"

using namespace std::chrono_literals;
using brontel::testing::buildDir;
using brontel::testing::eventually;
using brontel::testing::linesOf;
using brontel::testing::readFile;
using brontel::testing::SpawnedProcess;
using brontel::testing::TempDir;
using brontel::testing::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

// Relays TCP connections on 127.0.0.1:6000+N to the local X server's socket, until it is told to
// go blind: then every relayed connection is cut and new ones are refused, as an X client sees a
// server it cannot reach.
class DisplayRelay {
  public:
    // Tries display numbers 60 to 199. An X client reaches display host:N on TCP port 6000+N, so
    // the first port that binds and listens fixes number_. If none does, listening_ stays -1, ok()
    // is false and no acceptor thread starts.
    explicit DisplayRelay(int serverDisplay) : serverDisplay_(serverDisplay) {
        for (int n = 60; n < 200 && listening_ < 0; ++n) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 16) == 0) {
                listening_ = fd;
                number_ = n;
            } else {
                ::close(fd);
            }
        }
        if (listening_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters. stop_ and the join come first, so no new pump is added. setBlind(true)
    // then shuts every relayed socket, so each pump's read returns and its thread can be joined.
    // The listening socket is closed last.
    ~DisplayRelay() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        setBlind(true);
        // pumps_ is read here without the lock, which only holds because the acceptor, the sole
        // writer, has already been joined.
        for (auto& t : pumps_) t.join();
        if (listening_ >= 0) ::close(listening_);
    }

    bool ok() const { return listening_ >= 0; }
    std::string display() const { return "127.0.0.1:" + std::to_string(number_); }

    // Uses shutdown rather than close: the pump threads still own the descriptors and close them
    // themselves. Setting blind_ back to false only lets new connections through; the ones already
    // cut stay cut.
    void setBlind(bool blind) {
        std::lock_guard lock(mutex_);
        blind_ = blind;
        if (blind) {
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
    }

  private:
    // The 50 ms poll timeout means stop_ is looked at least that often, which bounds how long the
    // destructor's join waits.
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listening_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // The lock covers both the blind_ check and the registration in open_, so a setBlind
            // call cannot slip in between and miss this connection.
            std::lock_guard lock(mutex_);
            if (blind_) {
                ::close(client);
                continue;
            }
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The local X server's socket for display N, which is why the fixture only runs with a
            // DISPLAY of the ":N" form.
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(serverDisplay_);
            // snprintf truncates to the size of sun_path instead of overrunning it.
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            // Both ends are recorded so that setBlind can cut the connection from either side.
            open_.push_back(client);
            open_.push_back(server);
            // One thread per connection. pumps_ only grows and is joined in the destructor.
            pumps_.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    // Copies bytes both ways until one side reads 0 or fails, or a send fails. The 100 ms poll
    // timeout only bounds each wait.
    void pump(int a, int b) {
        char buffer[65536];
        while (true) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 100) < 0) break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                // POLLHUP and POLLERR are taken as readable so that the read returns 0 or -1 and
                // the loop ends. A shutdown by setBlind shows up this way too.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    done = true;
                    break;
                }
                const int to = i == 0 ? b : a;
                // Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an
                // error here instead of a SIGPIPE that would end the test process.
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w =
                        ::send(to, buffer + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) {
                        done = true;
                        break;
                    }
                    off += w;
                }
            }
            if (done) break;
        }
        // Each descriptor is removed from open_ before it is closed, under the lock, so setBlind
        // never shuts down a number the system may already have handed to another socket.
        std::lock_guard lock(mutex_);
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
        std::erase(open_, a);
        std::erase(open_, b);
        ::close(a);
        ::close(b);
    }

    const int serverDisplay_;
    int listening_ = -1;
    int number_ = 0;
    // Atomic because the acceptor thread reads it while the destructor writes it.
    std::atomic<bool> stop_{false};
    // Guards blind_, open_ and pumps_, which the acceptor, the pumps and setBlind all touch.
    std::mutex mutex_;
    bool blind_ = false;
    std::vector<int> open_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

// The Pro Tools stand-in with its command input kept open, so that its windows can be retitled.
class ProToolsStandIn {
  public:
    // stdin is a pipe that this object keeps writing to, stdout goes to out and stderr to out plus
    // ".err". If the pipe cannot be made, pid_ and commands_ stay -1 and nothing is spawned.
    ProToolsStandIn(const fs::path& program, const std::string& title,
                    const std::vector<std::string>& env, const fs::path& out)
        : out_(out) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> argvText = {program.string(), title};
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = env;
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (out_.string() + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn, unlike posix_spawnp, does not search PATH, so program has to be a full
        // path.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        commands_ = in[1];
    }
    ~ProToolsStandIn() {
        if (commands_ >= 0) ::close(commands_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return readFile(out_).starts_with("ready"); }
    // Sends one command and waits for the stand-in to have applied it.
    bool command(const std::string& line) {
        const auto answers = linesOf(readFile(out_)).size();
        const std::string text = line + "\n";
        if (::write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        return eventually([&] { return linesOf(readFile(out_)).size() > answers; });
    }

  private:
    fs::path out_;
    pid_t pid_ = -1;
    int commands_ = -1;
};

class LearnedStateSessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // Only a ":N" display has the local socket that the relay forwards to. For example ":99"
        // gives serverDisplay_ 99, and atoi stops at a ".", so ":99.0" gives 99 as well.
        if (!display || display[0] != ':')
            GTEST_SKIP() << "needs a local X server (scripts/test.sh starts Xvfb)";
        display_ = display;
        serverDisplay_ = std::atoi(display + 1);
        ASSERT_FALSE(buildDir().empty());
        fs::create_directories(home_ / "config" / "Brontel");
        writeFile(home_ / "config" / "Brontel" / "Brontel.json",
                  R"({"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true})");
        const fs::path helper = root_ / "Library/Application Support/Brontel/ptsl_learn/ptsl_learn";
        fs::create_directories(helper.parent_path());
        fs::copy_file(BRONTEL_PTSL_SIM_SCRIPT, helper);
        fs::permissions(helper, fs::perms::owner_all);
        fs::create_directories(tmp_ / "tmp");
    }

    std::vector<std::string> environment(const std::string& display) const {
        std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "TMPDIR=" + (tmp_ / "tmp").string(),
            "DISPLAY=" + display,
            "BRONTEL_SYSTEM_ROOT=" + root_.string(),
            "BRONTEL_PTSL_SIM_SPEED=20",
        };
        for (const char* name : {"PATH", "PYENV_ROOT", "PYENV_VERSION"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }
    std::string log() const {
        return readFile(home_ / "state" / "Brontel" / "diagnostic_brontel.log");
    }
    // args is taken by value, so the common options are put in front without touching the caller's
    // list. Each name becomes a separate output location under tmp_, so names must differ between
    // calls.
    std::unique_ptr<SpawnedProcess> plugin(const std::string& name, std::vector<std::string> args) {
        const fs::path socket =
            home_ / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
        args.insert(args.begin(),
                    {"--socket", socket.string(), "--connect-timeout", "5", "--tick-hz", "0"});
        return std::make_unique<SpawnedProcess>(
            buildDir() / "tools" / "plugin-sim" / "brontel-plugin-sim", args, environment(display_),
            tmp_ / name);
    }
    // Matches only the compact form "type":"x" with no space after the colon. The helper's spaced
    // lines, as in the headless learn test, would not be found this way.
    static std::vector<std::string> linesOfType(const std::string& output,
                                                const std::string& type) {
        std::vector<std::string> out;
        for (const auto& line : linesOf(output)) {
            if (line.find("\"type\":\"" + type + "\"") != std::string::npos) out.push_back(line);
        }
        return out;
    }

    TempDir tmp_;
    fs::path home_ = tmp_ / "home";
    fs::path root_ = tmp_ / "root";
    std::string display_;
    int serverDisplay_ = 0;
};

TEST_F(LearnedStateSessionsTest, AnotherSessionGetsNothingOfTheLearnAndItsOwnSessionGetsItBack) {
    DisplayRelay relay(serverDisplay_);
    ASSERT_TRUE(relay.ok());
    ProToolsStandIn proTools(buildDir() / "tools" / "protools-sim" / "ProTools", "Edit: Reel A",
                             environment(display_), tmp_ / "protools.out");
    ASSERT_TRUE(eventually([&] { return proTools.ready(); }));

    // The application sees Pro Tools' windows through the relay.
    SpawnedProcess app(buildDir() / "app" / "brontel", {"--headless"}, environment(relay.display()),
                       tmp_ / "app");
    ASSERT_TRUE(app.started());

    // Session A: the plug-in asks for a learn and receives the envelope, then goes.
    auto first = plugin("first", {"--track", "Dial A", "--state", "ready", "--scenario",
                                  "learn 10-12", "--linger", "60"});
    // Waits up to 60 s, longer than the default wait, for the whole learn round trip through the
    // helper.
    ASSERT_TRUE(
        eventually([&] { return !linesOfType(first->output(), "store_waveform").empty(); }, 60s))
        << first->output() << "\n--- log:\n"
        << log();
    // The exact line is kept so that the reconnected plug-in's copy can be compared byte for byte.
    const std::string learned = linesOfType(first->output(), "store_waveform").front();
    EXPECT_EQ(nlohmann::json::parse(learned)["start"], 10.0);
    first->signal(SIGTERM);
    ASSERT_EQ(first->waitForExit(), 0);
    // Waits for the watch to report session A still open before a new plug-in connects, so the
    // reconnection happens while A is known to be present.
    ASSERT_TRUE(eventually([&] {
        return log().find("VEILLE : « Reel A » toujours ouverte") != std::string::npos;
    })) << log();

    // A's plug-in comes back in A (a fresh instance): it is given its learned waveform.
    auto second = plugin("second", {"--no-hello", "--linger", "60"});
    // set_lite_settings is waited for as a sign that the reconnection's messages have arrived; the
    // store_waveform line is then checked.
    ASSERT_TRUE(eventually([&] {
        return !linesOfType(second->output(), "set_lite_settings").empty();
    })) << second->output()
        << "\n--- log:\n"
        << log();
    // A vector comparison, so there must be exactly one store_waveform line and it must equal A's
    // line.
    EXPECT_EQ(linesOfType(second->output(), "store_waveform"), std::vector<std::string>{learned});

    // A is closed and B opened while the windows cannot be read at the close.
    relay.setBlind(true);
    second->signal(SIGTERM);
    ASSERT_EQ(second->waitForExit(), 0);
    ASSERT_TRUE(eventually([&] {
        return log().find("VEILLE : sonde indisponible") != std::string::npos;
    })) << log();
    // The window is retitled while the application still cannot see it.
    ASSERT_TRUE(proTools.command("title 0 Edit: Reel B"));
    // Once the relay is open again, new connections from the application get through and it can
    // read the "Reel B" title.
    relay.setBlind(false);
    ASSERT_TRUE(eventually([&] {
        return log().find("VEILLE : « Reel B » toujours ouverte") != std::string::npos;
    })) << log();

    // B's plug-in: nothing of A is written into it.
    auto third = plugin("third", {"--track", "Dial B", "--linger", "1.5"});
    ASSERT_EQ(third->waitForExit(), 0) << third->errors();
    // Everything the third plug-in received is the welcome line, nothing else.
    EXPECT_EQ(linesOf(third->output()), std::vector<std::string>{R"({"type":"welcome"})"});
    EXPECT_THAT(log(), HasSubstr("RE-SEMIS : session non confirmée, rien renvoyé au plugin"));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.errors();
}

}  // namespace
