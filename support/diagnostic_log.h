#pragma once

#include <filesystem>
#include <string_view>

#include "base/clock.h"
#include "base/preferences.h"

namespace brontel::support {

// The one optional trace of the whole program: time-stamped lines appended to a text file in the
// user's log folder, off unless the preference "diagnosticLoggingEnabled" is on. Process-wide;
// every call runs whole under one lock, so lines from several threads never interleave.
class DiagnosticLog {
public:
    static constexpr std::string_view kEnabledKey = "diagnosticLoggingEnabled";
    static constexpr std::string_view kFileName = "diagnostic_brontel.log";
    static constexpr uint64_t kCapBytes = 2'097'152;
    static constexpr uint64_t kKeptBytes = 1'048'576;

    // Where the log reads its switch and its time. The program sets it once at start-up; tests
    // point it at their own store, clocks and folder. Setting it forgets the time stamps and the
    // folder made so far.
    struct Environment {
        const base::Preferences* preferences = nullptr;  // none: logging is off
        const base::HostClock* hostClock = &base::SystemHostClock::instance();
        const base::WallClock* wallClock = &base::SystemWallClock::instance();
        std::filesystem::path directory;  // empty: the user's log folder
    };
    static void configure(Environment environment);

    // Appends one line for `message` when logging is on; otherwise touches nothing.
    static void mark(std::string_view message);
    // When logging is on, starts a new file whose only line is the header carrying `message`.
    static void reset(std::string_view message);

    // For callers on hot paths, which test the switch before building a line.
    static bool isEnabled();

    static std::filesystem::path fileURL();

    DiagnosticLog() = delete;
};

}  // namespace brontel::support
