// The windowed application in-process on a real X server with openbox: start-up, panels, resize
// and move rules as the window manager applies them, docking's context menu and notch, the stored
// frame, the second copy and the ways out.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/windowed_app.h"
#include "common/e2e.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "platform/linux/single_instance.h"
#include "support/crash_handler.h"
#include "support/crash_reporter.h"
#include "support/update_checker.h"
#include "ui/color_editor.h"
#include "ui/controls.h"
#include "ui/faq_window.h"
#include "ui/help_window_view.h"
#include "ui/learning_overlay.h"
#include "ui/settings_window_view.h"
#include "ui/support/debug_window.h"
#include "ui/support/support_alerts.h"
#include "windows/layout/window_geometry.h"
#include "windows/qt/menu_bar_icon.h"
#include "windows/qt/screen_space.h"
#include "windows/qt/waveform_panel.h"
#include "windows/qt/window_levels.h"

namespace {

namespace fs = std::filesystem;
using brontel::app::AppDelegate;
using brontel::app::VideoWindow;
using brontel::base::Rect;
using brontel::testing::SpawnedProcess;
using brontel::windows::ScreenSpace;
using brontel::windows::WaveformPanel;
namespace prefs = brontel::model::prefs;

// Processes Qt events while polling done, for up to 10 s; returns false on timeout.
template <class F>
bool waitFor(F done) {
    return QTest::qWaitFor(done, 10000);
}

// One profile for the whole run: Qt reads the preference folder once per process.
class GuiTest : public ::testing::Test {
  protected:
    // Runs once for the suite, before any Qt preference read, and points this process's home,
    // config, state and runtime folders into one temporary tree. home_ is a raw pointer so that
    // the tree outlives every test and is deleted only in TearDownTestSuite.
    static void SetUpTestSuite() {
        home_ = new brontel::testing::TempDir();
        ::setenv("HOME", (home_->path() / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_->path() / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_->path() / "runtime").c_str(), 1);
        fs::create_directories(home_->path() / "home");
        fs::create_directories(home_->path() / "runtime");
        // No crash offer, no update check against the real service from these tests.
        ::setenv(brontel::app::kNoServiceChecksVariable, "1", 1);
        ::setenv("BRONTEL_DATA_DIR", (brontel::testing::buildDir() / "share" / "brontel").c_str(),
                 1);
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    // The application is destroyed first; the 50 ms wait then processes events so that deferred
    // deletions and window-manager replies settle before the next test.
    void TearDown() override {
        app_.reset();
        QTest::qWait(50);
    }

    // A fresh start with `stored` in the store (and nothing else).
    AppDelegate& launch(const std::function<void(brontel::base::Preferences&)>& stored = {}) {
        // The old application goes before the store is wiped, so its windows and store handles are
        // gone first.
        app_.reset();
        {
            brontel::platform::QSettingsPreferences store;
            for (const auto& key : store.keys()) store.remove(key);
            // Marks the store as launched before, so launch() opens without the first-launch
            // panels; the first-launch test wipes the store without this key.
            store.setValue(prefs::kHasLaunchedBefore, true);
            // Runs after the wipe and the flag, so a test can write any key, this one included.
            if (stored) stored(store);
        }
        app_ = std::make_unique<AppDelegate>();
        // The lookup of Pro Tools' video window is replaced by video_. A test sets video_ before
        // launch() to fake that window; left empty, it means no such window, as in the gear and
        // pin test.
        app_->findProToolsVideoWindow = [this] { return video_; };
        app_->applicationDidFinishLaunching();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel()));
        return *app_;
    }

    WaveformPanel* panel() { return app_->waveformPanel(); }
    // The child at the horizontal centre, 5 points down from the top; every synthetic mouse event
    // is sent to it.
    QWidget* overlay() { return panel()->childAt(QPoint(panel()->width() / 2, 5)); }
    brontel::base::Preferences& store() { return app_->core().preferences(); }
    Rect frame() { return panel()->frameRect(); }
    ScreenSpace space() { return ScreenSpace::current(); }

    // Mouse events as the panel receives them, positions in widget coordinates of the overlay.
    void mouse(QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
        QWidget* target = overlay();
        const QPoint global = target->mapToGlobal(local);
        // Press and move report the left button as held; a release reports no buttons held, as a
        // real release does.
        QMouseEvent event(type, QPointF(local), QPointF(global), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        // sendEvent delivers at once, without going through the X server, so the handlers have run
        // by the time mouse() returns.
        QApplication::sendEvent(target, &event);
    }
    // A drag that starts at `local` and moves the mouse by `by` on screen.
    void drag(QPoint local, QPoint by) {
        // One press, a single move straight to the end point, one release: no intermediate
        // positions.
        mouse(QEvent::MouseButtonPress, local);
        mouse(QEvent::MouseMove, local + by);
        mouse(QEvent::MouseButtonRelease, local + by);
    }
    void placePanel(const Rect& r) {
        // The window manager applies geometry asynchronously, hence the wait until the frame
        // matches exactly.
        panel()->setFrameRect(r);
        ASSERT_TRUE(waitFor([&] { return frame() == r; }));
    }

    static brontel::testing::TempDir* home_;
    std::unique_ptr<AppDelegate> app_;
    std::optional<VideoWindow> video_;
};
brontel::testing::TempDir* GuiTest::home_ = nullptr;

TEST_F(GuiTest, FirstLaunchOpensBothPanelsSideBySideClearOfTheWaveform) {
    // The store is wiped without kHasLaunchedBefore, unlike launch(), so this start is a first
    // launch.
    app_.reset();
    {
        brontel::platform::QSettingsPreferences store;
        for (const auto& key : store.keys()) store.remove(key);
    }
    app_ = std::make_unique<AppDelegate>();
    app_->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->settingsPanel()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->helpPanel()));
    EXPECT_TRUE(store().boolOr(prefs::kHasLaunchedBefore, false));
    EXPECT_TRUE(app_->viewModel().settingsVisible.get());
    EXPECT_TRUE(app_->viewModel().helpVisible.get());
    EXPECT_EQ(app_->settingsPanel()->windowTitle(), "Brontel: Settings");
    EXPECT_EQ(app_->helpPanel()->windowTitle(), "Brontel: Getting Started");
    EXPECT_EQ(app_->settingsPanel()->size(), QSize(355, 945));

    ASSERT_TRUE(waitFor([&] {
        const QRect s = app_->settingsPanel()->frameGeometry();
        const QRect h = app_->helpPanel()->frameGeometry();
        // QRect::right() is left + width - 1, hence the +1. For example, a help panel ending at x
        // 499 puts the settings' left edge at 508, exactly 8 points apart.
        return h.right() + 1 + 8 == s.left() && h.top() == s.top();
    })) << "help should sit 8 points left of the settings, tops aligned";
    const QRect waveform = panel()->frameGeometry();
    EXPECT_FALSE(app_->settingsPanel()->frameGeometry().intersects(waveform));
    EXPECT_FALSE(app_->helpPanel()->frameGeometry().intersects(waveform));
    // The waveform is centred horizontally, above the settings panel.
    EXPECT_NEAR(waveform.center().x(),
                QApplication::primaryScreen()->availableGeometry().center().x(), 1);
    // Qt's y grows downwards, so a bottom smaller than the settings' top means the waveform lies
    // above it.
    EXPECT_LT(waveform.bottom(), app_->settingsPanel()->frameGeometry().top());

    // Closing the settings closes the help too.
    app_->settingsPanel()->close();
    EXPECT_TRUE(waitFor([&] { return !app_->helpPanel()->isVisible(); }));
    EXPECT_FALSE(app_->viewModel().helpVisible.get());
}

