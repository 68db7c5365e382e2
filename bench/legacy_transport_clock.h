#pragma once

// The clock's line as it stood before late ticks, settled offsets and speed pivots were mended,
// kept only so that the smoothness benchmark can measure the old rule beside the new one on the
// very same ticks. Playing ticks only, no diagnostics, no stall or stop handling.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brontel::bench {

class LegacyTransportClock {
  public:
    // One playing tick received at host time `hostNs`.
    void tick(double time, double rate, uint64_t hostNs) {
        double dt = std::numeric_limits<double>::infinity();
        if (anchorWasPlaying_ && lastTickHostNs_ > 0 && lastTickHostNs_ <= hostNs) {
            dt = static_cast<double>(hostNs - lastTickHostNs_) / 1e9;
        }
        lastTickHostNs_ = hostNs;
        if (rate == rate_ && pendingRateTicks_ >= 1) pendingRateTicks_ = 0;
        const double hostS = static_cast<double>(hostNs) / 1e9;
        if (locked_ && anchorWasPlaying_) {
            if (rate != rate_) {
                if (dt >= 0.015) {
                    if (pendingRateTicks_ > 0 && pendingRate_ == rate) {
                        if (++pendingRateTicks_ > 1) {
                            const double predicted =
                                epochMedia_ + rate_ * (hostS - epochS_) + offset_;
                            lock(time, hostNs, rate);
                            const double residual = predicted - time;
                            if (std::abs(residual) < 0.05) offset_ = residual;
                        }
                    } else {
                        pendingRate_ = rate;
                        pendingRateTicks_ = 1;
                    }
                }
            } else {
                const double raw = time - (epochMedia_ + (hostS - epochS_) * rate_);
                if (std::abs(raw - offset_) < 0.05) {
                    pendingJumpTicks_ = 0;
                    if (window_.size() >= 15) window_.erase(window_.begin());
                    window_.push_back(raw);
                    sorted_ = window_;
                    std::sort(sorted_.begin(), sorted_.end());
                    const double median = sorted_[sorted_.size() / 2];
                    if (std::abs(median - offset_) >= 0.02) {
                        const double step = std::min(dt, 0.25) * 0.02;
                        offset_ += std::clamp(median - offset_, -step, step);
                    }
                } else if (dt >= 0.015) {
                    if (pendingJumpTicks_ > 0 && std::abs(raw - pendingJump_) < 0.05) {
                        ++pendingJumpTicks_;
                        pendingJump_ = raw;
                        if (pendingJumpTicks_ >= 2) lock(time, hostNs, rate);
                    } else {
                        pendingJump_ = raw;
                        pendingJumpTicks_ = 1;
                    }
                }
            }
        } else {
            lock(time, hostNs, rate);
        }
        anchorWasPlaying_ = true;
    }

    double displayTime(uint64_t hostNs) const {
        return epochMedia_ + (static_cast<double>(hostNs) / 1e9 - epochS_) * rate_ + offset_;
    }
    // Every lock after the first is a re-anchoring.
    int locks() const { return locks_; }

  private:
    void lock(double media, uint64_t hostNs, double rate) {
        epochMedia_ = media;
        epochS_ = static_cast<double>(hostNs) / 1e9;
        rate_ = rate;
        offset_ = 0.0;
        window_.assign(1, 0.0);
        locked_ = true;
        pendingJumpTicks_ = 0;
        pendingRateTicks_ = 0;
        ++locks_;
    }

    bool locked_ = false;
    bool anchorWasPlaying_ = false;
    double epochMedia_ = 0.0, epochS_ = 0.0, rate_ = 1.0, offset_ = 0.0;
    std::vector<double> window_, sorted_;
    uint64_t lastTickHostNs_ = 0;
    // Meaningful only while their tick counts are above 0.
    double pendingJump_ = 0.0;
    int pendingJumpTicks_ = 0;
    double pendingRate_ = 1.0;
    int pendingRateTicks_ = 0;
    int locks_ = 0;
};

}  // namespace brontel::bench
