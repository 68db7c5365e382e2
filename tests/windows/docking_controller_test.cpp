// Docking in virtual time over a window system kept in memory: snap and undock, the follow tick's
// pace, the throttled level pass, the loss and return of the video window, lowering with its settle
// timers, and the hand-off to Pro Tools.

#include "windows/docking/docking_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "base/manual_main_queue.h"
#include "common/temp_dir.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"
#include "windows/layout/window_geometry.h"

namespace brontel::windows {
namespace {

using base::Rect;
using session::kDefaultPinHeightRatio;
using session::kRaisedWaveformLevel;
using session::LevelPlacement;
using session::VideoWindow;
using namespace std::chrono_literals;
namespace prefs = model::prefs;

// The window system as docking sees it, with a record of what was asked.
struct MemoryShell final : DockingShell {
    // Starting panel frame, 820 by 130 at (300, 600); the undock tests expect to get exactly this
    // frame back.
    Rect frame{{300, 600}, {820, 130}};
    bool visible = true;
    // Resting level: the lowering tests expect the panel to come back to 25 once it is put back
    // down.
    int64_t level = 25;
    // Set only by placePanelAtVideoLevel and cleared by setPanelLevel, so a test can tell a
    // placement relative to the video from a plain level change.
    std::optional<LevelPlacement> placed;
    int placements = 0;
    // Calls to findVideoWindow; the pace tests zero this and count how many follow ticks ran in a
    // stretch of virtual time.
    int finds = 0;
    int activations = 0;
    int alerts = 0;
    int frameSets = 0;
    bool resizing = false;
    // Whether our application has focus; activateProTools clears it, so after a hand-off the code
    // under test sees itself inactive.
    bool active = false;
    bool auxVisible = false;
    // Empty means Pro Tools shows no video window; tests reset or replace it between ticks to
    // simulate loss and recreation.
    std::optional<VideoWindow> video;
    // A single 2560 by 1415 screen, so a saved frame at x = 5000 lies off every screen.
    std::vector<Rect> screens{{{0, 0}, {2560, 1415}}};

    Rect panelFrame() const override { return frame; }
    void setPanelFrame(const Rect& f, bool) override {
        frame = f;
        ++frameSets;
    }
    bool panelVisible() const override { return visible; }
    void orderPanelOut() override { visible = false; }
    void orderPanelFront() override { visible = true; }
    void setPanelLevel(int64_t l) override {
        level = l;
        // Clearing here is what lets the raised-while-active check expect no placement.
        placed.reset();
    }
    void placePanelAtVideoLevel(const LevelPlacement& p) override {
        level = p.level;
        placed = p;
        ++placements;
    }
    void refreshCornerNotch() override {}
    bool resizeInProgress() const override { return resizing; }
    bool applicationActive() const override { return active; }
    bool auxPanelVisible() const override { return auxVisible; }
    std::vector<Rect> visibleFrames() const override { return screens; }
    std::optional<VideoWindow> findVideoWindow() override {
        ++finds;
        return video;
    }
    void activateProTools() override {
        ++activations;
        active = false;
    }
    void showVideoWindowNotFound() override { ++alerts; }
};

class Docking : public ::testing::Test {
  protected:
    void SetUp() override {
        // Logging must be on for the controller's lines to reach the file that logLines reads;
        // both clocks come from the queue, so the log follows virtual time.
        prefs_.setBool("diagnosticLoggingEnabled", true);
        support::DiagnosticLog::configure({.preferences = &prefs_,
                                           .hostClock = &queue_.hostClock(),
                                           .wallClock = &queue_.wallClock(),
                                           .directory = tmp_.path()});
    }
    void TearDown() override {
        // The subscription's callback calls through docking_, so it is cancelled first; the
        // controller goes before the view model because it was built holding *vm_.
        subscription_.cancel();
        docking_.reset();
        vm_.reset();
        support::DiagnosticLog::configure({});
    }