TEST_F(GuiTest, ContextMenuItemsFollowDocking) {
    // A 1280 by 720 video window at (200, 300).
    video_ = VideoWindow{Rect{{200, 300}, {1280, 720}}, 0, 0};
    launch();
    // Builds a fresh menu on each call, so its items reflect the docking state at that moment.
    auto titles = [&] {
        QStringList out;
        const auto menu = panel()->makeContextMenu();
        for (QAction* a : menu->actions()) {
            // As shown: "&&" is a literal ampersand, a single "&" a mnemonic mark.
            if (!a->isSeparator()) {
                // The doubled ampersand is parked in a placeholder while single mnemonic marks are
                // removed. For example, "Reset Waveform Size && Position" becomes "Reset Waveform
                // Size & Position".
                out << QString(a->text()).replace("&&", "\x01").remove('&').replace("\x01", "&");
            }
        }
        return out;
    };
    const QStringList undocked = titles();
    ASSERT_GE(undocked.size(), 2);
    EXPECT_EQ(undocked[0], "Snap to Pro Tools Video");
    EXPECT_EQ(undocked[1], "Reset Waveform Size & Position");

    app_->viewModel().pinnedToVideo.set(true);
    // Docked, the band takes the video window's width of 1280.
    ASSERT_TRUE(waitFor([&] { return frame().width() == 1280; }));
    const QStringList docked = titles();
    ASSERT_GE(docked.size(), 1);
    EXPECT_EQ(docked[0], "Unpin from Pro Tools Video");
    EXPECT_FALSE(docked.contains("Snap to Pro Tools Video"));

    // Unpin from the menu: the pre-dock frame comes back.
    panel()->makeContextMenu()->actions().front()->trigger();
    EXPECT_FALSE(app_->viewModel().pinnedToVideo.get());
    // 820 is the width the panel had before docking, the default width the reset test also
    // expects.
    EXPECT_TRUE(waitFor([&] { return frame().width() == 820; }));
}

TEST_F(GuiTest, CornerResizeClampsAtTwoHundredBySixtyWithTheTopEdgeFixed) {
    launch();
    placePanel(Rect{{400, 700}, {820, 130}});
    const int top = panel()->geometry().top();
    // 8 points inside the bottom-right corner, where the resize grip is.
    const QPoint corner(panel()->width() - 8, panel()->height() - 8);
    // Up and left far past the minimum.
    drag(corner, QPoint(-2000, -500));
    ASSERT_TRUE(waitFor([&] { return panel()->size() == QSize(200, 60); }))
        << panel()->size().width() << "x" << panel()->size().height();
    // Shrinking by dragging the corner moves only the right and bottom edges.
    EXPECT_EQ(panel()->geometry().top(), top);
    // Down and right grows downwards.
    drag(QPoint(panel()->width() - 8, panel()->height() - 8), QPoint(300, 100));
    ASSERT_TRUE(waitFor([&] { return panel()->size() == QSize(500, 160); }));
    EXPECT_EQ(panel()->geometry().top(), top);
    // The end of the drag stores the frame.
    EXPECT_EQ(store().getString(prefs::kWaveformWindowFrame).value,
              brontel::windows::layout::frameText(frame()));
}

TEST_F(GuiTest, WhileDockedTheTopBarResizesTheBandAndStoresItsRatio) {
    video_ = VideoWindow{Rect{{200, 300}, {1280, 720}}, 0, 0};
    launch();
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 1280; }));
    const Rect band = frame();
    // The corner does nothing while docked.
    drag(QPoint(panel()->width() - 8, panel()->height() - 8), QPoint(300, 100));
    // A fixed wait, because the expected result is that nothing changes.
    QTest::qWait(200);
    EXPECT_EQ(frame(), band);
    // The top-right bar: up by 50 points, the bottom edge stays.
    drag(QPoint(panel()->width() - 10, 5), QPoint(0, -50));
    // For example, a 130-point band raised by 50 stores 180 / 720 = 0.25 as its ratio of the
    // video's height.
    ASSERT_TRUE(waitFor([&] { return frame().height() == band.height() + 50; }));
    EXPECT_EQ(frame().minY(), band.minY());
    EXPECT_NEAR(store().getDouble(prefs::kPinHeightRatio).value.value_or(0),
                (band.height() + 50) / 720.0, 1e-9);
}

