/*
 * Collects frame-timing samples for the diagnostic log, but only while that log is enabled. The
 * note methods count vsyncs, ticks and merged frames, and record draw, GPU and clock-offset
 * durations under lock_. noteCanvasDraw times the interval and media advance between canvas draws.
 * Once a window of at least two seconds holds three intervals, it logs one summary line of
 * medians, spreads and counts, then starts a new window from zero.
 */
#include "render/cadence_stats.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "support/diagnostic_log.h"

namespace brontel::render {

// Sorts a copy of the values. For even counts the median is the upper middle value, e.g. 4 values
// give sorted[2], and stddev divides by n, not n - 1. An empty series keeps the defaults of
// SeriesStats.
SeriesStats seriesStats(std::span<const double> values) {
    SeriesStats s;
    if (values.empty()) return s;
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(sorted.size());
    double sum = 0;
    for (double v : sorted) sum += v;
    s.mean = sum / n;
    double sq = 0;
    for (double v : sorted) sq += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(sq / n);
    s.median = sorted[sorted.size() / 2];
    s.min = sorted.front();
    s.max = sorted.back();
    return s;
}

namespace {

constexpr double kDeviationMs = 5.0;
constexpr uint64_t kWindowNs = 2'000'000'000;

// Counts values strictly further than threshold from the median: with median 16.67 and threshold
// 5, 22.0 counts but 21.5 does not.
int countFarFrom(std::span<const double> values, double median, double threshold) {
    int n = 0;
    for (double v : values) {
        if (std::abs(v - median) > threshold) ++n;
    }
    return n;
}

}  // namespace

CadenceStats& CadenceStats::shared() {
    static CadenceStats stats;
    return stats;
}

void CadenceStats::noteVsync() {
    if (!support::DiagnosticLog::isEnabled()) return;
    std::lock_guard l(lock_);
    ++vsyncs_;
}

void CadenceStats::noteTick() {
    if (!support::DiagnosticLog::isEnabled()) return;
    std::lock_guard l(lock_);
    ++ticks_;
}

void CadenceStats::noteCoalesced() {
    if (!support::DiagnosticLog::isEnabled()) return;
    std::lock_guard l(lock_);
    ++coalesced_;
}

void CadenceStats::noteDrawDuration(double ms) {
    if (!support::DiagnosticLog::isEnabled()) return;
    std::lock_guard l(lock_);
    durations_.push_back(ms);
}

void CadenceStats::noteGpuDuration(double ms) {
    if (!support::DiagnosticLog::isEnabled()) return;
    std::lock_guard l(lock_);
    gpuDurations_.push_back(ms);
}

void CadenceStats::noteClockOffset(double ms) {
    if (!support::DiagnosticLog::isEnabled()) return;
    std::lock_guard l(lock_);
    offsets_.push_back(ms);
}

std::optional<std::string> CadenceStats::noteCanvasDraw(double m) {
    if (!support::DiagnosticLog::isEnabled()) return std::nullopt;
    const uint64_t now = clock_.nowNs();
    std::string line;
    {
        std::lock_guard l(lock_);
        ++draws_;
        // Zero marks that no window has started yet; the first draw opens it.
        if (windowStartNs_ == 0) windowStartNs_ = now;
        if (lastDrawNs_ != 0 && now > lastDrawNs_) {
            intervals_.push_back(static_cast<double>(now - lastDrawNs_) / 1e6);
            // The change in position times 1000 feeds the media advance series, which the summary
            // reports in milliseconds.
            if (lastPosition_) advances_.push_back((m - *lastPosition_) * 1000);
        }
        lastDrawNs_ = now;
        lastPosition_ = m;
        // A line needs both a full 2 s window and at least 3 intervals; until then samples keep
        // accumulating.
        if (now - windowStartNs_ < kWindowNs || intervals_.size() < 3) return std::nullopt;
        line = summaryLocked(static_cast<double>(now - windowStartNs_) / 1e9);
        // Every counter and series restarts, so each line covers only its own window.
        vsyncs_ = coalesced_ = ticks_ = draws_ = 0;
        intervals_.clear();
        advances_.clear();
        durations_.clear();
        gpuDurations_.clear();
        offsets_.clear();
        windowStartNs_ = now;
    }
    if (line.empty()) return std::nullopt;
    support::DiagnosticLog::mark(line);
    return line;
}

std::string CadenceStats::summary(double seconds) const {
    std::lock_guard l(lock_);
    return summaryLocked(seconds);
}

std::string CadenceStats::summaryLocked(double s) const {
    const SeriesStats iv = seriesStats(intervals_);
    const SeriesStats adv = seriesStats(advances_);
    const SeriesStats dur = seriesStats(durations_);
    const SeriesStats gpu = seriesStats(gpuDurations_);
    const SeriesStats off = seriesStats(offsets_);
    int slow = 0;
    for (double d : durations_) {
        if (d > 16.67) ++slow;
    }
    // The spread of clock offsets over the window, also given as a share of the window: e.g. 20 ms
    // of amplitude over 2 s gives 1 % of speed.
    const double amplitude = off.max - off.min;
    return base::sprintf(
        "CADENCE %.1fs | vsyncs=%d demandes=%d PEINTES=%d (%.1f/s) fusionnees=%d | "
        "INTERVALLE ms: med=%.2f ecart-type=%.2f min=%.2f max=%.2f (>%.0fms=%d) | "
        "AVANCE MEDIA ms: med=%.2f ecart-type=%.2f min=%.2f max=%.2f (>%.0fms=%d) | "
        "DUREE DESSIN ms: med=%.2f max=%.2f (>16.7ms=%d) | TEMPS GPU ms: med=%.2f max=%.2f (n=%d) "
        "| "
        "RATTRAPAGE ms: min=%+.1f max=%+.1f amplitude=%.1f (%.2f%% de vitesse)",
        s, vsyncs_, ticks_, draws_, s > 0 ? draws_ / s : 0.0, coalesced_, iv.median, iv.stddev,
        iv.min, iv.max, kDeviationMs, countFarFrom(intervals_, iv.median, kDeviationMs), adv.median,
        adv.stddev, adv.min, adv.max, kDeviationMs,
        countFarFrom(advances_, adv.median, kDeviationMs), dur.median, dur.max, slow, gpu.median,
        gpu.max, static_cast<int>(gpuDurations_.size()), off.min, off.max, amplitude,
        s > 0 ? amplitude / (s * 1000) * 100 : 0.0);
}

}  // namespace brontel::render
