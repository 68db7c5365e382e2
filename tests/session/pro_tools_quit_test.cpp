// Pro Tools quitting during a session watch, with the real process list, the real window titles and
// the Pro Tools stand-in: a pidfd sees the quit at once; without pidfds the watch's tick does.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "common/e2e.h"
#include "common/spawned_process.h"
#include "model/session_watch.h"
#include "model/settings_fixture.h"
#include "platform/linux/pidfd_termination_notices.h"
#include "platform/linux/proc_running_applications.h"
#include "platform/linux/x11_window_titles.h"

namespace brontel::testing {
namespace {

using namespace std::chrono_literals;
using platform::PidfdTerminationNotices;

// The log line the watch writes when it ends because Pro Tools quit; both quit paths must produce
// it.
constexpr const char* kQuitLine = "FIN DE SESSION (Pro Tools s'est terminé)";

std::unique_ptr<SpawnedProcess> startProTools(const TempDir& tmp, const std::string& title) {
    std::vector<std::string> env;
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    passXEnvironment(env);
    auto p = std::make_unique<SpawnedProcess>(BRONTEL_PROTOOLS_SIM,
                                              std::vector<std::string>{"--stay", title}, env,
                                              tmp.path() / "protools");
    EXPECT_TRUE(eventually([&] { return p->output().starts_with("ready"); })) << p->errors();
    return p;
}

// Every pidfd open fails with ENOSYS, as on a kernel without pidfd_open, so observe returns no
// registration.
PidfdTerminationNotices::OpenPidfd withoutPidfds() {
    return [](int) {
        errno = ENOSYS;
        return -1;
    };
}

class ProToolsQuit : public SettingsFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // Skips without a display, and fails if a real Pro Tools process already runs, since the
        // probe would see that one too.
        if (!display || !*display) GTEST_SKIP() << "needs an X server";
        SettingsFixture::SetUp();
        ASSERT_TRUE(apps_->runningApplications(session::kProToolsBundleIdentifier).empty())
            << "another ProTools process runs: these tests need to be the only one";
    }

    // The services the application builds, over the real probe and process list.
    model::SessionWatchServices services(bool pidfds) {
        session::ProToolsSessionProbe::Services probeServices;
        probeServices.applications = apps_.get();
        probeServices.windows = &titles_;
        probeServices.mainQueue = &queue_;
        auto probe = std::make_shared<session::ProToolsSessionProbe>(std::move(probeServices));
        auto s = model::makeSessionWatchServices(probe, apps_);
        // Wraps the termination observer to record whether a registration came back; the test
        // compares that with the parameter.
        s.observeTerminations = [this, pidfds](auto handler) {
            PidfdTerminationNotices::Options options;
            options.bundleIdentifiers = {std::string(session::kProToolsBundleIdentifier)};
            if (!pidfds) options.openPidfd = withoutPidfds();
            auto registration =
                PidfdTerminationNotices::observe(apps_, std::move(handler), std::move(options));
            observing_ = registration != nullptr;
            return registration;
        };
        return s;
    }