TEST_F(GuiTest, TheGearTogglesTheSettingsAndThePinRefusesWithoutAVideoWindow) {
    launch();
    auto& vm = app_->viewModel();
    // gearRect and pinRect are used in the overlay's coordinates, the same ones mouse() takes.
    auto click = [&](QRect r) {
        mouse(QEvent::MouseButtonPress, r.center());
        mouse(QEvent::MouseButtonRelease, r.center());
    };
    click(panel()->gearRect());
    EXPECT_TRUE(vm.settingsVisible.get());
    EXPECT_TRUE(waitFor([&] { return app_->settingsPanel()->isVisible(); }));
    click(panel()->gearRect());
    EXPECT_FALSE(vm.settingsVisible.get());
    EXPECT_TRUE(waitFor([&] { return !app_->settingsPanel()->isVisible(); }));

    // No video window on this desktop: docking goes back off with the alert.
    click(panel()->pinRect());
    // Docking must fall back off, and a visible top-level widget named videoWindowNotFound must
    // appear, since video_ is empty here.
    EXPECT_TRUE(waitFor([&] {
        return !vm.pinnedToVideo.get() &&
               QApplication::topLevelWidgets().end() !=
                   std::find_if(QApplication::topLevelWidgets().begin(),
                                QApplication::topLevelWidgets().end(), [](QWidget* w) {
                                    return w->objectName() == "videoWindowNotFound" &&
                                           w->isVisible();
                                });
    }));
    // The alert is closed so that it does not linger into later tests.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "videoWindowNotFound") w->close();
    }
}

TEST_F(GuiTest, AWindowDraggedOffTheRightEdgeKeepsFortyFourPoints) {
    launch();
    placePanel(Rect{{400, 700}, {820, 130}});
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    drag(QPoint(300, 40), QPoint(5000, 0));
    // 44 points stay on screen. For example, a screen from x 0 to 1919 gives a left edge of 1920 -
    // 44 = 1876.
    ASSERT_TRUE(waitFor([&] { return panel()->geometry().left() == screen.right() + 1 - 44; }))
        << panel()->geometry().left();
    drag(QPoint(20, 40), QPoint(0, -5000));  // up, past the top of the screen
    ASSERT_TRUE(waitFor([&] {
        // The bottom 44 points stay visible. For example, with a 130-point panel and a screen top
        // of 0, the top ends at -86.
        return panel()->geometry().top() == screen.top() + 44 - panel()->height();
    })) << panel()->geometry().top();
}

TEST_F(GuiTest, TheDockedNotchLetsAClickReachTheWindowBelow) {
    video_ = VideoWindow{Rect{{200, 300}, {1280, 720}}, 0, 0};
    launch();
    // A window under the band's bottom-right corner that counts the clicks it receives.
    struct Below : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } below;
    // Frameless, so the counted window has no title bar and its geometry is its client area.
    below.setWindowFlags(Qt::FramelessWindowHint);
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 1280; }));
    const auto notch = panel()->notchRect();
    ASSERT_TRUE(notch);
    // The notch exists only while docked and is 30 by 30.
    EXPECT_EQ(notch->size(), QSize(30, 30));
    const QPoint notchCentre = panel()->mapToGlobal(notch->center());
    // A 200 by 200 window centred on the notch, so a click through the notch lands well inside it.
    below.setGeometry(QRect(notchCentre - QPoint(100, 100), QSize(200, 200)));
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    // The band is raised above the counting window; the 200 ms wait lets the server apply the
    // stacking.
    panel()->raise();
    QTest::qWait(200);

    // A real pointer click through xdotool passes through the X server, so which window receives
    // it is decided there; a sendEvent would bypass that and reach the panel directly.
    auto clickAt = [](QPoint global) {
        SpawnedProcess xdotool(
            "/usr/bin/xdotool",
            {"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"},
            {std::string("DISPLAY=") + std::getenv("DISPLAY")},
            fs::temp_directory_path() / "brontel-xdotool");
        EXPECT_EQ(xdotool.waitForExit(), 0);
    };
    clickAt(notchCentre);
    // A click at the notch's centre reaches the window below.
    EXPECT_TRUE(waitFor([&] { return below.presses == 1; }));
    // Just left of the notch, the band takes the click.
    clickAt(notchCentre - QPoint(40, 0));
    // A fixed wait, since the expected outcome is that the count stays at one.
    QTest::qWait(300);
    EXPECT_EQ(below.presses, 1);
}

TEST_F(GuiTest, ResetReturnsToEightHundredTwentyByOneThirtyAndUndocks) {
    video_ = VideoWindow{Rect{{200, 300}, {1280, 720}}, 0, 0};
    launch();
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 1280; }));
    app_->viewModel().resetWaveformAction();
    EXPECT_FALSE(app_->viewModel().pinnedToVideo.get());
    ASSERT_TRUE(waitFor([&] { return panel()->size() == QSize(820, 130); }));
    const Rect main = space().mainVisible();
    EXPECT_NEAR(frame().midX(), main.midX(), 1);
    // The stored pre-pin frame is cleared, so an undocking later has nothing old to restore.
    EXPECT_FALSE(store().getString(prefs::kWaveformWindowFrameBeforePin).value);
    EXPECT_EQ(store().getString(prefs::kWaveformWindowFrame).value,
              brontel::windows::layout::frameText(frame()));
}

