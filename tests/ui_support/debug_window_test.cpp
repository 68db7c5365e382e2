// The debug window under a real X server.
#include "ui/support/debug_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/preferences.h"
#include "common/temp_dir.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "platform/qt/qt_main_queue.h"
#include "support/diagnostic_log.h"

namespace brontel::ui {
namespace {

namespace fs = std::filesystem;

// Processes Qt events in slices of up to 20 ms, with 2 ms sleeps, until done or until ms elapse;
// done is evaluated once more at the end so a condition met at the deadline still counts.
template <class Pred>
bool pumpUntil(Pred done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// HOME and TMPDIR point into a fresh temporary directory, so the default bounce folder is
// home/tmp; the members are built in order, so the environment is set before the queue and the
// view model exist.
class DebugWindowTest : public ::testing::Test {
  protected:
    testing::TempDir home;
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    testing::ScopedEnv tmpEnv{"TMPDIR", (home / "tmp").string()};
    platform::QtMainQueue queue;
    base::InMemoryPreferences prefs;
    std::shared_ptr<model::WaveformViewModel> vm;
    std::unique_ptr<DebugWindow> window;
    int quits = 0;

    void SetUp() override {
        fs::create_directories(home / "tmp");
        vm = model::WaveformViewModel::create(
            {queue, base::SystemHostClock::instance(), base::SystemWallClock::instance(), prefs});
        // The version and system strings, a lookup that finds nothing (system info then reports
        // not detected), a command, and a quit callback that only counts calls.
        window = std::make_unique<DebugWindow>(
            vm, DebugWindowEnvironment{queue,
                                       prefs,
                                       "0.1.0",
                                       "Debian GNU/Linux 12 (bookworm)",
                                       [] { return std::optional<std::string>(); },
                                       {"/bin/true"},
                                       [this] { ++quits; }});
        window->show();
        pumpUntil([&] { return window->isVisible(); });
    }
};

TEST_F(DebugWindowTest, RowsFollowTheViewModel) {
    EXPECT_EQ(window->connectionText(), "Not connected");
    vm->pluginConnected = true;
    // The connection text is read with no event pumping, so the change must reach the window at
    // once.
    EXPECT_EQ(window->connectionText(), "Connected");
    EXPECT_EQ(window->currentFolderText().toStdString(), (home / "tmp").string());
    // The free-space line arrives from a worker.
    EXPECT_TRUE(pumpUntil([&] { return window->freeSpaceText().contains("free"); }))
        << window->freeSpaceText().toStdString();
    // For looking at: the demo and a developer set this to collect screenshots.
    if (const char* shots = std::getenv("BRONTEL_SCREENSHOT_DIR")) {
        window->resize(window->sizeHint());
        // A predicate that is never true just processes events for 200 ms, letting the resized
        // layout settle before the grab.
        pumpUntil([] { return false; }, 200);
        window->grab().save(
            QString::fromStdString((fs::path(shots) / "debug-window.png").string()));
    }
}

TEST_F(DebugWindowTest, AnUnusableFolderIsRefusedAndAUsableOneIsUsed) {
    // A missing folder is refused, nothing is stored, and the warning names the path and says
    // bounces go to the system temporary folder.
    const fs::path missing = home / "Unmounted";
    EXPECT_FALSE(window->useChosenFolder(QString::fromStdString(missing.string())));
    EXPECT_FALSE(prefs.contains(model::prefs::kBounceWorkDirectory));
    EXPECT_EQ(window->folderWarningText().toStdString(),
              "Your chosen folder is not available right now (" + missing.string() +
                  "); bounces are going to the system temporary folder instead. Remount the "
                  "volume, or pick another folder.");

    const fs::path work = home / "Work";
    fs::create_directories(work);
    EXPECT_TRUE(window->useChosenFolder(QString::fromStdString(work.string())));
    EXPECT_EQ(window->currentFolderText().toStdString(), work.string());
    EXPECT_TRUE(window->folderWarningText().isEmpty());

    // The chosen volume goes away: the rows say so at the next refresh.
    fs::remove_all(work);
    window->refreshFolderRows();
    EXPECT_EQ(window->currentFolderText().toStdString(), (home / "tmp").string());
    EXPECT_TRUE(window->folderWarningText().startsWith("Your chosen folder is not available"));
    window->useDefaultFolder();
    EXPECT_FALSE(prefs.contains(model::prefs::kBounceWorkDirectory));
    EXPECT_TRUE(window->folderWarningText().isEmpty());
}

TEST_F(DebugWindowTest, LoggingSwitchAndSystemInfo) {
    EXPECT_FALSE(window->loggingSwitchOn());
    // Turning the switch on writes the diagnostic log's enabled key.
    window->setLoggingSwitch(true);
    EXPECT_TRUE(prefs.boolOr(support::DiagnosticLog::kEnabledKey, false));

    window->copySystemInfo();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "Brontel 0.1.0\nDebian GNU/Linux 12 (bookworm)\nPro Tools: not detected");
    EXPECT_EQ(window->copyButtonText(), "Copied!");
    // The button reads "Copied!" and then returns to its label within 4 s, on its own.
    EXPECT_TRUE(pumpUntil([&] { return window->copyButtonText() == "Copy System Info"; }, 4000));
}

TEST_F(DebugWindowTest, FreshStartNeedsTwoClicksThenWipesAndQuits) {
    prefs.setBool("hasLaunchedBefore", true);
    // The first click only arms the button: the label asks for confirmation and the preferences
    // remain.
    window->clickClearPreferences();
    EXPECT_EQ(window->clearButtonText(), "Click again to confirm");
    EXPECT_TRUE(prefs.contains("hasLaunchedBefore"));
    EXPECT_EQ(quits, 0);
    // The second click removes every key, calls quit once, and restores the label.
    window->clickClearPreferences();
    EXPECT_TRUE(prefs.keys().empty());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(window->clearButtonText(), "Clear preferences and relaunch");
}

}  // namespace
}  // namespace brontel::ui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
