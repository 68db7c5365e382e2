// Docking in the windowed application, on a real X server with openbox, against the Pro Tools
// stand-in's video window found through the X11 window list: the snap, following moves and
// resizes, the video window closed and re-created, stacking directly above it, undocking, the
// refusal without a video window and docking restored at start-up.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/windowed_app.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "platform/linux/x11_window_stacking.h"
#include "session/video_docking.h"
#include "session/x11_test_support.h"
#include "support/diagnostic_log.h"
#include "windows/docking/docking_controller.h"
#include "windows/layout/window_geometry.h"
#include "windows/qt/screen_space.h"
#include "windows/qt/waveform_panel.h"
#include "windows/qt/window_levels.h"

namespace {

namespace fs = std::filesystem;
using brontel::app::AppDelegate;
using brontel::base::Rect;
using brontel::testing::ProToolsStandIn;
using brontel::windows::ScreenSpace;
using brontel::windows::WaveformPanel;
namespace prefs = brontel::model::prefs;

template <class F>
bool waitFor(F done, int ms = 10000) {
    return QTest::qWaitFor(done, ms);
}

// Allows one unit of difference on each origin coordinate and size, to absorb rounding between the
// X server's integer geometry and the rules' coordinates.
bool near(const Rect& a, const Rect& b) {
    return std::abs(a.minX() - b.minX()) <= 1 && std::abs(a.minY() - b.minY()) <= 1 &&
           std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
}

// Used only in failure messages.
std::string describe(const Rect& r) {
    std::ostringstream out;
    out << "{" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << "}";
    return out.str();
}

// Opens its own X connection on each call and reads the EWMH active window of screen 0. It returns
// XCB_NONE when the EWMH atoms cannot be set up.
xcb_window_t activeWindow() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_ewmh_connection_t ewmh;
    xcb_window_t active = XCB_NONE;
    if (xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr)) {
        xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, 0), &active,
                                         nullptr);
        xcb_ewmh_connection_wipe(&ewmh);
    }
    xcb_disconnect(c);
    return active;
}

