#include "link/plugin_messages.h"

#include <gtest/gtest.h>

#include "base/format.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

using namespace brontel::link;

namespace {

struct EncodeCase {
    const char* name;
    std::string written;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const EncodeCase& c) {
    return os << c.name;
}

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, WritesExactly) {
    EXPECT_EQ(GetParam().written, GetParam().expected);
    // Every message the application writes is one valid JSON object on one line.
    EXPECT_EQ(GetParam().written.find('\n'), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(GetParam().written));
}

SessionLiteSettings someLook() {
    SessionLiteSettings s;
    s.r = 1.0;
    s.g = 0.1;
    s.b = 0.333;
    s.a = 0.8;
    s.pr = 1.0 / 3.0;
    s.pg = 0.00001;
    s.pb = 0.0;
    s.pa = 1.0;
    s.bgop = 0.25;
    s.outline = 1.0;
    s.gain = 2.5;
    s.look = 12.0;
    s.phratio = 0.5;
    return s;
}

// clang-format off
const EncodeCase kCases[] = {
    {"Welcome", welcomeMessage(), R"({"type":"welcome"})"},
    {"ClearWaveform", clearWaveformMessage(), R"({"type":"clear_waveform"})"},
    {"LearnStarted", learnStartedMessage(), R"({"type":"learn_started"})"},
    {"OfflineDone", offlineDoneMessage(), R"({"type":"offline_done"})"},
    {"LiteSettingsDefaults", setLiteSettingsMessage(SessionLiteSettings{}),
     R"({"type":"set_lite_settings","r":0.0,"g":0.0,"b":0.0,"a":1.0,"pr":0.0,"pg":0.0,"pb":0.0,)"
     R"("pa":1.0,"bgop":0.25,"outline":0.0,"gain":1.0,"look":9.5,"phratio":0.25})"},
    {"LiteSettingsShortestRoundTrip", setLiteSettingsMessage(someLook()),
     R"({"type":"set_lite_settings","r":1.0,"g":0.1,"b":0.333,"a":0.8,"pr":0.3333333333333333,)"
     R"("pg":1e-05,"pb":0.0,"pa":1.0,"bgop":0.25,"outline":1.0,"gain":2.5,"look":12.0,"phratio":0.5})"},
    {"OfflineErrorPlain", offlineErrorMessage("Not enough disk space"),
     R"({"type":"offline_error","reason":"Not enough disk space"})"},
    {"OfflineErrorEscapes", offlineErrorMessage("say \"hi\"\nC:\\dir\tx\ry é"),
     R"({"type":"offline_error","reason":"say \"hi\"\nC:\\dir\tx\ry é"})"},
    // An escape already in the text is escaped again, since backslash goes first.
    {"OfflineErrorBackslashFirst", offlineErrorMessage("\\n"),
     R"({"type":"offline_error","reason":"\\n"})"},
    {"OfflineErrorOtherControlCharacter", offlineErrorMessage(std::string("a\x01" "b\x1f", 4)),
     R"({"type":"offline_error","reason":"a\u0001b\u001f"})"},
    {"StoreWaveform", storeWaveformMessage(0.0, std::vector<float>{0.5f, 1.0f}),
     R"({"type":"store_waveform","band":1,"start":0.0,"samples":[0.5000,1.0000]})"},
    {"StoreWaveformEmpty", storeWaveformMessage(3601.5, std::vector<float>{}),
     R"({"type":"store_waveform","band":1,"start":3601.5,"samples":[]})"},
    {"StoreWaveformFourDecimals",
     storeWaveformMessage(12.34, std::vector<float>{0.12345f, 0.99996f, 0.0f, -0.00001f, 1.5f, 123.0f}),
     R"({"type":"store_waveform","band":1,"start":12.34,)"
     R"("samples":[0.1235,1.0000,0.0000,-0.0000,1.5000,123.0000]})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Messages, EncodeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OfflineErrorMessage, ReasonReadsBackUnchanged) {
    const std::string reason = "Helper \"ptsl_learn\" failed:\r\n\tC:\\x\x02 — réessayez";
    const auto parsed = nlohmann::json::parse(offlineErrorMessage(reason));
    EXPECT_EQ(parsed.at("type"), "offline_error");
    EXPECT_EQ(parsed.at("reason").get<std::string>(), reason);
}