TEST_F(GuiTest, TheFrameSurvivesARestartAndABadStoredFrameCentresThePanel) {
    launch();
    const Rect placed{{300, 250}, {640, 100}};
    placePanel(placed);
    // launch() wipes the store, so the stored frame is written back through its callback to act as
    // the frame a restart finds.
    panel()->saveWindowFrame();
    launch([&](auto& store) {
        store.setValue(prefs::kWaveformWindowFrame, brontel::windows::layout::frameText(placed));
    });
    EXPECT_TRUE(waitFor([&] { return frame() == placed; }));

    const Rect main = space().mainVisible();
    // A truncated text, a zero size, an origin far off the screen and a negative x: each must
    // leave the panel centred on the main screen within one point.
    for (const std::string bad : {"{{300, 250}, {640", "{{0, 0}, {0, 0}}",
                                  "{{9000, 9000}, {640, 100}}", "{{-100, 250}, {640, 100}}"}) {
        SCOPED_TRACE(bad);
        launch([&](auto& store) { store.setValue(prefs::kWaveformWindowFrame, bad); });
        EXPECT_TRUE(waitFor([&] {
            return std::abs(frame().midX() - main.midX()) <= 1 &&
                   std::abs(frame().midY() - main.midY()) <= 1;
        })) << frame().minX()
            << "," << frame().minY();
    }
}

TEST_F(GuiTest, TheBannerFollowsTheViewModel) {
    launch();
    auto& vm = app_->viewModel();
    ASSERT_TRUE(panel()->currentBanner());
    EXPECT_EQ(panel()->currentBanner()->text,
              "Insert the Brontel plug-in on a track in Pro Tools.");
    // Each change is checked without a wait, so the banner follows the view model at once.
    vm.pluginConnected.set(true);
    EXPECT_EQ(panel()->currentBanner()->text,
              "Waveform learn needed. Click the gear icon, then Learn Selection.");
    vm.dataSource.set(brontel::model::DataSource::plugin);
    EXPECT_FALSE(panel()->currentBanner());
}

TEST_F(GuiTest, ASecondCopyBringsTheFirstForwardAndExits) {
    launch();
    // This process takes the guard and answers hand-over requests by bringing the application
    // forward, so the spawned program can only hand over.
    brontel::platform::SingleInstance instance;
    ASSERT_EQ(instance.acquireOrHandOver(), brontel::platform::SingleInstance::Outcome::first);
    instance.listen(app_->core().mainQueue(), [this] { app_->comeForward(); });
    // Lowered to the status level first, so that raising it to raisedWaveform proves the hand-over
    // did something.
    panel()->setLevel(brontel::windows::level::status);

    const fs::path program = brontel::testing::buildDir() / "app" / "brontel";
    // The child inherits this process's home, runtime and state folders, which SetUpTestSuite set,
    // so it meets the same guard; getenv must not return null here.
    std::vector<std::string> env = {
        std::string("HOME=") + std::getenv("HOME"),
        std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR"),
        std::string("XDG_STATE_HOME=") + std::getenv("XDG_STATE_HOME"),
        std::string("DISPLAY=") + std::getenv("DISPLAY")};
    SpawnedProcess second(program, {}, env, home_->path() / "second");
    std::optional<int> exit;
    // waitForExit is polled, and an empty result is read as still running.
    ASSERT_TRUE(waitFor([&] {
        exit = second.waitForExit();
        return exit.has_value();
    }));
    EXPECT_EQ(exit, 0) << second.errors();
    EXPECT_TRUE(
        waitFor([&] { return panel()->level() == brontel::windows::level::raisedWaveform; }));
    EXPECT_TRUE(brontel::windows::WindowLevels::isAbove(*panel()));
}