    bool logged(const std::string& line) const {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::shared_ptr<platform::ProcRunningApplications> apps_ =
        std::make_shared<platform::ProcRunningApplications>();
    platform::X11WindowTitles titles_;
    bool observing_ = false;
};

TEST_P(ProToolsQuit, TearsDownAtOnceWithPidfdsAndAtTheNextTickWithout) {
    const bool pidfds = GetParam();
    if (pidfds && !PidfdTerminationNotices::available())
        GTEST_SKIP() << "this kernel or sandbox has no pidfd_open";
    auto proTools = startProTools(tmp_, "Edit: Reel 3");

    auto& vm = make();
    vm.setSessionWatchServices(services(pidfds));
    vm.pluginHello("Dial 1");
    vm.loadPluginCache({0.2f, 0.4f}, 100, 0.0);
    vm.sessionWatchSocketClosed();
    ASSERT_TRUE(vm.sessionWatchActive);
    EXPECT_EQ(observing_, pidfds);
    EXPECT_TRUE(logged("VEILLE : « Reel 3 » toujours ouverte — état conservé tant qu'elle l'est"));

    // Past the first 30 s the watch ticks every 30 s.
    queue_.advance(40s);
    ASSERT_TRUE(vm.sessionWatchActive);
    // Virtual time at the kill; with pidfds it must not move before the watch ends.
    const uint64_t quitAt = queue_.nowNs();

    proTools->signal(SIGKILL);
    proTools->waitForExit();
    if (pidfds) {
        // The notice arrives without virtual time moving: no tick has run since the quit.
        ASSERT_TRUE(eventually([&] {
            // Polls in real time: the notice reaches the queue by itself, and runUntilIdle runs it
            // without advancing virtual time.
            queue_.runUntilIdle();
            return !vm.sessionWatchActive;
        }));
        EXPECT_EQ(queue_.nowNs(), quitAt);
    } else {
        // Nothing but the tick can tell, and it comes only every 30 s by now.
        queue_.runUntilIdle();
        // At 40 s the next tick falls at 60 s: one more second is too early, and thirty more pass
        // it.
        queue_.advance(1s);
        EXPECT_TRUE(vm.sessionWatchActive);
        queue_.advance(30s);
        EXPECT_FALSE(vm.sessionWatchActive);
    }
    EXPECT_TRUE(logged(kQuitLine));
    // Ending the watch hands the data back to simulation.
    EXPECT_EQ(vm.dataSource(), model::DataSource::simulation);
}

// Runs the test twice, named pidfd and noPidfd.
INSTANTIATE_TEST_SUITE_P(Notices, ProToolsQuit, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "pidfd" : "noPidfd"; });

// A Pro Tools launched after the registration is held too, and each ended process is announced
// once; nothing comes after the registration is gone.
TEST(PidfdTerminationNotices, HoldsProcessesLaunchedLaterAndStopsWithItsRegistration) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X server";
    // Without pidfd_open there are no notices to test, so the test is skipped rather than failed.
    if (!PidfdTerminationNotices::available()) GTEST_SKIP() << "no pidfd_open here";
    auto apps = std::make_shared<platform::ProcRunningApplications>();
    ASSERT_TRUE(apps->runningApplications(session::kProToolsBundleIdentifier).empty());
    TempDir tmp;

    std::mutex mutex;
    std::vector<std::string> ended;
    PidfdTerminationNotices::Options options;
    options.bundleIdentifiers = {std::string(session::kProToolsBundleIdentifier)};
    // A rescan every 50 ms lets a process launched after the registration be found quickly;
    // afterRescan counts the passes.
    options.rescanMs = 50;
    std::atomic<int> rescans = 0;
    options.afterRescan = [&] { ++rescans; };
    auto registration = PidfdTerminationNotices::observe(
        apps,
        [&](const std::string& id) {
            std::lock_guard lock(mutex);
            ended.push_back(id);
        },
        options);
    ASSERT_NE(registration, nullptr);
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return ended.size();
    };

    for (int round = 1; round <= 2; ++round) {
        auto proTools = startProTools(tmp, "Edit: Reel");
        // Held once a look at the process list has begun after its launch.
        const int seen = rescans.load();
        // Two more finished rescans ensure that one began after the launch, so the process is held
        // before it is killed.
        ASSERT_TRUE(eventually([&] { return rescans.load() >= seen + 2; }));
        proTools->signal(SIGKILL);
        proTools->waitForExit();
        // Each kill adds exactly one announcement: round n expects n.
        ASSERT_TRUE(eventually([&] { return count() == static_cast<size_t>(round); }));
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"com.avid.ProTools", "com.avid.ProTools"}));

    // Dropping the registration stops the notices: the kill below must add nothing.
    registration.reset();
    auto proTools = startProTools(tmp, "Edit: Reel");
    proTools->signal(SIGKILL);
    proTools->waitForExit();
    EXPECT_EQ(count(), 2u);
}

}  // namespace
}  // namespace brontel::testing
