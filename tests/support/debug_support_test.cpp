/*
 * Checks the debug-window support functions: the system-info text, the shell script that
 * relaunches the application once an old process has ended, the fresh-start path that wipes
 * preferences and schedules that relaunch, and the timed states behind two buttons. The script
 * test runs the generated text under a real /bin/sh. The fresh-start test uses a short-lived sleep
 * process as the copy being replaced. The timer test drives a manual main queue, so every expiry
 * happens exactly when the queue is advanced and never on real time.
 */
#include "support/debug_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/manual_main_queue.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"

namespace brontel::support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(DebugSupport, SystemInfoHasThreeLines) {
    // The result is three lines joined by single newlines with no trailing newline; when no
    // third-line version is given, that line reads "not detected".
    EXPECT_EQ(systemInfoText("0.1.0", "Debian GNU/Linux 12 (bookworm)", std::nullopt),
              "Brontel 0.1.0\nDebian GNU/Linux 12 (bookworm)\nPro Tools: not detected");
    EXPECT_EQ(systemInfoText("0.1.0", "Fedora 41", std::string("2024.10.2")),
              "Brontel 0.1.0\nFedora 41\nPro Tools: 2024.10.2");
}

TEST(DebugSupport, TheRelaunchScriptRunsTheSameCommandWhateverItsCharacters) {
    testing::TempDir dir;
    // Words a shell would otherwise split, expand or end at.
    const std::vector<std::string> words = {"plain", "two words", "it's", "$HOME",
                                            "`id`",  "a;b",       "*",    ""};
    // The inner shell takes the output file as $0 and every later word as "$@", printing each word
    // followed by '|'. So the file shows exactly which arguments reached it after the relaunch
    // script's own quoting.
    std::vector<std::string> command = {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"",
                                        (dir / "out").string()};
    command.insert(command.end(), words.begin(), words.end());
    // With a process id that does not exist, the script has nothing to wait for and runs the
    // command at once.
    const std::string script = relaunchScript(999999, command);  // no such process: no wait
    testing::SpawnedProcess shell("/bin/sh", {"-c", script}, {}, dir / "sh");
    ASSERT_EQ(shell.waitForExit(), 0) << shell.errors();
    // The empty word still produces a '|', so "*" followed by "" ends the text with "*||"; a
    // dropped or split word would shift every later bar.
    EXPECT_EQ(testing::readFile(dir / "out"), "plain|two words|it's|$HOME|`id`|a;b|*||");
}

TEST(DebugSupport, FreshStartWipesThePreferencesAndStartsTheCopyOnlyAfterTheOldOneEnds) {
    testing::TempDir dir;
    base::InMemoryPreferences prefs;
    prefs.setBool("hasLaunchedBefore", true);
    prefs.setDouble("lookaheadSeconds", 4.0);
    // Stands for the running application: the new copy must wait for it.
    testing::SpawnedProcess old("/bin/sleep", {"1"}, {}, dir / "old");
    ASSERT_TRUE(old.started());
    const fs::path marker = dir / "relaunched";
    std::vector<std::string> lines;
    // freshStart is expected to return once the relaunch has been handed to a background shell,
    // not after the command runs, which is why the preferences can be checked straight away.
    ASSERT_TRUE(freshStart(prefs, old.pid(), {"/usr/bin/touch", marker.string()},
                           [&](std::string_view l) { lines.emplace_back(l); }));
    EXPECT_TRUE(prefs.keys().empty());
    // The old process sleeps for one second, so 300 ms in, the marker must still be absent if the
    // relaunch really waits for that process id.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(marker)) << "started before the old copy ended";
    ASSERT_EQ(old.waitForExit(), 0);
    // Polls for up to 3 s (300 × 10 ms) after the old process exits, because the relaunch runs
    // asynchronously.
    for (int i = 0; i < 300 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(marker));
    // A successful fresh start logs nothing; the log callback is only used on failure.
    EXPECT_TRUE(lines.empty());
}

TEST(DebugSupport, AShellThatCannotStartIsLoggedAndReported) {
    base::InMemoryPreferences prefs;
    std::vector<std::string> lines;
    // The fifth argument replaces the shell used for the relaunch; a path that cannot be executed
    // makes freshStart return false.
    EXPECT_FALSE(freshStart(
        prefs, ::getpid(), {"/bin/true"}, [&](std::string_view l) { lines.emplace_back(l); },
        "/nonexistent/sh"));
    ASSERT_EQ(lines.size(), 1u);
    // The one log line ends with the system's error text for the failed start, in parentheses.
    EXPECT_EQ(lines[0], "FRESH START : relance impossible (No such file or directory)");
}

TEST(DebugSupport, ConfirmationAndCopiedStatesExpire) {
    base::ManualMainQueue queue;
    DebugWindowState state(queue);
    // One click and nothing more: back to normal after 4 s, nothing performed.
    EXPECT_FALSE(state.clickClearPreferences());
    EXPECT_EQ(clearPreferencesTitle(state.confirmClearPrefs.get()), "Click again to confirm");
    // The confirmation lasts exactly 4 s: still armed at 3999 ms and cleared by the next
    // millisecond.
    queue.advance(3999ms);
    EXPECT_TRUE(state.confirmClearPrefs.get());
    queue.advance(1ms);
    EXPECT_EQ(clearPreferencesTitle(state.confirmClearPrefs.get()),
              "Clear preferences and relaunch");
    // A click after the window has closed asks again; two clicks within it perform.
    EXPECT_FALSE(state.clickClearPreferences());
    queue.advance(2s);
    // A second click 2 s after the first falls inside the 4 s window, so it returns true and the
    // action is performed.
    EXPECT_TRUE(state.clickClearPreferences());
    queue.advance(5s);
    // Once performed, nothing remains armed: 5 s later the flag is false.
    EXPECT_FALSE(state.confirmClearPrefs.get());

    state.noteCopied();
    EXPECT_EQ(copySystemInfoTitle(state.justCopied.get()), "Copied!");
    queue.advance(1s);
    // noteCopied restarts the 1.5 s timer rather than adding a second one. The flag is still set
    // 2.2 s after the first copy, but only 1.2 s after the second, and it clears 1.5 s after the
    // second.
    state.noteCopied();  // a second copy shows it 1.5 s from then
    queue.advance(1200ms);
    EXPECT_TRUE(state.justCopied.get());
    queue.advance(300ms);
    EXPECT_EQ(copySystemInfoTitle(state.justCopied.get()), "Copy System Info");
}

}  // namespace
}  // namespace brontel::support
