/*
 * Paces waveform drawing from display-link callbacks. FramePacer learns the refresh period from
 * the targets it receives, keeps every k-th refresh so frames step near 60 Hz, smooths a
 * presentation clock, and posts at most one draw until the main thread calls drawFinished; that
 * draw then reads pending() for when to present and which moment to show. IdleRule, on the main
 * thread alone, decides whether a frame is worth drawing while nothing moves.
 */
#include "render/frame_pacing.h"

#include <cmath>

#include "base/format.h"
#include "render/cadence_stats.h"
#include "support/diagnostic_log.h"

namespace brontel::render {

int FramePacer::dividerLocked() const {
    if (!(refreshPeriodNs_ > 0)) return 1;
    // Example: a 120 Hz period of 8.33 ms gives round(2.0) = 2, 144 Hz gives round(2.4) = 2, 60 Hz
    // gives 1; an unknown period gives 1.
    const double k = std::round(kNominalStepNs / refreshPeriodNs_);
    return k < 1 ? 1 : static_cast<int>(k);
}

int FramePacer::divider() const {
    std::lock_guard lock(linkLock_);
    return dividerLocked();
}

FramePacer::Tick FramePacer::linkFired(double target, uint64_t nowNs) {
    Tick tick;
    std::optional<std::string> leadLine;
    {
        std::unique_lock lock(linkLock_);
        // The period is learned from plausible steps only (1 ms to 100 ms).
        if (lastRawTargetNs_ > 0) {
            const double d = target - lastRawTargetNs_;
            if (d > 1'000'000 && d < 100'000'000) {
                refreshPeriodNs_ =
                    refreshPeriodNs_ == 0 ? d : refreshPeriodNs_ + (d - refreshPeriodNs_) * 0.05;
            }
        }
        lastRawTargetNs_ = target;

        const int k = dividerLocked();
        ++vsyncCounter_;
        // Skipped refreshes return here, so they move neither the presentation clock nor the lead
        // average.
        if (vsyncCounter_ % static_cast<uint64_t>(k) != 0) return tick;

        tick.frameTick = true;
        if (stats_) stats_->noteVsync();

        // Whole steps, absorbing 2 % of the error per tick; a jump resynchronises.
        if (presentationClockNs_ != 0) {
            const double step = refreshPeriodNs_ > 0 ? refreshPeriodNs_ * k : kNominalStepNs;
            const double error = target - (presentationClockNs_ + step);
            // Example: step 16.667 ms, clock 1000 ms, target 1017 ms: error 0.333 ms, new target
            // 1016.673 ms. An error beyond two steps, such as after dropped frames, takes the raw
            // target.
            if (std::abs(error) <= 2 * step) target = presentationClockNs_ + step + error * 0.02;
        }
        presentationClockNs_ = target;

        const double lead = target - static_cast<double>(nowNs);
        if (lead > 0 && lead < 100'000'000) {
            leadEmaNs_ = leadEmaNs_ == 0 ? lead : leadEmaNs_ + (lead - leadEmaNs_) * 0.05;
        }
        ++leadLogCounter_;
        // Every 180 frame ticks, about 3 s at 60 frames a second.
        if (leadLogCounter_ % 180 == 0 && support::DiagnosticLog::isEnabled()) {
            leadLine = base::sprintf(
                "AVANCE d'affichage : %.1f ms (période écran %.2f ms) — n'est plus retranchée",
                leadEmaNs_ / 1e6, refreshPeriodNs_ / 1e6);
        }

        // The frame shows the media time of the moment it is presented.
        const auto asNs = [](double v) {
            // Non-positive or out-of-range values become 0, which pending() readers take as
            // present at once.
            return v > 0 && v < 1.8e19 ? static_cast<uint64_t>(v) : uint64_t{0};
        };
        pendingTargetNs_ = asNs(presentationClockNs_);
        pendingSampleNs_ = asNs(target);

        // A draw still pending absorbs this tick instead of queuing a second one.
        if (!drawPending_) {
            drawPending_ = true;
            tick.postDraw = true;
        } else {
            tick.coalesced = true;
        }
    }
    // Logging and stats run after the link lock is released, so it is not held while they take
    // their own locks.
    if (leadLine) support::DiagnosticLog::mark(*leadLine);
    if (stats_) {
        if (tick.postDraw) stats_->noteTick();
        if (tick.coalesced) stats_->noteCoalesced();
    }
    return tick;
}

void FramePacer::drawFinished() {
    std::lock_guard lock(linkLock_);
    drawPending_ = false;
}

FramePacer::Pending FramePacer::pending() const {
    std::lock_guard lock(linkLock_);
    return {pendingTargetNs_, pendingSampleNs_};
}

void FramePacer::retarget() {
    std::lock_guard lock(linkLock_);
    refreshPeriodNs_ = 0;
    lastRawTargetNs_ = 0;
    presentationClockNs_ = 0;
    leadEmaNs_ = 0;
}

double FramePacer::refreshPeriodNs() const {
    std::lock_guard lock(linkLock_);
    return refreshPeriodNs_;
}

double FramePacer::presentationClockNs() const {
    std::lock_guard lock(linkLock_);
    return presentationClockNs_;
}

double FramePacer::leadEmaNs() const {
    std::lock_guard lock(linkLock_);
    return leadEmaNs_;
}

bool IdleRule::idleThrottleFromPreferences(const base::Preferences& preferences) {
    // Function-local static: the first call's preferences decide, and later arguments are ignored.
    static const bool value = preferences.boolOr("waveformIdleThrottle", true);
    return value;
}

bool IdleRule::shouldDraw(bool needsContinuousRedraw, uint64_t nowNs) {
    if (needsContinuousRedraw) {
        dernierRenduContinuNs_ = nowNs;
        return true;
    }
    // The first comparison keeps the unsigned subtraction from wrapping if time goes backward.
    // Drawing stops only with throttling on, a frame already committed, nothing dirty and over 400
    // ms since continuous redraw.
    const bool idle =
        nowNs > dernierRenduContinuNs_ && nowNs - dernierRenduContinuNs_ > kIdleAfterNs;
    return !(idleThrottle_ && aDejaRendu_ && !contentDirty_ && idle);
}

}  // namespace brontel::render
