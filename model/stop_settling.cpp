// Stop settling: around a stop the plug-in's reports wobble for a few hundred milliseconds
// (lagging last ticks, the stop position, then perhaps the return-to-start). The picture freezes
// where it was drawn, waits up to 300 ms for the plug-in to settle, then stays or moves once. How
// stops end teaches whether Pro Tools' insertion follows playback.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "base/format.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace {

using support::DiagnosticLog;
using namespace std::chrono_literals;

// How long a stop waits for the plug-in to settle before the latest reported position is applied
// as final, whether or not it moved.
constexpr auto kSettleWindow = 300ms;
// Two positions within 0.05 s of each other count as one place. The stop point, the insertion
// point and the settled report are all compared at this distance.
constexpr double kSamePosition = 0.05;
// A final report this close to the first one is the same report repeated.
constexpr double kRepeatedReport = 0.002;
// Minimum seconds between two PTSL reads of the insertion preference, counted from the start of
// the previous read.
constexpr double kProbeInterval = 1.0;
// The screen trace is written this long after the stop, so it covers frames drawn up to 700 ms
// past it.
constexpr auto kTraceDelay = 700ms;
// The trace also reaches 200 ms before the stop, to show the last frames drawn while playing.
constexpr int64_t kTraceLeadNs = 200'000'000;
// The end speed is measured over the last seven ticks of the trail, which is six intervals, or
// over the whole trail when it is shorter.
constexpr size_t kEndSpeedTicks = 7;

// Negative when `to` comes before `from`.
double secondsBetween(base::WallTime from, base::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

const char* activeText(bool on) {
    return on ? "ACTIVÉE" : "DÉSACTIVÉE";
}

}  // namespace

// Restores the learned preference, where absent means unknown, and writes every later change back.
// skipCurrent keeps the value just loaded from being rewritten, removeDuplicates skips unchanged
// values, and unknown is stored by removing the key.
void WaveformViewModel::setupStopSettling() {
    const auto stored = env_.preferences.getBool(prefs::kInsertionFollowsPlaybackLearned);
    insertionFollowsPlayback = stored.value;
    insertionPreferencePersistence_ = insertionFollowsPlayback.subscribe(
        [this](const std::optional<bool>& value) {
            if (value) {
                env_.preferences.setBool(prefs::kInsertionFollowsPlaybackLearned, *value);
            } else {
                env_.preferences.remove(prefs::kInsertionFollowsPlaybackLearned);
            }
        },
        {.skipCurrent = true, .removeDuplicates = true});
}

// Reads the preference through PTSL at most once per kProbeInterval, one read at a time, and never
// without the PTSL service. Example: a read started at 10.0 s blocks a call at 10.6 s, and a call
// at 11.0 s starts the next read.
void WaveformViewModel::refreshInsertionPreferenceIfDue() {
    if (insertionPreferenceProbeInFlight || !insertionFollowsPlaybackViaPTSL) return;
    const auto now = env_.wallClock.now();
    if (insertionPreferenceProbedAt &&
        secondsBetween(*insertionPreferenceProbedAt, now) < kProbeInterval) {
        return;
    }
    insertionPreferenceProbeInFlight = true;
    // Stamped when the read begins, not when it answers, so a slow answer does not push the next
    // read further away.
    insertionPreferenceProbedAt = now;
    // The read runs on a later pass of the main queue, where the service is checked again. If the
    // service has gone, the in-flight flag is cleared so a later call can try again.
    env_.mainQueue.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->insertionFollowsPlaybackViaPTSL) {
            if (self) self->insertionPreferenceProbeInFlight = false;
            return;
        }
        const uint64_t started = self->env_.hostClock.nowNs();
        auto& queue = self->env_.mainQueue;
        self->insertionFollowsPlaybackViaPTSL([weak, started, &queue](std::optional<bool> answer) {
            // The answer may come from any thread; it is applied on the main one.
            if (weak.expired()) return;
            queue.post([weak, started, answer] {
                if (auto model = weak.lock())
                    model->applyInsertionPreferenceAnswer(answer, started);
            });
        });
    });
}

