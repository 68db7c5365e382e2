#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "session/video_window.h"

// The rules of docking the waveform band onto the video window, apart from any window system:
// the band's frame, the follow tick's pace and its throttled level pass, what one follow step does.
// Rectangles are in the bottom-left convention; times are seconds of system uptime.
namespace brontel::session {

inline constexpr double kDefaultPinHeightRatio = 0.2007042253521127;  // 57 / 284
inline constexpr double kMinimumBandHeight = 24;
inline constexpr double kPinIntervalWhileMoving = 1.0 / 60.0;
inline constexpr double kPinIntervalAtRest = 0.1;
inline constexpr double kPinMotionWindow = 0.4;
inline constexpr double kLevelPassMinimumInterval = 0.095;
inline constexpr int64_t kRaisedWaveformLevel = 2147483635;
inline constexpr int64_t kFallbackWaveformLevel = 25;

// The stored "pinHeightRatio" when it is greater than 0.01 and at most 1 (an absent key reads as
// 0), else the default.
double pinHeightRatioFromStored(std::optional<double> stored);

// The band over the bottom of the video: its left edge, bottom edge and width, and the given share
// of its height, never under 24 points.
base::Rect dockedBandFrame(const base::Rect& video, double ratio);

// The next follow tick: every 1/60 s while the video window moved in the last 0.4 s, else 0.1 s.
double pinTickInterval(double now, double lastMotion);

// Whether a follow step runs the level and order pass: always when not throttled, else once
// 0.095 s have passed since the last one.
bool levelPassDue(bool throttle, double now, double lastLevelPass);

// After undocking, the frame saved before docking comes back only when it lies wholly inside the
// visible frame of some screen and is at least 200 × 60.
bool preDockFrameRestorable(const base::Rect& frame, std::span<const base::Rect> visibleFrames);

// What the follow step remembers between ticks.
struct PinFollowState {
    std::optional<base::Rect> lastVideoFrame;  // empty: the next step applies whatever it finds
    int64_t lastVideoLevel = std::numeric_limits<int64_t>::min();
    int64_t lastVideoNumber = 0;
    std::optional<int64_t> snappedVideoLevel;
    double lastLevelPass = 0;
    bool warnedMissing = false;
    bool hiddenForMissingVideo = false;
};

// Where the band's level goes in a level pass.
struct LevelPlacement {
    int64_t level = kFallbackWaveformLevel;
    // Ordered directly above this window (by number) when set.
    std::optional<int64_t> aboveWindow;
    friend bool operator==(const LevelPlacement&, const LevelPlacement&) = default;
};

// What one follow step asks of the window system, in this order: log lines, hide or show the
// band, bring it to the front, its level, its frame.
struct PinFollowStep {
    std::vector<std::string> logLines;
    bool orderOut = false;
    bool orderFront = false;
    std::optional<LevelPlacement> placement;
    std::optional<base::Rect> frame;  // set the band's frame (redisplayed, not animated)
    bool moved = false;               // the band was (or already is) at a new video frame
};

struct PinFollowInput {
    std::optional<VideoWindow> video;  // the video window found at this step, if any
    bool panelVisible = true;
    base::Rect panelFrame;
    double heightRatio = kDefaultPinHeightRatio;
    double now = 0;
    bool throttleLevelPass = false;
    // The settings or help panel is open, or docking is on and the application is active.
    bool wantsElevatedWaveform = false;
};

// One follow step while docked: hides the band when the video window is gone (one log line until
// it is seen again), shows it when it returns, runs the level pass (throttled from the tick) and
// lays the band over the video when the video's frame changed.
PinFollowStep followVideoWindow(PinFollowState& state, const PinFollowInput& input);

// The level and order pass for a found video window: a new window number brings the band to the
// front with its log line and forgets the last frame; the band sits raised, or at the video's
// level directly above it.
PinFollowStep levelPass(PinFollowState& state, const VideoWindow& video, bool wantsElevated);

}  // namespace brontel::session