class DockingGui : public ::testing::Test {
  protected:
    // Points HOME and the XDG folders at one temporary tree for the whole suite, so preferences,
    // the diagnostic log and runtime files never touch the real user's. This runs before any test
    // starts an application.
    static void SetUpTestSuite() {
        home_ = new brontel::testing::TempDir();
        ::setenv("HOME", (home_->path() / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_->path() / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_->path() / "runtime").c_str(), 1);
        fs::create_directories(home_->path() / "home");
        fs::create_directories(home_->path() / "runtime");
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void TearDown() override {
        app_.reset();
        proTools_.reset();
        QTest::qWait(50);
    }

    // The stand-in with an edit window and, when asked, its video window at (x, y) top-left.
    void startProTools() {
        proTools_ = std::make_unique<ProToolsStandIn>(std::vector<std::string>{"Edit: Reel 3"});
    }
    uint32_t openVideo(int x, int y, int w, int h) {
        const std::string reply =
            proTools_->command("video open " + std::to_string(x) + " " + std::to_string(y) + " " +
                               std::to_string(w) + " " + std::to_string(h));
        EXPECT_TRUE(reply.starts_with("ok ")) << reply;
        videoId_ = reply.starts_with("ok ") ? uint32_t(std::stoul(reply.substr(3))) : 0;
        return videoId_;
    }
    // The video window's picture (the client area, inside the frame the window manager adds) as
    // the X server has it now, in the rules' convention.
    Rect videoFrame() {
        // Uses a separate X connection. get_geometry gives the client size, and translating the
        // window's origin to the root gives its on-screen top-left inside the manager's frame. If
        // either reply is missing, the empty QRect is what gets converted.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        QRect r;
        if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, videoId_), nullptr)) {
            if (auto* t = xcb_translate_coordinates_reply(
                    c, xcb_translate_coordinates(c, videoId_, root, 0, 0), nullptr)) {
                r = QRect(t->dst_x, t->dst_y, g->width, g->height);
                free(t);
            }
            free(g);
        }
        xcb_disconnect(c);
        return space().fromQt(r);
    }
    // The band over the video window at `ratio` once the video is `width` wide.
    bool bandOverVideo(double width, double ratio = brontel::session::kDefaultPinHeightRatio) {
        const Rect v = videoFrame();
        // The width must match exactly, and the panel frame must be near the one dockedBandFrame
        // computes from the video frame and ratio.
        return v.width() == width && near(frame(), brontel::session::dockedBandFrame(v, ratio));
    }

    // A fresh start with `stored` in the store, the diagnostic log on.
    AppDelegate& launch(const std::function<void(brontel::base::Preferences&)>& stored = {}) {
        // The store is wiped and refilled in its own scope, before AppDelegate is constructed, so
        // the application starts from exactly these values. They are kHasLaunchedBefore set, the
        // diagnostic log on and a panel 820 by 130 at (300, 1100), then whatever the test adds.
        app_.reset();
        {
            brontel::platform::QSettingsPreferences store;
            for (const auto& key : store.keys()) store.remove(key);
            store.setValue(prefs::kHasLaunchedBefore, true);
            store.setValue(brontel::support::DiagnosticLog::kEnabledKey, true);
            store.setValue(prefs::kWaveformWindowFrame,
                           brontel::windows::layout::frameText(Rect{{300, 1100}, {820, 130}}));
            if (stored) stored(store);
        }
        app_ = std::make_unique<AppDelegate>();
        // Waits for the panel window to be exposed before handing the application to the test.
        app_->applicationDidFinishLaunching();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel()));
        return *app_;
    }

    WaveformPanel* panel() { return app_->waveformPanel(); }
    // The widget under the panel's top centre, five pixels down, which is the one that receives
    // the synthetic mouse events.
    QWidget* overlay() { return panel()->childAt(QPoint(panel()->width() / 2, 5)); }
    brontel::base::Preferences& store() { return app_->core().preferences(); }
    Rect frame() { return panel()->frameRect(); }
    ScreenSpace space() { return ScreenSpace::current(); }
    uint32_t panelId() { return static_cast<uint32_t>(panel()->winId()); }
    std::string state() { return describe(frame()) + " over " + describe(videoFrame()); }

    std::vector<std::string> logLines(const std::string& prefix) {
        std::vector<std::string> out;
        std::ifstream in(brontel::support::DiagnosticLog::fileURL());
        for (std::string l; std::getline(in, l);) {
            // Drops everything up to the first "] ", meaning the time and the bracketed counters
            // written by DiagnosticLog, and keeps the message. An empty prefix keeps every line.
            const auto p = l.find("] ");
            std::string m = p == std::string::npos ? l : l.substr(p + 2);
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        }
        return out;
    }

    // Stacking order of the managed windows, bottom to top, and the place of one in it.
    static long place(uint32_t window) {
        // Returns the index from the bottom, or -1 when the window is absent. So place(panel) ==
        // place(video) + 1 means the panel sits directly above the video.
        const auto order = brontel::windows::WindowLevels::stacking();
        const auto it = std::find(order.begin(), order.end(), window);
        return it == order.end() ? -1 : long(it - order.begin());
    }

    void mouse(QEvent::Type type, QPoint local) {
        QWidget* target = overlay();
        const QPoint global = target->mapToGlobal(local);
        // The event is sent straight to the overlay, so no real pointer moves. A release reports
        // no button still held.
        QMouseEvent event(type, QPointF(local), QPointF(global), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    QMessageBox* alert() {
        // Found by object name among visible top-level widgets, so a closed alert counts as gone.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "videoWindowNotFound" && w->isVisible())
                return qobject_cast<QMessageBox*>(w);
        }
        return nullptr;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static brontel::testing::TempDir* home_;
    std::unique_ptr<ProToolsStandIn> proTools_;
    std::unique_ptr<AppDelegate> app_;
    uint32_t videoId_ = 0;
};
brontel::testing::TempDir* DockingGui::home_ = nullptr;

TEST_F(DockingGui, SnapLaysTheBandOverTheVideoAndFollowsItsMovesAndResizes) {
    startProTools();
    openVideo(200, 150, 960, 540);
    launch();
    // The floating frame, which the snap must store and undocking must give back.
    const Rect before = frame();
    app_->viewModel().snapToVideoAction();
    EXPECT_TRUE(app_->viewModel().pinnedToVideo.get());
    // Left, bottom and width of the video; the default share of its height.
    ASSERT_TRUE(waitFor([&] { return bandOverVideo(960); })) << state();
    EXPECT_NEAR(frame().height(), 540 * brontel::session::kDefaultPinHeightRatio, 1);
    // The pre-snap frame is stored as text in the frameText format.
    ASSERT_TRUE(waitFor([&] { return store().contains(prefs::kWaveformWindowFrameBeforePin); }));
    EXPECT_EQ(store().getString(prefs::kWaveformWindowFrameBeforePin).value,
              brontel::windows::layout::frameText(before));

    // Moved, then resized through the window manager: the band follows.
    const Rect start = videoFrame();
    ASSERT_EQ(proTools_->command("video move 420 260"), "ok");
    // Also waiting for minX to change keeps the band check from passing on the old position.
    EXPECT_TRUE(waitFor([&] { return videoFrame().minX() != start.minX() && bandOverVideo(960); }))
        << state();
    ASSERT_EQ(proTools_->command("video resize 1280 720"), "ok");
    EXPECT_TRUE(waitFor([&] { return bandOverVideo(1280); })) << state();
    EXPECT_NEAR(frame().height(), 720 * brontel::session::kDefaultPinHeightRatio, 1);
    // A small video keeps a band 24 points high.
    ASSERT_EQ(proTools_->command("video resize 160 101"), "ok");
    EXPECT_TRUE(waitFor([&] { return bandOverVideo(160); })) << state();
    // The default share gives about 108.38 for a 540-high video, so a 101-high video would get
    // about 20. The 24 is therefore the floor.
    EXPECT_EQ(frame().height(), 24);

    // Undocking gives the frame from before the snap back.
    app_->viewModel().pinnedToVideo.set(false);
    // Exact equality: the restored frame is the stored one, not a recomputed one.
    EXPECT_TRUE(waitFor([&] { return frame() == before; })) << describe(frame());
    EXPECT_FALSE(store().getString(prefs::kWaveformWindowFrameBeforePin).value);
    EXPECT_EQ(store().getString(prefs::kWaveformWindowFrame).value,
              brontel::windows::layout::frameText(before));
}

TEST_F(DockingGui, AClosedVideoWindowHidesTheBandAndANewOneShowsItAgain) {
    startProTools();
    const uint32_t first = openVideo(200, 150, 960, 540);
    launch();
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 960; }));

    ASSERT_EQ(proTools_->command("video close"), "ok");
    ASSERT_TRUE(waitFor([&] { return !panel()->isVisible(); }));
    QTest::qWait(400);  // several ticks without the video window
    // Exactly one loss line after several ticks, so the loss is logged once and not on every tick.
    EXPECT_EQ(logLines("Accrochage : fenêtre vidéo Pro Tools introuvable"),
              std::vector<std::string>{
                  "Accrochage : fenêtre vidéo Pro Tools introuvable, waveform masquée"});
    EXPECT_TRUE(logLines("Accrochage : fenêtre vidéo revenue").empty());

    const uint32_t second = openVideo(300, 200, 1280, 720);
    // The new video window gets a new X id, and the id-change line must report it as first →
    // second.
    ASSERT_NE(second, first);
    ASSERT_TRUE(waitFor([&] { return panel()->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return bandOverVideo(1280); })) << state();
    EXPECT_EQ(logLines("Accrochage : fenêtre vidéo revenue"),
              std::vector<std::string>{"Accrochage : fenêtre vidéo revenue, waveform réaffichée"});
    EXPECT_TRUE(
        waitFor([&] { return !logLines("Accrochage : la fenêtre vidéo a changé").empty(); }));
    EXPECT_EQ(logLines("Accrochage : la fenêtre vidéo a changé"),
              std::vector<std::string>{"Accrochage : la fenêtre vidéo a changé d'identifiant (" +
                                       std::to_string(first) + " → " + std::to_string(second) +
                                       "), waveform remontée"});
    // Only one line for the loss.
    EXPECT_EQ(logLines("Accrochage : fenêtre vidéo Pro Tools introuvable").size(), 1u);
}

