#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace brontel::model {

// Where and when playback (re)started, to extrapolate a plug-in whose position stopped moving.
struct PlayStartAnchor {
    double media = 0.0;
    base::WallTime wall{};
    double rate = 1.0;
    // The same moment in host time: frames extrapolate from it at their own presentation time.
    uint64_t hostNs = 0;
};

// The line as it was before a speed pivot, put back if the new speed was a one-tick flicker.
struct ClockLine {
    double epochMedia = 0.0;
    double epochS = 0.0;
    double rate = 1.0;
    double offsetSmoothed = 0.0;
    std::vector<double> offsetWindow;
};

// One playing tick kept for the freshness test.
struct PluginAdvanceSample {
    base::WallTime at{};
    double time = 0.0;
};

// The last media time the renderer drew, and the host time it was noted on the main thread.
struct DrawnMedia {
    double time = 0.0;
    uint64_t atNs = 0;
};

struct DrawnSample {
    uint64_t ns = 0;
    double t = 0.0;
};

struct TickSample {
    uint64_t atNs = 0;
    double time = 0.0;
};

// The selection the learn helper reported, which turns "scanning" ticks into progress.
struct LearnBounds {
    double start = 0.0;
    double end = 0.0;
};

// The transport clock's working state, kept by the view model. Main thread only. Everything the
// views observe (isPlaying, pluginPositionStalled, …) lives on the view model itself.
struct TransportClockState {
    static constexpr size_t kOffsetWindow = 15;
    static constexpr size_t kDrawnRing = 120;
    static constexpr size_t kTickTrail = 24;

    // Where the anchored line puts the transport at a host time.
    double lineAt(uint64_t hostNs) const {
        return clockEpochMedia + (static_cast<double>(hostNs) / 1e9 - clockEpochS) * clockRate +
               clockOffsetSmoothed;
    }

    // The anchored line: media = epochMedia + (hostS - epochS) * rate + offsetSmoothed.
    bool clockLocked = false;
    double clockEpochMedia = 0.0;
    double clockEpochS = 0.0;
    double clockRate = 1.0;
    double clockOffsetSmoothed = 0.0;
    std::vector<double> clockOffsetWindow;
    uint64_t lastTickHostNs = 0;
    bool anchorWasPlaying = false;

    // Relocations wait for a second tick that moved on as a playing transport would.
    std::optional<double> pendingJumpOffset;
    int64_t pendingJumpTicks = 0;
    uint64_t pendingJumpFirstNs = 0;
    double pendingJumpLastMedia = 0.0;
    uint64_t pendingJumpLastNs = 0;
    // A new speed pivots the line on its first tick; the second confirms it, while a return to
    // the old speed puts the old line back.
    std::optional<double> pendingRate;
    int64_t pendingRateTicks = 0;
    std::optional<ClockLine> pivotedFrom;
    double pivotResidual = 0.0;

    std::optional<PlayStartAnchor> playStartAnchor;
    std::deque<PluginAdvanceSample> pluginAdvanceWindow;

    std::optional<DrawnMedia> drawnMedia;
    std::deque<DrawnSample> drawnRing;
    std::deque<TickSample> tickTrail;

    // Raw-tick diagnostics.
    std::optional<double> rawTickTime;
    uint64_t rawTickHostNs = 0;
    bool rawTickWasPlaying = false;
    double rawTickRate = 1.0;
    uint64_t stopBurstUntilNs = 0;

    // Socket-thread to main-thread hop statistics.
    int64_t mainHopCount = 0;
    int64_t mainHopOver10 = 0;
    int64_t mainHopOver20 = 0;
    uint64_t mainHopSumNs = 0;
    uint64_t mainHopMaxNs = 0;

    // Drift warnings.
    int64_t idleDriftFrames = 0;
    double idleDriftFrom = 0.0;
    bool idleDriftReported = false;
    bool staleTickReported = false;
};

}  // namespace brontel::model