void WaveformViewModel::applyInsertionPreferenceAnswer(std::optional<bool> answer,
                                                       uint64_t startedNs) {
    // Cleared first, so an unreadable answer still lets the next refresh start a read.
    insertionPreferenceProbeInFlight = false;
    const uint64_t now = env_.hostClock.nowNs();
    // A clock that did not advance gives 0 s rather than an unsigned wrap.
    const double took = now > startedNs ? static_cast<double>(now - startedNs) / 1e9 : 0.0;
    const auto learned = insertionFollowsPlayback.get();
    // An answer that agrees with what was learned is neither logged nor written.
    if (answer && learned == answer) return;
    if (answer) {
        const char* replaced =
            learned ? (*learned ? "ACTIVÉE apprise" : "DÉSACTIVÉE apprise") : "inconnue";
        DiagnosticLog::mark(base::sprintf(
            "PTSL : préférence « Insertion Follows Playback » %s (lue en %.2f s, remplace %s)",
            activeText(*answer), took, replaced));
        // Replacing the learned value also stores it, through the subscription set up in
        // setupStopSettling.
        insertionFollowsPlayback = answer;
        return;
    }
    // No answer leaves untouched what the stops have taught.
    DiagnosticLog::mark(base::sprintf(
        "PTSL : préférence « Insertion Follows Playback » illisible en %.2f s, apprentissage "
        "conservé",
        took));
}

void WaveformViewModel::beginStopSettle(double time, double frozenAt) {
    // Starting a settle drops any previous one. When the 300 ms are up, the timer applies whatever
    // stopSettleTime holds then; if it was cleared meanwhile, it only clears the start stamp and
    // the frozen position.
    stopSettleWork.reset();
    stopSettleTime = time;
    stopSettleFrozen = frozenAt;
    stopSettleStartedAt = env_.wallClock.now();
    stopSettleWork = env_.mainQueue.postAfter(kSettleWindow, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->stopSettleWork.reset();
        if (self->stopSettleTime) {
            self->finishStopSettle(*self->stopSettleTime, "fenêtre écoulée");
        } else {
            self->stopSettleStartedAt.reset();
            self->stopSettleFrozen = 0.0;
        }
    });
}

// Distance to the stretch where the transport stopped when that is known, otherwise to the
// plug-in's current time.
double WaveformViewModel::stopDistance(double time) const {
    if (stopLine) return stopLine->distance(time);
    return std::abs(time - pluginTime);
}

// Ends a pending settle before the window runs out when a report is already conclusive, checked in
// this order: the insertion point at the frozen point, then the reported time there, then any
// report when stops have taught that insertion does not follow playback. With the preference on or
// unknown, a distant report waits for the window.
void WaveformViewModel::concludeStopEarlyIfKnown(double time, std::optional<double> sel) {
    if (!stopSettleWork) return;
    if (sel && stopDistance(*sel) <= kSamePosition) {
        finishStopSettle(*sel, "point d'insertion au point gelé");
    } else if (stopDistance(time) <= kSamePosition) {
        finishStopSettle(time, "fin annoncée au point gelé");
    } else if (insertionFollowsPlayback.get() == false) {
        // Pro Tools returns to where playback started: that report is final.
        finishStopSettle(time, "retour au départ, préférence apprise désactivée");
    }
}

void WaveformViewModel::finishStopSettle(double applying, std::string_view cause) {
    // -1 marks in the log a settle that finished without a recorded start.
    const double elapsedMs =
        stopSettleStartedAt ? secondsBetween(*stopSettleStartedAt, env_.wallClock.now()) * 1000.0
                            : -1.0;
    stopSettleWork.reset();
    stopSettleStartedAt.reset();
    const double frozen = stopSettleFrozen;
    // A settled position on the stretch where the transport stopped is what the picture already
    // shows: it stays.
    const double away = stopLine ? stopLine->distance(applying) : std::abs(applying - frozen);
    // Only a stopped transport is moved. The new position becomes both pluginTime and the frozen
    // point, the stop line is dropped, and clockChanged is bumped so its subscribers see the jump.
    if (!isPlaying.get() && away > kSamePosition) {
        pluginTime = applying;
        stopFrozenAt = applying;
        stopLine.reset();
        clockChanged = clockChanged.get() + 1;
        DiagnosticLog::mark(base::sprintf("STOP : recalé après %.0f ms (%s), saut %+.0f ms",
                                          elapsedMs, std::string(cause),
                                          (applying - frozen) * 1000.0));
    } else {
        DiagnosticLog::mark(base::sprintf("STOP : figé sur place après %.0f ms (%s)", elapsedMs,
                                          std::string(cause)));
    }
    // Learning runs on every settle, moved or not, with the position that was applied.
    learnInsertionPreference(applying, cause);
    stopSettleTime.reset();
    stopSettleFrozen = 0.0;
}

