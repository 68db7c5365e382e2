// The real `brontel --headless` against the real plug-in stand-in, each in its own process, in a
// temporary home.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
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

namespace {

namespace fs = std::filesystem;

constexpr char kWelcome[] = R"({"type":"welcome"})";
// The log line the app writes when peer checking is off. The first test runs two clients and
// expects two copies, and the hand-over test waits for one after one client, so it is counted per
// client.
constexpr char kBypassLine[] =
    "] IPC : vérification du pair DÉSACTIVÉE (ipcAllowUnverifiedPeers)\n";

// Counts overlapping matches, because each search restarts one character past the last hit. For
// example, "aaa" with needle "aa" gives 2. An empty needle matches at every index up to the end,
// so it returns text.size() + 1.
size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Each test gets a fresh TempDir. tmp_ is declared before home_, so it exists when home_ is
// initialised from it.
class HeadlessAppTest : public ::testing::Test {
  protected:
    // Stops before any process starts if the build directory or either binary is missing, so a
    // failure names the missing path instead of a spawn error.
    void SetUp() override {
        ASSERT_FALSE(buildDir().empty()) << "BRONTEL_BUILD_DIR is not set (ctest sets it)";
        ASSERT_TRUE(fs::exists(appPath())) << appPath();
        ASSERT_TRUE(fs::exists(simPath())) << simPath();
        fs::create_directories(home_);
    }

    fs::path appPath() const { return buildDir() / "app" / "brontel"; }
    fs::path simPath() const { return buildDir() / "tools" / "plugin-sim" / "brontel-plugin-sim"; }
    fs::path socketPath() const {
        return home_ / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    }
    // XDG_CONFIG_HOME away from ~/.config, so that the store is proven to follow it.
    fs::path preferencesFile() const { return home_ / "xdg-config" / "Brontel" / "Brontel.json"; }
    // Lives under XDG_STATE_HOME, which environment() points into the temporary home.
    fs::path logFile() const { return home_ / "xdg-state" / "Brontel" / "diagnostic_brontel.log"; }
    std::string log() const { return readFile(logFile()); }

    void writePreferences(const std::string& json) {
        fs::create_directories(preferencesFile().parent_path());
        writeFile(preferencesFile(), json);
    }

    // Only these variables and PATH are listed, so the child does not receive DISPLAY from this
    // process. The windowed test relies on that.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "xdg-config").string(),
            "XDG_STATE_HOME=" + (home_ / "xdg-state").string(),
            "TMPDIR=" + tmp_.path().string(),
        };
        // PATH is copied only when set.
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        return env;
    }

    // The default runs headless. Passing an empty vector starts the windowed mode instead.
    std::unique_ptr<SpawnedProcess> startApp(const std::vector<std::string>& args = {
                                                 "--headless"}) {
        return std::make_unique<SpawnedProcess>(appPath(), args, environment(), tmp_ / "app");
    }

    // Runs the stand-in to its end; its output and exit code are in the SpawnedProcess.
    std::unique_ptr<SpawnedProcess> runSim(const std::string& name, std::vector<std::string> args) {
        // The socket and connect timeout are put first, so each test's own arguments follow them
        // on the command line.
        args.insert(args.begin(), {"--socket", socketPath().string(), "--connect-timeout", "5"});
        auto sim = std::make_unique<SpawnedProcess>(simPath(), args, environment(), tmp_ / name);
        EXPECT_TRUE(sim->started());
        return sim;
    }

    // Polls every 2 ms for up to 10 s. It returns true as soon as the file exists, even if a
    // socket left by an earlier copy is the one found.
    bool waitForSocket() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(socketPath())) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    TempDir tmp_;
    fs::path home_ = tmp_ / "home";
};

