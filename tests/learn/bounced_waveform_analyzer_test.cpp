#include "learn/bounced_waveform_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "learn/wav_bytes.h"

namespace brontel::learn {
namespace {

namespace wav = testing::wav;
using Failure = BouncedWaveformAnalyzer::Failure;

// A programme whose columns are known without computing an envelope: in column c one frame
// (the spike) carries the mix level levelOf(c), every other frame a quarter of it with
// alternating sign. The channels differ from the mix by ±0.25, so the loudest channel is often
// louder than the mix: the envelope must follow the mix. Every value is a multiple of 2^-15,
// exact in 16-bit, 24-bit, 32-bit and float files alike.
double levelOf(int column) {
    return double((column * 7) % 20 + 1) / 32.0;
}

struct Programme {
    std::vector<double> interleaved;
    std::vector<float> columns;  // what the envelope must give
};

Programme programme(int channels, int64_t frames, int framesPerColumn) {
    Programme p;
    p.interleaved.reserve(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        const int column = int(i / framesPerColumn);
        const int64_t inColumn =
            std::min<int64_t>(framesPerColumn, frames - int64_t(column) * framesPerColumn);
        const int64_t spike = (column * 37) % inColumn;
        const double level = levelOf(column);
        const double mix = i % framesPerColumn == spike ? level : (i % 2 ? -level : level) / 4;
        const double spread = channels > 1 ? 0.25 : 0.0;
        for (int ch = 0; ch < channels; ++ch) {
            // Channels pair off around the mix so that their sum stays channels × mix.
            const double offset = channels % 2 == 1 && ch == channels - 1 ? 0.0
                                  : ch % 2 == 0                           ? spread
                                                                          : -spread;
            p.interleaved.push_back(mix + offset);
        }
        if (i % framesPerColumn == 0) p.columns.push_back(float(level));
    }
    return p;
}

BouncedWaveformAnalyzer::EnvelopeResult envelopeOf(const std::string& fileBytes) {
    testing::TempDir dir;
    testing::writeFile(dir / "bounce.wav", fileBytes);
    return BouncedWaveformAnalyzer::envelope(dir / "bounce.wav");
}

TEST(BouncedWaveformAnalyzer, StereoOf1005SecondsAt48kGives101Columns) {
    wav::Format format{wav::Encoding::pcm24, 2, 48000};
    Programme p = programme(2, 48240, 480);
    auto result = envelopeOf(wav::file(format, p.interleaved));
    ASSERT_TRUE(result.ok()) << result.failure->text;
    ASSERT_EQ(result.columns.size(), 101u);
    EXPECT_EQ(result.columns, p.columns);
}

// Frames per column follow the sample rate (a hundredth of a second, at least one frame).
TEST(BouncedWaveformAnalyzer, ColumnsFollowTheSampleRate) {
    struct Case {
        uint32_t rate;
        int framesPerColumn;
        int64_t frames;
        size_t columns;
    } cases[] = {
        {44100, 441, 44100, 100},
        {96000, 960, 96000 * 2 + 1, 201},
        {8000, 80, 79, 1},
        {50, 1, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        wav::Format format{wav::Encoding::pcm16, 1, c.rate};
        Programme p = programme(1, c.frames, c.framesPerColumn);
        auto result = envelopeOf(wav::file(format, p.interleaved));
        ASSERT_TRUE(result.ok()) << result.failure->text;
        EXPECT_EQ(result.columns.size(), c.columns);
        EXPECT_EQ(result.columns, p.columns);
    }
}

// Column k starts at frame k × rate / 100 exactly, also where a hundredth of a second is no whole
// number of frames: a click ten seconds in lands in column 1000, one frame earlier in column 999.
TEST(BouncedWaveformAnalyzer, ColumnsKeepTheirTimeWhenRatesAreNotMultiplesOf100) {
    struct Case {
        uint32_t rate;
        int64_t clickFrame;
        size_t clickColumn;
    } cases[] = {
        {22050, 220500, 1000}, {22050, 220499, 999},  {11025, 110250, 1000},
        {11025, 110249, 999},  {44100, 441000, 1000}, {37800, 377999, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, click at frame " +
                     std::to_string(c.clickFrame));
        const int64_t frames = int64_t(c.rate) * 10 + c.rate / 2;  // ten and a half seconds
        std::vector<double> samples(size_t(frames), 0.0);
        samples[size_t(c.clickFrame)] = 0.5;
        auto result = envelopeOf(wav::file({wav::Encoding::pcm16, 1, c.rate}, samples));
        ASSERT_TRUE(result.ok()) << result.failure->text;
        EXPECT_EQ(result.columns.size(), 1050u);
        const auto loud = std::find(result.columns.begin(), result.columns.end(), 0.5f);
        ASSERT_NE(loud, result.columns.end());
        EXPECT_EQ(size_t(loud - result.columns.begin()), c.clickColumn);
        EXPECT_EQ(std::count(result.columns.begin(), result.columns.end(), 0.0f), 1049);
    }
}

// Integer samples narrower than a byte cannot be read as the bounce's audio: refused with a
// reading failure that says why. Wider odd widths sit in whole bytes and read as usual.
TEST(BouncedWaveformAnalyzer, SampleWidthsNarrowerThanAByteAreRefused) {
    const std::string good =
        wav::file({wav::Encoding::pcm16, 1, 48000}, std::vector<double>(4800, 0.25));
    auto withBits = [&](uint16_t bits) {
        std::string s = good;
        s.replace(34, 2, wav::le16(bits));
        return s;
    };
    for (uint16_t bits : {1, 4, 7}) {
        SCOPED_TRACE(bits);
        auto result = envelopeOf(withBits(bits));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(*result.failure, Failure::unreadable("largeur d'échantillon inutilisable (" +
                                                       std::to_string(bits) +
                                                       " bits), fichier probablement corrompu"));
    }
    auto twelve = envelopeOf(withBits(12));
    ASSERT_TRUE(twelve.ok()) << twelve.failure->text;
    EXPECT_EQ(twelve.columns, std::vector<float>(10, 0.25f));
}

// The same programme in every container and sample format the bounce may come in.
TEST(BouncedWaveformAnalyzer, EveryWavFlavourGivesTheSameEnvelope) {
    struct Case {
        const char* name;
        wav::Container container;
        wav::Encoding encoding;
        bool extensible;
        int channels;
    } cases[] = {
        {"riff 16-bit", wav::Container::riff, wav::Encoding::pcm16, false, 2},
        {"riff 24-bit", wav::Container::riff, wav::Encoding::pcm24, false, 2},
        {"riff 32-bit", wav::Container::riff, wav::Encoding::pcm32, false, 2},
        {"riff float", wav::Container::riff, wav::Encoding::float32, false, 2},
        {"extensible 24-bit 5.1", wav::Container::riff, wav::Encoding::pcm24, true, 6},
        {"extensible float", wav::Container::riff, wav::Encoding::float32, true, 2},
        {"rf64 16-bit", wav::Container::rf64, wav::Encoding::pcm16, false, 2},
        {"rf64 extensible 24-bit", wav::Container::rf64, wav::Encoding::pcm24, true, 6},
        {"bw64 24-bit", wav::Container::bw64, wav::Encoding::pcm24, false, 2},
        {"bw64 extensible float 5.1", wav::Container::bw64, wav::Encoding::float32, true, 6},
        {"odd channel count", wav::Container::riff, wav::Encoding::pcm24, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wav::Format format{c.encoding, c.channels, 48000, c.extensible};
        Programme p = programme(c.channels, 48000 * 2 + 123, 480);
        const std::string bytes = wav::file(format, p.interleaved, c.container);
        auto fromFile = envelopeOf(bytes);
        ASSERT_TRUE(fromFile.ok()) << fromFile.failure->text;
        EXPECT_EQ(fromFile.columns, p.columns);
        const auto held = wav::bytes(bytes);
        auto fromMemory = BouncedWaveformAnalyzer::envelope(held);
        ASSERT_TRUE(fromMemory.ok()) << fromMemory.failure->text;
        EXPECT_EQ(fromMemory.columns, p.columns);
    }
}

TEST(BouncedWaveformAnalyzer, OppositePhaseChannelsGiveAFlatZero) {
    std::vector<double> samples;
    for (int i = 0; i < 4800; ++i) {
        const double x = i % 2 ? 1.0 : -1.0;  // full scale in a float file
        samples.push_back(x);
        samples.push_back(-x);
    }
    auto result = envelopeOf(wav::file({wav::Encoding::float32, 2, 48000}, samples));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.columns, std::vector<float>(10, 0.0f));
}

// Float files may exceed full scale or hold non-numbers; columns stay within 0...1.
TEST(BouncedWaveformAnalyzer, FloatBeyondFullScaleIsCappedAndNaNIsSilence) {
    const double nan = std::nan("");
    std::vector<double> samples(480 * 3, 0.0);
    samples[10] = 3.5;       // column 0: over full scale
    samples[480 + 5] = nan;  // column 1: a NaN beside a quiet sample
    samples[480 + 6] = 0.25;
    samples[960 + 1] = -INFINITY;  // column 2: minus infinity
    auto result = envelopeOf(wav::file({wav::Encoding::float32, 1, 48000}, samples));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.columns, (std::vector<float>{1.0f, 0.25f, 1.0f}));
}

TEST(BouncedWaveformAnalyzer, SixtyFourChannelsAreReadSixtyFiveAreNot) {
    for (int channels : {64, 65}) {
        SCOPED_TRACE(channels);
        std::vector<double> samples(size_t(channels) * 960, 0.0);
        samples[size_t(channels) * 500] = 0.5 * channels / 64;  // one channel, one frame, column 1
        auto result = envelopeOf(wav::file({wav::Encoding::pcm16, channels, 48000}, samples));
        if (channels == 64) {
            ASSERT_TRUE(result.ok()) << result.failure->text;
            EXPECT_EQ(result.columns, (std::vector<float>{0.0f, 0.5f / 64}));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(*result.failure,
                      Failure::unreadable(
                          "nombre de canaux invraisemblable (65), fichier probablement corrompu"));
        }
    }
}

// A chunk of odd size is followed by a pad byte; the audio after it must be found where it is.
TEST(BouncedWaveformAnalyzer, ReadsPastAnOddSizedChunk) {
    wav::Format format{wav::Encoding::pcm16, 2, 48000};
    Programme p = programme(2, 4800, 480);
    auto result = envelopeOf(
        wav::file(format, p.interleaved, wav::Container::riff, {wav::chunk("LIST", "INFOodd")}));
    ASSERT_TRUE(result.ok()) << result.failure->text;
    EXPECT_EQ(result.columns, p.columns);
}

// A bounce cut short (the header promises more than the file holds) gives what is there.
TEST(BouncedWaveformAnalyzer, ACutShortBounceGivesTheColumnsItHolds) {
    wav::Format format{wav::Encoding::pcm24, 2, 48000};
    Programme p = programme(2, 48000, 480);
    std::string bytes = wav::file(format, p.interleaved);
    bytes.resize(44 + 6 * 4800 * 3 + 6 * 100);  // 30.2 columns of frames remain
    auto result = envelopeOf(bytes);
    ASSERT_TRUE(result.ok()) << result.failure->text;
    ASSERT_EQ(result.columns.size(), 31u);
    EXPECT_EQ(std::vector<float>(result.columns.begin(), result.columns.begin() + 30),
              std::vector<float>(p.columns.begin(), p.columns.begin() + 30));
}

TEST(BouncedWaveformAnalyzer, BrokenFilesFailCleanly) {
    wav::Format format{wav::Encoding::pcm16, 2, 48000};
    const std::string good = wav::file(format, std::vector<double>(9600, 0.25));
    std::string noChannels = good;
    noChannels[22] = 0;
    std::string notWave = good;
    notWave.replace(8, 4, "AVI ");

    struct Case {
        const char* name;
        std::string bytes;
        Failure::Kind kind;
    } cases[] = {
        {"empty file", "", Failure::Kind::unreadable},
        {"twelve bytes", good.substr(0, 12), Failure::Kind::unreadable},
        {"cut inside fmt", good.substr(0, 30), Failure::Kind::unreadable},
        {"no channel", noChannels, Failure::Kind::unreadable},
        {"not WAVE", notWave, Failure::Kind::unreadable},
        {"not a WAV at all", std::string(4096, 'x'), Failure::Kind::unreadable},
        {"no frame", wav::file(format, {}), Failure::Kind::empty},
        {"header only, data cut", good.substr(0, 44), Failure::Kind::empty},
        // Found by the envelope fuzz target: a corrupt ds64 chunk makes the reader seek by
        // INT64_MIN.
        {"bw64 with a corrupt ds64",
         std::string(
             "\x42\x57\x36\x34\xff\xff\xff\xff\x57\x41\x56\x45\x64\x73\x36\x34\x1c\x00\x00\x00"
             "\xd0\xf9\x00\x00\x00\x48\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x18\x00\x00\xfc"
             "\xff\x00\x00\x00\x00\x00\x00\x00\x66\x6d\x74\x20\x10\x00\x00\x00\x01\x00\x01\x00"
             "\x5d\x00\x00\x00\x2c\x01\x00\x00\x03\x00\x18\x00\x64\x61\x74\x61\x57\x41\x56\x45"
             "\x64\x73\x32\x38\x1c\x00\x00\x00\x90\x00\x04\x00\x00\x00\x00\x00\x48\x00\x00\x00"
             "\x00\x00\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x66\x6d\x74\x20"
             "\x10\x00\x00\x00\xfe\xff\x01\x00\x00\x18\x64\x61\xff\xff\xff\xff\x00\x00\x00\x00"
             "\xd0\x07\x00\xb8\x00\x00\x01\x08\x52\x00\xf0\x00\xd8\x59",
             154),
         Failure::Kind::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = envelopeOf(c.bytes);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure->kind, c.kind);
        EXPECT_TRUE(result.columns.empty());
        if (c.kind == Failure::Kind::unreadable) {
            EXPECT_FALSE(result.failure->text.empty());
        }
    }
}

// A corrupt sample rate in a small file reads the file as one column, without asking for a
// buffer of two seconds at that rate.
TEST(BouncedWaveformAnalyzer, AnAbsurdSampleRateCostsNoAbsurdBuffer) {
    std::string bytes =
        wav::file({wav::Encoding::pcm16, 64, 48000}, std::vector<double>(64 * 10, 0.25));
    bytes.replace(24, 4, wav::le32(0x7fffffff));
    auto result = envelopeOf(bytes);
    ASSERT_TRUE(result.ok()) << result.failure->text;
    EXPECT_EQ(result.columns, std::vector<float>{0.25f});
}

TEST(BouncedWaveformAnalyzer, MissingFileOrFolderIsUnreadable) {
    testing::TempDir dir;
    for (const auto& location : {dir / "nothing.wav", dir.path()}) {
        auto result = BouncedWaveformAnalyzer::envelope(location);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure->kind, Failure::Kind::unreadable);
        EXPECT_FALSE(result.failure->text.empty());
    }
}

}  // namespace
}  // namespace brontel::learn
