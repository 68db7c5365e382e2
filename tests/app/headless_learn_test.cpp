// A learn from end to end: the real `brontel --headless`, the plug-in stand-in asking for a learn
// of a selection, and the ptsl_learn stand-in bouncing it, each in its own process, in a
// temporary home with a fake system root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

class HeadlessLearnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(buildDir().empty()) << "BRONTEL_BUILD_DIR is not set (ctest sets it)";
        ASSERT_TRUE(fs::exists(appPath())) << appPath();
        ASSERT_TRUE(fs::exists(simPath())) << simPath();
        fs::create_directories(home_);
        fs::create_directories(tmpdir_);
        // The packaged helper's place: <root>/Library/Application Support/Brontel/ptsl_learn/.
        const fs::path helper = root_ / "Library/Application Support/Brontel/ptsl_learn/ptsl_learn";
        fs::create_directories(helper.parent_path());
        // copy_file throws if the target already exists, so this relies on root_ being empty when
        // each test starts.
        fs::copy_file(BRONTEL_PTSL_SIM_SCRIPT, helper);
        // owner_all replaces every permission bit with read, write and execute for the owner; the
        // execute bit is what lets the script be run as a program.
        fs::permissions(helper, fs::perms::owner_all);
        fs::create_directories(preferencesFile().parent_path());
        writeFile(preferencesFile(),
                  R"({"ipcAllowUnverifiedPeers": true, "diagnosticLoggingEnabled": true})");
    }

    fs::path appPath() const { return buildDir() / "app" / "brontel"; }
    fs::path simPath() const { return buildDir() / "tools" / "plugin-sim" / "brontel-plugin-sim"; }
    fs::path socketPath() const {
        return home_ / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    }
    // The file sits under XDG_CONFIG_HOME as environment() sets it, and SetUp writes it before the
    // application starts.
    fs::path preferencesFile() const { return home_ / "xdg-config" / "Brontel" / "Brontel.json"; }
    fs::path logFile() const { return home_ / "xdg-state" / "Brontel" / "diagnostic_brontel.log"; }

    // The list starts empty rather than from the test's own environment: HOME, both XDG folders
    // and TMPDIR point into tmp_, so the socket, preferences, log and learn folders all land
    // there. Only PATH and the pyenv variables are copied over.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "xdg-config").string(),
            "XDG_STATE_HOME=" + (home_ / "xdg-state").string(),
            "TMPDIR=" + tmpdir_.string(),
            "BRONTEL_SYSTEM_ROOT=" + root_.string(),
            "BRONTEL_PTSL_SIM_SPEED=20",
        };
        // A variable the test process lacks is left out rather than set to an empty value.
        for (const char* name : {"PATH", "PYENV_ROOT", "PYENV_VERSION"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    std::vector<fs::path> learnFolders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmpdir_)) {
            // rfind with a start position of 0 can only match at the very beginning, so this is a
            // prefix test: "brontel_learn_x" counts, "old_brontel_learn_x" does not.
            if (e.path().filename().string().rfind("brontel_learn_", 0) == 0) {
                out.push_back(e.path());
            }
        }
        return out;
    }

    // tmp_ is declared before home_, tmpdir_ and root_, and members are initialised in declaration
    // order, so the three paths are built from a tmp_ that already exists.
    TempDir tmp_;
    fs::path home_ = tmp_ / "home";
    fs::path tmpdir_ = tmp_ / "tmp";
    fs::path root_ = tmp_ / "root";
};

TEST_F(HeadlessLearnTest, ThePluginAsksTheHelperBouncesTheAppSendsTheEnvelope) {
    SpawnedProcess app(appPath(), {"--headless"}, environment(), tmp_ / "app");
    ASSERT_TRUE(app.started());

    SpawnedProcess plugin(
        simPath(),
        {"--socket", socketPath().string(), "--connect-timeout", "10", "--track", "Dial 1",
         "--state", "ready", "--tick-hz", "0", "--scenario", "learn 10-12", "--linger", "60"},
        environment(), tmp_ / "plugin");
    ASSERT_TRUE(plugin.started());

    // Bounded wait for the envelope to come back to the plug-in.
    const auto hasStore = [&] {
        return plugin.output().find("\"type\":\"store_waveform\"") != std::string::npos;
    };
    // At most 3000 rounds of 10 ms, so about 30 s before the assertion below reports the plug-in's
    // output and the log.
    for (int round = 0; round < 3000 && !hasStore(); ++round) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(hasStore()) << plugin.output() << "\n--- log:\n" << readFile(logFile());

    // The plug-in is stopped before the application, and both must exit with status 0 on SIGTERM.
    plugin.signal(SIGTERM);
    EXPECT_EQ(plugin.waitForExit(), 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.errors();

    // What the plug-in received, in order: the welcome, the start of the learn, the bounced
    // selection as the helper reported it, and the learned envelope placed at its start.
    std::vector<std::string> learnLines;
    // The welcome line holds none of these three words, so only the learn traffic is kept and
    // exactly three lines are expected.
    for (const auto& line : linesOf(plugin.output())) {
        if (line.find("learn") != std::string::npos ||
            line.find("store_waveform") != std::string::npos ||
            line.find("offline") != std::string::npos) {
            learnLines.push_back(line);
        }
    }
    ASSERT_EQ(learnLines.size(), 3u) << plugin.output();
    EXPECT_EQ(learnLines[0], R"({"type":"learn_started"})");
    // This is compared as raw text, spaces after the colons included, unlike the compact lines
    // around it, so the helper's own formatting has to come through unchanged.
    EXPECT_EQ(learnLines[1],
              R"({"type": "learn_offline_end", "startSeconds": 10.0, "endSeconds": 12.0})");
    const auto store = nlohmann::json::parse(learnLines[2]);
    EXPECT_EQ(store["band"], 1);
    EXPECT_EQ(store["start"], 10.0);
    ASSERT_EQ(store["samples"].size(), 200u);
    double peak = 0;
    // peak starts at 0, so negative samples never raise it; the check below needs at least one
    // sample above 0.1.
    for (const auto& v : store["samples"]) peak = std::max(peak, v.get<double>());
    EXPECT_GT(peak, 0.1);

    const std::string log = readFile(logFile());
    // The 2 s is the selection's length from the scenario "learn 10-12": 12 minus 10.
    EXPECT_THAT(log, HasSubstr("] learn watch : démarrage, 2 s attendues dans brontel_learn_"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("ptsl_learn sorti en")));
    // No brontel_learn_ folder may be left in TMPDIR once the application has exited.
    EXPECT_TRUE(learnFolders().empty());
}

}  // namespace
