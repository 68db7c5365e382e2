/*
 * Reads monotonic host time from the system and hands out one shared instance each of the system
 * host and wall clocks.
 */
#include "base/clock.h"

#include <time.h>

namespace brontel::base {

uint64_t SystemHostClock::nowNs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds times 1e9 plus the nanosecond part, e.g. 3 s and 250 ns give 3000000250.
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

const SystemHostClock& SystemHostClock::instance() {
    static const SystemHostClock clock;
    return clock;
}

const SystemWallClock& SystemWallClock::instance() {
    static const SystemWallClock clock;
    return clock;
}

}  // namespace brontel::base
