#pragma once

#include <algorithm>
#include <string_view>

#include "base/clock.h"

namespace brontel::model {

// Where the transport really was over a stop: the clock's line from the last playing tick to the
// first stopped one. The drawn picture runs ahead of it by the tick's latency and the display's
// lead, so reports are compared with this stretch, not with the frozen picture.
struct StopLine {
    double lo = 0.0;
    double hi = 0.0;
    double distance(double x) const { return x < lo ? lo - x : (x > hi ? x - hi : 0.0); }
};

// What a stop looked like, kept a little while to learn where Pro Tools puts the insertion.
struct StopOutcome {
    double frozen = 0.0;
    double firstReported = 0.0;
    base::WallTime at{};
    // The transport's stop, which `frozen` (the picture) stands for.
    StopLine line{frozen, frozen};
};

}  // namespace brontel::model
