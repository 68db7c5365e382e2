// The bounce reader on arbitrary bytes, through the same virtual I/O as a file but over memory.
// Whatever the bytes, it ends with columns in 0...1 or a failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "learn/bounced_waveform_analyzer.h"

using brontel::learn::BouncedWaveformAnalyzer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto result = BouncedWaveformAnalyzer::envelope(std::span<const unsigned char>(data, size));
    if (result.ok()) {
        if (result.columns.empty()) std::abort();
        for (float column : result.columns) {
            if (!(column >= 0.0f && column <= 1.0f)) std::abort();
        }
    } else {
        if (!result.columns.empty()) std::abort();
        using Kind = BouncedWaveformAnalyzer::Failure::Kind;
        if (result.failure->kind == Kind::empty && !result.failure->text.empty()) std::abort();
    }
    return 0;
}
