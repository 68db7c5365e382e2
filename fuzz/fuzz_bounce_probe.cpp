// The header probe on arbitrary bytes: it must never read past what it was given, and what it
// reports must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "learn/bounce_wav_probe.h"

using brontel::learn::BounceWavProbe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const unsigned char> bytes(data, size);
    auto shape = BounceWavProbe::probe(bytes);
    if (shape) {
        // The data chunk's header lies whole within the probed bytes, after the 12-byte header.
        if (shape->dataOffset < 20 || shape->dataOffset > int64_t(BounceWavProbe::kProbeBytes)) {
            std::abort();
        }
        if (shape->bytesPerSecond < 0) std::abort();
    }
    // Bytes past the probe's window change nothing.
    if (size > BounceWavProbe::kProbeBytes &&
        BounceWavProbe::probe(bytes.first(BounceWavProbe::kProbeBytes)) != shape) {
        std::abort();
    }
    return 0;
}