TEST_F(HeadlessAppTest, ServesTheStandInAndStopsCleanlyOnSigterm) {
    writePreferences(R"({"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true})");
    auto app = startApp();
    ASSERT_TRUE(app->started());

    auto first = runSim(
        "sim1", {"--track", "Dialogue", "--state", "ready", "--lite-settings", "look=6,phratio=0.3",
                 "--cache-generated", "2", "--scenario", "play@0:0.2s,stop,locate 12", "--tick-hz",
                 "50", "--duration", "0.3", "--send-line", R"({"type":"show_ui"})"});
    ASSERT_EQ(first->waitForExit(), 0) << first->errors();
    const auto received = linesOf(first->output());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), kWelcome);

    // One client at a time: a second one is welcomed only once the first one's going was seen.
    auto second = runSim("sim2", {"--exit-after-welcome"});
    ASSERT_EQ(second->waitForExit(), 0) << second->errors();
    EXPECT_EQ(second->output(), std::string(kWelcome) + "\n");

    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("] lancement de l'application | "));
    // Two clients connected with the bypass on, so two bypass lines.
    EXPECT_EQ(countOf(text, kBypassLine), 2u);

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0) << app->errors();
    // A clean stop on SIGTERM also removes the socket file.
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(HeadlessAppTest, WithoutTheBypassTheStandInIsRefusedByItsPid) {
    writePreferences(R"({"diagnosticLoggingEnabled": true})");
    auto app = startApp();
    ASSERT_TRUE(app->started());
    auto sim = runSim("sim", {});
    EXPECT_EQ(sim->waitForExit(), 3);  // no welcome
    EXPECT_EQ(sim->output(), "");
    EXPECT_EQ(countOf(log(), "] IPC REFUS : le pair (pid " + std::to_string(sim->pid()) +
                                 ") n'est pas signé par Avid\n"),
              1u);
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0);
}

TEST_F(HeadlessAppTest, EitherTerminationSignalRemovesTheSocketAndExitsZero) {
    // Each round starts a new app in the same home. The previous round must have removed the
    // socket, or waitForSocket would see the stale file and return at once.
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        auto app = startApp();
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(waitForSocket());
        app->signal(sig);
        EXPECT_EQ(app->waitForExit(), 0) << app->errors();
        EXPECT_FALSE(fs::exists(socketPath()));
    }
}

// A second launch gives way to the running copy: before the check came first, it restarted the
// shared log and took the plug-in socket over, then deleted the socket file when it quit.
TEST_F(HeadlessAppTest, ASecondCopyHandsOverAndLeavesTheLogAndTheSocketAlone) {
    writePreferences(R"({"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true})");
    auto app = startApp();
    ASSERT_TRUE(app->started());
    auto before = runSim("sim1", {"--exit-after-welcome"});
    ASSERT_EQ(before->waitForExit(), 0) << before->errors();
    // The log is written by another process, so this waits until the first client's bypass line
    // appears before taking the snapshot.
    ASSERT_TRUE(eventually([&] { return countOf(log(), kBypassLine) == 1; }));
    const std::string logBefore = log();

    // Both the headless and the windowed launch are tried. The windowed one has no display, so its
    // exit code of 0 rather than 2 shows the hand-over happens before the display check.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--headless"}, {}}) {
        SCOPED_TRACE(args.empty() ? "windowed" : "headless");
        auto second = startApp(args);
        ASSERT_TRUE(second->started());
        EXPECT_EQ(second->waitForExit(), 0) << second->errors();
    }
    // The first copy may have added lines since; nothing was cut.
    EXPECT_EQ(log().substr(0, logBefore.size()), logBefore);
    // Only the first copy logged a launch, so neither second copy restarted the log.
    EXPECT_EQ(countOf(log(), "] lancement de l'application | "), 1u);
    EXPECT_TRUE(fs::exists(socketPath()));

    // The first copy still serves the plug-in.
    auto after = runSim("sim2", {"--exit-after-welcome"});
    ASSERT_EQ(after->waitForExit(), 0) << after->errors();
    EXPECT_EQ(after->output(), std::string(kWelcome) + "\n");

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0) << app->errors();
    // The socket disappears only when the first copy stops, not when the second copies quit.
    EXPECT_FALSE(fs::exists(socketPath()));
    // The next launch is a first copy again.
    auto next = startApp();
    ASSERT_TRUE(next->started());
    EXPECT_TRUE(waitForSocket());
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitForExit(), 0) << next->errors();
}

// With no arguments and no DISPLAY, the app must exit with 2 and tell the user to use headless
// mode.
TEST_F(HeadlessAppTest, WithoutADisplayTheWindowedAppSaysSoAndOpensNoSocket) {
    auto app = startApp({});
    EXPECT_EQ(app->waitForExit(), 2);
    EXPECT_THAT(app->errors(), HasSubstr("run \"brontel --headless\""));
    EXPECT_FALSE(fs::exists(socketPath()));
}

}  // namespace
