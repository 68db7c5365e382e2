/*
 * Keeps the waveform panel docked to a video window found through shell_, or puts it back where it
 * was. viewModel_.pinnedToVideo is the docking flag and setPinnedToVideo reacts to it changing.
 * While docked, a self-rescheduling tick calls syncPinnedToVideoWindow, which passes window facts
 * to session::followVideoWindow and applies the step it returns. state_ holds that function's
 * memory between calls, preferences_ keeps the pre-dock frame and height ratio, and mainQueue_
 * timers make the delayed level changes.
 */
#include "windows/docking/docking_controller.h"

#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"
#include "windows/layout/window_geometry.h"

namespace brontel::windows {

using support::DiagnosticLog;
namespace prefs = model::prefs;

namespace {
constexpr double kSettleAfterLowering = 0.3;
constexpr double kSettleAfterMove = 0.5;

base::Duration seconds(double s) {
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}
}  // namespace

DockingController::DockingController(DockingShell& shell, model::WaveformViewModel& viewModel,
                                     base::Preferences& preferences, base::MainQueue& mainQueue,
                                     const base::HostClock& clock)
    : shell_(shell),
      viewModel_(viewModel),
      preferences_(preferences),
      mainQueue_(mainQueue),
      clock_(clock) {}

DockingController::~DockingController() = default;

double DockingController::uptime() const {
    return double(clock_.nowNs()) / 1e9;
}

bool DockingController::pinned() const {
    return viewModel_.pinnedToVideo.get();
}

bool DockingController::brontelWantsElevatedWaveform() const {
    // Raised when the auxiliary panel is showing, or when docked while this application is active.
    return shell_.auxPanelVisible() || (pinned() && shell_.applicationActive());
}

std::optional<session::VideoWindow> DockingController::findProToolsVideoWindow() {
    return shell_.findVideoWindow();
}

void DockingController::alertVideoWindowNotFound() {
    shell_.showVideoWindowNotFound();
}

void DockingController::activateProTools() {
    DiagnosticLog::mark("FOCUS diag : activateProTools() appelée");
    shell_.activateProTools();
}

void DockingController::restoreDockingAtLaunch() {
    // A stored dock whose video window is missing at launch is turned off with suppressPinPersist
    // set, so the stored choice is kept.
    if (!pinned() || findProToolsVideoWindow()) return;
    viewModel_.suppressPinPersist = true;
    viewModel_.pinnedToVideo.set(false);
    viewModel_.suppressPinPersist = false;
}

void DockingController::snapToProToolsVideoWindow() {
    const auto video = findProToolsVideoWindow();
    if (!video) {
        alertVideoWindowNotFound();
        return;
    }
    // A snap discards any ratio stored after a docked resize.
    preferences_.remove(prefs::kPinHeightRatio);
    // Only an undocked frame is remembered; snapping again while docked would otherwise record the
    // docked frame.
    if (!pinned()) frameBeforeSnap_ = shell_.panelFrame();
    shell_.setPanelFrame(session::dockedBandFrame(video->rect, session::kDefaultPinHeightRatio),
                         true);
    if (pinned()) {
        pinHeightRatio_ = session::kDefaultPinHeightRatio;
        forgetLastVideoFrame();
        syncPinnedToVideoWindow(false);
    } else {
        // Stored unless suppressPinPersist; reaches setPinnedToVideo(true) through the
        // subscription.
        viewModel_.pinnedToVideo.set(true);
    }
}

void DockingController::setPinnedToVideo(bool on) {
    pinTimer_.cancel();
    // Taken once: a frame saved by a snap serves this call only and is cleared for every later
    // call.
    const std::optional<base::Rect> beforeSnap = std::exchange(frameBeforeSnap_, std::nullopt);
    if (on) {
        if (!findProToolsVideoWindow()) {
            DiagnosticLog::mark("Accrochage REFUSÉ : aucune fenêtre vidéo Pro Tools à l'écran");
            // A refused dock resets the flag so the model matches what is on screen.
            viewModel_.pinnedToVideo.set(false);
            alertVideoWindowNotFound();
            shell_.refreshCornerNotch();
            return;
        }
        pinHeightRatio_ =
            session::pinHeightRatioFromStored(preferences_.getDouble(prefs::kPinHeightRatio).value);
        // The pre-dock frame is the one saved at snap time when this call came from a snap, and
        // the current frame otherwise.
        preferences_.setValue(prefs::kWaveformWindowFrameBeforePin,
                              layout::frameText(beforeSnap.value_or(shell_.panelFrame())));
        // Not movable by its background while docked: the panel reads the docking flag itself.
        forgetLastVideoFrame();
        syncPinnedToVideoWindow(false);
        // Motion is counted from now, so the first tick interval starts with no time since the
        // last motion.
        pinLastMotionUptime_ = uptime();
        schedulePinTick();
        shell_.refreshCornerNotch();
        return;
    }
    forgetLastVideoFrame();
    // Undocking clears what followVideoWindow remembered, so a later dock starts fresh.
    state_.lastVideoLevel = std::numeric_limits<int64_t>::min();
    state_.warnedMissing = false;
    state_.snappedVideoLevel.reset();
    shell_.setPanelLevel(session::kFallbackWaveformLevel);
    // Undocking gives the user their window back, also while it was hidden for a missing video.
    if (state_.hiddenForMissingVideo) {
        state_.hiddenForMissingVideo = false;
        shell_.orderPanelFront();
    }
    if (const auto text = preferences_.getString(prefs::kWaveformWindowFrameBeforePin).value) {
        const auto frame = layout::parseFrameText(*text);
        // The saved frame is applied only if it parses and preDockFrameRestorable accepts it for
        // the visible screens. The key is removed either way, and the resulting frame is stored as
        // the panel frame.
        if (frame && session::preDockFrameRestorable(*frame, shell_.visibleFrames())) {
            shell_.setPanelFrame(*frame, false);
        }
    }
    preferences_.remove(prefs::kWaveformWindowFrameBeforePin);
    preferences_.setValue(prefs::kWaveformWindowFrame, layout::frameText(shell_.panelFrame()));
    shell_.refreshCornerNotch();
}

bool DockingController::syncPinnedToVideoWindow(bool throttleZPass) {
    if (!pinned()) return false;
    session::PinFollowInput input;
    input.video = findProToolsVideoWindow();
    input.panelVisible = shell_.panelVisible();
    input.panelFrame = shell_.panelFrame();
    input.heightRatio = pinHeightRatio_;
    input.now = uptime();
    input.throttleLevelPass = throttleZPass;
    input.wantsElevatedWaveform = brontelWantsElevatedWaveform();
    const session::PinFollowStep step = session::followVideoWindow(state_, input);
    // The step is applied in a fixed order: log lines, order out, order front, level, then frame.
    for (const auto& line : step.logLines) DiagnosticLog::mark(line);
    if (step.orderOut) shell_.orderPanelOut();
    if (step.orderFront) shell_.orderPanelFront();
    if (step.placement) {
        // The raised level is set directly; any other level is placed relative to the video
        // window.
        if (step.placement->level == session::kRaisedWaveformLevel) {
            shell_.setPanelLevel(step.placement->level);
        } else {
            shell_.placePanelAtVideoLevel(*step.placement);
        }
    }
    if (step.frame) shell_.setPanelFrame(*step.frame, false);
    return step.moved;
}

void DockingController::schedulePinTick() {
    pinTimer_.cancel();
    const double interval = session::pinTickInterval(uptime(), pinLastMotionUptime_);
    // The handle is a member: the tick cannot outlive the controller.
    pinTimer_ = mainQueue_.postAfter(seconds(interval), [this] {
        if (!pinned()) return;
        // A tick that moved the panel resets the motion time, which pinTickInterval uses for the
        // next interval; once undocked, the tick stops rescheduling itself.
        if (syncPinnedToVideoWindow(true)) pinLastMotionUptime_ = uptime();
        schedulePinTick();
    });
}

void DockingController::lowerWaveformPanelIfPossible(std::string_view source,
                                                     bool handOffEvenIfActive) {
    DiagnosticLog::mark(std::string("FOCUS diag : lowerWaveformPanelIfPossible appelée depuis ") +
                        std::string(source));
    // Nothing changes during a resize or while the auxiliary panel is shown.
    if (shell_.resizeInProgress() || shell_.auxPanelVisible()) return;
    if (pinned()) {
        // While docked, the panel is left alone if this application is active; otherwise it is
        // re-synced to the video window.
        if (shell_.applicationActive()) return;
        syncPinnedToVideoWindow(false);
        return;
    }
    if (!handOffEvenIfActive && shell_.applicationActive()) return;
    activateProTools();
    // After 0.3 s the level settles to the video level last snapped to, or to the fallback level
    // if none was recorded. The video number is passed only when it is not 0.
    panelLevelSettleTimer_ = mainQueue_.postAfter(seconds(kSettleAfterLowering), [this] {
        if (shell_.resizeInProgress() || shell_.auxPanelVisible()) return;
        if (state_.snappedVideoLevel) {
            shell_.placePanelAtVideoLevel(
                {*state_.snappedVideoLevel, state_.lastVideoNumber != 0
                                                ? std::optional(state_.lastVideoNumber)
                                                : std::nullopt});
        } else {
            shell_.setPanelLevel(session::kFallbackWaveformLevel);
        }
    });
}

void DockingController::overlayWindowMoved() {
    DiagnosticLog::mark("FOCUS diag : overlayWindowMoved");
    if (shell_.resizeInProgress() || pinned()) return;
    // Raised while the overlay moves; 0.5 s later the panel is lowered with the hand-off forced
    // and its frame is stored.
    shell_.setPanelLevel(session::kRaisedWaveformLevel);
    panelLevelSettleTimer_ = mainQueue_.postAfter(seconds(kSettleAfterMove), [this] {
        lowerWaveformPanelIfPossible("overlayWindowMoved settle timer", true);
        preferences_.setValue(prefs::kWaveformWindowFrame, layout::frameText(shell_.panelFrame()));
    });
}

void DockingController::dockedResizeEnded() {
    if (pinned()) {
        if (const auto video = findProToolsVideoWindow()) {
            // A new ratio is stored only when pinHeightRatioAfterResize returns one from the panel
            // and video heights; otherwise the previous ratio stays.
            if (const auto ratio = layout::pinHeightRatioAfterResize(shell_.panelFrame().height(),
                                                                     video->rect.height())) {
                pinHeightRatio_ = *ratio;
                preferences_.setValue(prefs::kPinHeightRatio, *ratio);
            }
        }
        forgetLastVideoFrame();
        syncPinnedToVideoWindow(false);
    }
    // Focus is handed away whether or not the panel is docked.
    activateProTools();
}

}  // namespace brontel::windows