TEST_F(DockingGui, TheBandIsStackedDirectlyAboveTheVideoAndBelowAWindowRaisedOverIt) {
    startProTools();
    const uint32_t videoId = openVideo(200, 150, 960, 540);
    launch();
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 960; }));
    // Pro Tools comes forward (as docking's hand-off does): the band leaves "above all" and sits
    // directly above the video window.
    app_->docking().activateProTools();
    // Waits until neither Qt nor the window manager reports the panel as active.
    ASSERT_TRUE(waitFor([&] { return !panel()->isActiveWindow() && activeWindow() != panelId(); }));
    EXPECT_TRUE(waitFor([&] { return place(panelId()) == place(videoId) + 1; }))
        << place(panelId()) << " " << place(videoId);
    // The panel sits directly above the video and is no longer at the above-all level.
    EXPECT_FALSE(brontel::windows::WindowLevels::isAbove(*panel()));

    // The edit window raised over the video covers the band too.
    ASSERT_EQ(proTools_->command("raise 0"), "ok");
    // The edit window's id is taken from the top of the stacking, once there are at least three
    // windows and the top is neither the panel nor the video.
    uint32_t editId = 0;
    ASSERT_TRUE(waitFor([&] {
        const auto order = brontel::windows::WindowLevels::stacking();
        editId = order.empty() ? 0 : order.back();
        return order.size() >= 3 && editId != panelId() && editId != videoId;
    })) << place(panelId())
        << " " << place(videoId);
    QTest::qWait(300);  // a few level passes
    // After several level passes, the band has not climbed back over the edit window and still
    // sits right above the video.
    EXPECT_GT(place(editId), place(panelId()));
    EXPECT_EQ(place(panelId()), place(videoId) + 1);

    // The video clicked to the top: the band follows it there.
    brontel::platform::X11WindowStacking stacking;
    // Restacks the video over the edit window directly through X11, as a click would.
    ASSERT_TRUE(stacking.orderAbove(videoId, editId));
    EXPECT_TRUE(waitFor([&] {
        return place(videoId) > place(editId) && place(panelId()) == place(videoId) + 1;
    })) << place(panelId())
        << " " << place(videoId) << " " << place(editId);
}

