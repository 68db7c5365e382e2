#include "learn/format_duration.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace brontel::learn {

std::string formatDuration(double seconds) {
    // A clock that jumped may hand us anything: keep the rounding defined.
    if (!std::isfinite(seconds)) seconds = 0;
    seconds = std::clamp(seconds, -1e12, 1e12);
    const long long n = std::llround(seconds);
    if (n > 59) return base::sprintf("%lld min %02lld s", n / 60, n % 60);
    return base::sprintf("%lld s", n);
}

}  // namespace brontel::learn