TEST_F(GuiTest, QuitBrontelStopsTheServerAndRemovesTheSocket) {
    launch();
    const fs::path socket = fs::path(std::getenv("HOME")) / "Library" / "Application Support" /
                            "Brontel" / "lite_ipc.sock";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    QAction* quit = nullptr;
    for (QAction* a : app_->statusMenu()->actions()) {
        if (a->text() == "Quit Brontel") quit = a;
    }
    ASSERT_TRUE(quit);
    // Without a tray on this desktop the same command is in the waveform's context menu.
    bool inContextMenu = false;
    const auto menu = panel()->makeContextMenu();
    // Compared by pointer: the context menu must hold the very same action object.
    for (QAction* a : menu->actions()) inContextMenu |= a == quit;
    EXPECT_TRUE(inContextMenu);
    quit->trigger();
    // Checked without a wait, so the trigger removes the socket before it returns.
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(GuiTest, ClosingTheWaveformWindowQuits) {
    launch();
    const fs::path socket = fs::path(std::getenv("HOME")) / "Library" / "Application Support" /
                            "Brontel" / "lite_ipc.sock";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    panel()->close();
    EXPECT_FALSE(fs::exists(socket));
}

// Positions are given on a 128-unit grid and scaled by u. For example, at 36 px u is 0.28125, so
// (63, 70) becomes pixel (17, 19) after int() truncates.
TEST(TrayIcon, DrawnFromItsShapesAtEachSize) {
    for (const int px : {18, 36, 128}) {
        SCOPED_TRACE(px);
        const QImage icon = brontel::windows::makeMenuBarIcon(px);
        ASSERT_EQ(icon.size(), QSize(px, px));
        const double u = px / 128.0;
        auto at = [&](double x, double y) { return icon.pixelColor(int(x * u), int(y * u)); };
        // The rounded background leaves the very corner clear.
        EXPECT_LT(at(0, 0).alpha(), 40);
        // Dark background between the bars.
        EXPECT_NEAR(at(64, 118).red(), int(0.094 * 255), 3);
        // The playhead's red, its blue bar, its white bar.
        EXPECT_GT(at(63, 70).red(), 230);
        EXPECT_LT(at(63, 70).green(), 80);
        EXPECT_GT(at(83.5, 64).blue(), 200);
        EXPECT_LT(at(83.5, 64).red(), 90);
        EXPECT_GT(at(44.5, 64).green(), 230);
    }
}

TEST_F(GuiTest, TheWindowedProgramStopsCleanlyOnSigterm) {
    const fs::path program = brontel::testing::buildDir() / "app" / "brontel";
    brontel::testing::TempDir own;
    fs::create_directories(own / "home");
    // Every folder lives in its own temporary tree, so this program neither meets this process's
    // guard nor reads the suite's store.
    std::vector<std::string> env = {"HOME=" + (own / "home").string(),
                                    "XDG_RUNTIME_DIR=" + own.path().string(),
                                    "XDG_CONFIG_HOME=" + (own / "config").string(),
                                    "XDG_STATE_HOME=" + (own / "state").string(),
                                    std::string(brontel::app::kNoServiceChecksVariable) + "=1",
                                    std::string("DISPLAY=") + std::getenv("DISPLAY")};
    SpawnedProcess app(program, {}, env, own / "app");
    const fs::path socket =
        own / "home" / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    app.signal(SIGTERM);
    std::optional<int> exit;
    ASSERT_TRUE(waitFor([&] {
        exit = app.waitForExit();
        return exit.has_value();
    }));
    EXPECT_EQ(exit, 0) << app.errors();
    // The socket is gone once the program has exited on SIGTERM.
    EXPECT_FALSE(fs::exists(socket));
}

// A display without OpenGL 3.3: one "RENDU MORT" line, the application keeps running and serving
// the plug-in, and it still stops cleanly.
TEST_F(GuiTest, WithoutOpenGl33TheWindowedProgramSaysSoOnceAndKeepsRunning) {
    const fs::path program = brontel::testing::buildDir() / "app" / "brontel";
    brontel::testing::TempDir own;
    fs::create_directories(own / "home");
    fs::create_directories(own / "config" / "Brontel");
    {
        // Diagnostic logging must be on for the marker lines to be written at all.
        std::ofstream prefs(own / "config" / "Brontel" / "Brontel.json");
        prefs << R"({"diagnosticLoggingEnabled": true})";
    }
    std::vector<std::string> env = {
        "HOME=" + (own / "home").string(), "XDG_RUNTIME_DIR=" + own.path().string(),
        "XDG_CONFIG_HOME=" + (own / "config").string(),
        "XDG_STATE_HOME=" + (own / "state").string(), "BRONTEL_NO_SERVICE_CHECKS=1",
        // Mesa then offers no 3.3 core context.
        "MESA_GL_VERSION_OVERRIDE=2.1", std::string("DISPLAY=") + std::getenv("DISPLAY")};
    SpawnedProcess app(program, {}, env, own / "app");
    const fs::path socket =
        own / "home" / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    const fs::path log = own / "state" / "Brontel" / "diagnostic_brontel.log";
    // Rereads the whole log on each call and counts the lines holding the marker; a log that does
    // not exist yet counts 0.
    auto deadLines = [&] {
        std::ifstream in(log);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find("RENDU MORT") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket) && deadLines() > 0; })) << app.errors();
    // Still running a while later, and it said so once.
    QTest::qWait(1000);
    // Signal 0 sends nothing and only checks that the process still exists.
    EXPECT_EQ(::kill(app.pid(), 0), 0);
    EXPECT_EQ(deadLines(), 1);
    app.signal(SIGTERM);
    std::optional<int> exit;
    ASSERT_TRUE(waitFor([&] {
        exit = app.waitForExit();
        return exit.has_value();
    }));
    EXPECT_EQ(exit, 0) << app.errors();
    EXPECT_FALSE(fs::exists(socket));
}

// What a user sees with the plug-in stand-in playing a learned waveform: read back from the
// screen, GL pixels included.
TEST_F(GuiTest, TheRunningPanelShowsTheWaveformAroundThePlayheadAndNoBanner) {
    launch([](auto& store) { store.setValue(prefs::kIpcAllowUnverifiedPeers, true); });
    placePanel(Rect{{400, 700}, {820, 130}});
    const fs::path socket = fs::path(std::getenv("HOME")) / "Library" / "Application Support" /
                            "Brontel" / "lite_ipc.sock";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    const fs::path simProgram =
        brontel::testing::buildDir() / "tools" / "plugin-sim" / "brontel-plugin-sim";
    SpawnedProcess sim(
        simProgram,
        {"--socket", socket.string(), "--connect-timeout", "5", "--track", "Dialogue", "--state",
         "ready", "--cache-generated", "120", "--scenario", "play@20:60s", "--tick-hz", "30"},
        {std::string("HOME=") + std::getenv("HOME")}, home_->path() / "sim");
    auto& vm = app_->viewModel();
    ASSERT_TRUE(waitFor([&] {
        return vm.dataSource.get() == brontel::model::DataSource::plugin && vm.isPlaying.get();
    }));
    EXPECT_FALSE(panel()->currentBanner());
    QTest::qWait(700);  // past the connection flash's brightest part

    const QRect g = panel()->geometry();
    // Grabs that region of the root window, so whatever is shown on screen, GL output included, is
    // read back.
    const QImage shot =
        QApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    ASSERT_EQ(shot.size(), g.size());
    // For example, a ratio of 0.5 on an 820-pixel shot gives column 410.
    const int playheadX = int(vm.playheadRatio.get() * shot.width());
    auto isPlayhead = [](QColor c) { return c.red() > 200 && c.green() < 110 && c.blue() < 110; };
    auto isWaveform = [](QColor c) { return c.blue() > 120 && c.blue() > c.red() + 40; };
    auto isDrawn = [](QColor c) { return c.red() + c.green() + c.blue() > 150; };
    int playheadPixels = 0, left = 0, right = 0;
    // Rows clear of the flash at the top and the controls at the bottom.
    for (int y = 50; y < shot.height() - 34; ++y) {
        // Five columns around the computed x allow for rounding in the playhead's drawn position.
        for (int dx = -2; dx <= 2; ++dx)
            playheadPixels += isPlayhead(shot.pixelColor(playheadX + dx, y));
        // Left of the playhead any bright pixel counts; to the right only blue-dominant ones do. 8
        // pixels on each side of the playhead and the rightmost 30 columns are left out.
        for (int x = 40; x < playheadX - 8; ++x) left += isDrawn(shot.pixelColor(x, y));
        for (int x = playheadX + 8; x < shot.width() - 30; ++x) {
            right += isWaveform(shot.pixelColor(x, y));
        }
    }
    // The shot is kept in the suite's temporary tree, which is removed when the suite ends.
    shot.save(QString::fromStdString((home_->path() / "panel.png").string()));
    EXPECT_GT(playheadPixels, 20) << "no playhead colour at column " << playheadX;
    EXPECT_GT(left, 100) << "nothing drawn left of the playhead";
    EXPECT_GT(right, 500) << "no waveform colour right of the playhead";
    sim.signal(SIGTERM);
}

}  // namespace