TEST_F(DockingGui, ActivatingProToolsActivatesItsTopMostWindow) {
    startProTools();
    const uint32_t videoId = openVideo(200, 150, 960, 540);
    launch();
    app_->docking().activateProTools();
    EXPECT_TRUE(waitFor([&] { return activeWindow() == videoId; })) << activeWindow();
    // back() takes the last such line, the one for this call.
    EXPECT_EQ(logLines("FOCUS diag : activateProTools").back(),
              "FOCUS diag : activateProTools() appelée");
}

TEST_F(DockingGui, AfterTheUserMovesThePanelItIsLoweredAndProToolsComesForward) {
    startProTools();
    const uint32_t videoId = openVideo(200, 150, 960, 540);
    launch();
    const Rect start = frame();
    // A drag by the background, with the real mouse.
    const QPoint from = panel()->mapToGlobal(QPoint(300, 40));
    // A real drag through xdotool: press inside the panel's background at (300, 40), move 30 then
    // 60 pixels right, and release. DISPLAY is passed on so the drag reaches the same X server.
    brontel::testing::SpawnedProcess xdotool(
        "/usr/bin/xdotool",
        {"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1",
         "mousemove", std::to_string(from.x() + 30), std::to_string(from.y()), "mousemove",
         std::to_string(from.x() + 60), std::to_string(from.y()), "mouseup", "1"},
        {std::string("DISPLAY=") + std::getenv("DISPLAY")},
        fs::temp_directory_path() / "brontel-dock-xdotool");
    std::optional<int> exit;
    // waitFor polls waitForExit until it reports an exit status.
    ASSERT_TRUE(waitFor([&] { return (exit = xdotool.waitForExit()).has_value(); }));
    EXPECT_EQ(exit, 0);
    // The panel must have followed the whole 60-pixel move.
    ASSERT_TRUE(waitFor([&] { return frame().minX() == start.minX() + 60; })) << describe(frame());
    // Raised while it moves, then handed back: Pro Tools' top-most window is active, the panel
    // rests at the status level and its frame is stored.
    EXPECT_TRUE(waitFor([&] { return activeWindow() == videoId; }))
        << activeWindow() << " video " << videoId << " panel " << panelId() << [&] {
               // On failure the message lists every log line, since an empty prefix matches all of
               // them.
               std::string all;
               for (const auto& l : logLines("")) all += "\n" + l;
               return all;
           }();
    // After the drag, the panel is lowered back to the status level.
    EXPECT_TRUE(waitFor([&] { return panel()->level() == brontel::windows::level::status; }));
    EXPECT_EQ(store().getString(prefs::kWaveformWindowFrame).value,
              brontel::windows::layout::frameText(frame()));
    // The lowering must come from the move's settle timer, which this log line names.
    EXPECT_FALSE(logLines("FOCUS diag : lowerWaveformPanelIfPossible appelée depuis "
                          "overlayWindowMoved settle timer")
                     .empty());
}

