#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The disk a bounce is written to: how much room it has, what the user calls it, and whether a
// learn of a given length fits on it.
namespace brontel::learn {

// What a volume says about its free space. Either figure may be missing.
struct VolumeCapacity {
    // Room the system would make for something the user asked for (purgeable space included),
    // where the platform tells it.
    std::optional<int64_t> importantUsageBytes;
    // Plain free space available to this user.
    std::optional<int64_t> availableBytes;

    // The figure the rules use: the first of the two that is given.
    std::optional<int64_t> freeBytes() const {
        return importantUsageBytes ? importantUsageBytes : availableBytes;
    }
};

// The volume that holds a folder. An interface so that tests can pose as a full disk.
class BounceVolume {
  public:
    virtual ~BounceVolume() = default;
    virtual VolumeCapacity capacity(const std::filesystem::path& folder) const = 0;
    // Empty when the volume has no name the user would know.
    virtual std::optional<std::string> name(const std::filesystem::path& folder) const = 0;
};

// statvfs for the room, the mount point in /proc/self/mountinfo for the name (its last path
// component; the root file system has none).
class SystemBounceVolume final : public BounceVolume {
  public:
    explicit SystemBounceVolume(std::filesystem::path mountInfo = "/proc/self/mountinfo");
    VolumeCapacity capacity(const std::filesystem::path& folder) const override;
    std::optional<std::string> name(const std::filesystem::path& folder) const override;

  private:
    std::filesystem::path mountInfo_;
};

// The mount point holding `path` (absolute, symbolic links resolved) according to a mountinfo
// text: the longest one that contains it, the later line on a tie (it is mounted over the other).
std::optional<std::string> mountPointOf(std::string_view mountInfo,
                                        const std::filesystem::path& path);
// The name a mount point gives its volume: its last component; none for "/".
std::optional<std::string> volumeNameOfMountPoint(std::string_view mountPoint);

// A byte count in decimal units, as a file manager writes it: "Zero KB", "1 byte", "512 bytes",
// "12 KB", "629.1 MB", "1.31 GB" (no decimals for KB, one for MB, two from GB on, trailing zeros
// dropped).
std::string formatFileSize(int64_t bytes);

// Six channels of 24-bit samples at 48 kHz: the most a bounce of this track can cost per second.
inline constexpr int64_t kBounceBytesPerSecond = 864'000;
// Room kept aside on top of the bounce itself.
inline constexpr int64_t kBounceHeadroomBytes = 268'435'456;  // 256 MiB
// Never start a learn with less than this free, however short.
inline constexpr int64_t kBounceMinimumFreeBytes = 734'003'200;  // 700 MiB

// Why a learn of `selectionSeconds` (0 when unknown) must not start on a volume with `freeBytes`
// free; empty when it fits or the free space is unknown.
std::optional<std::string> bounceDiskSpaceRefusal(double selectionSeconds,
                                                  std::optional<int64_t> freeBytes,
                                                  const std::optional<std::string>& volumeName);

// "12.3 GB free on Scratch" for the debug window; empty when the free space is unknown.
std::optional<std::string> bounceVolumeFreeSpaceLine(std::optional<int64_t> freeBytes,
                                                     const std::optional<std::string>& volumeName);

}  // namespace brontel::learn
