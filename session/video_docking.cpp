/*
 * Implements the window-system-free docking rules: the stored ratio, the band frame, tick pacing,
 * level-pass throttling, pre-dock restorability and the per-tick follow step. followVideoWindow is
 * the entry point. It updates the shared PinFollowState, tracks the missing-video warning and
 * hidden flag, and calls levelPass when levelPassDue allows. It recomputes the band frame only
 * when the video rect differs from the remembered one. Each function reports what to do in a
 * PinFollowStep instead of acting on windows.
 */
#include "session/video_docking.h"

#include <algorithm>

namespace brontel::session {

double pinHeightRatioFromStored(std::optional<double> stored) {
    const double value = stored.value_or(0);
    // Example: a stored 0.5 stays 0.5, while an absent value, exactly 0.01, or 1.5 gives the
    // default.
    return value > 0.01 && value <= 1.0 ? value : kDefaultPinHeightRatio;
}

base::Rect dockedBandFrame(const base::Rect& video, double ratio) {
    // In bottom-left coordinates, keeping minY lays the band along the video's bottom edge. For
    // example, a 400-high video at ratio 0.2 gives 80, but a 100-high video gives 24 instead of
    // 20.
    return {{video.minX(), video.minY()},
            {video.width(), std::max(video.height() * ratio, kMinimumBandHeight)}};
}

double pinTickInterval(double now, double lastMotion) {
    // Example: motion 0.3 s ago gives 1/60 s, while motion 0.4 s ago or earlier gives 0.1 s.
    return now - lastMotion < kPinMotionWindow ? kPinIntervalWhileMoving : kPinIntervalAtRest;
}

bool levelPassDue(bool throttle, double now, double lastLevelPass) {
    return !throttle || now - lastLevelPass >= kLevelPassMinimumInterval;
}

bool preDockFrameRestorable(const base::Rect& frame, std::span<const base::Rect> visibleFrames) {
    // After the size check, the frame must fit inside a single screen, so a frame spanning two
    // screens is not restored.
    if (frame.width() < 200 || frame.height() < 60) return false;
    return std::any_of(visibleFrames.begin(), visibleFrames.end(), [&](const base::Rect& screen) {
        return frame.minX() >= screen.minX() && frame.maxX() <= screen.maxX() &&
               frame.minY() >= screen.minY() && frame.maxY() <= screen.maxY();
    });
}

PinFollowStep levelPass(PinFollowState& state, const VideoWindow& video, bool wantsElevated) {
    PinFollowStep step;
    if (video.number != state.lastVideoNumber) {
        // A last number of 0 means none has been recorded yet, so the first window is adopted
        // silently; a later change forgets the frame so the band is laid again.
        if (state.lastVideoNumber != 0) {
            step.logLines.push_back("Accrochage : la fenêtre vidéo a changé d'identifiant (" +
                                    std::to_string(state.lastVideoNumber) + " → " +
                                    std::to_string(video.number) + "), waveform remontée");
            step.orderFront = true;
            state.lastVideoFrame.reset();
        }
        state.lastVideoNumber = video.number;
    }
    state.snappedVideoLevel = video.level;
    state.lastVideoLevel = video.level;
    if (wantsElevated) {
        step.placement = LevelPlacement{kRaisedWaveformLevel, std::nullopt};
    } else {
        // A video number of 0 leaves no window to order above.
        step.placement = LevelPlacement{
            video.level, video.number != 0 ? std::optional(video.number) : std::nullopt};
    }
    return step;
}

PinFollowStep followVideoWindow(PinFollowState& state, const PinFollowInput& input) {
    PinFollowStep step;
    if (!input.video) {
        if (!state.warnedMissing) {
            state.warnedMissing = true;
            step.logLines.push_back(
                "Accrochage : fenêtre vidéo Pro Tools introuvable, waveform masquée");
        }
        if (input.panelVisible) {
            state.hiddenForMissingVideo = true;
            step.orderOut = true;
        }
        return step;
    }
    const VideoWindow& video = *input.video;
    state.warnedMissing = false;
    // Forgetting the frame on return makes the step below always lay the band again.
    if (state.hiddenForMissingVideo) {
        state.hiddenForMissingVideo = false;
        state.lastVideoFrame.reset();
        step.orderFront = true;
        step.logLines.push_back("Accrochage : fenêtre vidéo revenue, waveform réaffichée");
    }
    if (levelPassDue(input.throttleLevelPass, input.now, state.lastLevelPass)) {
        state.lastLevelPass = input.now;
        PinFollowStep pass = levelPass(state, video, input.wantsElevatedWaveform);
        step.logLines.insert(step.logLines.end(), pass.logLines.begin(), pass.logLines.end());
        // orderFront from either source is kept; placement is set only when the pass ran and
        // otherwise stays empty.
        step.orderFront = step.orderFront || pass.orderFront;
        step.placement = pass.placement;
    }
    // With an unchanged video frame nothing moves, and moved stays false.
    if (state.lastVideoFrame && *state.lastVideoFrame == video.rect) return step;
    state.lastVideoFrame = video.rect;
    const base::Rect target = dockedBandFrame(video.rect, input.heightRatio);
    // The frame is set only when the panel is not already at the target, yet moved is true either
    // way.
    if (input.panelFrame != target) step.frame = target;
    step.moved = true;
    return step;
}

}  // namespace brontel::session