TEST_F(DockingGui, ADockedTopBarDragStoresTheHeightRatio) {
    startProTools();
    openVideo(200, 150, 960, 540);
    launch();
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return bandOverVideo(960); })) << state();
    const Rect video = videoFrame();
    // A point on the top bar near the panel's right edge, 5 pixels down.
    const QPoint bar(panel()->width() - 10, 5);
    mouse(QEvent::MouseButtonPress, bar);
    // Dragging the bar up by 162 grows the band from about 108 to 270 of a 540-high video, giving
    // the ratio (108 + 162) / 540 = 0.5.
    mouse(QEvent::MouseMove, bar - QPoint(0, 162));
    mouse(QEvent::MouseButtonRelease, bar - QPoint(0, 162));
    ASSERT_TRUE(store().getDouble(prefs::kPinHeightRatio).value);
    const double ratio = *store().getDouble(prefs::kPinHeightRatio).value;
    EXPECT_NEAR(ratio, (108 + 162) / 540.0, 0.01);
    const Rect expected = brontel::session::dockedBandFrame(video, ratio);
    EXPECT_TRUE(waitFor([&] { return near(frame(), expected); })) << state();
    // It holds for the next docking; a snap starts from the default again.
    app_->viewModel().pinnedToVideo.set(false);
    // Undocking returns to the 820-wide floating frame that launch stored.
    ASSERT_TRUE(waitFor([&] { return frame().width() == 820; }));
    app_->viewModel().pinnedToVideo.set(true);
    // Docking again reuses the stored ratio.
    EXPECT_TRUE(waitFor([&] { return near(frame(), expected); })) << state();
    app_->viewModel().pinnedToVideo.set(false);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 820; }));
    // The snap action removes the stored ratio and returns to the default height of about 108.38.
    app_->viewModel().snapToVideoAction();
    EXPECT_FALSE(store().contains(prefs::kPinHeightRatio));
    EXPECT_TRUE(waitFor([&] { return std::abs(frame().height() - 108.38) <= 1; }))
        << describe(frame());
}

