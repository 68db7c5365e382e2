// The transport clock: turns the plug-in's irregular transport ticks into a continuous media time
// that the renderer reads for every frame, plus the diagnostic bookkeeping that explains in the
// log what the plug-in reported and what was drawn.

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

#include "base/format.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace {

using support::DiagnosticLog;

// Raw offsets within this of the expected one are jitter; beyond it a relocation is suspected.
// Counted in host time: in media time it grows with the speed.
constexpr double kJitterTolerance = 0.05;
constexpr double kMinToleranceRate = 0.1;
// The line follows the least-delayed ticks, so that it settles at the same place at every play:
// the offset closes the gap with a two-second time constant, by at most 2 % of the tick
// interval, and not at all below a millisecond, so that the picture's pace barely wavers.
constexpr double kSlewDeadband = 0.001;
constexpr double kSlewPerSecond = 0.02;
constexpr double kSlewTimeConstant = 2.0;
constexpr double kMaxSlewInterval = 0.25;
// A tick closer than this to the previous one is bunched up and cannot confirm anything.
constexpr double kMinConfirmInterval = 0.015;
// A residual this small at a speed change is kept as offset, so the picture pivots; the new
// speed may have begun anywhere since the previous tick, which widens it.
constexpr double kPivotTolerance = 0.05;
// Between two ticks of a moving transport the media advances by at least this share of what the
// speed predicts; a position that stays put cannot confirm a relocation.
constexpr double kMinMovingShare = 0.35;
// Ticks can only arrive late, by up to this much when the plug-in's sender stalls: a small step
// back must persist this long before it is believed.
constexpr double kLateDeliveryRange = 0.2;
constexpr uint64_t kLateDeliveryPersistNs = 300'000'000;
// A drawn position noted this recently is where the picture stands.
constexpr uint64_t kDrawnTrustNs = 99'999'999;
constexpr double kBackwardRestart = 0.5;
constexpr double kBackwardFreshness = 0.15;
constexpr double kFreshnessKeep = 1.5;
constexpr double kFreshnessSpan = 1.2;
constexpr double kStallAdvanceRatio = 0.1;
constexpr double kStopTolerance = 0.05;
constexpr double kLateFinalReport = 0.6;
constexpr uint64_t kStopBurstNs = 600'000'000;
constexpr double kDiscontinuity = 0.03;
constexpr int64_t kMainHopBatch = 300;
constexpr uint64_t kHopOver10Ns = 10'000'000;
constexpr uint64_t kHopOver20Ns = 20'000'000;
constexpr double kStaleTickGap = 0.25;
constexpr int64_t kIdleDriftFramesToReport = 3;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double secondsBetween(base::WallTime from, base::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

double hostSeconds(uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// "HH:mm:ss.SSS" in local time, for the time stamps inside tick lines.
std::string wallClockText(base::WallTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// The jitter tolerance in media time at `rate`: a late tick is late in host time, so its media
// offset shrinks and grows with the speed.
double jitterTolerance(double rate) {
    return kJitterTolerance * std::max(std::abs(rate), kMinToleranceRate);
}

// Where the least-delayed ticks of the window sit: its second highest offset (the highest once
// there are few), so that one early oddity does not pull the line.
double leastDelayedOffset(const std::vector<double>& window) {
    std::array<double, TransportClockState::kOffsetWindow> sorted{};
    const size_t n = std::min(window.size(), sorted.size());
    if (n == 0) return 0.0;
    std::copy(window.end() - static_cast<ptrdiff_t>(n), window.end(), sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(n), std::greater<>());
    return sorted[n >= 4 ? 1 : 0];
}

const char* ouiNon(bool v) {
    return v ? "oui" : "non";
}
const char* loopText(bool v) {
    return v ? "OUI" : "non";
}

}  // namespace

double WaveformViewModel::displayTime(uint64_t atHostNs) const {
    if (dataSource.get() == DataSource::simulation) return 2.0;
    const uint64_t h = atHostNs != 0 ? atHostNs : env_.hostClock.nowNs();
    double t;
    if (pluginPositionStalled.get()) {
        // Extrapolated to the frame's own presentation time, like the line.
        const auto& a = clock_.playStartAnchor;
        if (isPlaying.get() && a) {
            t = a->media + (hostSeconds(h) - hostSeconds(a->hostNs)) * a->rate;
        } else {
            t = pluginTime;
        }
    } else if (isPlaying.get()) {
        t = clock_.clockEpochMedia + (hostSeconds(h) - clock_.clockEpochS) * clock_.clockRate +
            clock_.clockOffsetSmoothed;
    } else {
        t = pluginTime;
    }
    return t - syncOffsetMs.get() / 1000.0;
}

std::optional<double> WaveformViewModel::reconstructedTime(base::WallTime now) const {
    if (!pluginPositionStalled.get() || !isPlaying.get() || !clock_.playStartAnchor) {
        return std::nullopt;
    }
    const auto& a = *clock_.playStartAnchor;
    return a.media + secondsBetween(a.wall, now) * a.rate;
}

void WaveformViewModel::noteDrawnMedia(double time) {
    // The renderer may call from its own thread; the bookkeeping belongs to the main thread.
    env_.mainQueue.post([weak = weak_from_this(), time] {
        if (auto self = weak.lock()) self->applyDrawnMedia(time);
    });
}

void WaveformViewModel::applyDrawnMedia(double time) {
    const uint64_t now = env_.hostClock.nowNs();
    noteIdleDrift(time, now);
    clock_.drawnRing.push_back({now, time});
    while (clock_.drawnRing.size() > TransportClockState::kDrawnRing) clock_.drawnRing.pop_front();
    clock_.drawnMedia = DrawnMedia{time, now};
}

double WaveformViewModel::frozenDrawnPosition(uint64_t nowNs) const {
    const auto& drawn = clock_.drawnMedia;
    if (drawn && (drawn->atNs >= nowNs || nowNs - drawn->atNs <= kDrawnTrustNs)) return drawn->time;
    return displayTime(nowNs);
}

void WaveformViewModel::lockClock(double media, uint64_t hostNs, double rate) {
    auto& c = clock_;
    if (!c.clockLocked && DiagnosticLog::isEnabled()) {
        DiagnosticLog::mark(
            base::sprintf("HORLOGE verrouillée | media=%.3f rate=%.2f", media, rate));
    }
    c.clockEpochMedia = media;
    c.clockEpochS = hostSeconds(hostNs);
    c.clockRate = rate;
    c.clockOffsetSmoothed = 0.0;
    c.clockOffsetWindow.assign(1, 0.0);
    c.clockLocked = true;
    clearPendingJump();
    clearPendingRate();
}

bool WaveformViewModel::applyLearnProgress(double time) {
    // While the plug-in bounces offline its ticks report the bounce, not the transport.
    if (!learnStartedAt || pluginState.get() != "scanning") return false;
    if (!learnBoundsSeconds) return true;
    const auto& b = *learnBoundsSeconds;
    const double p = std::round((time - b.start) / (b.end - b.start) * 100.0);
    if (!std::isfinite(p)) return true;
    const double current = learnProgressPct.get().value_or(0);
    const int pct = static_cast<int>(std::min(100.0, std::max(p, current)));
    if (learnProgressPct.get() != pct) learnProgressPct = pct;
    return true;
}

void WaveformViewModel::updateFromPlugin(double time, bool playing, double rate, bool looping,
                                         uint64_t receivedAtNs,
                                         std::optional<double> selectionStart) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    auto& c = clock_;

    noteMainHop(receivedAtNs, playing);
    logRawTickAnomaly(time, playing, rate, looping, selectionStart);
    if (selectionStart) lastSelectionStart = selectionStart;

    // Anchored on the moment the line was parsed, not on the hop to this thread.
    const uint64_t host = receivedAtNs != 0 ? receivedAtNs : env_.hostClock.nowNs();

    // Where playback (re)started, in case the plug-in's position stops moving later.
    if (playing) {
        if (!isPlaying.get()) {
            setPlayStartAnchor(time, rate, host);
            refreshInsertionPreferenceIfDue();
        } else if (!c.pluginAdvanceWindow.empty() &&
                   time < c.pluginAdvanceWindow.back().time - kBackwardRestart) {
            setPlayStartAnchor(time, rate, host);
        }
    } else {
        c.playStartAnchor.reset();
    }

    notePluginPositionFreshness(time, playing, rate, host);

    if (!pluginConnected.get()) {
        triggerConnectionFlash();
        pluginConnected = true;
    }

    if (applyLearnProgress(time)) return;

    if (!playing) {
        clockChanged = clockChanged.get() + 1;
        if (c.anchorWasPlaying) {
            // First stopped tick: freeze exactly where the picture stands, then let the settle
            // decide whether it moves. The stop is judged against where the transport really
            // was, the line between the last playing tick and this one, not against the drawn
            // position, which runs ahead by the tick's latency and the display's lead.
            const uint64_t now = env_.hostClock.nowNs();
            pluginTime = frozenDrawnPosition(now) + syncOffsetMs.get() / 1000.0;
            stopFrozenAt = pluginTime;
            StopLine line{pluginTime, pluginTime};
            if (c.clockLocked && !pluginPositionStalled.get()) {
                const uint64_t from =
                    c.lastTickHostNs != 0 && c.lastTickHostNs < host ? c.lastTickHostNs : host;
                const double a = c.lineAt(from);
                const double b = c.lineAt(host);
                line = StopLine{std::min(a, b), std::max(a, b)};
            }
            stopLine = line;
            armStopTrace();
            beginStopSettle(time, pluginTime);
            stopOutcome = StopOutcome{pluginTime, time, env_.wallClock.now(), line};
            c.anchorWasPlaying = false;
            if (isPlaying.get()) isPlaying = false;
            concludeStopEarlyIfKnown(time, selectionStart);
            refreshHeartbeat();
            return;
        }
        if (stopSettleWork) {
            stopSettleTime = time;
            concludeStopEarlyIfKnown(time, selectionStart);
            refreshHeartbeat();
            return;
        }
        if (stopFrozenAt && stopDistance(time) <= kStopTolerance) {
            refreshHeartbeat();
            return;
        }
        if (stopOutcome) {
            if (secondsBetween(stopOutcome->at, env_.wallClock.now()) <= kLateFinalReport) {
                learnInsertionPreference(time, "fin livrée après conclusion");
            }
            stopOutcome.reset();
        }
        // The picture now shows the reported position: later reports are judged against it.
        stopLine.reset();
    } else {
        stopFrozenAt.reset();
        stopOutcome.reset();
        stopLine.reset();
    }

    pluginTime = time;

    if (playing) {
        double dt = kInfinity;
        if (c.anchorWasPlaying && c.lastTickHostNs > 0 && c.lastTickHostNs <= host) {
            dt = hostSeconds(host - c.lastTickHostNs);
        }
        c.lastTickHostNs = host;

        if (c.clockLocked && c.anchorWasPlaying) {
            followPlayingTick(time, rate, host, dt);
        } else {
            lockClock(time, host, rate);
        }
    } else {
        if (c.clockLocked && DiagnosticLog::isEnabled()) {
            DiagnosticLog::mark(
                base::sprintf("HORLOGE relâchée (playing=%s) | time=%.3f", "non", time));
        }
        c.clockLocked = false;
        clearPendingJump();
        clearPendingRate();
        c.lastTickHostNs = 0;
    }

    c.anchorWasPlaying = playing;
    if (isPlaying.get() != playing) isPlaying = playing;
    refreshHeartbeat();
}

void WaveformViewModel::setPlayStartAnchor(double media, double rate, uint64_t hostNs) {
    // The wall time of the same moment, for the feed warning that reads the wall clock.
    const uint64_t now = env_.hostClock.nowNs();
    const auto ago = std::chrono::nanoseconds(now > hostNs ? now - hostNs : 0);
    clock_.playStartAnchor = PlayStartAnchor{
        media, env_.wallClock.now() - std::chrono::duration_cast<base::WallTime::duration>(ago),
        rate > 0 ? rate : 1.0, hostNs};
}

void WaveformViewModel::clearPendingJump() {
    auto& c = clock_;
    c.pendingJumpOffset.reset();
    c.pendingJumpTicks = 0;
    c.pendingJumpFirstNs = 0;
    c.pendingJumpLastMedia = 0.0;
    c.pendingJumpLastNs = 0;
}

void WaveformViewModel::clearPendingRate() {
    auto& c = clock_;
    c.pendingRate.reset();
    c.pendingRateTicks = 0;
    c.pivotedFrom.reset();
    c.pivotResidual = 0.0;
}

void WaveformViewModel::followPlayingTick(double time, double rate, uint64_t host, double dt) {
    auto& c = clock_;
    const bool logging = DiagnosticLog::isEnabled();

    // A pivot waits for its second tick: the same speed confirms it, the old one undoes it.
    if (c.pendingRate && c.pivotedFrom) {
        if (rate == *c.pendingRate) {
            if (logging) {
                DiagnosticLog::mark(base::sprintf("PLL: vitesse confirmée %.1f, résidu %+.1f ms %s",
                                                  rate, c.pivotResidual * 1000.0,
                                                  "conservé (aucune marche)"));
            }
            clearPendingRate();
        } else if (rate == c.pivotedFrom->rate) {
            if (logging) {
                DiagnosticLog::mark("PLL: flicker de rate absorbé (" +
                                    base::formatWireDouble(*c.pendingRate) + " pendant " +
                                    std::to_string(c.pendingRateTicks) + " tick(s))");
            }
            // Back on the old line; what the one tick at the wrong speed drifted is eased out
            // like jitter when it is small, and undone at once when it is not.
            const double shownNow = c.lineAt(host);
            const ClockLine old = std::move(*c.pivotedFrom);
            c.clockEpochMedia = old.epochMedia;
            c.clockEpochS = old.epochS;
            c.clockRate = old.rate;
            c.clockOffsetSmoothed = old.offsetSmoothed;
            c.clockOffsetWindow = old.offsetWindow;
            const double drift = shownNow - c.lineAt(host);
            if (std::abs(drift) < jitterTolerance(rate)) c.clockOffsetSmoothed += drift;
            clearPendingRate();
        }
    } else if (rate == c.clockRate && c.pendingRateTicks >= 1) {
        if (logging) {
            DiagnosticLog::mark("PLL: flicker de rate absorbé (" +
                                base::formatWireDouble(c.pendingRate.value_or(0.0)) + " pendant " +
                                std::to_string(c.pendingRateTicks) + " tick(s))");
        }
        clearPendingRate();
    }

    const double hostS = hostSeconds(host);
    if (rate != c.clockRate) {
        if (dt < kMinConfirmInterval) return;
        const double predicted = c.lineAt(host);
        const double residual = predicted - time;
        // The speed may have changed anywhere since the previous tick.
        const double reach =
            jitterTolerance(rate) + std::abs(rate - c.clockRate) * std::min(dt, kMaxSlewInterval);
        if (std::abs(residual) < reach) {
            // Pivot now, keeping the residual as offset so that the picture does not step; it
            // fades at the slew rate.
            ClockLine old{c.clockEpochMedia, c.clockEpochS, c.clockRate, c.clockOffsetSmoothed,
                          c.clockOffsetWindow};
            lockClock(time, host, rate);
            c.clockOffsetSmoothed = residual;
            c.pendingRate = rate;
            c.pendingRateTicks = 1;
            c.pivotedFrom = std::move(old);
            c.pivotResidual = residual;
            setPlayStartAnchor(time, rate, host);
            return;
        }
        // A new speed and a new place at once: a real relocation, confirmed by a second tick.
        if (c.pendingRate && *c.pendingRate == rate && !c.pivotedFrom) {
            ++c.pendingRateTicks;
            if (c.pendingRateTicks > 1) {
                lockClock(time, host, rate);
                setPlayStartAnchor(time, rate, host);
                if (logging) {
                    DiagnosticLog::mark(
                        base::sprintf("PLL: vitesse confirmée %.1f, résidu %+.1f ms %s", rate,
                                      residual * 1000.0, "saut net (vrai repositionnement)"));
                }
            }
        } else {
            clearPendingRate();
            c.pendingRate = rate;
            c.pendingRateTicks = 1;
        }
        return;
    }

    const double tolerance = jitterTolerance(rate);
    const double line = c.clockEpochMedia + (hostS - c.clockEpochS) * c.clockRate;
    const double rawOffset = time - line;
    // Ticks are expected where the least-delayed ones sit, not where the slewed correction
    // happens to be (after a pivot it still carries the residual).
    const double expected = leastDelayedOffset(c.clockOffsetWindow);
    if (std::abs(rawOffset - expected) < tolerance) {
        clearPendingJump();
        auto& window = c.clockOffsetWindow;
        if (window.size() >= TransportClockState::kOffsetWindow) window.erase(window.begin());
        window.push_back(rawOffset);
        const double target = leastDelayedOffset(window);
        const double gap = target - c.clockOffsetSmoothed;
        if (std::abs(gap) >= kSlewDeadband) {
            const double interval = std::min(dt, kMaxSlewInterval);
            const double step = interval * kSlewPerSecond;
            c.clockOffsetSmoothed +=
                std::clamp(gap * std::min(1.0, interval / kSlewTimeConstant), -step, step);
        }
        return;
    }
    if (dt < kMinConfirmInterval) return;

    const bool agrees =
        c.pendingJumpOffset && std::abs(rawOffset - *c.pendingJumpOffset) < tolerance;
    // A moving transport advanced since the pending tick; a dead position did not.
    bool moving = true;
    if (agrees && rate != 0.0 && host > c.pendingJumpLastNs) {
        const double expectedAdvance = rate * hostSeconds(host - c.pendingJumpLastNs);
        moving = (time - c.pendingJumpLastMedia) / expectedAdvance >= kMinMovingShare;
    }
    if (!agrees || !moving) {
        c.pendingJumpOffset = rawOffset;
        c.pendingJumpTicks = 1;
        c.pendingJumpFirstNs = host;
        c.pendingJumpLastMedia = time;
        c.pendingJumpLastNs = host;
        return;
    }
    ++c.pendingJumpTicks;
    c.pendingJumpOffset = rawOffset;
    c.pendingJumpLastMedia = time;
    c.pendingJumpLastNs = host;
    // Late ticks can only put the transport behind, and by no more than a stalled sender's
    // delay: such a step back is believed once it has lasted longer than any late streak.
    const double behind = (expected - rawOffset) * (rate < 0 ? -1.0 : 1.0);
    const bool mayBeLate = behind > 0 && behind < kLateDeliveryRange * std::abs(rate) &&
                           host - c.pendingJumpFirstNs < kLateDeliveryPersistNs;
    if (c.pendingJumpTicks < 2 || mayBeLate) return;
    if (logging) {
        DiagnosticLog::mark(base::sprintf(
            "PLL: RÉ-ANCRAGE (locate confirmé) | saut %+.1f ms | "
            "rawOffset=%+.1f ms | dt=%.1f ms",
            (time - (c.clockOffsetSmoothed + line)) * 1000.0, rawOffset * 1000.0, dt * 1000.0));
    }
    lockClock(time, host, rate);
    setPlayStartAnchor(time, rate, host);
}

void WaveformViewModel::notePluginPositionFreshness(double time, bool playing, double rate,
                                                    uint64_t hostNs) {
    auto& window = clock_.pluginAdvanceWindow;
    if (!playing) {
        window.clear();
        if (pluginPositionStalled.get()) pluginPositionStalled = false;
        return;
    }
    if (!window.empty() && time < window.back().time - kBackwardFreshness) {
        window.clear();
        if (pluginPositionStalled.get()) pluginPositionStalled = false;
    }
    const auto now = env_.wallClock.now();
    window.push_back({now, time});
    while (secondsBetween(window.front().at, now) > kFreshnessKeep) window.pop_front();

    const double span = secondsBetween(window.front().at, now);
    if (span <= kFreshnessSpan) return;
    const double advance = std::abs(time - window.front().time);
    // What counts as advancing scales with the speed: at 0.05 a live transport moves 75 ms in
    // 1.5 s. A transport at speed 0 cannot stall.
    const bool stalled = advance < kStallAdvanceRatio * span * std::abs(rate);
    if (stalled == pluginPositionStalled.get()) return;
    if (stalled && isPlaying.get() && clock_.clockLocked) {
        // Go on from where the line stands (what was shown), not from where playback started.
        setPlayStartAnchor(clock_.lineAt(hostNs), clock_.clockRate, hostNs);
    }
    pluginPositionStalled = stalled;
    if (stalled && DiagnosticLog::isEnabled()) {
        DiagnosticLog::mark(base::sprintf(
            "POSITION FIGÉE : %.3f s d'avance nette en %.1f s de lecture (transport « playing », "
            "position morte qui gigote).",
            advance, span));
    }
}

void WaveformViewModel::noteMainHop(uint64_t receivedAtNs, bool playing) {
    if (!playing || receivedAtNs == 0 || !DiagnosticLog::isEnabled()) return;
    auto& c = clock_;
    const uint64_t now = env_.hostClock.nowNs();
    const uint64_t hop = now > receivedAtNs ? now - receivedAtNs : 0;
    ++c.mainHopCount;
    c.mainHopSumNs += hop;
    c.mainHopMaxNs = std::max(c.mainHopMaxNs, hop);
    if (hop > kHopOver10Ns) ++c.mainHopOver10;
    if (hop > kHopOver20Ns) ++c.mainHopOver20;
    if (c.mainHopCount < kMainHopBatch) return;
    const double meanMs =
        static_cast<double>(c.mainHopSumNs) / static_cast<double>(c.mainHopCount) / 1e6;
    DiagnosticLog::mark(base::sprintf(
        "IPC → thread principal | %d ticks | saut moyen %.2f ms | pire %.1f ms | >10 ms : %d | "
        ">20 ms : %d",
        c.mainHopCount, meanMs, static_cast<double>(c.mainHopMaxNs) / 1e6, c.mainHopOver10,
        c.mainHopOver20));
    c.mainHopCount = 0;
    c.mainHopOver10 = 0;
    c.mainHopOver20 = 0;
    c.mainHopSumNs = 0;
    c.mainHopMaxNs = 0;
}

void WaveformViewModel::logRawTickAnomaly(double time, bool playing, double rate, bool looping,
                                          std::optional<double> sel) {
    auto& c = clock_;
    const uint64_t now = env_.hostClock.nowNs();
    const bool logging = DiagnosticLog::isEnabled();

    if (logging) {
        if (playing) {
            c.tickTrail.push_back({now, time});
            while (c.tickTrail.size() > TransportClockState::kTickTrail) c.tickTrail.pop_front();
        } else {
            if (c.rawTickTime && c.rawTickWasPlaying) logStopTrail(now, time, looping);
            c.tickTrail.clear();
        }
    }

    if (c.rawTickTime) {
        const std::string ts = logging ? wallClockText(env_.wallClock.now()) : std::string();
        if (!playing && c.rawTickWasPlaying) {
            c.stopBurstUntilNs = now + kStopBurstNs;
        } else if (playing) {
            c.stopBurstUntilNs = 0;
        }
        if (logging) {
            if (!playing && c.stopBurstUntilNs != 0 && now <= c.stopBurstUntilNs) {
                const std::string insertion =
                    sel ? base::sprintf("%.3f", *sel) : std::string("inconnue");
                DiagnosticLog::mark(base::sprintf(
                    "TICK ARRÊT à %s | time=%.3f | pluginTime=%.3f | affiché=%.3f | insertion=%s",
                    ts, time, pluginTime, currentTime(), insertion));
            }
            if (playing != c.rawTickWasPlaying) {
                DiagnosticLog::mark(base::sprintf(
                    "TICK BRUT transport à %s | playing %s -> %s | time=%.3f | boucle=%s", ts,
                    ouiNon(c.rawTickWasPlaying), ouiNon(playing), time, loopText(looping)));
            }
            if (rate != c.rawTickRate) {
                DiagnosticLog::mark(base::sprintf("TICK BRUT rate à %s | %.1f -> %.1f | time=%.3f",
                                                  ts, c.rawTickRate, rate, time));
            }
            if (playing && c.rawTickWasPlaying && c.rawTickHostNs != 0 && c.rawTickHostNs < now) {
                const double advance = time - *c.rawTickTime;
                const double d = hostSeconds(now - c.rawTickHostNs);
                const double deviation = advance - rate * d;
                if (std::abs(deviation) > kDiscontinuity) {
                    DiagnosticLog::mark(base::sprintf(
                        "TICK BRUT discontinuité à %s | avance=%+.1f ms sur dt=%.1f ms (écart "
                        "%+.1f ms) | rate=%.1f | time=%.3f | boucle=%s",
                        ts, advance * 1000.0, d * 1000.0, deviation * 1000.0, rate, time,
                        loopText(looping)));
                }
            }
        }
    }

    c.rawTickTime = time;
    c.rawTickHostNs = now;
    c.rawTickWasPlaying = playing;
    c.rawTickRate = rate;
}

void WaveformViewModel::noteIdleDrift(double time, uint64_t atNs) {
    auto& c = clock_;
    if (isPlaying.get()) {
        c.idleDriftFrames = 0;
        c.idleDriftReported = false;
        noteStaleTickDrift(atNs);
        return;
    }
    c.staleTickReported = false;
    if (!c.drawnMedia || atNs <= c.drawnMedia->atNs) return;
    const double d = hostSeconds(atNs - c.drawnMedia->atNs);
    const double advance = time - c.drawnMedia->time;
    if (d > 0.001 && advance > 0 && advance > 0.3 * d) {
        // The picture still scrolls although the transport is stopped.
        if (c.idleDriftFrames == 0) c.idleDriftFrom = c.drawnMedia->time;
        ++c.idleDriftFrames;
        if (c.idleDriftFrames == kIdleDriftFramesToReport && !c.idleDriftReported) {
            c.idleDriftReported = true;
            if (DiagnosticLog::isEnabled()) {
                const std::string frozen =
                    stopFrozenAt ? base::sprintf("%.3f", *stopFrozenAt) : std::string("nil");
                DiagnosticLog::mark(base::sprintf(
                    "⚠️ DÉFILEMENT À L'ARRÊT | %d images | média %.3f -> %.3f (+%.0f ms) | "
                    "vitesse "
                    "%.2fx | pluginTime=%.3f | gelé à %s | fenêtre d'arrêt %s | source=%s",
                    c.idleDriftFrames, c.idleDriftFrom, time, (time - c.idleDriftFrom) * 1000.0,
                    advance / d, pluginTime, frozen, stopSettleWork ? "OUVERTE" : "fermée",
                    dataSource.get() == DataSource::plugin ? "plugin" : "simulation"));
            }
        }
        return;
    }
    if (c.idleDriftReported) {
        if (DiagnosticLog::isEnabled()) {
            DiagnosticLog::mark(base::sprintf(
                "⚠️ FIN DU DÉFILEMENT À L'ARRÊT | %d images | total %+.0f ms | "
                "média finale %.3f",
                c.idleDriftFrames, (time - c.idleDriftFrom) * 1000.0, time));
        }
        c.idleDriftReported = false;
    }
    c.idleDriftFrames = 0;
}

void WaveformViewModel::noteStaleTickDrift(uint64_t atNs) {
    auto& c = clock_;
    if (c.lastTickHostNs == 0 || atNs <= c.lastTickHostNs) return;
    const double gap = hostSeconds(atNs - c.lastTickHostNs);
    if (gap <= kStaleTickGap) {
        c.staleTickReported = false;
        return;
    }
    if (c.staleTickReported) return;
    c.staleTickReported = true;
    if (DiagnosticLog::isEnabled()) {
        DiagnosticLog::mark(base::sprintf(
            "⚠️ LECTURE SANS TICK | l'app extrapole depuis %.0f ms sans nouvelle du plugin | "
            "pluginTime=%.3f | affiché=%.3f | connecté=%s",
            gap * 1000.0, pluginTime, currentTime(), pluginConnected.get() ? "oui" : "NON"));
    }
}

}  // namespace brontel::model