    // The application's wiring: start-up's restore, then the subscription that applies each change.
    DockingController& start() {
        // Each call builds a new view model and controller, so a looped test can change
        // preferences between cases and start again.
        vm_ = model::WaveformViewModel::create(
            {queue_, queue_.hostClock(), queue_.wallClock(), prefs_});
        docking_ =
            std::make_unique<DockingController>(shell_, *vm_, prefs_, queue_, queue_.hostClock());
        // The restore runs before the subscription exists, and runUntilIdle then delivers the
        // current pinned value to setPinnedToVideo.
        docking_->restoreDockingAtLaunch();
        // Changes reach the controller only when the queue runs, because of deliverLaterOn; pin()
        // runs the queue until idle for that reason.
        subscription_ =
            vm_->pinnedToVideo.subscribe([this](bool on) { docking_->setPinnedToVideo(on); },
                                         {.removeDuplicates = true, .deliverLaterOn = &queue_});
        queue_.runUntilIdle();
        return *docking_;
    }
    void pin(bool on) {
        vm_->pinnedToVideo.set(on);
        queue_.runUntilIdle();
    }
    void run(std::chrono::nanoseconds d) { queue_.advance(d); }

    // Returns the message part of each log line that starts with prefix. The text up to and
    // including the first "] " is dropped; a line with no "] " is kept whole. rfind(prefix, 0) ==
    // 0 is a starts-with test.
    std::vector<std::string> logLines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(testing::readFile(tmp_.path() / "diagnostic_brontel.log"));
        for (std::string l; std::getline(in, l);) {
            const auto p = l.find("] ");
            std::string m = p == std::string::npos ? l : l.substr(p + 2);
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        }
        return out;
    }

