#pragma once

#include <filesystem>
#include <string>

namespace brontel::support {

// Writes a crash report when the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT), then lets the signal take its usual course (core dump, exit status).
// Reports are named "BrontelLite-<UTC date>.ips", the name the crash scan looks for.
struct CrashHandlerSettings {
    std::filesystem::path reportsDirectory;  // made at install time if missing
    std::string appVersion;
    std::string osDescription;  // e.g. "Debian GNU/Linux 12 (bookworm)"
};

// Installs the handlers and an alternate signal stack for the calling thread. Everything the
// handler needs is prepared here: in the handler only async-signal-safe calls are made. Returns
// false when the folder cannot be made (no handler is installed then).
bool installCrashHandler(const CrashHandlerSettings& settings);

// The folder for crash reports: $XDG_STATE_HOME/Brontel/DiagnosticReports.
std::filesystem::path diagnosticReportsDirectory();

// A readable name for the operating system, from os-release (PRETTY_NAME, else NAME VERSION).
std::string operatingSystemDescription();

}  // namespace brontel::support
