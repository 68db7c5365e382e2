#pragma once

#include <string>

namespace brontel::learn {

// A duration as the learn shows it: "42 s", or "1 min 05 s" from a minute on, to the nearest
// second.
std::string formatDuration(double seconds);

}  // namespace brontel::learn
