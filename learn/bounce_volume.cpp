/*
 * Reports the free space and user-facing name of the volume that holds a folder, and decides
 * whether a bounce of a given length fits on it. SystemBounceVolume gets the room from statvfs. It
 * gets the name by finding the mount point that holds the resolved folder in a mountinfo text and
 * taking that mount point's last component. bounceDiskSpaceRefusal and bounceVolumeFreeSpaceLine
 * turn those two figures into user text, with sizes phrased by formatFileSize.
 */
#include "learn/bounce_volume.h"

#include "base/read_file.h"

#include <sys/statvfs.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/format.h"

namespace brontel::learn {

namespace fs = std::filesystem;

namespace {

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash counts as an escape only when three characters follow it. Any other
        // backslash is copied as is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            // The first digit is limited to 0–3, so the value fits in a byte (at most 255). For
            // example, "\040" becomes 0×64 + 4×8 + 0 = 32.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The fifth space-separated field of a mountinfo line.
std::optional<std::string_view> mountPointField(std::string_view line) {
    size_t start = 0;
    // Skips four spaces, leaving start at the zero-based field 4. A line with too few fields
    // yields nothing.
    for (int field = 0; field < 4; ++field) {
        const size_t space = line.find(' ', start);
        if (space == std::string_view::npos) return std::nullopt;
        start = space + 1;
    }
    const size_t end = line.find(' ', start);
    // Two adjacent spaces would give an empty field, so that case is rejected along with a missing
    // terminating space.
    if (end == std::string_view::npos || end == start) return std::nullopt;
    return line.substr(start, end - start);
}

bool contains(std::string_view mountPoint, std::string_view path) {
    // The root contains every absolute path. A relative path matches no mount point.
    if (mountPoint == "/") return !path.empty() && path.front() == '/';
    if (path.size() < mountPoint.size() || path.compare(0, mountPoint.size(), mountPoint) != 0) {
        return false;
    }
    // The prefix must end at a component boundary: "/mnt/a" contains "/mnt/a" and "/mnt/a/b", but
    // not "/mnt/ab".
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

SystemBounceVolume::SystemBounceVolume(fs::path mountInfo) : mountInfo_(std::move(mountInfo)) {}

VolumeCapacity SystemBounceVolume::capacity(const fs::path& folder) const {
    struct statvfs s {};
    // On failure both figures are empty, so freeBytes() is empty and the refusal rule declines to
    // judge.
    if (::statvfs(folder.c_str(), &s) != 0) return {};
    // Linux keeps no purgeable space apart: the plain figure is all there is.
    const auto bytes = static_cast<long double>(s.f_bavail) * static_cast<long double>(s.f_frsize);
    // The product is taken in long double so that it cannot overflow, then clamped to INT64_MAX.
    // importantUsageBytes is always empty here, so freeBytes() falls back to availableBytes.
    if (bytes > static_cast<long double>(INT64_MAX)) return {std::nullopt, INT64_MAX};
    return {std::nullopt, static_cast<int64_t>(bytes)};
}

std::optional<std::string> SystemBounceVolume::name(const fs::path& folder) const {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    // On error the unresolved folder is used. If that folder is relative, no mount point contains
    // it and the name comes back empty.
    if (ec) resolved = folder;
    const auto read = base::readWholeFile(mountInfo_);
    // An unreadable mountinfo file means no name, not an error.
    if (!read) return std::nullopt;
    const std::string& text = *read;
    const auto mountPoint = mountPointOf(text, resolved);
    if (!mountPoint) return std::nullopt;
    return volumeNameOfMountPoint(*mountPoint);
}

std::optional<std::string> mountPointOf(std::string_view mountInfo, const fs::path& path) {
    // Normalising removes "." and ".." components and doubled slashes, so that the prefix test in
    // contains compares like with like.
    const std::string target = path.lexically_normal().string();
    std::optional<std::string> best;
    size_t at = 0;
    while (at < mountInfo.size()) {
        size_t end = mountInfo.find('\n', at);
        if (end == std::string_view::npos) end = mountInfo.size();
        const std::string_view line = mountInfo.substr(at, end - at);
        // Skips the newline. A last line without one ends at the end of the text, which also ends
        // the loop.
        at = end + 1;
        const auto field = mountPointField(line);
        if (!field) continue;
        std::string mountPoint = unescapeMountField(*field);
        // Turns "/mnt/a/" into "/mnt/a" but keeps "/" intact.
        if (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
        if (!contains(mountPoint, target)) continue;
        // With ">=", a later line of equal length replaces an earlier one. For "/home/u", the
        // mount points "/" and "/home" both match, and "/home" wins by length.
        if (!best || mountPoint.size() >= best->size()) best = std::move(mountPoint);
    }
    return best;
}

std::optional<std::string> volumeNameOfMountPoint(std::string_view mountPoint) {
    const std::string name = fs::path(mountPoint).filename().string();
    // The filename of "/" is empty, so the root gets no name. The filename of "/mnt/Scratch" is
    // "Scratch".
    if (name.empty() || name == "/" || name == "." || name == "..") return std::nullopt;
    return name;
}

std::string formatFileSize(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1 || bytes == -1) return std::to_string(bytes) + " byte";
    if (bytes > -1000 && bytes < 1000) return std::to_string(bytes) + " bytes";

    static constexpr std::array<std::string_view, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const bool negative = bytes < 0;
    // Scaling starts at KB, because anything under 1000 in magnitude has already returned.
    long double value = std::fabs(static_cast<long double>(bytes)) / 1000.0L;
    size_t unit = 0;
    for (;;) {
        // No decimals for KB, one for MB, two from GB on.
        const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        std::string text = base::sprintf("%.*f", decimals, static_cast<double>(value));
        double rounded = 0;
        base::parseDouble(text, rounded);
        // The decision rests on the rounded text, not the raw value. For 999,999 bytes, KB prints
        // "1000", so the value moves to MB: 0.999999 prints as "1.0", which is trimmed to "1 MB".
        // EB is the last unit, so values stay there.
        if (rounded >= 1000.0 && unit + 1 < kUnits.size()) {
            value /= 1000.0L;
            ++unit;
            continue;
        }
        // Zeros are trimmed only after a decimal point, so "100 KB" keeps its zeros.
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0') text.pop_back();
            if (text.back() == '.') text.pop_back();
        }
        return (negative ? "-" : "") + text + " " + std::string(kUnits[unit]);
    }
}

std::optional<std::string> bounceDiskSpaceRefusal(double selectionSeconds,
                                                  std::optional<int64_t> freeBytes,
                                                  const std::optional<std::string>& volumeName) {
    // A full disk (0 bytes) is the plainest shortfall; only a figure the platform cannot give
    // (or a negative one) leaves the rule unable to judge.
    if (!freeBytes || *freeBytes < 0) return std::nullopt;
    const int64_t freeSpace = *freeBytes;

    // A NaN, infinite or negative length counts as 0, which gives the no-duration message.
    double seconds = std::isfinite(selectionSeconds) ? std::max(selectionSeconds, 0.0) : 0.0;
    // A selection longer than any disk is refused, not overflowed.
    constexpr double kMaxSeconds = 1e12;
    // 1e12 s × 864,000 = 8.64e17 bytes, so neither the cast nor adding the headroom can overflow
    // int64_t.
    seconds = std::min(seconds, kMaxSeconds);
    const auto selectionPart =
        static_cast<int64_t>(seconds * static_cast<double>(kBounceBytesPerSecond));
    const int64_t estimate = selectionPart + kBounceHeadroomBytes;

    int64_t requirement = estimate;
    // A short selection is judged only against the minimum. For example, 60 s gives 51,840,000 +
    // 268,435,456 = 320,275,456, which is below 734,003,200, so 734,003,200 bytes must be free.
    if (estimate < kBounceMinimumFreeBytes) {
        if (freeSpace >= kBounceMinimumFreeBytes) return std::nullopt;
        requirement = kBounceMinimumFreeBytes;
    } else if (freeSpace >= estimate) {
        return std::nullopt;
    }

    // The root volume has no name on Linux: the stand-in words are not a name to quote.
    const std::string name =
        volumeName && !volumeName->empty() ? "\"" + *volumeName + "\"" : std::string("the disk");
    // The selection part is 0 when the length is unknown or tiny, so there is no estimate worth
    // quoting.
    if (selectionPart == 0) {
        return "Very low disk space on " + name + " (" + formatFileSize(freeSpace) +
               " free). Free up space, or move the " +
               "Bounce Work Folder to a roomier disk from Help > Debug, before running a Learn.";
    }
    return "Not enough free space for the bounce: about " + formatFileSize(requirement) +
           " needed, " + formatFileSize(freeSpace) + " free on " + name +
           ". Free up space, or move the Bounce Work " +
           "Folder to a roomier disk from Help > Debug.";
}

std::optional<std::string> bounceVolumeFreeSpaceLine(std::optional<int64_t> freeBytes,
                                                     const std::optional<std::string>& volumeName) {
    if (!freeBytes || *freeBytes < 0) return std::nullopt;
    // The name is not quoted here, unlike in the refusal text.
    const std::string name = volumeName && !volumeName->empty() ? *volumeName : "the disk";
    return formatFileSize(*freeBytes) + " free on " + name;
}

}  // namespace brontel::learn
