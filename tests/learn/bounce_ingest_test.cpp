/*
 * Tests readBounce, which finds the bounce WAV in a learn's work folder, returns its envelope of
 * levels and a comma-separated sample list, and deletes the folder whatever the outcome. It also
 * tests the duration texts of learnedSummaryReason and formatDuration.
 */
#include "learn/bounce_ingest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "learn/format_duration.h"
#include "learn/wav_bytes.h"

namespace brontel::learn {
namespace {

namespace wav = testing::wav;
namespace fs = std::filesystem;
using namespace std::string_literals;

// A learn's work folder holding the given files.
fs::path workFolder(const testing::TempDir& dir,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    // The name is fixed, so calling workFolder again in one test recreates the same folder after
    // readBounce has removed it.
    fs::path folder = dir / "brontel_learn_0A1B2C3D-0000-4000-8000-000000000000";
    fs::create_directory(folder);
    for (const auto& [name, bytes] : files) testing::writeFile(folder / name, bytes);
    return folder;
}

// Mono, one column per level given.
std::string monoBounce(const std::vector<double>& levels) {
    std::vector<double> samples;
    for (double level : levels) {
        // Each level gets 480 silent samples with the level written 7 from the end, and the test
        // expects one envelope value per such block.
        samples.insert(samples.end(), 480, 0.0);
        samples[samples.size() - 7] = level;
    }
    return wav::file({wav::Encoding::float32, 1, 48000}, samples);
}

TEST(ReadBounce, GivesTheEnvelopeAndItsSampleListThenDeletesTheFolder) {
    testing::TempDir dir;
    fs::path folder =
        workFolder(dir, {{"bounce.wav", monoBounce({0.125, 0.5, 0.0, 1.0, 0.33337})}});
    BounceReading reading = readBounce(folder);
    ASSERT_TRUE(reading.envelope);
    EXPECT_EQ(*reading.envelope, (std::vector<float>{0.125f, 0.5f, 0.0f, 1.0f, 0.33337f}));
    // The list keeps four decimals: 0.33337 is written 0.3334, while the envelope holds the float.
    EXPECT_EQ(reading.sampleList, "0.1250,0.5000,0.0000,1.0000,0.3334");
    EXPECT_FALSE(fs::exists(folder));
}

// Whatever goes wrong, the learn ends with "No audio detected" and no work folder left.
TEST(ReadBounce, SilenceAndEveryFailureGiveNoEnvelope) {
    std::vector<double> oppositePhase;
    // Full-scale left and right are exact negatives in every frame, so their sum is zero, and the
    // case expects no envelope.
    for (int i = 0; i < 48240; ++i) {
        const double x = i % 2 ? 32767.0 / 32768 : -32767.0 / 32768;
        oppositePhase.push_back(x);
        oppositePhase.push_back(-x);
    }
    // Each case must end with no envelope, an empty list and no folder: cancelling channels,
    // levels no louder than 0.001, no frames, a fmt chunk too short for its fields, only an .aif,
    // or nothing at all.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"opposite phase at full scale",
         {{"bounce.wav", wav::file({wav::Encoding::pcm16, 2, 48000}, oppositePhase)}}},
        {"quieter than 0.001", {{"bounce.wav", monoBounce({0.001, 0.0005})}}},
        {"no frame", {{"bounce.wav", wav::file({wav::Encoding::pcm16, 2, 48000}, {})}}},
        {"corrupt header", {{"bounce.wav", "RIFF\x10\0\0\0WAVEfmt \x02\0\0\0xx"s}}},
        {"no wav in the folder", {{"bounce.aif", monoBounce({0.5})}}},
        {"empty folder", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        fs::path folder = workFolder(dir, c.files);
        BounceReading reading = readBounce(folder);
        EXPECT_FALSE(reading.envelope);
        EXPECT_TRUE(reading.sampleList.empty());
        EXPECT_FALSE(fs::exists(folder));
    }
    testing::TempDir dir;
    EXPECT_FALSE(readBounce(dir / "never_made").envelope);
}

// The first ".wav" of the folder in name order, whatever the case of its extension.
TEST(ReadBounce, ReadsTheOneWavOfTheFolderAndRefusesSeveral) {
    testing::TempDir dir;
    fs::path folder = workFolder(
        dir,
        {{"a.txt", "text"}, {"b.WAV", monoBounce({0.25})}, {"bounce.wav.tmp", monoBounce({0.5})}});
    fs::create_directories(folder / "sub");
    testing::writeFile(folder / "sub" / "c.wav", monoBounce({0.75}));
    BounceReading reading = readBounce(folder);
    ASSERT_TRUE(reading.envelope);
    EXPECT_EQ(*reading.envelope, std::vector<float>{0.25f});
    EXPECT_FALSE(reading.refusal);

    // Two WAVs give kSeveralBounceFilesReason, and the folder is still deleted.
    folder = workFolder(dir, {{"c.wav", monoBounce({0.75})}, {"b.WAV", monoBounce({0.25})}});
    reading = readBounce(folder);
    EXPECT_FALSE(reading.envelope);
    EXPECT_EQ(reading.refusal, std::string(kSeveralBounceFilesReason));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(LearnSummary, SaysHowLongEachPartTook) {
    // Each part is rounded on its own, and analysis is total minus bounce, floored at 0: 65.2 -
    // 58.4 = 6.8 shows 7 s, and 3.0 - 4.0 shows 0 s.
    struct Case {
        double total, bounce;
        const char* text;
    } cases[] = {
        {65.2, 58.4, "Learned in 1 min 05 s (bounce 58 s, analysis 7 s)"},
        {3.0, 4.0, "Learned in 3 s (bounce 4 s, analysis 0 s)"},  // analysis never below 0
        {0.4, 0.0, "Learned in 0 s (bounce 0 s, analysis 0 s)"},
        {3725.5, 3600.0, "Learned in 62 min 06 s (bounce 60 min 00 s, analysis 2 min 06 s)"},
    };
    for (const Case& c : cases) EXPECT_EQ(learnedSummaryReason(c.total, c.bounce), c.text);
}

TEST(FormatDuration, RoundsToTheSecondAndCountsMinutesFromSixty) {
    // Seconds round half up before the switch to minutes, so 59.5 gives 1 min 00 s; minutes never
    // roll into hours, so 7199.6 gives 120 min 00 s.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 s"},           {0.49, "0 s"},      {0.5, "1 s"},         {59.49, "59 s"},
        {59.5, "1 min 00 s"}, {65, "1 min 05 s"}, {600, "10 min 00 s"}, {7199.6, "120 min 00 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace brontel::learn
