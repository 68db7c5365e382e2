/*
 * Builds WAV files as strings, byte by byte: the little-endian writers feed chunk(), fmtPayload()
 * turns a Format into the "fmt " payload, samplesPayload() encodes interleaved samples, and file()
 * joins these into a RIFF, RF64 or BW64 file. Each function depends only on its arguments.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// WAV files built byte by byte, so the tests know exactly what each header holds.
namespace brontel::testing::wav {

// Low byte first: le16(0x1234) gives 0x34, then 0x12.
inline std::string le16(uint16_t v) {
    return {char(v & 0xff), char(v >> 8)};
}
inline std::string le32(uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
inline std::string le64(uint64_t v) {
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}

// One chunk with its header, padded to an even length.
inline std::string chunk(std::string_view id, std::string_view payload) {
    std::string out(id);
    // The size counts the payload only: a 3-byte payload makes a 12-byte chunk whose size field
    // still reads 3.
    out += le32(uint32_t(payload.size()));
    out += payload;
    if (payload.size() % 2) out += '\0';
    return out;
}

enum class Container { riff, rf64, bw64 };
enum class Encoding { pcm16, pcm24, pcm32, float32 };

struct Format {
    Encoding encoding = Encoding::pcm16;
    int channels = 2;
    uint32_t sampleRate = 48000;
    bool extensible = false;

    int bytesPerSample() const {
        return encoding == Encoding::pcm16 ? 2 : encoding == Encoding::pcm24 ? 3 : 4;
    }
};

inline std::string fmtPayload(const Format& f) {
    const bool isFloat = f.encoding == Encoding::float32;
    // With extensible set, its tag wins, and the float or integer choice moves into the sub-format
    // field below.
    const uint16_t tag = f.extensible ? 0xFFFE : isFloat ? 3 : 1;
    const uint16_t bits = uint16_t(f.bytesPerSample() * 8);
    // Stereo pcm16 at 48000 Hz gives a byte rate of 192000 and 4-byte frames; the plain payload is
    // 16 bytes.
    std::string p = le16(tag) + le16(uint16_t(f.channels)) + le32(f.sampleRate) +
                    le32(f.sampleRate * uint32_t(f.channels * f.bytesPerSample())) +
                    le16(uint16_t(f.channels * f.bytesPerSample())) + le16(bits);
    // The extension adds 24 bytes, making 40 in all; cbSize reads 22 because it counts only what
    // follows it.
    if (f.extensible) {
        // cbSize, valid bits, channel mask (none given), then the sub-format GUID.
        p += le16(22) + le16(bits) + le32(0);
        p += le16(isFloat ? 3 : 1) +
             std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return p;
}

// Interleaved samples in -1...1, written in the file's encoding (integers rounded, clamped).
inline std::string samplesPayload(const Format& f, const std::vector<double>& interleaved) {
    std::string out;
    out.reserve(interleaved.size() * size_t(f.bytesPerSample()));
    for (double x : interleaved) {
        switch (f.encoding) {
            case Encoding::pcm16: {
                // 1.0 rounds to 32768 and clamps to 32767, while -1.0 gives -32768; the two casts
                // keep the two's-complement bits.
                long v = std::clamp(std::lround(x * 32768.0), -32768L, 32767L);
                out += le16(uint16_t(int16_t(v)));
                break;
            }
            case Encoding::pcm24: {
                long v = std::clamp(std::lround(x * 8388608.0), -8388608L, 8388607L);
                // The low three bytes of the 32-bit form: -1.0 becomes -8388608, written as 00 00
                // 80.
                out += le32(uint32_t(int32_t(v))).substr(0, 3);
                break;
            }
            case Encoding::pcm32: {
                // A 64-bit type holds 1.0 × 2^31 = 2147483648 until the clamp lowers it.
                long long v =
                    std::clamp(std::llround(x * 2147483648.0), -2147483648LL, 2147483647LL);
                out += le32(uint32_t(int32_t(v)));
                break;
            }
            case Encoding::float32: {
                float v = float(x);
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                out += le32(bits);
                break;
            }
        }
    }
    return out;
}

// A whole file: header, "fmt ", the extra chunks (already built) and "data". RF64 and BW64 carry
// their sizes in a "ds64" chunk and 0xFFFFFFFF in the 32-bit fields.
inline std::string file(const Format& f, const std::vector<double>& interleaved,
                        Container container = Container::riff,
                        const std::vector<std::string>& extraChunks = {}) {
    const std::string audio = samplesPayload(f, interleaved);
    std::string body = "WAVE";
    std::string rest = chunk("fmt ", fmtPayload(f));
    for (const auto& c : extraChunks) rest += c;
    if (container == Container::riff) {
        body += rest + chunk("data", audio);
        // The size covers everything after these 8 bytes: one stereo pcm16 frame gives 4 + 24 + 12
        // = 40, for a 48-byte file.
        return "RIFF" + le32(uint32_t(body.size())) + body;
    }
    const uint64_t frames = interleaved.size() / size_t(f.channels);
    // Written by hand so that its size field holds 0xFFFFFFFF while ds64 carries the real size;
    // the pad keeps the chunk even, as chunk() would.
    std::string data = "data" + le32(0xFFFFFFFF) + audio;
    if (audio.size() % 2) data += '\0';
    // "WAVE", then the 36-byte ds64 chunk, then the rest: one stereo pcm16 frame gives 4 + 36 + 24
    // + 12 = 76.
    const uint64_t riffSize = 4 + 36 + rest.size() + data.size();
    body += chunk("ds64", le64(riffSize) + le64(audio.size()) + le64(frames) + le32(0));
    body += rest + data;
    return std::string(container == Container::rf64 ? "RF64" : "BW64") + le32(0xFFFFFFFF) + body;
}

inline std::vector<unsigned char> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace brontel::testing::wav
