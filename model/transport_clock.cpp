// The transport clock: turns the plug-in's irregular transport ticks into a continuous media time
// that the renderer reads for every frame, plus the diagnostic bookkeeping that explains in the
// log what the plug-in reported and what was drawn.

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "base/format.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace {

using support::DiagnosticLog;

// Raw offsets within this of the slewed one are jitter; beyond it a relocation is suspected.
constexpr double kJitterTolerance = 0.05;
// The median must stray this far before the offset is slewed, at most 2 % of the tick interval.
constexpr double kSlewDeadband = 0.02;
constexpr double kSlewPerSecond = 0.02;
constexpr double kMaxSlewInterval = 0.25;
// A tick closer than this to the previous one is bunched up and cannot confirm anything.
constexpr double kMinConfirmInterval = 0.015;
// A residual this small at a confirmed speed change is kept as offset, so the picture pivots.
constexpr double kPivotTolerance = 0.05;
// A drawn position noted this recently is where the picture stands.
constexpr uint64_t kDrawnTrustNs = 99'999'999;
constexpr double kBackwardRestart = 0.5;
constexpr double kBackwardFreshness = 0.15;
constexpr double kFreshnessKeep = 1.5;
constexpr double kFreshnessSpan = 1.2;
constexpr double kStallAdvanceRatio = 0.1;
constexpr double kMinReconstructedRate = 0.25;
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
        t = reconstructedTime(env_.wallClock.now()).value_or(pluginTime);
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
    return a.media + secondsBetween(a.wall, now) * std::max(a.rate, kMinReconstructedRate);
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
    c.pendingJumpOffset.reset();
    c.pendingJumpTicks = 0;
    c.pendingRate.reset();
    c.pendingRateTicks = 0;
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

    // Where playback (re)started, in case the plug-in's position stops moving later.
    if (playing) {
        const auto anchor = PlayStartAnchor{time, env_.wallClock.now(), rate > 0 ? rate : 1.0};
        if (!isPlaying.get()) {
            c.playStartAnchor = anchor;
            refreshInsertionPreferenceIfDue();
        } else if (!c.pluginAdvanceWindow.empty() &&
                   time < c.pluginAdvanceWindow.back().time - kBackwardRestart) {
            c.playStartAnchor = anchor;
        }
    } else {
        c.playStartAnchor.reset();
    }

    notePluginPositionFreshness(time, playing);

    if (!pluginConnected.get()) {
        triggerConnectionFlash();
        pluginConnected = true;
    }

    if (applyLearnProgress(time)) return;

    if (!playing) {
        clockChanged = clockChanged.get() + 1;
        if (c.anchorWasPlaying) {
            // First stopped tick: freeze exactly where the picture stands, then let the settle
            // decide whether it moves.
            const uint64_t now = env_.hostClock.nowNs();
            pluginTime = frozenDrawnPosition(now) + syncOffsetMs.get() / 1000.0;
            stopFrozenAt = pluginTime;
            armStopTrace();
            beginStopSettle(time, pluginTime);
            stopOutcome = StopOutcome{pluginTime, time, env_.wallClock.now()};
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
        if (stopFrozenAt && std::abs(time - pluginTime) <= kStopTolerance) {
            refreshHeartbeat();
            return;
        }
        if (stopOutcome) {
            if (secondsBetween(stopOutcome->at, env_.wallClock.now()) <= kLateFinalReport) {
                learnInsertionPreference(time, "fin livrée après conclusion");
            }
            stopOutcome.reset();
        }
    } else {
        stopFrozenAt.reset();
        stopOutcome.reset();
    }

    pluginTime = time;
    // Anchored on the moment the line was parsed, not on the hop to this thread.
    const uint64_t host = receivedAtNs != 0 ? receivedAtNs : env_.hostClock.nowNs();

    if (playing) {
        double dt = kInfinity;
        if (c.anchorWasPlaying && c.lastTickHostNs > 0 && c.lastTickHostNs <= host) {
            dt = hostSeconds(host - c.lastTickHostNs);
        }
        c.lastTickHostNs = host;

        if (rate == c.clockRate && c.pendingRateTicks >= 1) {
            if (DiagnosticLog::isEnabled()) {
                DiagnosticLog::mark("PLL: flicker de rate absorbé (" +
                                    base::formatWireDouble(c.pendingRate.value_or(0.0)) +
                                    " pendant " + std::to_string(c.pendingRateTicks) + " tick(s))");
            }
            c.pendingRate.reset();
            c.pendingRateTicks = 0;
        }

        if (c.clockLocked && c.anchorWasPlaying) {
            const double hostS = hostSeconds(host);
            if (rate != c.clockRate) {
                if (dt >= kMinConfirmInterval) {
                    if (c.pendingRate && *c.pendingRate == rate) {
                        ++c.pendingRateTicks;
                        if (c.pendingRateTicks > 1) {
                            const double predicted = c.clockEpochMedia +
                                                     c.clockRate * (hostS - c.clockEpochS) +
                                                     c.clockOffsetSmoothed;
                            lockClock(time, host, rate);
                            // Where the old and new lines meet closely, pivot without a step.
                            const double residual = predicted - time;
                            const bool keep = std::abs(residual) < kPivotTolerance;
                            if (keep) c.clockOffsetSmoothed = residual;
                            if (DiagnosticLog::isEnabled()) {
                                DiagnosticLog::mark(
                                    base::sprintf("PLL: vitesse confirmée %.1f, résidu %+.1f ms %s",
                                                  rate, residual * 1000.0,
                                                  keep ? "conservé (aucune marche)"
                                                       : "saut net (vrai repositionnement)"));
                            }
                        }
                    } else {
                        c.pendingRate = rate;
                        c.pendingRateTicks = 1;
                    }
                }
            } else {
                const double line = c.clockEpochMedia + (hostS - c.clockEpochS) * c.clockRate;
                const double rawOffset = time - line;
                if (std::abs(rawOffset - c.clockOffsetSmoothed) < kJitterTolerance) {
                    c.pendingJumpOffset.reset();
                    c.pendingJumpTicks = 0;
                    auto& window = c.clockOffsetWindow;
                    if (window.size() >= TransportClockState::kOffsetWindow) {
                        window.erase(window.begin());
                    }
                    window.push_back(rawOffset);
                    std::array<double, TransportClockState::kOffsetWindow> sorted{};
                    const size_t n = window.size();
                    std::copy(window.begin(), window.end(), sorted.begin());
                    std::sort(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(n));
                    const double median = sorted[n / 2];
                    if (std::abs(median - c.clockOffsetSmoothed) >= kSlewDeadband) {
                        const double step = std::min(dt, kMaxSlewInterval) * kSlewPerSecond;
                        c.clockOffsetSmoothed +=
                            std::clamp(median - c.clockOffsetSmoothed, -step, step);
                    }
                } else if (dt >= kMinConfirmInterval) {
                    if (c.pendingJumpOffset &&
                        std::abs(rawOffset - *c.pendingJumpOffset) < kJitterTolerance) {
                        ++c.pendingJumpTicks;
                        c.pendingJumpOffset = rawOffset;
                        if (c.pendingJumpTicks >= 2) {
                            if (DiagnosticLog::isEnabled()) {
                                DiagnosticLog::mark(base::sprintf(
                                    "PLL: RÉ-ANCRAGE (locate confirmé) | saut %+.1f ms | "
                                    "rawOffset=%+.1f ms | dt=%.1f ms",
                                    (time - (c.clockOffsetSmoothed + line)) * 1000.0,
                                    rawOffset * 1000.0, dt * 1000.0));
                            }
                            lockClock(time, host, rate);
                        }
                    } else {
                        c.pendingJumpOffset = rawOffset;
                        c.pendingJumpTicks = 1;
                    }
                }
            }
        } else {
            lockClock(time, host, rate);
        }
    } else {
        if (c.clockLocked && DiagnosticLog::isEnabled()) {
            DiagnosticLog::mark(
                base::sprintf("HORLOGE relâchée (playing=%s) | time=%.3f", "non", time));
        }
        c.clockLocked = false;
        c.pendingJumpOffset.reset();
        c.pendingJumpTicks = 0;
        c.pendingRate.reset();
        c.pendingRateTicks = 0;
        c.lastTickHostNs = 0;
    }

    c.anchorWasPlaying = playing;
    if (isPlaying.get() != playing) isPlaying = playing;
    refreshHeartbeat();
}

void WaveformViewModel::notePluginPositionFreshness(double time, bool playing) {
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
    const bool stalled = advance < kStallAdvanceRatio * span;
    if (stalled == pluginPositionStalled.get()) return;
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
            DiagnosticLog::mark(
                base::sprintf("⚠️ FIN DU DÉFILEMENT À L'ARRÊT | %d images | total %+.0f ms | "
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
