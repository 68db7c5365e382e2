/*
 * Finds where the audio in a WAV begins and how many bytes per second it grows by, reading no more
 * than kProbeBytes of its header. The path overload reads the first bytes of a regular file and
 * passes them to the span overload. The span probe and format share one chunk walk, which records
 * the fields of each "fmt " chunk and stops at "data". A shape is returned only when a format came
 * before "data" and its channels, rate and sample width are usable.
 */
#include "learn/bounce_wav_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace brontel::learn {

namespace {

uint32_t le32(const unsigned char* p) {
    // Reads four bytes as a little-endian value, as WAV stores its fields.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Compares exactly four bytes, so every caller first checks that four bytes are present.
bool is(const unsigned char* p, std::string_view tag) {
    return std::memcmp(p, tag.data(), 4) == 0;
}

}  // namespace

std::optional<BounceWavShape> BounceWavProbe::probe(const std::filesystem::path& location) {
    // Non-blocking: the watch runs on the main thread, and a fifo must not stall it.
    int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::array<unsigned char, kProbeBytes> head;
    size_t got = 0;
    struct stat st {};
    // Fifos, devices and directories are refused before any read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok && got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // A zero read means end of file, so a file shorter than kProbeBytes gives a shorter head.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return probe(std::span<const unsigned char>(head.data(), got));
}

namespace {

struct HeaderWalk {
    std::optional<BounceWavFormat> format;
    std::optional<int64_t> dataOffset;
};

HeaderWalk walkHeader(std::span<const unsigned char> head) {
    HeaderWalk walk;
    if (head.size() > BounceWavProbe::kProbeBytes) head = head.first(BounceWavProbe::kProbeBytes);
    const auto size = static_cast<int64_t>(head.size());
    const unsigned char* b = head.data();
    if (size < 13) return walk;
    if (!is(b, "RIFF") && !is(b, "RF64") && !is(b, "BW64")) return walk;
    // The RIFF size at bytes 4–7 is never read, so its value does not matter.
    if (!is(b + 8, "WAVE")) return walk;

    for (int64_t offset = 12;;) {
        // A chunk header that runs past the head ends the walk, returning whatever has been found
        // so far.
        if (offset + 8 > size) return walk;
        const unsigned char* chunk = b + offset;
        const uint32_t chunkSize = le32(chunk + 4);
        // Fields are read only when 24 bytes of the chunk are present. A later "fmt " chunk
        // overwrites an earlier one.
        if (is(chunk, "fmt ") && offset + 24 <= size) {
            walk.format = BounceWavFormat{le16(chunk + 8), le16(chunk + 10), le32(chunk + 12),
                                          le16(chunk + 22)};
        }
        if (is(chunk, "data")) {
            // The data chunk's own size is not read; only the position after its 8-byte header is
            // recorded.
            walk.dataOffset = offset + 8;
            return walk;
        }
        // Chunks are padded to an even length; the pad byte is not in the size.
        offset += 8 + int64_t(chunkSize) + (chunkSize & 1);
    }
}

}  // namespace

std::optional<BounceWavFormat> BounceWavProbe::format(std::span<const unsigned char> head) {
    return walkHeader(head).format;
}

std::optional<BounceWavShape> BounceWavProbe::probe(std::span<const unsigned char> head) {
    const HeaderWalk walk = walkHeader(head);
    if (!walk.dataOffset || !walk.format) return std::nullopt;
    const BounceWavFormat& f = *walk.format;
    if (f.channels < 1 || f.sampleRate < 1 || !f.usableWidth()) return std::nullopt;
    // For 48,000 Hz, six channels and 24-bit samples, this gives 48,000 × 6 × 3 = 864,000 bytes
    // per second.
    return BounceWavShape{*walk.dataOffset, f.sampleRate * f.channels * f.bytesPerSample()};
}

}  // namespace brontel::learn
