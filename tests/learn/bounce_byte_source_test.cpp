/*
 * Tests BounceByteSource, which serves a bounce from a file through openFile or from held bytes
 * through overMemory, with file-like read, seek and tell. Both paths must give the same bytes,
 * with a leading "BW64" shown as "RF64". Seeks may pass the end but not the start or INT64_MAX,
 * large reads must be exact, and anything that is not a regular file is refused.
 */
#include "learn/bounce_byte_source.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "common/temp_dir.h"
#include "learn/wav_bytes.h"

namespace brontel::learn {
namespace {

// Reads the whole source in pieces of `step` bytes.
std::string readAll(BounceByteSource& source, int step) {
    // read returns the count it copied and 0 at the end, which stops the loop; only that many
    // bytes of piece are kept.
    std::string out;
    std::string piece(size_t(step), '\0');
    while (int64_t n = source.read(piece.data(), step)) out.append(piece, 0, size_t(n));
    return out;
}

// The file and memory paths read alike, whatever the read sizes, and show "BW64" as "RF64" in
// the first four bytes only.
TEST(BounceByteSource, PresentsBw64AsRf64HoweverItIsRead) {
    const std::string body = "\xff\xff\xff\xffWAVEds64 BW64 stays here";
    // In "BW6" the fourth byte is the body's \xff, so the first four bytes are not "BW64" and stay
    // as written; the "BW64" inside the body checks that nothing past byte 3 is rewritten.
    struct Case {
        std::string magic, shown;
    } cases[] = {{"BW64", "RF64"}, {"RF64", "RF64"}, {"RIFF", "RIFF"}, {"BW6", "BW6"}};
    testing::TempDir dir;
    for (const Case& c : cases) {
        const std::string bytes = c.magic + body;
        const std::string shown = c.shown + body;
        testing::writeFile(dir / "f.wav", bytes);
        // Steps of 1, 3 and 5 split the four magic bytes across reads, so the rewrite must hold
        // whichever reads cover them.
        for (int step : {1, 3, 4, 5, 64}) {
            SCOPED_TRACE(c.magic + " in steps of " + std::to_string(step));
            std::string error;
            auto file = BounceByteSource::openFile(dir / "f.wav", error);
            ASSERT_TRUE(file) << error;
            EXPECT_EQ(file->length(), int64_t(bytes.size()));
            EXPECT_EQ(readAll(*file, step), shown);
            const auto held = testing::wav::bytes(bytes);
            auto memory = BounceByteSource::overMemory(held);
            EXPECT_EQ(readAll(memory, step), shown);
        }
    }
}

TEST(BounceByteSource, SeeksLikeAFile) {
    const auto bytes = testing::wav::bytes("BW64abcdefgh");
    auto source = BounceByteSource::overMemory(bytes);
    char c[4] = {};
    EXPECT_EQ(source.seek(2, SEEK_SET), 2);
    EXPECT_EQ(source.read(c, 3), 3);
    EXPECT_EQ(std::string(c, 3), "64a");
    EXPECT_EQ(source.seek(-2, SEEK_CUR), 3);
    EXPECT_EQ(source.read(c, 1), 1);
    EXPECT_EQ(c[0], '4');
    // The length is 12, so -1 from the end lands on 11, the 'h', and a read of 4 gets only 1 byte.
    EXPECT_EQ(source.seek(-1, SEEK_END), 11);
    EXPECT_EQ(source.read(c, 4), 1);
    EXPECT_EQ(c[0], 'h');
    // Past the end reads nothing; before the start is refused and leaves the position.
    EXPECT_EQ(source.seek(100, SEEK_SET), 100);
    EXPECT_EQ(source.read(c, 4), 0);
    EXPECT_EQ(source.seek(-101, SEEK_CUR), -1);
    EXPECT_EQ(source.tell(), 100);
    EXPECT_FALSE(source.ioError());
}

// A corrupt 64-bit size field reaches the seek as an extreme offset: refused without overflow,
// the position left where it was.
TEST(BounceByteSource, ExtremeOffsetsAreRefusedWithoutOverflow) {
    const auto bytes = testing::wav::bytes("BW64abcdefgh");
    constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    // With length 12, -12 from the end is 0 and -13 is before the start; kMax - 12 from the end is
    // exactly kMax, while kMax from the end would pass INT64_MAX, so it is refused.
    struct Case {
        int64_t offset;
        int whence;
        int64_t expected;
    } cases[] = {
        {kMin, SEEK_SET, -1},        {kMin, SEEK_CUR, -1},     {kMin, SEEK_END, -1},
        {kMin + 1, SEEK_SET, -1},    {kMin + 1, SEEK_END, -1}, {-13, SEEK_END, -1},
        {-12, SEEK_END, 0},          {kMax, SEEK_SET, kMax},   {kMax, SEEK_END, -1},
        {kMax - 12, SEEK_END, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " whence " + std::to_string(c.whence));
        auto source = BounceByteSource::overMemory(bytes);
        ASSERT_EQ(source.seek(5, SEEK_SET), 5);
        EXPECT_EQ(source.seek(c.offset, c.whence), c.expected);
        // Each case starts at 5, so a refused seek must leave tell at 5.
        EXPECT_EQ(source.tell(), c.expected < 0 ? 5 : c.expected);
    }
}

// Reads of every size at every place, across the file source's read-ahead blocks, give the
// file's bytes.
TEST(BounceByteSource, ReadsAnyRangeOfALargeFile) {
    std::string bytes(600'000, '\0');
    uint32_t state = 7;
    // A linear congruential step fills the file with varied bytes, so a range read from the wrong
    // place would not match.
    for (char& c : bytes) c = char((state = state * 1664525u + 1013904223u) >> 24);
    testing::TempDir dir;
    testing::writeFile(dir / "big.wav", bytes);
    std::string error;
    auto file = BounceByteSource::openFile(dir / "big.wav", error);
    ASSERT_TRUE(file) << error;
    // Several ranges start at or just before 262,144 or 524,288 so that they cross those
    // multiples, and {599'990, 64} runs past the end.
    struct Read {
        int64_t offset, count;
    } reads[] = {
        {0, 12},      {12, 8},       {20, 300'000}, {262'140, 10}, {262'150, 4096},
        {100, 50},    {524'280, 20}, {0, 600'000},  {599'990, 64}, {262'144, 262'144},
        {300'000, 1}, {299'999, 2},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
        ASSERT_EQ(file->seek(r.offset, SEEK_SET), r.offset);
        std::string got(size_t(r.count), '\0');
        // A read past the end returns what remains: for {599'990, 64} that is 10 bytes, and tell
        // then stands at 600,000.
        const int64_t expected = std::min<int64_t>(r.count, int64_t(bytes.size()) - r.offset);
        ASSERT_EQ(file->read(got.data(), r.count), expected);
        got.resize(size_t(expected));
        EXPECT_EQ(got, bytes.substr(size_t(r.offset), size_t(expected)));
        EXPECT_EQ(file->tell(), r.offset + expected);
    }
    EXPECT_FALSE(file->ioError());
}

TEST(BounceByteSource, RefusesWhatIsNoRegularFile) {
    testing::TempDir dir;
    std::string error;
    EXPECT_FALSE(BounceByteSource::openFile(dir / "missing.wav", error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(BounceByteSource::openFile(dir.path(), error));
    EXPECT_FALSE(error.empty());
    // A fifo under the bounce's name must not block the reader.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    error.clear();
    EXPECT_FALSE(BounceByteSource::openFile(dir / "fifo.wav", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace brontel::learn
