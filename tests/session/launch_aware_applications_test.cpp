/*
 * Checks that LaunchAwareRunningApplications, wrapped around a counting inner process list, reuses
 * an earlier empty answer only while the last process id in a loadavg file is unchanged and the
 * answer is younger than its maximum age. Each case writes the file, asks once, rewrites it and
 * asks again, then reads how many times the inner list was scanned. A non-empty answer is never
 * reused, and each identifier keeps its own remembered answer.
 */
#include "platform/linux/launch_aware_applications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace {

using brontel::platform::LaunchAwareRunningApplications;
using brontel::session::RunningApplication;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

class CountingApplications final : public brontel::session::RunningApplications {
  public:
    std::vector<RunningApplication> answer;
    mutable int scans = 0;
    std::vector<RunningApplication> runningApplications(std::string_view) const override {
        ++scans;
        return answer;
    }
};

// The fifth field is the last process id the kernel created; 100 gives "0.52 0.58 0.59 2/345 100".
std::string loadavgWithLastPid(int pid) {
    return "0.52 0.58 0.59 2/345 " + std::to_string(pid) + "\n";
}

TEST(LaunchAwareRunningApplications, AnAbsenceIsReusedOnlyUntilAProcessIsCreated) {
    struct Case {
        const char* name;
        bool running;         // the inner answer
        int lastPidAfter;     // the kernel's last pid at the second question
        std::string loadavg;  // overrides the file at the second question when not empty
        int maxAgeMs;
        int expectedScans;
    };
    // A maximum age of 0 makes any earlier answer stale, and a file that can't be parsed can't
    // show that no process was created, so both scan again.
    const std::vector<Case> cases = {
        {"absent, no process created since", false, 100, "", 60'000, 1},
        {"absent, a process created since", false, 101, "", 60'000, 2},
        {"running: never reused", true, 100, "", 60'000, 2},
        {"absent, but the answer is too old", false, 100, "", 0, 2},
        {"absent, loadavg unreadable", false, 100, "garbage", 60'000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto loadavg = tmp / "loadavg";
        writeFile(loadavg, loadavgWithLastPid(100));
        auto inner = std::make_shared<CountingApplications>();
        if (c.running) inner->answer = {{4242, "com.avid.ProTools"}};
        LaunchAwareRunningApplications apps(inner, loadavg, std::chrono::milliseconds(c.maxAgeMs));

        EXPECT_EQ(apps.runningApplications("com.avid.ProTools").size(), c.running ? 1u : 0u);
        // Only the file changes between the two questions; the inner answer stays as it was.
        writeFile(loadavg, c.loadavg.empty() ? loadavgWithLastPid(c.lastPidAfter) : c.loadavg);
        EXPECT_EQ(apps.runningApplications("com.avid.ProTools").size(), c.running ? 1u : 0u);
        EXPECT_EQ(inner->scans, c.expectedScans);
    }
}

TEST(LaunchAwareRunningApplications, AnApplicationThatAppearsIsSeenAtOnce) {
    TempDir tmp;
    const auto loadavg = tmp / "loadavg";
    writeFile(loadavg, loadavgWithLastPid(100));
    auto inner = std::make_shared<CountingApplications>();
    LaunchAwareRunningApplications apps(inner, loadavg);
    EXPECT_TRUE(apps.runningApplications("com.avid.ProTools").empty());
    // Pro Tools is launched: a new process.
    inner->answer = {{101, "com.avid.ProTools"}};
    writeFile(loadavg, loadavgWithLastPid(101));
    EXPECT_EQ(apps.runningApplications("com.avid.ProTools").size(), 1u);
    // Another identifier has its own memory.
    inner->answer = {};
    // A new identifier has no remembered absence, so this is the third scan even though the last
    // pid hasn't moved.
    EXPECT_TRUE(apps.runningApplications("org.example.Other").empty());
    EXPECT_EQ(inner->scans, 3);
}

}  // namespace