    testing::TempDir tmp_;
    base::ManualMainQueue queue_;
    base::InMemoryPreferences prefs_;
    MemoryShell shell_;
    std::shared_ptr<model::WaveformViewModel> vm_;
    std::unique_ptr<DockingController> docking_;
    base::Subscription subscription_;
};

// Rect at (200, 300) sized 1920 by 1080; the two other values come back as the LevelPlacement a
// docked band is given.
const VideoWindow kVideo{{{200, 300}, {1920, 1080}}, 3, 0x400001};

// A ratio of 0.5 is stored beforehand to show that a snap discards it.
TEST_F(Docking, SnapLaysTheBandOverTheVideoAndUndockingGivesThePreSnapFrameBack) {
    shell_.video = kVideo;
    prefs_.setDouble(prefs::kPinHeightRatio, 0.5);
    auto& docking = start();
    const Rect before = shell_.frame;
    docking.snapToProToolsVideoWindow();
    queue_.runUntilIdle();
    EXPECT_TRUE(vm_->pinnedToVideo.get());
    EXPECT_EQ(prefs_.getBool(prefs::kPinnedToVideo).value, true);
    // A snap starts from the default height: the stored ratio is gone.
    EXPECT_FALSE(prefs_.contains(prefs::kPinHeightRatio));
    // 216.76 divided by 1080 puts the default ratio at about 0.2007.
    EXPECT_EQ(shell_.frame, (Rect{{200, 300}, {1920, 1080 * kDefaultPinHeightRatio}}));
    EXPECT_NEAR(shell_.frame.height(), 216.76, 0.005);
    EXPECT_EQ(prefs_.getString(prefs::kWaveformWindowFrameBeforePin).value,
              layout::frameText(before));
    EXPECT_EQ(shell_.placed, (LevelPlacement{3, 0x400001}));
    EXPECT_TRUE(docking.pinTimerArmed());

    // Undocking restores the saved frame and level 25, moves the saved frame into the ordinary
    // window-frame key and stops the follow tick.
    pin(false);
    EXPECT_EQ(shell_.frame, before);
    EXPECT_EQ(shell_.level, 25);
    EXPECT_FALSE(prefs_.contains(prefs::kWaveformWindowFrameBeforePin));
    EXPECT_EQ(prefs_.getString(prefs::kWaveformWindowFrame).value, layout::frameText(before));
    EXPECT_FALSE(docking.pinTimerArmed());
    EXPECT_FALSE(docking.followState().snappedVideoLevel);
}

// The band always spans the video's full width from its origin; only the height varies, and a
// ratio of 1.5 counts as out of range.
TEST_F(Docking, TheBandHeightFollowsTheStoredRatioWithATwentyFourPointFloor) {
    const struct {
        const char* name;
        std::optional<double> stored;
        Rect video;
        double height;
    } cases[] = {
        {"no ratio stored", std::nullopt, {{0, 0}, {1280, 720}}, 720 * kDefaultPinHeightRatio},
        {"a stored ratio", 0.5, {{0, 0}, {1280, 720}}, 360},
        {"a stored ratio out of range", 1.5, {{0, 0}, {1280, 720}}, 720 * kDefaultPinHeightRatio},
        {"a short video", std::nullopt, {{0, 0}, {200, 110}}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            prefs_.setDouble(prefs::kPinHeightRatio, *c.stored);
        } else {
            prefs_.remove(prefs::kPinHeightRatio);
        }
        shell_.video = VideoWindow{c.video, 0, 77};
        // The ratio preference is set or removed before start() so each new controller sees it.
        start();
        pin(true);
        EXPECT_EQ(shell_.frame, (Rect{c.video.origin, {c.video.width(), c.height}}));
        pin(false);
    }
}

// At 60 ticks a second, 400 ms is about 24 ticks; the range of 23 to 25 allows for where the tick
// boundaries fall.
TEST_F(Docking, TheTickFollowsFastWhileTheVideoMovesAndSlowlyAtRest) {
    shell_.video = kVideo;
    start();
    pin(true);
    // Docking counts as a move: ticks every 1/60 s for 0.4 s.
    shell_.finds = 0;
    // The extra 100 ms below lets the fast period run out before the slow rate is counted.
    run(400ms);
    EXPECT_GE(shell_.finds, 23);
    EXPECT_LE(shell_.finds, 25);
    // Then 10 a second.
    run(100ms);
    shell_.finds = 0;
    run(1000ms);
    EXPECT_EQ(shell_.finds, 10);

    // A move is followed by the next tick, and the pace goes up again.
    shell_.video->rect.origin = {260, 340};
    // One 100 ms slow tick is enough to catch the move and refit the band.
    run(100ms);
    EXPECT_EQ(shell_.frame, session::dockedBandFrame(shell_.video->rect, kDefaultPinHeightRatio));
    shell_.finds = 0;
    // Back at 60 a second, 200 ms gives about 12 ticks; at least 11 shows the fast pace is back.
    run(200ms);
    EXPECT_GE(shell_.finds, 11);
    // A resize too.
    shell_.video->rect.size = {1280, 720};
    // 17 ms is just over one fast tick (16.7 ms).
    run(17ms);
    EXPECT_EQ(shell_.frame, session::dockedBandFrame(shell_.video->rect, kDefaultPinHeightRatio));
    // At rest the frame is set once, not at every tick.
    const int sets = shell_.frameSets;
    run(2s);
    EXPECT_EQ(shell_.frameSets, sets);
}

TEST_F(Docking, TheLevelPassFromTheTickRunsAtMostOncePerNinetyFiveMilliseconds) {
    shell_.video = kVideo;
    start();
    pin(true);
    shell_.placements = 0;
    run(400ms);  // 24 ticks at 1/60 s
    EXPECT_GE(shell_.placements, 3);
    EXPECT_LE(shell_.placements, 5);
    run(100ms);
    shell_.placements = 0;
    run(1000ms);  // 10 ticks at 0.1 s
    EXPECT_EQ(shell_.placements, 10);
    // With the application active the band is raised instead.
    shell_.active = true;
    run(100ms);
    EXPECT_EQ(shell_.level, kRaisedWaveformLevel);
    // Raising goes through setPanelLevel, which clears the placement.
    EXPECT_FALSE(shell_.placed);
    shell_.active = false;
    run(100ms);
    EXPECT_EQ(shell_.placed, (LevelPlacement{3, 0x400001}));
}

TEST_F(Docking, AVideoWindowLostAndRecreatedHidesAndShowsTheBandWithItsLines) {
    shell_.video = kVideo;
    start();
    pin(true);
    run(1s);
    shell_.video.reset();
    // Within two slow ticks the band is hidden.
    run(200ms);
    EXPECT_FALSE(shell_.visible);
    EXPECT_TRUE(docking_->hiddenForMissingVideo());
    // Two more seconds of missing video still give one line, so the loss is logged once, not at
    // every tick.
    run(2s);
    EXPECT_EQ(logLines("Accrochage : fenêtre vidéo Pro Tools introuvable"),
              std::vector<std::string>{
                  "Accrochage : fenêtre vidéo Pro Tools introuvable, waveform masquée"});

    // A new identity and position: the band must be shown, refitted and placed against the new
    // window.
    VideoWindow recreated = kVideo;
    recreated.number = 0x400077;
    recreated.rect.origin = {100, 100};
    shell_.video = recreated;
    run(100ms);
    EXPECT_TRUE(shell_.visible);
    EXPECT_EQ(shell_.frame, session::dockedBandFrame(recreated.rect, kDefaultPinHeightRatio));
    EXPECT_EQ(shell_.placed, (LevelPlacement{3, 0x400077}));
    EXPECT_EQ(logLines("Accrochage : fenêtre vidéo revenue"),
              std::vector<std::string>{"Accrochage : fenêtre vidéo revenue, waveform réaffichée"});
    EXPECT_EQ(logLines("Accrochage : la fenêtre"),
              std::vector<std::string>{"Accrochage : la fenêtre vidéo a changé d'identifiant (" +
                                       std::to_string(0x400001) + " → " + std::to_string(0x400077) +
                                       "), waveform remontée"});

    // Lost again, then undocked: the user gets the window back.
    shell_.video.reset();
    // Undocking while hidden for missing video shows the panel again; the second loss adds a
    // second line.
    run(200ms);
    ASSERT_FALSE(shell_.visible);
    pin(false);
    EXPECT_TRUE(shell_.visible);
    EXPECT_EQ(logLines("Accrochage : fenêtre vidéo Pro Tools introuvable").size(), 2u);
}

TEST_F(Docking, NoVideoWindowRefusesDockingWithTheLineAndTheAlert) {
    start();
    const Rect before = shell_.frame;
    pin(true);
    // A refused dock puts the pinned value back to false and shows the alert once.
    EXPECT_FALSE(vm_->pinnedToVideo.get());
    EXPECT_EQ(shell_.alerts, 1);
    EXPECT_EQ(
        logLines("Accrochage REFUSÉ"),
        std::vector<std::string>{"Accrochage REFUSÉ : aucune fenêtre vidéo Pro Tools à l'écran"});
    EXPECT_EQ(shell_.frame, before);
    EXPECT_FALSE(docking_->pinTimerArmed());
    // A snap with nothing to snap to: the alert only.
    docking_->snapToProToolsVideoWindow();
    queue_.runUntilIdle();
    EXPECT_EQ(shell_.alerts, 2);
    EXPECT_FALSE(vm_->pinnedToVideo.get());
    EXPECT_EQ(shell_.frame, before);
}

// A dock stored from the last run is tried at launch; without a video window it stays off
// silently, with no alert and no refusal line, and the preference keeps true.
TEST_F(Docking, RestoredDockingWithoutAVideoWindowIsOffForTheRunButStaysStored) {
    prefs_.setBool(prefs::kPinnedToVideo, true);
    start();
    EXPECT_FALSE(vm_->pinnedToVideo.get());
    EXPECT_EQ(prefs_.getBool(prefs::kPinnedToVideo).value, true);
    EXPECT_EQ(shell_.alerts, 0);
    EXPECT_TRUE(logLines("Accrochage REFUSÉ").empty());

    // With the video window there, it docks at once.
    shell_.video = kVideo;
    // A second start with the video present docks right away: the band takes the video's 1920
    // width.
    start();
    EXPECT_TRUE(vm_->pinnedToVideo.get());
    EXPECT_EQ(shell_.frame.width(), 1920);
}

TEST_F(Docking, UndockingIgnoresAPreDockFrameOffEveryScreenOrTooSmall) {
    shell_.video = kVideo;
    // One frame is off the only screen; the other is 150 wide. Each is written into the pre-dock
    // key while docked, and undocking keeps the band frame instead.
    for (const Rect saved : {Rect{{5000, 300}, {820, 130}}, Rect{{100, 100}, {150, 130}}}) {
        start();
        pin(true);
        const Rect band = shell_.frame;
        prefs_.setString(prefs::kWaveformWindowFrameBeforePin, layout::frameText(saved));
        pin(false);
        EXPECT_EQ(shell_.frame, band);
        EXPECT_FALSE(prefs_.contains(prefs::kWaveformWindowFrameBeforePin));
        EXPECT_EQ(prefs_.getString(prefs::kWaveformWindowFrame).value, layout::frameText(band));
    }
}

// Each overlayWindowMoved raises the panel at once and restarts a 0.5 s settle timer.
TEST_F(Docking, AMovedPanelIsRaisedThenLoweredAndHandsTheFocusBack) {
    start();
    shell_.active = true;
    // Moves at 0, 0.4 and 0.8 s put the timer's end at 1.3 s, so nothing fires during the loop's
    // 1.2 s and the next 100 ms fires it.
    for (int i = 0; i < 3; ++i) {
        docking_->overlayWindowMoved();
        EXPECT_EQ(shell_.level, kRaisedWaveformLevel);
        run(400ms);  // each move restarts the 0.5 s
    }
    EXPECT_EQ(shell_.activations, 0);
    run(100ms);
    EXPECT_EQ(shell_.activations, 1);
    EXPECT_EQ(prefs_.getString(prefs::kWaveformWindowFrame).value, layout::frameText(shell_.frame));
    EXPECT_EQ(shell_.level, kRaisedWaveformLevel);
    // The hand-off leaves the panel raised; the later lowering brings it to 25 within 300 ms.
    run(300ms);
    EXPECT_EQ(shell_.level, 25);
    // The log line names the caller, here the move's settle timer.
    EXPECT_EQ(logLines("FOCUS diag : lowerWaveformPanelIfPossible"),
              std::vector<std::string>{"FOCUS diag : lowerWaveformPanelIfPossible appelée depuis "
                                       "overlayWindowMoved settle timer"});
    EXPECT_EQ(logLines("FOCUS diag : activateProTools").size(), 1u);
    EXPECT_EQ(logLines("FOCUS diag : overlayWindowMoved").size(), 3u);

    // Docked, a move (ours, following the video) changes nothing.
    shell_.video = kVideo;
    // While docked, moves come from following the video, so a move neither raises nor hands focus
    // back.
    pin(true);
    const int64_t docked = shell_.level;
    const int activations = shell_.activations;
    docking_->overlayWindowMoved();
    EXPECT_EQ(shell_.level, docked);
    run(1s);
    EXPECT_EQ(shell_.activations, activations);
}

// Each case docks or undocks, raises the panel by hand, sets the blocking conditions, then asks
// for a lowering with or without a hand-off; the table gives whether Pro Tools was activated and
// the level 300 ms later.
TEST_F(Docking, LoweringStopsForAResizeAnOpenPanelOrAnActiveApplication) {
    start();
    const struct {
        const char* name;
        bool resizing, aux, active, handOff, docked;
        bool activates;
        int64_t levelAfter;
    } cases[] = {
        {"inactive", false, false, false, false, false, true, 25},
        {"active, no hand-off", false, false, true, false, false, false, kRaisedWaveformLevel},
        {"active, hand-off", false, false, true, true, false, true, 25},
        {"resizing", true, false, false, true, false, false, kRaisedWaveformLevel},
        {"settings open", false, true, false, true, false, false, kRaisedWaveformLevel},
        {"docked and active", false, false, true, true, true, false, kRaisedWaveformLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_.video = kVideo;
        pin(c.docked);
        shell_.level = kRaisedWaveformLevel;
        shell_.resizing = c.resizing;
        shell_.auxVisible = c.aux;
        shell_.active = c.active;
        shell_.activations = 0;
        docking_->lowerWaveformPanelIfPossible("settingsVisible=false", c.handOff);
        run(300ms);
        EXPECT_EQ(shell_.activations, c.activates ? 1 : 0);
        EXPECT_EQ(shell_.level, c.levelAfter);
        // Resize and settings flags are cleared before undocking so the next case starts from none
        // of them.
        shell_.resizing = shell_.auxVisible = false;
        pin(false);
    }
    // Docked and inactive: the band goes back to the video's level, directly above it.
    shell_.video = kVideo;
    // The active application makes the next tick raise the docked band.
    pin(true);
    shell_.active = true;
    run(100ms);
    ASSERT_EQ(shell_.level, kRaisedWaveformLevel);
    shell_.active = false;
    // Lowering a docked band puts it back at the video's placement, with no hand-off.
    docking_->lowerWaveformPanelIfPossible("applicationDidResignActive", false);
    EXPECT_EQ(shell_.placed, (LevelPlacement{3, 0x400001}));
    EXPECT_EQ(shell_.activations, 0);
}

// The stored ratio is the band height over the video's 1080: 540 gives 0.5; 10 gives about 0.009,
// raised to 0.02; 5000 gives about 4.6, capped at 1.0. The band is then refitted to that ratio.
TEST_F(Docking, ATopBarResizeWhileDockedStoresTheRatioAndRelaysTheBand) {
    shell_.video = kVideo;
    start();
    pin(true);
    const struct {
        double bandHeight;
        double ratio;
    } cases[] = {{540, 0.5}, {10, 0.02}, {5000, 1.0}};
    for (const auto& c : cases) {
        shell_.frame.size.height = c.bandHeight;
        docking_->dockedResizeEnded();
        EXPECT_EQ(prefs_.getDouble(prefs::kPinHeightRatio).value, c.ratio) << c.bandHeight;
        EXPECT_EQ(shell_.frame, session::dockedBandFrame(kVideo.rect, c.ratio));
    }
    // Each of the three resize ends hands focus to Pro Tools.
    EXPECT_EQ(shell_.activations, 3);
    // Without the video window the ratio stays.
    shell_.video.reset();
    // With no video window to measure against, a resize leaves the stored ratio at 1.0 from the
    // last case.
    shell_.frame.size.height = 300;
    docking_->dockedResizeEnded();
    EXPECT_EQ(prefs_.getDouble(prefs::kPinHeightRatio).value, 1.0);
}

TEST_F(Docking, TheTickEndsWithTheController) {
    shell_.video = kVideo;
    start();
    pin(true);
    // Confirms a tick is scheduled, so the later count shows that destruction removes it.
    ASSERT_GT(queue_.pendingCount(), 0u);
    subscription_.cancel();
    docking_.reset();
    const int finds = shell_.finds;
    run(1s);
    EXPECT_EQ(shell_.finds, finds);
}

}  // namespace
}  // namespace brontel::windows
