#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "learn/ptsl_runner.h"

namespace brontel::testing {

// Liveness only: waits for something that must happen, failing after a generous bound.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Virtual time for a query's wait: each sleep moves the clock at once. The first sleep is held
// until `ready` says the helper really runs, so that what times out is a live process.
class VirtualWaitClock final : public learn::QueryWaitClock {
  public:
    explicit VirtualWaitClock(std::function<bool()> ready = {}) : ready_(std::move(ready)) {}
    uint64_t nowNs() const override { return now_.load(); }
    void sleepFor(base::Duration d) override {
        if (ready_) {
            EXPECT_TRUE(eventually(ready_)) << "the helper never started";
            ready_ = {};
        }
        sleeps.push_back(d);
        now_ += static_cast<uint64_t>(d.count());
        if (realPause.count() > 0) std::this_thread::sleep_for(realPause);
    }
    std::vector<base::Duration> sleeps;  // written by the querying thread only
    // Real time given to the other threads at each check (a reader catching up with the end of
    // the output), while the virtual time still moves by the whole sleep.
    std::chrono::milliseconds realPause{0};

  private:
    std::function<bool()> ready_;
    std::atomic<uint64_t> now_{5'000'000'000};
};

}  // namespace brontel::testing
