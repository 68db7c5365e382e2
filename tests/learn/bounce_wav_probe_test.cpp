#include "learn/bounce_wav_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/temp_dir.h"
#include "learn/wav_bytes.h"

namespace brontel::learn {
namespace {

namespace wav = testing::wav;

std::optional<BounceWavShape> probeBytes(const std::string& bytes) {
    testing::TempDir dir;
    testing::writeFile(dir / "bounce.wav", bytes);
    auto fromFile = BounceWavProbe::probe(dir / "bounce.wav");
    // The in-memory probe answers the same for the same bytes.
    EXPECT_EQ(fromFile, BounceWavProbe::probe(wav::bytes(bytes)));
    return fromFile;
}

std::string riff(const std::string& chunks) {
    return "RIFF" + wav::le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

const std::string kFmtStereo48k16 =
    wav::chunk("fmt ", wav::fmtPayload({wav::Encoding::pcm16, 2, 48000}));

TEST(BounceWavProbe, ShapesOfRealHeaders) {
    const std::vector<double> second(96000, 0.1);
    struct Case {
        const char* name;
        std::string bytes;
        BounceWavShape shape;
    } cases[] = {
        {"riff 16-bit stereo", wav::file({wav::Encoding::pcm16, 2, 48000}, second), {44, 192000}},
        {"riff 24-bit 5.1 extensible",
         wav::file({wav::Encoding::pcm24, 6, 48000, true}, second),
         {68, 864000}},
        {"rf64 float stereo 96k",
         wav::file({wav::Encoding::float32, 2, 96000}, second, wav::Container::rf64),
         {80, 768000}},
        {"bw64 24-bit mono 44.1k",
         wav::file({wav::Encoding::pcm24, 1, 44100}, second, wav::Container::bw64),
         {80, 132300}},
        // A bounce just begun: the header is all there is.
        {"header of a growing file", riff(kFmtStereo48k16 + "data" + wav::le32(0)), {44, 192000}},
        // Odd widths sit in whole bytes: 12-bit samples take two, as in the file.
        {"12-bit stereo",
         [] {
             std::string s =
                 wav::file({wav::Encoding::pcm16, 2, 48000}, std::vector<double>(96, 0));
             return s.replace(34, 2, wav::le16(12));
         }(),
         {44, 192000}},
        // A later "fmt " overrides an earlier one.
        {"two fmt chunks",
         riff(wav::chunk("fmt ", wav::fmtPayload({wav::Encoding::pcm24, 6, 96000})) +
              kFmtStereo48k16 + wav::chunk("data", "")),
         {68, 192000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probeBytes(c.bytes), c.shape);
    }
}

// Chunks of odd size are followed by a pad byte that their size does not count.
TEST(BounceWavProbe, StepsOverThePadByteOfOddChunks) {
    const std::string oddFmt =
        wav::chunk("fmt ", wav::fmtPayload({wav::Encoding::pcm16, 2, 48000}) + "x");  // 17 bytes
    EXPECT_EQ(probeBytes(riff(oddFmt + wav::chunk("data", "abcd"))),
              (BounceWavShape{12 + 8 + 18 + 8, 192000}));
    EXPECT_EQ(probeBytes(riff(kFmtStereo48k16 + wav::chunk("LIST", "INFOodd") +
                              wav::chunk("bext", std::string(601, ' ')) + wav::chunk("data", ""))),
              (BounceWavShape{12 + 24 + 16 + 610 + 8, 192000}));
}

// Only the first 8,192 bytes are read: a "data" header that ends within them is found, one that
// ends past them is not, however much of the file follows.
TEST(BounceWavProbe, FindsTheDataHeaderOnlyWithinTheFirst8192Bytes) {
    for (int junk : {8138, 8140, 8142, 20000}) {
        SCOPED_TRACE(junk);
        const std::string bytes =
            riff(kFmtStereo48k16 + wav::chunk("JUNK", std::string(size_t(junk), '\0')) +
                 wav::chunk("data", std::string(50000, '\1')));
        const int64_t dataHeader = 12 + 24 + 8 + junk;
        auto shape = probeBytes(bytes);
        if (dataHeader + 8 <= 8192) {
            EXPECT_EQ(shape, (BounceWavShape{dataHeader + 8, 192000}));
        } else {
            EXPECT_EQ(shape, std::nullopt);
        }
    }
}

TEST(BounceWavProbe, GivesNoShapeForBrokenOrForeignHeaders) {
    const std::string good =
        wav::file({wav::Encoding::pcm16, 2, 48000}, std::vector<double>(960, 0.1));
    auto with = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"twelve bytes", good.substr(0, 12)},
        {"thirteen bytes", good.substr(0, 13)},
        {"cut inside the fmt fields", good.substr(0, 12 + 23)},
        {"cut inside the data header", good.substr(0, 43)},
        {"wrong magic", with(0, "RIFX")},
        {"not WAVE", with(8, "AIFF")},
        {"no channel", with(22, wav::le16(0))},
        {"no sample rate", with(24, wav::le32(0))},
        {"no bits per sample", with(34, wav::le16(0))},
        // Narrower than a byte: no byte rate follows, and the reader refuses them anyway.
        {"4 bits per sample", with(34, wav::le16(4))},
        {"7 bits per sample", with(34, wav::le16(7))},
        {"data before fmt", riff(wav::chunk("data", "") + kFmtStereo48k16)},
        {"no data chunk", riff(kFmtStereo48k16 + wav::chunk("LIST", "INFO"))},
        {"chunk size runs off the end",
         riff(kFmtStereo48k16 + "LIST" + wav::le32(0xFFFFFFFF) + "data")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probeBytes(c.bytes), std::nullopt);
    }
}

TEST(BounceWavProbe, GivesNoShapeForWhatIsNoReadableFile) {
    testing::TempDir dir;
    EXPECT_EQ(BounceWavProbe::probe(dir / "missing.wav"), std::nullopt);
    EXPECT_EQ(BounceWavProbe::probe(dir.path()), std::nullopt);
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    EXPECT_EQ(BounceWavProbe::probe(dir / "fifo.wav"), std::nullopt);  // and does not block
}

}  // namespace
}  // namespace brontel::learn
