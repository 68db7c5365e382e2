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
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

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
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok && got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return probe(std::span<const unsigned char>(head.data(), got));
}

std::optional<BounceWavShape> BounceWavProbe::probe(std::span<const unsigned char> head) {
    if (head.size() > kProbeBytes) head = head.first(kProbeBytes);
    const auto size = static_cast<int64_t>(head.size());
    const unsigned char* b = head.data();
    if (size < 13) return std::nullopt;
    if (!is(b, "RIFF") && !is(b, "RF64") && !is(b, "BW64")) return std::nullopt;
    if (!is(b + 8, "WAVE")) return std::nullopt;

    int64_t channels = 0, sampleRate = 0, bitsPerSample = 0;
    bool sawFormat = false;
    std::optional<int64_t> dataOffset;
    for (int64_t offset = 12; !dataOffset;) {
        if (offset + 8 > size) return std::nullopt;
        const unsigned char* chunk = b + offset;
        const uint32_t chunkSize = le32(chunk + 4);
        if (is(chunk, "fmt ") && offset + 24 <= size) {
            channels = le16(chunk + 10);
            sampleRate = le32(chunk + 12);
            bitsPerSample = le16(chunk + 22);
            sawFormat = true;
        }
        if (is(chunk, "data")) {
            dataOffset = offset + 8;
            break;
        }
        // Chunks are padded to an even length; the pad byte is not in the size.
        offset += 8 + int64_t(chunkSize) + (chunkSize & 1);
    }
    if (!sawFormat || channels < 1 || sampleRate < 1 || bitsPerSample < 1) return std::nullopt;
    return BounceWavShape{*dataOffset, sampleRate * channels * (bitsPerSample / 8)};
}

}  // namespace brontel::learn
