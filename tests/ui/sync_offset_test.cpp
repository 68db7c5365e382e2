/*
 * Checks the sync offset rules: a parameterised parse table, a comma-decimal locale, the entry
 * object's confirm, and the fixed texts. Accepted text is a whole number from -200 to 500 after
 * trimming spaces and tabs, with at most one sign, an optional ".0", or an exponent that lands in
 * range; a leading newline, a comma, units, hex, inf and nan are refused.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "ui/core/sync_offset.h"

namespace {

using brontel::ui::parseSyncOffset;

struct ParseCase {
    std::string text;
    std::optional<double> expected;
};

class SyncOffsetParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SyncOffsetParse, AcceptsWholeMillisecondsInRangeOnly) {
    const auto& c = GetParam();
    // The input is quoted in the failure message so surrounding whitespace can be seen.
    EXPECT_EQ(parseSyncOffset(c.text), c.expected) << "'" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncOffsetParse,
    ::testing::Values(
        // Accepted.
        ParseCase{"12", 12.0}, ParseCase{"+12", 12.0}, ParseCase{"12.0", 12.0},
        ParseCase{"-200", -200.0}, ParseCase{"500", 500.0}, ParseCase{"0", 0.0},
        ParseCase{"-0", 0.0}, ParseCase{"  250  ", 250.0}, ParseCase{"\t-35\t", -35.0},
        ParseCase{" \t 7 \t", 7.0}, ParseCase{"1e2", 100.0},
        // Refused: fractions, out of range, blanks, letters, units, comma decimals.
        ParseCase{"12.5", std::nullopt}, ParseCase{"250.5", std::nullopt},
        ParseCase{"501", std::nullopt}, ParseCase{"-201", std::nullopt},
        ParseCase{"1e3", std::nullopt}, ParseCase{"", std::nullopt}, ParseCase{"   ", std::nullopt},
        ParseCase{"abc", std::nullopt}, ParseCase{"12 ms", std::nullopt},
        ParseCase{"12ms", std::nullopt}, ParseCase{"12,0", std::nullopt},
        ParseCase{"1,5", std::nullopt}, ParseCase{"1 2", std::nullopt},
        ParseCase{"++12", std::nullopt}, ParseCase{"+-12", std::nullopt},
        ParseCase{"inf", std::nullopt}, ParseCase{"nan", std::nullopt},
        ParseCase{"0x10", std::nullopt}, ParseCase{"\n12", std::nullopt}));

// Qt sets the C locale from the environment; a comma-decimal locale must not change the rules.
TEST(SyncOffsetParseLocale, CommaLocaleChangesNothing) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The returned locale string can be overwritten by the next setlocale call, so it is copied
    // before switching.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 not available";
    EXPECT_EQ(parseSyncOffset("12.0"), 12.0);
    EXPECT_EQ(parseSyncOffset("12,0"), std::nullopt);
    EXPECT_EQ(brontel::ui::syncOffsetRangeLine(),
              "Positive delays the waveform. Range -200 to 500 ms. Stays on this computer.");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(SyncOffsetEntry, OkCompletesWithAValidEntryAndRefusesAnythingElse) {
    // Construction drops the fraction, 37.9 giving "37". confirm returns the value and clears
    // showInvalid on valid text, or returns nullopt and sets showInvalid.
    brontel::ui::SyncOffsetEntry entry(37.9);
    EXPECT_EQ(entry.text, "37");  // fraction dropped
    EXPECT_FALSE(entry.showInvalid);

    entry.text = "250.5";
    EXPECT_EQ(entry.confirm(), std::nullopt);
    EXPECT_TRUE(entry.showInvalid);

    entry.text = " 250 ";
    EXPECT_EQ(entry.confirm(), 250.0);
    EXPECT_FALSE(entry.showInvalid);
}

// Both texts truncate toward zero: 12.7 gives "12 ms" and -12.7 gives "-12".
TEST(SyncOffsetTexts, LinesAndButton) {
    EXPECT_EQ(brontel::ui::syncOffsetInvalidLine(), "Enter a whole number between -200 and 500.");
    EXPECT_EQ(brontel::ui::syncOffsetButtonText(0), "0 ms");
    EXPECT_EQ(brontel::ui::syncOffsetButtonText(-35), "-35 ms");
    EXPECT_EQ(brontel::ui::syncOffsetButtonText(12.7), "12 ms");
    EXPECT_EQ(brontel::ui::syncOffsetFieldText(-12.7), "-12");
}

}  // namespace