namespace {

using brontel::ui::DebugWindow;
using brontel::ui::HelpWindowView;
using brontel::ui::SettingsWindowView;

// Searches depth first, submenus included, and returns the first action whose text matches
// exactly, or nullptr if none does.
QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu()) {
            if (QAction* inner = menuAction(a->menu(), text)) return inner;
        }
    }
    return nullptr;
}

TEST_F(GuiTest, EachPanelHostsItsRealWindowAndTheHelpMenuReachesThem) {
    launch();
    auto& vm = app_->viewModel();
    // Settings and help: the real views, filling their panels.
    ASSERT_TRUE(app_->settingsView());
    EXPECT_EQ(app_->settingsView()->window(), app_->settingsPanel());
    // No "placeholder" label may be left in the panel once the real view is in place.
    EXPECT_FALSE(app_->settingsPanel()->findChild<QLabel*>(QStringLiteral("placeholder")));
    ASSERT_TRUE(app_->helpView());
    EXPECT_EQ(app_->helpView()->window(), app_->helpPanel());
    EXPECT_FALSE(app_->helpPanel()->findChild<QLabel*>(QStringLiteral("placeholder")));
    // The learning overlay follows the view model from launch on.
    ASSERT_TRUE(app_->learningOverlay());

    vm.settingsVisible.set(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->settingsPanel()));
    // The view fills its panel exactly.
    EXPECT_EQ(app_->settingsView()->size(), app_->settingsPanel()->size());
    // "Done" closes the panel it sits in.
    app_->settingsView()->doneButton()->click();
    EXPECT_FALSE(vm.settingsVisible.get());
    EXPECT_TRUE(waitFor([&] { return !app_->settingsPanel()->isVisible(); }));

    // "Getting Started" opens the help panel.
    QAction* gettingStarted = menuAction(app_->statusMenu(), QStringLiteral("Getting Started"));
    ASSERT_TRUE(gettingStarted);
    gettingStarted->trigger();
    EXPECT_TRUE(vm.helpVisible.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->helpPanel()));
    EXPECT_FALSE(app_->helpView()->page()->toPlainText().isEmpty());

    // "Brontel Help" makes the FAQ window once, from the application's data folder.
    EXPECT_FALSE(app_->faqWindow());
    QAction* faq = menuAction(app_->statusMenu(), QStringLiteral("Brontel Help"));
    ASSERT_TRUE(faq);
    faq->trigger();
    ASSERT_TRUE(app_->faqWindow());
    ASSERT_TRUE(app_->faqWindow()->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->faqWindow()->window()));
    EXPECT_FALSE(app_->faqWindow()->browser()->toPlainText().isEmpty());
    faq->trigger();
    // The second trigger reuses the window; the FAQ is built only once.
    EXPECT_EQ(app_->faqWindow()->buildCount(), 1);

    // "Debug" opens the debug window inside its panel, bound to the same view model.
    QAction* debug = menuAction(app_->statusMenu(), QStringLiteral("Debug"));
    ASSERT_TRUE(debug);
    debug->trigger();
    ASSERT_TRUE(app_->debugPanel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->debugPanel()));
    ASSERT_TRUE(app_->debugView());
    EXPECT_EQ(app_->debugView()->window(), app_->debugPanel());
    EXPECT_EQ(app_->debugPanel()->windowTitle(), "Brontel: Debug");
    EXPECT_EQ(app_->debugView()->connectionText(), "Not connected");
    app_->debugPanel()->close();
    EXPECT_FALSE(vm.debugPanelVisible.get());
    // Its relaunch is this very program with its arguments.
    ASSERT_FALSE(app_->relaunchCommand.empty());
    // The relaunch command repeats this test program's own path and has as many items as its
    // argument list.
    EXPECT_EQ(app_->relaunchCommand.front(), QCoreApplication::applicationFilePath().toStdString());
    EXPECT_EQ(app_->relaunchCommand.size(), size_t(QCoreApplication::arguments().size()));
}

TEST_F(GuiTest, TheColourEditorSitsBesideTheSettingsFollowsThemAndClosesWithThem) {
    launch();
    auto& vm = app_->viewModel();
    vm.settingsVisible.set(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->settingsPanel()));
    app_->settingsView()->waveformPickerButton()->click();
    ASSERT_EQ(vm.activeColorTarget.get(), brontel::model::ColorTarget::waveform);
    QColorDialog* dialog = app_->settingsView()->colorEditor()->dialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Recomputes where the layout code puts the editor for the settings panel's current frame. A
    // dialog frame height of 50 or less is replaced by 395 for the rectangle converted back to Qt
    // coordinates.
    const auto expectedOrigin = [&] {
        const ScreenSpace s = space();
        const double h = dialog->frameGeometry().height();
        const auto origin = brontel::windows::layout::positionColorPanel(
            s.fromQt(app_->settingsPanel()->frameGeometry()), h, s.mainVisible());
        return s.toQt(Rect{origin, {double(dialog->frameGeometry().width()), h > 50 ? h : 395}})
            .topLeft();
    };
    EXPECT_TRUE(waitFor([&] { return dialog->frameGeometry().topLeft() == expectedOrigin(); }))
        << "dialog at " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();

    // The user drags the settings panel: the editor comes along.
    const QPoint before = dialog->frameGeometry().topLeft();
    app_->settingsPanel()->move(app_->settingsPanel()->pos() + QPoint(-120, 40));
    // The editor must have moved and must sit exactly where the layout puts it for the new
    // settings position.
    EXPECT_TRUE(waitFor([&] {
        return dialog->frameGeometry().topLeft() != before &&
               dialog->frameGeometry().topLeft() == expectedOrigin();
    }));

    // A colour picked is the waveform's colour at once.
    dialog->setCurrentColor(QColor(10, 200, 30));
    // Checked at once: 200 / 255 is about 0.784, within 0.01.
    EXPECT_NEAR(vm.waveformColor().g, 200 / 255.0, 0.01);

    // Closing the settings ends the editing.
    app_->settingsPanel()->close();
    // Closing the settings clears the active colour target without a wait.
    EXPECT_FALSE(vm.activeColorTarget.get().has_value());
    EXPECT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
}

