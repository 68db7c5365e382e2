#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/main_queue.h"
#include "base/preferences.h"
#include "session/video_docking.h"
#include "session/video_window.h"

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::windows {

inline constexpr std::string_view kVideoWindowNotFoundMessage = "Pro Tools video window not found";
inline constexpr std::string_view kVideoWindowNotFoundInformative =
    "Make sure Pro Tools is running and the video window is open and visible on screen.";

// What docking asks of the window system and of the rest of the application. The Qt shell
// implements it over the waveform panel and the X11 adapters; tests implement it in memory.
class DockingShell {
  public:
    virtual ~DockingShell() = default;

    // The waveform panel, in the bottom-left convention.
    virtual base::Rect panelFrame() const = 0;
    // Redisplayed at once; `animate` asks for a short glide where the shell has one.
    virtual void setPanelFrame(const base::Rect& frame, bool animate) = 0;
    virtual bool panelVisible() const = 0;
    virtual void orderPanelOut() = 0;
    virtual void orderPanelFront() = 0;
    // A level of the application's own (25, 2147483635, …).
    virtual void setPanelLevel(int64_t level) = 0;
    // The video window's level, directly above that window when one is named.
    virtual void placePanelAtVideoLevel(const session::LevelPlacement& placement) = 0;
    virtual void refreshCornerNotch() = 0;
    virtual bool resizeInProgress() const = 0;

    virtual bool applicationActive() const = 0;
    // The settings or the help panel is on screen.
    virtual bool auxPanelVisible() const = 0;
    virtual std::vector<base::Rect> visibleFrames() const = 0;

    virtual std::optional<session::VideoWindow> findVideoWindow() = 0;
    // Brings Pro Tools forward; nothing when it is not running.
    virtual void activateProTools() = 0;
    // The warning with kVideoWindowNotFoundMessage and kVideoWindowNotFoundInformative.
    virtual void showVideoWindowNotFound() = 0;
};

// Docking the waveform panel as a band over the bottom of Pro Tools' video window and keeping it
// there, and the rules that lower the panel and hand the focus back to Pro Tools. Main thread only;
// its timers die with it.
class DockingController {
  public:
    DockingController(DockingShell& shell, model::WaveformViewModel& viewModel,
                      base::Preferences& preferences, base::MainQueue& mainQueue,
                      const base::HostClock& clock);
    ~DockingController();
    DockingController(const DockingController&) = delete;
    DockingController& operator=(const DockingController&) = delete;

    std::optional<session::VideoWindow> findProToolsVideoWindow();
    void snapToProToolsVideoWindow();
    // Applies a change of the view model's pinnedToVideo.
    void setPinnedToVideo(bool on);
    // One follow step; true when the band was (or already is) laid over a new video frame.
    bool syncPinnedToVideoWindow(bool throttleZPass);
    void schedulePinTick();
    void lowerWaveformPanelIfPossible(std::string_view source, bool handOffEvenIfActive);
    // The panel moved (by the user or by us).
    void overlayWindowMoved();
    // The end of a top-bar drag while docked: the band's new share of the video height.
    void dockedResizeEnded();
    void activateProTools();
    void alertVideoWindowNotFound();
    // Start-up: docking restored on with no video window is off for this run, still on in the
    // store. Before the subscription to pinnedToVideo.
    void restoreDockingAtLaunch();
    bool brontelWantsElevatedWaveform() const;

    // For tests and diagnostics.
    const session::PinFollowState& followState() const { return state_; }
    double pinHeightRatio() const { return pinHeightRatio_; }
    bool pinTimerArmed() const { return pinTimer_.active(); }
    bool hiddenForMissingVideo() const { return state_.hiddenForMissingVideo; }

  private:
    double uptime() const;
    bool pinned() const;
    void forgetLastVideoFrame() { state_.lastVideoFrame.reset(); }

    DockingShell& shell_;
    model::WaveformViewModel& viewModel_;
    base::Preferences& preferences_;
    base::MainQueue& mainQueue_;
    const base::HostClock& clock_;

    session::PinFollowState state_;
    double pinHeightRatio_ = session::kDefaultPinHeightRatio;
    double pinLastMotionUptime_ = 0;
    // The frame before a snap that turns docking on: the band is already in place by the time
    // docking stores its "before" frame.
    std::optional<base::Rect> frameBeforeSnap_;
    base::TimerHandle pinTimer_;
    base::TimerHandle panelLevelSettleTimer_;
};

}  // namespace brontel::windows
