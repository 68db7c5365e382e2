#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/preferences.h"

namespace brontel::learn {

class BounceByteSource;

// Turns a finished bounce into its envelope, and sweeps away the work folders that earlier runs
// left behind. Holds no state; every operation may run on any thread.
class BouncedWaveformAnalyzer {
  public:
    static constexpr int kColumnsPerSecond = 100;
    // More channels than this is a corrupt header, not a real bounce.
    static constexpr int kMaxChannels = 64;
    // The read buffer holds this many columns' worth of frames, however long the bounce.
    static constexpr int kBufferColumns = 200;
    static constexpr std::string_view kWorkFolderPrefix = "brontel_learn_";
    static constexpr std::string_view kBounceWorkDirectoryKey = "bounceWorkDirectory";

    struct Failure {
        enum class Kind { unreadable, empty };
        Kind kind = Kind::empty;
        std::string text;  // why, for `unreadable`

        static Failure unreadable(std::string why) { return {Kind::unreadable, std::move(why)}; }
        static Failure empty() { return {Kind::empty, {}}; }
        bool operator==(const Failure&) const = default;
    };

    // One peak per 1/100 s of the bounce, each in 0...1 (1.0 is full scale of the mono mix), in
    // time order; or why there is none.
    struct EnvelopeResult {
        std::vector<float> columns;
        std::optional<Failure> failure;

        bool ok() const { return !failure; }
    };

    static EnvelopeResult envelope(const std::filesystem::path& location);
    // The same over a whole file held in memory.
    static EnvelopeResult envelope(std::span<const unsigned char> fileBytes);
    static EnvelopeResult envelope(BounceByteSource& source);

    // Deletes every entry named "brontel_learn_…" last modified more than `olderThanSeconds`
    // ago, in the user's temporary folder and in the chosen bounce work folder (preference
    // "bounceWorkDirectory") when that is another folder. Returns how many it deleted.
    static int sweepLeftovers(
        double olderThanSeconds, const base::Preferences& preferences,
        const base::WallClock& wallClock = base::SystemWallClock::instance(),
        std::optional<std::filesystem::path> temporaryDirectory = std::nullopt);

    BouncedWaveformAnalyzer() = delete;
};

}  // namespace brontel::learn