void WaveformViewModel::learnInsertionPreference(double finalTime, std::string_view cause) {
    if (!stopOutcome) return;
    const StopLine& stop = stopOutcome->line;
    const double first = stopOutcome->firstReported;
    // A first report where the transport stopped says nothing about where Pro Tools puts the
    // insertion.
    if (stop.distance(first) <= kSamePosition) return;
    const bool followed = stop.distance(finalTime) <= kSamePosition;
    if (!followed && std::abs(finalTime - first) >= kRepeatedReport) return;
    // An unchanged value is neither logged nor reassigned.
    if (insertionFollowsPlayback.get() == followed) return;
    DiagnosticLog::mark("ARRÊT : préférence « Insertion Follows Playback » apprise " +
                        std::string(activeText(followed)) + " (" + std::string(cause) + ")");
    insertionFollowsPlayback = followed;
}

void WaveformViewModel::armStopTrace() {
    // One trace per arming, only while the log is on. The armed flag is cleared when the trace
    // runs, even if too few frames were drawn to write one.
    if (stopTraceArmed || !DiagnosticLog::isEnabled()) return;
    stopTraceArmed = true;
    const uint64_t stopNs = env_.hostClock.nowNs();
    stopTraceWork = env_.mainQueue.postAfter(kTraceDelay, [weak = weak_from_this(), stopNs] {
        auto self = weak.lock();
        if (!self) return;
        self->stopTraceArmed = false;
        // Signed, so subtracting the 200 ms lead cannot wrap below zero.
        const auto from = static_cast<int64_t>(stopNs) - kTraceLeadNs;
        std::vector<DrawnSample> frames;
        for (const auto& d : self->clock_.drawnRing) {
            if (static_cast<int64_t>(d.ns) > from) frames.push_back(d);
        }
        if (frames.size() < 2) return;
        const double base = frames.front().t;
        std::string joined;
        for (const auto& d : frames) {
            if (!joined.empty()) joined += ' ';
            const double sinceStopMs =
                static_cast<double>(static_cast<int64_t>(d.ns) - static_cast<int64_t>(stopNs)) /
                1e6;
            // Each frame is written as ms since the stop over media advance in ms from the first
            // kept frame. A frame 50 ms after the stop, showing media 48 ms past the first frame,
            // reads 50/+48.
            joined += base::sprintf("%.0f/%+.0f", sinceStopMs, (d.t - base) * 1000.0);
        }
        DiagnosticLog::mark(base::sprintf(
            "TRACE ÉCRAN autour du stop | %d images | base média=%.3f | format « ms depuis le "
            "stop / avance média ms » : %s",
            frames.size(), base, joined));
    });
}

void WaveformViewModel::logStopTrail(uint64_t atNs, [[maybe_unused]] double stopTime,
                                     bool looping) {
    const auto& trail = clock_.tickTrail;
    const size_t n = trail.size();
    // Needs at least two ticks spread over time; otherwise the speed below would divide by zero.
    if (n < 2 || trail.back().atNs <= trail.front().atNs) return;
    const auto& first = trail.front();
    const auto& last = trail.back();
    const double span = static_cast<double>(last.atNs - first.atNs) / 1e9;
    // Media seconds per wall second over the whole trail, so steady playback gives 1.00.
    const double speed = (last.time - first.time) / span;
    const auto& endFirst = trail[n > kEndSpeedTicks ? n - kEndSpeedTicks : 0];
    const double endSpan =
        last.atNs > endFirst.atNs ? static_cast<double>(last.atNs - endFirst.atNs) / 1e9 : 0.0;
    // NaN when the last ticks share one timestamp.
    const double endSpeed = endSpan > 0 ? (last.time - endFirst.time) / endSpan : std::nan("");
    uint64_t largestGap = 0;
    for (size_t i = 1; i < n; ++i) {
        // Repeated or out-of-order stamps are skipped so the unsigned difference cannot wrap.
        if (trail[i].atNs > trail[i - 1].atNs) {
            largestGap = std::max(largestGap, trail[i].atNs - trail[i - 1].atNs);
        }
    }
    const double agoMs = atNs > last.atNs ? static_cast<double>(atNs - last.atNs) / 1e6 : 0.0;
    const double shown = currentTime();
    // Overshoot is the shown position plus the sync offset, minus the last playing tick. Example:
    // shown 10.120, offset 30 ms and last tick 10.100 give +50 ms.
    DiagnosticLog::mark(base::sprintf(
        "TRAÎNE D'ARRÊT | n=%d sur %.0f ms | vitesse PT=%.2f (fin %.2f) | trou max=%.0f ms | "
        "dernier tick en lecture : time=%.3f il y a %.0f ms | affiché=%.3f | dépassement=%+.0f "
        "ms | boucle=%s",
        n, span * 1000.0, speed, endSpeed, static_cast<double>(largestGap) / 1e6, last.time, agoMs,
        shown, (shown + syncOffsetMs.get() / 1000.0 - last.time) * 1000.0,
        looping ? "OUI" : "non"));
}

}  // namespace brontel::model