TEST_F(DockingGui, UndockingIgnoresASavedFrameOffEveryScreen) {
    startProTools();
    openVideo(200, 150, 960, 540);
    launch();
    app_->viewModel().pinnedToVideo.set(true);
    ASSERT_TRUE(waitFor([&] { return frame().width() == 960; }));
    const Rect band = frame();
    // A pre-pin frame at x = 9000, off every screen, which undocking must not restore.
    store().setValue(prefs::kWaveformWindowFrameBeforePin,
                     brontel::windows::layout::frameText(Rect{{9000, 300}, {820, 130}}));
    app_->viewModel().pinnedToVideo.set(false);
    // There is nothing to wait for because the frame must stay put, so a fixed pause gives
    // undocking time to act.
    QTest::qWait(300);
    EXPECT_EQ(frame(), band);
    // The off-screen frame is discarded, and the band's own frame becomes the floating one.
    EXPECT_FALSE(store().getString(prefs::kWaveformWindowFrameBeforePin).value);
    EXPECT_EQ(store().getString(prefs::kWaveformWindowFrame).value,
              brontel::windows::layout::frameText(band));
}

TEST_F(DockingGui, WithoutAVideoWindowDockingIsRefusedWithTheLineAndTheAlert) {
    startProTools();  // Pro Tools runs, its video window is not open
    launch();
    const Rect before = frame();
    app_->viewModel().pinnedToVideo.set(true);
    // Docking is refused: the alert appears and pinnedToVideo is set back to false.
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    EXPECT_FALSE(app_->viewModel().pinnedToVideo.get());
    EXPECT_EQ(alert()->text(), "Pro Tools video window not found");
    EXPECT_EQ(alert()->informativeText(),
              "Make sure Pro Tools is running and the video window is open and visible on screen.");
    EXPECT_EQ(alert()->icon(), QMessageBox::Warning);
    EXPECT_EQ(
        logLines("Accrochage REFUSÉ"),
        std::vector<std::string>{"Accrochage REFUSÉ : aucune fenêtre vidéo Pro Tools à l'écran"});
    // The refusal leaves the panel where it was.
    EXPECT_EQ(frame(), before);
    alert()->close();
    QTest::qWait(50);
    // The snap from the context menu: the alert, nothing else.
    const auto menu = panel()->makeContextMenu();
    // Triggers the menu item by its text; the refusal must match the one for the property.
    for (QAction* a : menu->actions()) {
        if (a->text() == "Snap to Pro Tools Video") a->trigger();
    }
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    EXPECT_FALSE(app_->viewModel().pinnedToVideo.get());
    alert()->close();
}

TEST_F(DockingGui, DockingRestoredWithoutAVideoWindowIsOffForTheRunButStaysStored) {
    startProTools();
    launch([](auto& store) { store.setValue(prefs::kPinnedToVideo, true); });
    // Gives start-up time to try restoring docking.
    QTest::qWait(200);
    EXPECT_FALSE(app_->viewModel().pinnedToVideo.get());
    // Docking is off for this run only: the stored preference stays true, and there is no alert
    // and no refusal line, unlike a docking the user asks for.
    EXPECT_EQ(store().getBool(prefs::kPinnedToVideo).value, true);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_TRUE(logLines("Accrochage REFUSÉ").empty());

    // Next launch with the video window open: docked at once.
    openVideo(200, 150, 960, 540);
    // launch wipes the store, so the stored docking is set again for this second start.
    launch([](auto& store) { store.setValue(prefs::kPinnedToVideo, true); });
    // Checked without waiting, because docking is restored during launch itself.
    EXPECT_TRUE(app_->viewModel().pinnedToVideo.get());
    EXPECT_TRUE(waitFor([&] { return frame().width() == 960; })) << describe(frame());
}

}  // namespace
