/*
 * Checks the number formatting and parsing in base/format.h, which must ignore the process locale.
 * The CommaLocale fixture switches the whole process to fr_FR.UTF-8, whose decimal separator is a
 * comma, and every formatter must still write a point. formatWireDouble must give the shortest
 * text that parses back to the same double, and parseDouble must accept only a whole, bare number.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "base/format.h"

using namespace brontel::base;

namespace {
// Runs the formatting under a comma-decimal locale: "." must come out anyway.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is copied into a std::string because the pointer setlocale returns may be
        // overwritten by the next setlocale call.
        old_ = std::setlocale(LC_ALL, nullptr);
        // The test is skipped rather than failed on systems where this locale is not installed.
        if (!std::setlocale(LC_ALL, "fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 not generated";
        ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, old_.c_str()); }
    std::string old_;
};
}  // namespace

TEST_F(CommaLocale, WireDoubleIsShortestRoundTripWithAFractionalPart) {
    // Whole numbers keep a trailing ".0", and -0.0 keeps its sign. Values below 1e-4, or from 1e16
    // up, switch to exponent form with at least two exponent digits, as in 1e-05 and 1e+16.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.25, "0.25"},
        {9.5, "9.5"},
        {3601.5, "3601.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-12.0, "-12.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {123456789012345.0, "123456789012345.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {2.5e16, "2.5e+16"},
        {1e300, "1e+300"},
        {0.255, "0.255"},
        {0.2007042253521127, "0.2007042253521127"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(formatWireDouble(value), text) << value;
        double back = 0;
        // Each output must parse back to exactly the same double, under the comma locale as well.
        ASSERT_TRUE(parseDouble(formatWireDouble(value), back)) << text;
        EXPECT_EQ(back, value) << text;
    }
}

TEST_F(CommaLocale, FixedFourDecimalsLikeCPrintf) {
    // Rounded to four places as printf's %.4f does: 0.12345f becomes 0.1235, and 0.00004f becomes
    // 0.0000.
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5000"}, {1.0f, "1.0000"}, {0.0f, "0.0000"}, {0.12345f, "0.1235"},
        {0.00004f, "0.0000"}, {-0.25f, "-0.2500"}, {12.0f, "12.0000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatFixed4(value), text) << value;
    std::string out = "[";
    // appendFixed4 appends to the end of an existing string and adds no separator of its own.
    appendFixed4(out, 0.5f);
    out += ',';
    appendFixed4(out, 1.0f);
    EXPECT_EQ(out, "[0.5000,1.0000");
}

TEST_F(CommaLocale, PrintfStyleFormattingUsesAPoint) {
    // %6.0f pads to a width of six but never truncates, so 1234567 takes all seven digits.
    EXPECT_EQ(sprintf("%6.0fms", 1534.4), "  1534ms");
    EXPECT_EQ(sprintf("%6.0fms", 1234567.0), "1234567ms");
    EXPECT_EQ(sprintf("%.3f s | %d | %s", 1.5, 42, "ok"), "1.500 s | 42 | ok");
    // The exact tie -0.25 rounds to -0.2 at one place, as C printf does.
    EXPECT_EQ(sprintf("%+.1f", -0.25), "-0.2");
}

// This test runs without the fixture, so the parser's rules are checked in the default locale.
TEST(ParseDouble, WholeTextOnly) {
    double v = 0;
    EXPECT_TRUE(parseDouble("12.5", v));
    EXPECT_EQ(v, 12.5);
    EXPECT_TRUE(parseDouble("1e-05", v));
    EXPECT_EQ(v, 1e-05);
    // An empty string, a leading or trailing space, an explicit plus sign and a comma decimal
    // separator are all rejected.
    EXPECT_FALSE(parseDouble("", v));
    EXPECT_FALSE(parseDouble(" 1", v));
    EXPECT_FALSE(parseDouble("1 ", v));
    EXPECT_FALSE(parseDouble("+1", v));
    EXPECT_FALSE(parseDouble("1,5", v));
}
