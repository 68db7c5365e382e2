#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/main_queue.h"
#include "base/preferences.h"
#include "base/published.h"

namespace brontel::support {

// The three lines support staff ask for: "Brontel x", the operating system, "Pro Tools: …".
std::string systemInfoText(std::string_view appVersion, std::string_view osDescription,
                           const std::optional<std::string>& proToolsVersion);

// A word for /bin/sh, single-quoted so nothing in it is interpreted.
std::string shellQuote(std::string_view word);

// Waits (at most 200 polls of 0.1 s) for process `pid` to end, then 0.4 s more, then starts
// `command` again, as a /bin/sh script.
std::string relaunchScript(pid_t pid, const std::vector<std::string>& command);

// Wipes every preference of the application and starts a new copy of `command` once the process
// `pid` has ended. False when the shell could not be started: the line "FRESH START : relance
// impossible (…)" then goes to `systemLog`, and the caller must not quit.
bool freshStart(base::Preferences& preferences, pid_t pid, const std::vector<std::string>& command,
                const std::function<void(std::string_view)>& systemLog,
                const std::string& shell = "/bin/sh");

// The debug window's two short-lived states, in main-queue time.
class DebugWindowState {
  public:
    static constexpr base::Duration kConfirmWindow = std::chrono::milliseconds(4000);
    static constexpr base::Duration kCopiedShown = std::chrono::milliseconds(1500);

    explicit DebugWindowState(base::MainQueue& queue) : queue_(queue) {}

    base::Published<bool> confirmClearPrefs{false};
    base::Published<bool> justCopied{false};

    // The fresh-start button: the first click asks for confirmation for 4 s; true when this
    // click is the confirming one.
    bool clickClearPreferences();
    void noteCopied();

  private:
    base::MainQueue& queue_;
    base::TimerHandle confirmTimer_;
    base::TimerHandle copiedTimer_;
};

// The label of the fresh-start button and of the copy button for their states.
std::string clearPreferencesTitle(bool confirming);
std::string copySystemInfoTitle(bool justCopied);

}  // namespace brontel::support
