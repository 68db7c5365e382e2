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

// What the "fmt " chunk of a WAV header says, as far as the first bytes show it.
struct BounceWavFormat {
    static constexpr int64_t kPcmTag = 1;
    static constexpr int64_t kExtensibleTag = 0xFFFE;

    int64_t formatTag = 0;
    int64_t channels = 0;
    int64_t sampleRate = 0;
    int64_t bitsPerSample = 0;

    // Integer samples narrower than a byte are no bounce: the audio reader would take each byte
    // for one sample, and no byte rate follows from them.
    static constexpr int64_t kNarrowestUsableBits = 8;
    bool usableWidth() const { return bitsPerSample >= kNarrowestUsableBits; }
    // Integer samples, plain or in an extensible header; compressed forms have widths of their
    // own.
    bool integerSamples() const { return formatTag == kPcmTag || formatTag == kExtensibleTag; }
    // Whole bytes each sample takes in the file (a 12-bit sample sits in two).
    int64_t bytesPerSample() const { return (bitsPerSample + 7) / 8; }
};

// A quick look at the header of a WAV (RIFF, RF64 or BW64) that may still be growing. Never
// reads more than kProbeBytes, never fails loudly.
class BounceWavProbe {
  public:
    static constexpr size_t kProbeBytes = 8192;

    static std::optional<BounceWavShape> probe(const std::filesystem::path& location);
    // The same over the first bytes of a file; anything past kProbeBytes is ignored.
    static std::optional<BounceWavShape> probe(std::span<const unsigned char> head);
    // The format of the last "fmt " chunk before "data" within the first kProbeBytes; empty when
    // the header is not a WAV's or shows none.
    static std::optional<BounceWavFormat> format(std::span<const unsigned char> head);

    BounceWavProbe() = delete;
};

}  // namespace brontel::learn
