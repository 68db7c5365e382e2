// The text scanner of "cache" lines, with the promises its callers build on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/plugin_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto message = brontel::link::parseCacheMessage(line);
    if (!message) return 0;
    // The view model divides by the rate and indexes columns from the start.
    if (!(message->rate > 0) || !std::isfinite(message->rate)) __builtin_trap();
    if (!std::isfinite(message->startSeconds)) __builtin_trap();
    for (const float v : message->samples)
        if (!std::isfinite(v)) __builtin_trap();
    // Each sample comes from a piece of the text between the brackets.
    if (message->samples.size() > size / 2 + 1) __builtin_trap();
    return 0;
}
