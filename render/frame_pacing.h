#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/preferences.h"

namespace brontel::render {

class CadenceStats;

// When the waveform draws and for which moment, from the display's per-refresh callbacks. The
// link thread calls linkFired; the main thread reads the pending times and reports the end of
// each draw. One lock guards what both threads share.
class FramePacer {
  public:
    static constexpr double kNominalStepNs = 16'666'667.0;

    struct Tick {
        bool frameTick = false;  // passed the divider
        bool postDraw = false;   // post one draw to the main thread now
        bool coalesced = false;  // a draw was still pending
    };

    // `stats` may be null; its counters check the logging switch themselves.
    explicit FramePacer(CadenceStats* stats = nullptr) : stats_(stats) {}

    // One display-link callback: `targetNs` is the scan-out host time of the next frame, `nowNs`
    // the callback's own time.
    Tick linkFired(double targetNs, uint64_t nowNs);
    // The posted draw has run.
    void drawFinished();

    struct Pending {
        uint64_t targetNs = 0;  // present at; 0 = at once
        uint64_t sampleNs = 0;  // whose media time to show
    };
    Pending pending() const;

    // A screen change: period, presentation clock and lead are learned again from zero.
    void retarget();

    double refreshPeriodNs() const;
    double presentationClockNs() const;
    double leadEmaNs() const;
    int divider() const;

  private:
    int dividerLocked() const;

    CadenceStats* stats_;
    mutable std::mutex linkLock_;
    double refreshPeriodNs_ = 0;
    double lastRawTargetNs_ = 0;
    double presentationClockNs_ = 0;
    uint64_t leadLogCounter_ = 0;
    double leadEmaNs_ = 0;
    uint64_t vsyncCounter_ = 0;
    uint64_t pendingTargetNs_ = 0;
    uint64_t pendingSampleNs_ = 0;
    bool drawPending_ = false;
};

// Whether a frame is drawn while nothing moves: after continuous redraw ends the view keeps
// drawing for 400 ms, then only when its content is marked dirty. Main thread only.
class IdleRule {
  public:
    static constexpr uint64_t kIdleAfterNs = 400'000'000;

    // The "waveformIdleThrottle" preference, read once per process at first use.
    static bool idleThrottleFromPreferences(const base::Preferences& preferences);

    explicit IdleRule(bool idleThrottle) : idleThrottle_(idleThrottle) {}

    bool shouldDraw(bool needsContinuousRedraw, uint64_t nowNs);
    void markDirty() { contentDirty_ = true; }
    // A frame was committed.
    void noteCommitted() {
        contentDirty_ = false;
        aDejaRendu_ = true;
    }
    bool contentDirty() const { return contentDirty_; }
    bool aDejaRendu() const { return aDejaRendu_; }

  private:
    bool idleThrottle_;
    bool contentDirty_ = true;
    bool aDejaRendu_ = false;
    uint64_t dernierRenduContinuNs_ = 0;
};

}  // namespace brontel::render