// The X windows of another process, as the window manager lists them.
struct ForeignWindow {
    std::string title;
    // Stays 0 when the window carries no 32-bit _NET_WM_PID value.
    uint32_t pid = 0;
    QRect frame;  // the client area in root coordinates
};

// Opens its own xcb connection from DISPLAY and lists the windows in the root's _NET_CLIENT_LIST,
// with each one's title, pid and client rectangle. It returns an empty list if the connection
// fails.
std::vector<ForeignWindow> clientWindows() {
    std::vector<ForeignWindow> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    // With only_if_exists set to 0 the server creates an atom that does not exist yet; a failed
    // reply gives XCB_ATOM_NONE.
    const auto atom = [&](const char* name) {
        auto* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    const xcb_atom_t clientList = atom("_NET_CLIENT_LIST");
    const xcb_atom_t wmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t wmPid = atom("_NET_WM_PID");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The length is counted in 32-bit units, so at most 1024 window ids are read.
    auto* list = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    if (list) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
        // The value length is in bytes, and each window id takes 4.
        const int n = xcb_get_property_value_length(list) / 4;
        for (int i = 0; i < n; ++i) {
            ForeignWindow w;
            if (auto* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, ids[i], wmName, utf8, 0, 256), nullptr)) {
                w.title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                               size_t(xcb_get_property_value_length(r)));
                free(r);
            }
            if (auto* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, ids[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr)) {
                if (xcb_get_property_value_length(r) == 4)
                    w.pid = *static_cast<const uint32_t*>(xcb_get_property_value(r));
                free(r);
            }
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, ids[i]), nullptr);
            auto* t = xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, ids[i], root, 0, 0), nullptr);
            // Translating the window's (0, 0) to the root gives its client area's position. If
            // either reply fails, frame stays an empty QRect, which the caller rejects.
            if (g && t) w.frame = QRect(t->dst_x, t->dst_y, g->width, g->height);
            free(g);
            free(t);
            out.push_back(std::move(w));
        }
        free(list);
    }
    xcb_disconnect(c);
    return out;
}

// A missing file gives an empty string.
std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The debug window's fresh start, end to end: a copy of the application asks for it, its store is
// wiped, it quits, and the real program comes back on its own as on a first launch.
TEST_F(GuiTest, AFreshStartWipesTheStoreAndTheRelaunchedCopyComesUpAsAFirstLaunch) {
    const fs::path probe = brontel::testing::buildDir() / "tests" / "app" / "fresh_start_probe";
    const fs::path program = brontel::testing::buildDir() / "app" / "brontel";
    brontel::testing::TempDir own;
    fs::create_directories(own / "home");
    std::vector<std::string> env = {"HOME=" + (own / "home").string(),
                                    "XDG_RUNTIME_DIR=" + own.path().string(),
                                    "XDG_CONFIG_HOME=" + (own / "config").string(),
                                    "XDG_STATE_HOME=" + (own / "state").string(),
                                    std::string(brontel::app::kNoServiceChecksVariable) + "=1",
                                    std::string("DISPLAY=") + std::getenv("DISPLAY")};
    // The probe gets the real program's path, which is what it relaunches.
    SpawnedProcess first(probe, {program.string()}, env, own / "probe");
    std::optional<int> exit;
    ASSERT_TRUE(waitFor([&] {
        exit = first.waitForExit();
        return exit.has_value();
    })) << "the copy asking for a fresh start did not quit";
    EXPECT_EQ(exit, 0) << first.errors();

    // The relaunched program: its two panels side by side, help on the left, tops aligned.
    std::optional<ForeignWindow> settings, help;
    const bool relaunched = QTest::qWaitFor(
        [&] {
            settings.reset();
            help.reset();
            for (const auto& w : clientWindows()) {
                // Windows of this test process and of the probe are skipped by pid, so only the
                // relaunched program's panels can match.
                if (w.pid == uint32_t(::getpid()) || w.pid == uint32_t(first.pid())) continue;
                if (w.title == "Brontel: Settings") settings = w;
                if (w.title == "Brontel: Getting Started") help = w;
            }
            return settings && help && !settings->frame.isEmpty() && !help->frame.isEmpty() &&
                   help->frame.right() < settings->frame.left() &&
                   help->frame.top() == settings->frame.top();
        },
        20000);
    // The relaunched copy is signalled before the assertion, so it is stopped whether or not the
    // check passes.
    uint32_t relaunchedPid = 0;
    if (settings) relaunchedPid = settings->pid;
    if (help && !relaunchedPid) relaunchedPid = help->pid;
    if (relaunchedPid) {
        // Whatever the outcome, the relaunched copy ends with the test.
        ::kill(pid_t(relaunchedPid), SIGTERM);
    }
    ASSERT_TRUE(relaunched) << "no first-launch panels from the relaunched program";
    // These are client areas, so window decorations widen the gap: 8 at least, plus up to 12 per
    // frame edge.
    const int gap = settings->frame.left() - help->frame.right() - 1;
    EXPECT_GE(gap, 8);
    EXPECT_LE(gap, 8 + 2 * 12) << "8 points apart, window frames aside";

    // The store holds the relaunched copy's first launch, and nothing of before.
    const fs::path socket =
        own / "home" / "Library" / "Application Support" / "Brontel" / "lite_ipc.sock";
    // Waits for the relaunched copy to stop on SIGTERM before its stored files are read.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(socket); }));
    std::string stored;
    // Every file under the config tree is concatenated and searched as one text.
    for (const auto& entry : fs::recursive_directory_iterator(own / "config")) {
        if (entry.is_regular_file()) stored += readAll(entry.path());
    }
    EXPECT_NE(stored.find("hasLaunchedBefore"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("{{300, 400}, {820, 130}}"), std::string::npos) << stored;
}

}  // namespace

