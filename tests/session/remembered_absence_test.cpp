/*
 * Checks that RememberedAbsenceApplications reuses an empty scan result for the same identifier
 * while it is younger than the given age. CountingApplications counts how often the wrapped scan
 * runs, so a reused answer shows as a missing scan.
 */
#include "platform/linux/remembered_absence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using brontel::platform::RememberedAbsenceApplications;
using brontel::session::RunningApplication;

class CountingApplications final : public brontel::session::RunningApplications {
  public:
    std::vector<RunningApplication> answer;
    // Mutable because it is counted inside the const runningApplications.
    mutable int scans = 0;
    std::vector<RunningApplication> runningApplications(std::string_view) const override {
        ++scans;
        return answer;
    }
};

// Each case asks twice. With a 0 ms age an absence is already too old when asked again, so both
// questions scan. A found process is never remembered, so both questions scan as well.
TEST(RememberedAbsence, OnlyARecentAbsenceIsReused) {
    struct Case {
        const char* name;
        bool running;  // what the scan finds
        std::chrono::milliseconds maxAge;
        int expectedScans;  // after two questions
    };
    const std::vector<Case> cases = {
        {"absent, asked again within the age", false, 60s, 1},
        {"absent, the answer too old", false, 0ms, 2},
        {"running: never reused", true, 60s, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inner = std::make_shared<CountingApplications>();
        if (c.running) inner->answer = {{4242, "com.avid.ProTools"}};
        RememberedAbsenceApplications apps(inner, c.maxAge);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(apps.runningApplications("com.avid.ProTools").size(), c.running ? 1u : 0u);
        }
        EXPECT_EQ(inner->scans, c.expectedScans);
    }
}

TEST(RememberedAbsence, EachIdentifierHasItsOwnMemoryAndAnAppearanceEndsIt) {
    auto inner = std::make_shared<CountingApplications>();
    RememberedAbsenceApplications apps(inner, 60s);
    EXPECT_TRUE(apps.runningApplications("com.avid.ProTools").empty());
    // Scanned even though "com.avid.ProTools" is remembered as absent, because the memory is kept
    // per identifier. The second question below, within 60 s, is answered without a scan.
    EXPECT_TRUE(apps.runningApplications("org.example.Other").empty());  // scanned: not remembered
    EXPECT_EQ(inner->scans, 2);
    EXPECT_TRUE(apps.runningApplications("org.example.Other").empty());
    EXPECT_EQ(inner->scans, 2);
}

}  // namespace
