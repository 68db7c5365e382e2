/*
 * Gives tests a manually driven main queue whose host and wall clocks feed the diagnostic log,
 * with logging switched on through in-memory preferences and the log written under a temporary
 * folder. SetUp must run before any logged code so the log picks up these clocks and that folder,
 * and TearDown configures the log with empty options. logLines reads the file back whole, and at()
 * moves virtual time to an offset from the fixture's start.
 */
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "support/diagnostic_log.h"

namespace brontel::testing {

// Virtual time and the diagnostic log on, written to a temporary folder.
class LogFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        prefs_.setBool("diagnosticLoggingEnabled", true);
        support::DiagnosticLog::configure({.preferences = &prefs_,
                                           .hostClock = &queue_.hostClock(),
                                           .wallClock = &queue_.wallClock(),
                                           .directory = tmp_.path()});
    }
    void TearDown() override { support::DiagnosticLog::configure({}); }

    void loggingOff() { prefs_.setBool("diagnosticLoggingEnabled", false); }

    // The log's messages, without their time columns.
    std::vector<std::string> logLines(const std::string& prefix = {}) const {
        std::vector<std::string> out;
        // The whole file is read on every call, so lines written since an earlier call show up
        // too.
        std::istringstream in(readFile(tmp_.path() / "diagnostic_brontel.log"));
        for (std::string l; std::getline(in, l);) {
            const auto p = l.find("] ");
            // A line with no "] " is kept whole; otherwise everything up to and including the
            // first "] " is cut, so "x] hello" gives "hello".
            std::string m = p == std::string::npos ? l : l.substr(p + 2);
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        }
        return out;
    }

    // Example: at(2.5) advances the queue to start_ + 2'500'000 ns; the cast drops any fraction of
    // a nanosecond.
    void at(double ms) { queue_.advanceTo(start_ + static_cast<uint64_t>(ms * 1e6)); }

    TempDir tmp_;
    base::ManualMainQueue queue_;
    // Members are built in declaration order, so queue_ already exists when start_ reads its time.
    uint64_t start_ = queue_.nowNs();
    base::InMemoryPreferences prefs_;
};

}  // namespace brontel::testing