namespace {

// The settings' hints go through the application's one coordinator: Qt's own tool tip stays
// quiet, the bubble is the settings window's, and it goes when the pointer leaves.
TEST_F(GuiTest, SettingsHintsShareTheApplicationsOneBubble) {
    launch();
    app_->viewModel().settingsVisible.set(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->settingsPanel()));
    ASSERT_TRUE(app_->settingsHints());
    QWidget* help = app_->settingsView()->helpButton();
    ASSERT_FALSE(help->toolTip().isEmpty());

    // sendEvent returns true only when the event is accepted, which here means the coordinator
    // handled the tool tip instead of Qt.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), help->mapToGlobal(QPoint(2, 2)));
    EXPECT_TRUE(QApplication::sendEvent(help, &tip)) << "Qt's tool tip should be taken over";

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), help->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(help, &enter);
    ASSERT_TRUE(waitFor([&] { return app_->hints().active.get().has_value(); }));
    const auto active = *app_->hints().active.get();
    EXPECT_EQ(active.layer, app_->settingsHints()->layer());
    EXPECT_EQ(QString::fromStdString(active.text), help->toolTip());
    // The bubble's anchor is the help button's top-left corner in the settings panel's
    // coordinates.
    const QPoint at = help->mapTo(app_->settingsPanel(), QPoint(0, 0));
    EXPECT_EQ(active.anchor.origin.x, at.x());
    EXPECT_EQ(active.anchor.origin.y, at.y());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(help, &leave);
    // Checked without a wait: leaving clears the bubble at once.
    EXPECT_FALSE(app_->hints().active.get().has_value());
}

}  // namespace

namespace {

// With the service checks on, the launch offers the crash report the last run left, once, and
// nothing blocks: the question comes later on the main queue, the update check fails quietly
// against a closed port.
TEST_F(GuiTest, TheLaunchOffersTheLastRunsCrashReportOnce) {
    // The switch the other tests keep on, off for this one only (whatever the outcome).
    struct ChecksOn {
        // Restores the variable in its destructor, so the remaining tests get it back even when an
        // assertion returns early.
        ChecksOn() { ::unsetenv(brontel::app::kNoServiceChecksVariable); }
        ~ChecksOn() { ::setenv(brontel::app::kNoServiceChecksVariable, "1", 1); }
    } checksOn;
    // The update check goes to port 1 on the loopback address.
    brontel::testing::ScopedEnv service("BRONTEL_SERVICE_URL", "https://127.0.0.1:1");
    const fs::path reports = brontel::support::diagnosticReportsDirectory();
    fs::create_directories(reports);
    {
        // One report for this application and one for another; the single offer expected below
        // shows that the other is ignored.
        std::ofstream(reports / "BrontelLite-2026-12-12-101010.ips") << "Signal: SIGSEGV\n";
        std::ofstream(reports / "OtherApp-2026-12-12-101010.ips") << "Signal: SIGSEGV\n";
    }
    // Records the questions and answers "Don't Send". (The real one is a modal message box, whose
    // own event loop a test process that has already quit once cannot run.)
    struct Recorder final : brontel::support::CrashPromptPresenter {
        std::vector<std::string> asked;
        int ask(const std::string& message, const std::string&,
                const std::vector<std::string>&) override {
            asked.push_back(message);
            return 0;
        }
        void showReport(const std::string&, const std::string&) override {}
    };
    // Should the scan come before the recorder is in place, its message box is answered too.
    std::vector<QString> boxes;
    // Every 50 ms, each visible message box with text is recorded and dismissed with Escape.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->text().isEmpty()) continue;
            boxes.push_back(box->text());
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    answer.start(50);
    // launch() wipes the store, so the last check date has to be written through its callback.
    launch([](brontel::base::Preferences& store) {
        store.setDate(brontel::support::CrashReporter::kLastCheckDateKey,
                      std::chrono::system_clock::now() - std::chrono::hours(1));
    });
    ASSERT_TRUE(app_->crashReporter());
    ASSERT_TRUE(app_->updateChecker());
    EXPECT_TRUE(
        std::dynamic_pointer_cast<brontel::ui::CrashPromptAlerts>(app_->crashReporter()->presenter))
        << "the alerts of the shell ask the user";
    auto recorder = std::make_shared<Recorder>();
    app_->crashReporter()->presenter = recorder;
    ASSERT_TRUE(waitFor([&] { return !recorder->asked.empty() || !boxes.empty(); }));
    // Offers made through the recorder and through a message box are merged, so the count holds
    // whichever of the two answered.
    const auto offers = [&] {
        std::vector<std::string> all = recorder->asked;
        for (const QString& b : boxes) all.push_back(b.toStdString());
        return all;
    };
    ASSERT_EQ(offers().size(), 1u);
    EXPECT_EQ(offers().front(), "Brontel quit unexpectedly last time");

    // A later scan finds nothing new.
    app_->crashReporter()->scanForNewCrash();
    QTest::qWait(300);
    EXPECT_EQ(offers().size(), 1u);
    // The application goes before the reports folder is removed, so no later test finds these
    // files.
    app_.reset();
    fs::remove_all(reports);
}

}  // namespace