// The samples are written by a fast path of our own; it must give the very text "%.4f" gives,
// rounding ties to even, for every kind of float (the slow path included).
TEST(OfflineErrorMessage, ANameThatIsNotUtf8StillGivesAValidLine) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"on \xE9t\xE9", "on " + r + "t" + r},           // Latin-1 letters
        {"caf\xC3\xA9", "caf\xC3\xA9"},                  // valid UTF-8 is kept
        {"x\xE2\x82", "x" + r},                          // a cut-off sequence: one replacement
        {"\xC0\xAF", r + r},                             // an overlong form
        {"\xED\xA0\x80", r + r + r},                     // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},             // beyond U+10FFFF
        {"\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok"},  // four bytes, valid
    };
    for (const auto& c : cases) {
        const std::string line = brontel::link::offlineErrorMessage(c.in);
        EXPECT_EQ(line, R"({"type":"offline_error","reason":")" + c.out + "\"}");
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
}

TEST(StoreWaveformMessage, SamplesAreWrittenAsFourDecimalPrintfWould) {
    std::vector<float> samples;
    // Every sixteenth of a 65536th across the usual range, both signs.
    for (int i = -4 * 65536; i <= 4 * 65536; ++i)
        samples.push_back(static_cast<float>(i) / 65536.0f);
    // Around each rounding boundary k + 0.5 ten-thousandths: the nearest floats on both sides, and
    // exact ties (multiples of 1/32), which round to even.
    for (int k = 0; k < 20000; ++k) {
        const float mid = (static_cast<float>(k) + 0.5f) / 10000.0f;
        samples.push_back(std::nextafter(mid, 0.0f));
        samples.push_back(mid);
        samples.push_back(std::nextafter(mid, 1.0f));
    }
    for (int k = 0; k < 5000; ++k) samples.push_back(static_cast<float>(k) / 32.0f);
    // Large, tiny, negative zero, the edge of the fast range, and whatever bit patterns give.
    for (float v : {-0.0f, 1e-30f, -1e-30f, 99999.99f, 99999.9921875f, 100000.0f, -100000.0f,
                    123456.78f, 3.4e38f, -3.4e38f, 1.17549435e-38f})
        samples.push_back(v);
    uint32_t state = 2463534242u;
    for (int i = 0; i < 200000; ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        float v;
        std::memcpy(&v, &state, sizeof v);
        if (std::isfinite(v)) samples.push_back(v);
    }

    std::string expected = R"({"type":"store_waveform","band":1,"start":1.5,"samples":[)";
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i) expected += ',';
        brontel::base::appendFixed4(expected, samples[i]);
    }
    expected += "]}";
    const std::string written = storeWaveformMessage(1.5, samples);
    if (written != expected) {
        // Name the first sample that differs rather than print two huge strings.
        size_t at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at]) ++at;
        const size_t from = at < 40 ? 0 : at - 40;
        FAIL() << "differs at byte " << at << ": ..." << written.substr(from, 80) << " vs ..."
               << expected.substr(from, 80);
    }
    // The reference itself is the C library's "%.4f" on a tie and its neighbours.
    EXPECT_EQ(brontel::base::formatFixed4(1.0f / 32.0f), "0.0312");
    EXPECT_EQ(brontel::base::formatFixed4(3.0f / 32.0f), "0.0938");
    EXPECT_EQ(brontel::base::formatFixed4(std::nextafter(1.0f / 32.0f, 1.0f)), "0.0313");
}

TEST(StoreWaveformMessage, SamplesReadBackWithinHalfAStep) {
    std::vector<float> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<float>(i) / 997.0f);
    const auto parsed = nlohmann::json::parse(storeWaveformMessage(-0.25, samples));
    EXPECT_EQ(parsed.at("start").get<double>(), -0.25);
    const auto& list = parsed.at("samples");
    ASSERT_EQ(list.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(list[i].get<double>(), samples[i], 0.00005 + 1e-9) << i;
}

}  // namespace
