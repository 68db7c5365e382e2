#pragma once

#include <string_view>

#include "base/clock.h"

namespace brontel::model {

// What a stop looked like, kept a little while to learn where Pro Tools puts the insertion.
struct StopOutcome {
    double frozen = 0.0;
    double firstReported = 0.0;
    base::WallTime at{};
};

}  // namespace brontel::model
