/*
 * Support helpers for the debug window: the system-info text, a fresh start that clears
 * preferences and relaunches through a detached shell, and two timed button states with their
 * labels. freshStart builds its script with relaunchScript, which quotes every word with
 * shellQuote.
 */
#include "support/debug_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace brontel::support {

std::string systemInfoText(std::string_view appVersion, std::string_view osDescription,
                           const std::optional<std::string>& proToolsVersion) {
    std::string text = "Brontel ";
    text += appVersion;
    text += "\n";
    text += osDescription;
    text += "\nPro Tools: ";
    // An empty version string also reads "not detected".
    text += proToolsVersion && !proToolsVersion->empty() ? *proToolsVersion : "not detected";
    return text;
}

std::string shellQuote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        // A quote inside the word closes the quoting, adds an escaped quote and reopens it: it's
        // becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string relaunchScript(pid_t pid, const std::vector<std::string>& command) {
    // kill -0 only tests that the process exists. The loop ends when it is gone or after 200
    // polls, about 20 s.
    std::string script = "i=0; while kill -0 " + std::to_string(pid) +
                         " 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; "
                         "sleep 0.4; exec";
    for (const auto& word : command) script += " " + shellQuote(word);
    return script;
}

bool freshStart(base::Preferences& preferences, pid_t pid, const std::vector<std::string>& command,
                const std::function<void(std::string_view)>& systemLog, const std::string& shell) {
    // Preferences are removed before the spawn, so they stay cleared even when the relaunch fails.
    for (const auto& key : preferences.keys()) preferences.remove(key);

    const std::string script = relaunchScript(pid, command);
    std::vector<std::string> words{shell, "-c", script};
    std::vector<char*> argv;
    // argv points into words, which must outlive the posix_spawn call below.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The shell's standard input comes from /dev/null; its output streams are inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the new copy must outlive this process and not share its terminal's fate.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error =
        ::posix_spawn(&child, shell.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) {
        if (systemLog)
            systemLog(std::string("FRESH START : relance impossible (") + std::strerror(error) +
                      ")");
        return false;
    }
    return true;
}

bool DebugWindowState::clickClearPreferences() {
    // A second click while confirming cancels the pending reset and clears the state before
    // reporting the confirmation.
    if (confirmClearPrefs.get()) {
        confirmTimer_.cancel();
        confirmClearPrefs = false;
        return true;
    }
    confirmClearPrefs = true;
    // Without a second click, the timer returns the button to its normal state after
    // kConfirmWindow.
    confirmTimer_ = queue_.postAfter(kConfirmWindow, [this] { confirmClearPrefs = false; });
    return false;
}

void DebugWindowState::noteCopied() {
    justCopied = true;
    copiedTimer_ = queue_.postAfter(kCopiedShown, [this] { justCopied = false; });
}

std::string clearPreferencesTitle(bool confirming) {
    return confirming ? "Click again to confirm" : "Clear preferences and relaunch";
}

std::string copySystemInfoTitle(bool justCopied) {
    return justCopied ? "Copied!" : "Copy System Info";
}

}  // namespace brontel::support
