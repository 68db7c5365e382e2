#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"

namespace brontel::render {

// Median (upper middle), population standard deviation, minimum and maximum of a series; all 0
// when it is empty.
struct SeriesStats {
    double median = 0, stddev = 0, min = 0, max = 0, mean = 0;
};
SeriesStats seriesStats(std::span<const double> values);

// What the drawing loop did over windows of two seconds, summarised in one "CADENCE" line. Fed
// from the main thread (draws), the link thread (counters) and GPU read-backs; one lock guards it
// all. Every note does nothing while diagnostic logging is off.
class CadenceStats {
  public:
    explicit CadenceStats(const base::HostClock& clock = base::SystemHostClock::instance())
        : clock_(clock) {}

    static CadenceStats& shared();

    void noteVsync();
    void noteTick();
    void noteCoalesced();
    void noteDrawDuration(double ms);
    void noteGpuDuration(double ms);
    void noteClockOffset(double ms);
    // One drawn frame showing media time `mediaPosition`. Returns the line it logged, if any.
    std::optional<std::string> noteCanvasDraw(double mediaPosition);

    // The line for the current window; the caller holds no lock.
    std::string summary(double seconds) const;

  private:
    std::string summaryLocked(double seconds) const;

    const base::HostClock& clock_;
    mutable std::mutex lock_;
    int vsyncs_ = 0;
    int coalesced_ = 0;
    int ticks_ = 0;
    int draws_ = 0;
    uint64_t lastDrawNs_ = 0;
    std::optional<double> lastPosition_;
    std::vector<double> intervals_;
    std::vector<double> advances_;
    std::vector<double> durations_;
    std::vector<double> gpuDurations_;
    std::vector<double> offsets_;
    uint64_t windowStartNs_ = 0;
};

}  // namespace brontel::render
