// The real `brontel --headless`, the plug-in stand-in and the Pro Tools stand-in on a real X
// server: the learned waveform and the session's look survive the plug-in's reconnection while
// Pro Tools still shows the same session, and are torn down once Pro Tools has gone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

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

class SessionKeepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        if (display_.empty()) GTEST_SKIP() << "needs an X server (scripts/test.sh starts Xvfb)";
        ASSERT_FALSE(buildDir().empty());
        fs::create_directories(home_ / "config" / "Brontel");
        writeFile(home_ / "config" / "Brontel" / "Brontel.json",
                  R"({"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true})");
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "TMPDIR=" + tmp_.path().string(),
            // No PTSL helper in this fake system: the watch relies on the window titles.
            "BRONTEL_SYSTEM_ROOT=" + (tmp_ / "system").string(),
        };
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        brontel::testing::passXEnvironment(env);
        return env;
    }
    std::string log() const {
        return readFile(home_ / "state" / "Brontel" / "diagnostic_brontel.log");
    }
    fs::path socketPath() const {
        return home_ / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    }
    std::unique_ptr<SpawnedProcess> plugin(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"--socket", socketPath().string(), "--connect-timeout", "5",
                                   "--tick-hz", "0"});
        return std::make_unique<SpawnedProcess>(
            buildDir() / "tools" / "plugin-sim" / "brontel-plugin-sim", args, environment(),
            tmp_ / name);
    }

    TempDir tmp_;
    fs::path home_ = tmp_ / "home";
    std::string display_;
};

TEST_F(SessionKeepTest, SameSessionKeepsTheLearnedStateAndPtQuittingTearsItDown) {
    SpawnedProcess proTools(buildDir() / "tools" / "protools-sim" / "ProTools",
                            {"--stay", "Edit: Reel 3"}, environment(), tmp_ / "protools");
    ASSERT_TRUE(eventually([&] { return proTools.output().starts_with("ready"); }))
        << proTools.errors();

    SpawnedProcess app(buildDir() / "app" / "brontel", {"--headless"}, environment(), tmp_ / "app");
    ASSERT_TRUE(app.started());

    // The plug-in greets, hands over its stored waveform and the session's look, then goes.
    auto first =
        plugin("first", {"--track", "Dialogue", "--lite-settings", "gain=2,look=8", "--send-line",
                         R"({"type":"cache","rate":100,"start":12.5,"samples":[0.1,0.2,0.3]})",
                         "--linger", "0.3"});
    ASSERT_EQ(first->waitForExit(), 0) << first->errors();
    ASSERT_TRUE(eventually([&] { return log().find("VEILLE") != std::string::npos; })) << log();

    // Back in the same session: the segment and the look are sent again.
    auto second = plugin("second", {"--no-hello", "--linger", "1"});
    ASSERT_EQ(second->waitForExit(), 0) << second->errors();
    const auto got = linesOf(second->output());
    ASSERT_GE(got.size(), 3u) << second->output();
    EXPECT_EQ(got[0], R"({"type":"welcome"})");
    EXPECT_EQ(
        got[1],
        R"({"type":"store_waveform","band":1,"start":12.5,"samples":[0.1000,0.2000,0.3000]})");
    EXPECT_THAT(got[2], HasSubstr(R"("gain":2.0,"look":8.0,)"));
    EXPECT_THAT(got[2], ::testing::StartsWith(R"({"type":"set_lite_settings",)"));
    EXPECT_THAT(log(), HasSubstr("RECONNEXION pendant la veille : état conservé"));

    // The plug-in goes again and Pro Tools quits: the learned state is torn down.
    proTools.signal(SIGTERM);
    proTools.waitForExit();
    ASSERT_TRUE(eventually([&] { return log().find("FIN DE SESSION (") != std::string::npos; }))
        << log();

    auto third = plugin("third", {"--no-hello", "--linger", "0.5"});
    ASSERT_EQ(third->waitForExit(), 0) << third->errors();
    EXPECT_EQ(third->output(), "{\"type\":\"welcome\"}\n");

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.errors();
}

}  // namespace
