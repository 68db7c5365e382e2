#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace brontel::learn {

// Where the audio of a WAV starts and how fast it grows: enough for the progress watch to turn
// file sizes into a fraction of the bounce.
struct BounceWavShape {
    int64_t dataOffset = 0;      // bytes before the first audio byte
    int64_t bytesPerSecond = 0;  // rate × channels × whole bytes per sample

    bool operator==(const BounceWavShape&) const = default;
};

// A quick look at the header of a WAV (RIFF, RF64 or BW64) that may still be growing. Never
// reads more than kProbeBytes, never fails loudly.
class BounceWavProbe {
  public:
    static constexpr size_t kProbeBytes = 8192;

    static std::optional<BounceWavShape> probe(const std::filesystem::path& location);
    // The same over the first bytes of a file; anything past kProbeBytes is ignored.
    static std::optional<BounceWavShape> probe(std::span<const unsigned char> head);

    BounceWavProbe() = delete;
};

}  // namespace brontel::learn
