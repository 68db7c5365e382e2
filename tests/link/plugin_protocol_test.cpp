/*
 * Tests how PluginProtocol turns one text line from the plug-in into calls on an endpoint.
 * parseAndDispatch decodes the line and posts the resulting work to the main queue it was given,
 * and RecordingEndpoint records each call as a string once that queue runs. The table cases pair a
 * line with the exact calls it must produce, and an empty list means the line is dropped. Lines
 * that begin with the exact compact cache prefix go through their own scanner and can also be
 * checked directly with parseCacheMessage. The remaining tests cover arrival order, when the
 * receive time is taken, weak ownership of the endpoint, stop traces going to the diagnostic log,
 * and exact, exponent-aware and locale-independent number reading in cache lines.
 */
#include "link/plugin_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <deque>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "link/recording_endpoint.h"
#include "support/diagnostic_log.h"

using namespace std::chrono_literals;
using brontel::base::ManualMainQueue;
using brontel::link::parseCacheMessage;
using brontel::link::PluginProtocol;
using brontel::testing::RecordingEndpoint;
using Calls = std::vector<std::string>;

namespace {

// The manual queue starts at host time 1 s: that is the receive time of every tick below.
constexpr const char* kAt = "at=1000000000";

// One decode case: the name becomes the gtest case name, and the expected calls are compared in
// order, so an empty list asserts that the line reaches the endpoint not at all.
struct DecodeCase {
    const char* name;
    std::string line;
    Calls expected;
};

// Only the name is printed, so a failing case is reported by its name and not by its full line.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.name;
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Each case builds a fresh queue, endpoint and protocol, so no state carries over from one line to
// the next.
TEST_P(DecodeTable, LineGivesTheseEndpointCalls) {
    ManualMainQueue queue;
    auto endpoint = std::make_shared<RecordingEndpoint>();
    // The manual queue serves both as the queue the protocol posts to and as the source of its
    // host clock, and that clock gives the at= value in every tick.
    PluginProtocol protocol(queue, queue.hostClock(), endpoint);
    protocol.parseAndDispatch(GetParam().line);
    // Nothing reaches the endpoint before the main queue runs.
    EXPECT_TRUE(endpoint->calls().empty());
    // Dispatch is deferred: the calls are only recorded once the posted tasks run here.
    queue.runUntilIdle();
    EXPECT_EQ(endpoint->calls(), GetParam().expected) << GetParam().line;
}

std::string tick(const std::string& rest, const std::string& sel = "none") {
    return "updateFromPlugin(" + rest + " " + kAt + " sel=" + sel + ")";
}

// clang-format off
const DecodeCase kCacheCases[] = {
    {"WithStart", R"({"type":"cache","rate":100,"start":12.5,"samples":[0.1,0.2,0.3]})",
     {"loadPluginCache([0.1,0.2,0.3] rate=100.0 start=12.5)"}},
    {"WithoutStartBeginsAtZero", R"({"type":"cache","rate":100,"samples":[0.1,0.2,0.3]})",
     {"loadPluginCache([0.1,0.2,0.3] rate=100.0 start=0.0)"}},
    {"StartThatDoesNotConvertIsZero", R"({"type":"cache","rate":100,"start":"x","samples":[1]})",
     {"loadPluginCache([1] rate=100.0 start=0.0)"}},
    {"StartBeyondDoubleRangeDropped",
     R"({"type":"cache","rate":100,"start":)" + std::string(400, '9') + R"(,"samples":[1]})", {}},
    {"RateBeyondDoubleRangeDropped",
     R"({"type":"cache","rate":)" + std::string(400, '9') + R"(,"samples":[1]})", {}},
    {"NegativeStartKept", R"({"type":"cache","rate":100,"start":-2.5,"samples":[1]})",
     {"loadPluginCache([1] rate=100.0 start=-2.5)"}},
    {"BandOne", R"({"type":"cache","rate":100,"band":1,"samples":[0.5]})",
     {"loadPluginCache([0.5] rate=100.0 start=0.0)"}},
    {"BandTruncatedTowardZero", R"({"type":"cache","rate":100,"band":1.9,"samples":[0.5]})",
     {"loadPluginCache([0.5] rate=100.0 start=0.0)"}},
    {"BandTwoDropped", R"({"type":"cache","rate":100,"start":12.5,"band":2,"samples":[0.1,0.2,0.3]})",
     {}},
    {"BandBelowOneDropped", R"({"type":"cache","rate":100,"band":0.5,"samples":[0.5]})", {}},
    {"BandBeyond64BitsDropped",
     R"({"type":"cache","rate":100,"band":99999999999999999999,"samples":[0.5]})", {}},
    {"BandBeyondDoubleRangeDropped",
     R"({"type":"cache","rate":100,"band":)" + std::string(400, '9') + R"(,"samples":[0.5]})", {}},
    {"BandThatDoesNotConvertIsOne", R"({"type":"cache","rate":100,"band":"x","samples":[0.5]})",
     {"loadPluginCache([0.5] rate=100.0 start=0.0)"}},
    {"RateWithSpaceDropped", R"({"type":"cache","rate": 100,"samples":[0.1,0.2,0.3]})", {}},
    {"RateMissingDropped", R"({"type":"cache","samples":[0.1]})", {}},
    {"RateZeroDropped", R"({"type":"cache","rate":0,"samples":[0.1]})", {}},
    {"RateNegativeDropped", R"({"type":"cache","rate":-100,"samples":[0.1]})", {}},
    {"RateMalformedDropped", R"({"type":"cache","rate":1.2.3,"samples":[0.1]})", {}},
    {"RateAfterSamplesFound", R"({"type":"cache","samples":[0.25],"rate":50})",
     {"loadPluginCache([0.25] rate=50.0 start=0.0)"}},
    {"SamplesMissingDropped", R"({"type":"cache","rate":100})", {}},
    {"SamplesUnclosedDropped", R"({"type":"cache","rate":100,"samples":[0.1,0.2)", {}},
    {"EmptySamplesStillInstalled", R"({"type":"cache","rate":100,"samples":[]})",
     {"loadPluginCache([] rate=100.0 start=0.0)"}},
    {"EmptyAndBadPiecesSkipped", R"({"type":"cache","rate":100,"samples":[0.1,,0.2,x,0.3]})",
     {"loadPluginCache([0.1,0.2,0.3] rate=100.0 start=0.0)"}},
    {"LeadingSpaceOrTrailingGarbageSkipped",
     R"({"type":"cache","rate":100,"samples":[0.1, 0.2,0.3abc,0.4 ,-0.5,5e-1]})",
     {"loadPluginCache([0.1,-0.5,0.5] rate=100.0 start=0.0)"}},
    {"NonFiniteSamplesSkipped",
     R"({"type":"cache","rate":100,"samples":[nan,0.1,inf,-infinity,1e39,0.2]})",
     {"loadPluginCache([0.1,0.2] rate=100.0 start=0.0)"}},
    {"TooSmallForAFloatIsSilence", R"({"type":"cache","rate":100,"samples":[0.1,1e-60,0.2]})",
     {"loadPluginCache([0.1,0,0.2] rate=100.0 start=0.0)"}},
    {"CarriageReturnAfterTheMessage", "{\"type\":\"cache\",\"rate\":100,\"samples\":[0.5]}\r",
     {"loadPluginCache([0.5] rate=100.0 start=0.0)"}},
    // Only the exact compact prefix selects the scanner; any other layout is an unknown type.
    {"SpacedPrefixIgnored", R"({"type": "cache","rate":100,"samples":[0.1]})", {}},
    {"TypeNotFirstIgnored", R"({"rate":100,"type":"cache","samples":[0.1]})", {}},
};

// These lines are read by a full JSON parse, so spaces and a trailing carriage return are
// accepted, unlike the cache prefix. A required field that is missing or of the wrong type (pos
// time, a non-empty hello track, state as a string) drops the message. A wrong-typed optional
// field takes its default instead, and any malformed JSON, invalid UTF-8 or number beyond the
// double range drops the whole line.
const DecodeCase kMessageCases[] = {
    {"PosFull", R"({"type":"pos","time":12.25,"playing":true,"rate":0.5,"looping":true,"sel":3.5})",
     {tick("time=12.25 playing=true rate=0.5 looping=true", "3.5")}},
    {"PosTimeOnlyIsAStoppedTick", R"({"type":"pos","time":7})",
     {tick("time=7.0 playing=false rate=1.0 looping=false")}},
    {"PosWithoutTimeIgnored", R"({"type":"pos","playing":true,"rate":1})", {}},
    {"PosTimeNotANumberIgnored", R"({"type":"pos","time":"7"})", {}},
    {"PosWrongTypedOptionalsDefault",
     R"({"type":"pos","time":1,"playing":"yes","rate":"fast","looping":1,"sel":"2"})",
     {tick("time=1.0 playing=false rate=1.0 looping=false")}},
    {"PosNegativeSelIsNoSelection", R"({"type":"pos","time":1,"sel":-1})",
     {tick("time=1.0 playing=false rate=1.0 looping=false")}},
    {"PosSelZeroKept", R"({"type":"pos","time":1,"sel":0})",
     {tick("time=1.0 playing=false rate=1.0 looping=false", "0.0")}},
    {"PosExponentForm", R"({"type":"pos","time":3.6015e3,"rate":-1E0})",
     {tick("time=3601.5 playing=false rate=-1.0 looping=false")}},
    {"PosWithSpacesAndCarriageReturn", "{ \"type\" : \"pos\", \"time\" : 2 }\r",
     {tick("time=2.0 playing=false rate=1.0 looping=false")}},
    {"Hello", R"({"type":"hello","track":"Dial 1 é"})", {"pluginHello(Dial 1 é)"}},
    {"HelloEmptyTrackDoesNothing", R"({"type":"hello","track":""})", {}},
    {"HelloMissingTrackDoesNothing", R"({"type":"hello"})", {}},
    {"HelloTrackNotAStringDoesNothing", R"({"type":"hello","track":3})", {}},
    {"State", R"({"type":"state","state":"learning"})", {"updatePluginState(learning)"}},
    {"StateAsNumberIgnored", R"({"type":"state","state":1})", {}},
    {"LearnOfflineBounds", R"({"type":"learn_offline","startSeconds":10,"endSeconds":70.5})",
     {"triggerOfflineLearn(start=10.0 end=70.5)"}},
    {"LearnOfflineNoBounds", R"({"type":"learn_offline"})",
     {"triggerOfflineLearn(start=none end=none)"}},
    {"LearnOfflineBoundsNotNumbers", R"({"type":"learn_offline","startSeconds":"1","endSeconds":null})",
     {"triggerOfflineLearn(start=none end=none)"}},
    {"LearnCancel", R"({"type":"learn_cancel"})", {"cancelLearnFromPlugin()"}},
    {"WaveformCleared", R"({"type":"waveform_cleared"})", {"handleWaveformCleared()"}},
    {"ShowUi", R"({"type":"show_ui","extra":[1,2]})", {"showSettingsFromPlugin()"}},
    {"LiteSettingsAllDefaults", R"({"type":"lite_settings"})",
     {"applySessionLiteSettings(0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0,0.25,0.0,1.0,9.5,0.25)"}},
    {"LiteSettingsGivenInAnyOrder",
     R"({"type":"lite_settings","phratio":0.5,"r":1,"g":0.5,"b":0.25,"a":0.75,"pr":0.1,"pg":0.2,)"
     R"("pb":0.3,"pa":0.4,"bgop":0.6,"outline":1,"gain":2.5,"look":12})",
     {"applySessionLiteSettings(1.0,0.5,0.25,0.75,0.1,0.2,0.3,0.4,0.6,1.0,2.5,12.0,0.5)"}},
    {"LiteSettingsWrongTypesDefault",
     R"({"type":"lite_settings","r":"1","a":false,"bgop":null,"gain":[2],"look":3})",
     {"applySessionLiteSettings(0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0,0.25,0.0,1.0,3.0,0.25)"}},
    // The trace goes to the diagnostic log only (see below), never to the endpoint.
    {"StopTraceCallsNothing", R"({"type":"plugin_stop_trace","blocks":"a|b"})", {}},
    {"NotJson", "hello", {}},
    {"TruncatedJson", R"({"type":"show_ui")", {}},
    {"TrailingGarbage", R"({"type":"show_ui"} x)", {}},
    {"ArrayNotObject", R"([{"type":"show_ui"}])", {}},
    {"EmptyObject", "{}", {}},
    {"TypeNotAString", R"({"type":5})", {}},
    {"TypeComparedExactly", R"({"type":"Show_UI"})", {}},
    {"UnknownType", R"({"type":"future_message","x":1})", {}},
    {"InvalidUtf8InString", "{\"type\":\"hello\",\"track\":\"\xff\"}", {}},
    {"NumberBeyondDoubleRange", R"({"type":"pos","time":1e400})", {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cache, DecodeTable, ::testing::ValuesIn(kCacheCases),
                         [](const auto& info) { return std::string(info.param.name); });
// Both tables share the same fixture. The name lambda turns each case name into the gtest name, so
// names must be unique within each table.
INSTANTIATE_TEST_SUITE_P(Messages, DecodeTable, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Six lines give five calls in the order sent: the unparsable line in the middle is dropped
// without holding back or reordering the lines after it.
TEST(PluginProtocol, MessagesReachTheEndpointInArrivalOrder) {
    ManualMainQueue queue;
    auto endpoint = std::make_shared<RecordingEndpoint>();
    PluginProtocol protocol(queue, queue.hostClock(), endpoint);
    protocol.parseAndDispatch(R"({"type":"hello","track":"Dial"})");
    protocol.parseAndDispatch(R"({"type":"cache","rate":100,"samples":[1]})");
    protocol.parseAndDispatch("garbage");
    protocol.parseAndDispatch(R"({"type":"pos","time":1})");
    protocol.parseAndDispatch(R"({"type":"state","state":"ready"})");
    protocol.parseAndDispatch(R"({"type":"learn_cancel"})");
    queue.runUntilIdle();
    EXPECT_EQ(endpoint->calls(),
              (Calls{"pluginHello(Dial)", "loadPluginCache([1] rate=100.0 start=0.0)",
                     tick("time=1.0 playing=false rate=1.0 looping=false"),
                     "updatePluginState(ready)", "cancelLearnFromPlugin()"}));
}

// Stands for a main thread that is busy: what the link posts waits here until the test lets it
// through to the manual queue.
class BusyMainQueue final : public brontel::base::MainQueue {
  public:
    // Only post is intercepted. Delayed and repeating timers and the thread check go straight to
    // the manual queue, so only immediate dispatch is made late.
    explicit BusyMainQueue(ManualMainQueue& target) : target_(target) {}
    void post(brontel::base::Task task) override { held_.push_back(std::move(task)); }
    brontel::base::TimerHandle postAfter(brontel::base::Duration d,
                                         brontel::base::Task task) override {
        return target_.postAfter(d, std::move(task));
    }
    brontel::base::TimerHandle repeat(brontel::base::Duration d,
                                      brontel::base::Task task) override {
        return target_.repeat(d, std::move(task));
    }
    bool isMainThread() const override { return target_.isMainThread(); }
    // Forwards the held tasks in the order they were posted, then empties the store. They still
    // run only when the manual queue is run.
    void release() {
        for (auto& task : held_) target_.post(std::move(task));
        held_.clear();
    }

  private:
    ManualMainQueue& target_;
    std::deque<brontel::base::Task> held_;
};

// The queue starts at 1 s and is advanced 250 ms before the line is decoded, then 40 ms more
// before dispatch is allowed, ending at 1.29 s. The recorded at=1250000000 shows the stamp comes
// from decode time, not from when the task runs.
TEST(PluginProtocol, ReceiveTimeIsTakenWhenTheLineIsDecodedNotWhenItIsDispatched) {
    ManualMainQueue queue;
    BusyMainQueue busy(queue);
    auto endpoint = std::make_shared<RecordingEndpoint>();
    // The protocol posts into the busy queue but reads time from the manual queue's clock, so
    // holding tasks back does not stop the clock.
    PluginProtocol protocol(busy, queue.hostClock(), endpoint);

    queue.advance(250ms);
    protocol.parseAndDispatch(R"({"type":"pos","time":4,"playing":true})");
    queue.advance(40ms);  // the main thread is late by 40 ms
    busy.release();
    queue.runUntilIdle();
    EXPECT_EQ(queue.nowNs(), 1'290'000'000u);
    EXPECT_EQ(endpoint->calls(),
              (Calls{"updateFromPlugin(time=4.0 playing=true rate=1.0 looping=false "
                     "at=1250000000 sel=none)"}));
}

// After construction the test holds the only strong reference. The expired check before the queue
// runs shows that neither the protocol nor its posted tasks keep the endpoint alive.
TEST(PluginProtocol, NothingHappensOnceTheEndpointIsGone) {
    ManualMainQueue queue;
    auto endpoint = std::make_shared<RecordingEndpoint>();
    PluginProtocol protocol(queue, queue.hostClock(), endpoint);
    protocol.parseAndDispatch(R"({"type":"show_ui"})");
    protocol.parseAndDispatch(R"({"type":"cache","rate":100,"samples":[1]})");
    const std::weak_ptr<RecordingEndpoint> weak = endpoint;
    endpoint.reset();
    ASSERT_TRUE(weak.expired());  // the protocol holds it weakly
    queue.runUntilIdle();
    // The posted tasks still run after the endpoint is gone, and a pending count of zero shows
    // none of them leaves more work behind.
    EXPECT_EQ(queue.pendingCount(), 0u);
}

// Turns the diagnostic log on through its preference key and points it at a temporary directory,
// using the fixture queue's host and wall clocks. TearDown puts back the default configuration
// after each test, before tmp_ is destroyed.
class StopTraceLog : public ::testing::Test {
  protected:
    void SetUp() override {
        prefs_.setBool(brontel::support::DiagnosticLog::kEnabledKey, true);
        brontel::support::DiagnosticLog::configure({.preferences = &prefs_,
                                                    .hostClock = &queue_.hostClock(),
                                                    .wallClock = &queue_.wallClock(),
                                                    .directory = tmp_.path()});
    }
    void TearDown() override { brontel::support::DiagnosticLog::configure({}); }
    std::string log() const {
        return brontel::testing::readFile(tmp_.path() /
                                          std::string(brontel::support::DiagnosticLog::kFileName));
    }

    brontel::testing::TempDir tmp_;
    brontel::base::InMemoryPreferences prefs_;
    ManualMainQueue queue_;
};

// Of the three traces, only the one whose blocks field is a string writes a line; a numeric or
// missing blocks field writes nothing. The empty log before the queue runs shows the write happens
// on the main queue, and the single newline shows the embedded tab is written as-is.
TEST_F(StopTraceLog, BlocksAreLoggedAsReceivedOnTheMainQueue) {
    auto endpoint = std::make_shared<RecordingEndpoint>();
    PluginProtocol protocol(queue_, queue_.hostClock(), endpoint);
    protocol.parseAndDispatch(
        R"({"type":"plugin_stop_trace","blocks":"t=12.5 p=0 | t=12.51 p=0\tfin"})");
    protocol.parseAndDispatch(R"({"type":"plugin_stop_trace","blocks":7})");
    protocol.parseAndDispatch(R"({"type":"plugin_stop_trace"})");
    EXPECT_EQ(log(), "");
    queue_.runUntilIdle();
    const std::string text = log();
    EXPECT_NE(text.find("] TRACE PLUGIN autour du stop | t=12.5 p=0 | t=12.51 p=0\tfin\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The trace is written only while the endpoint is still alive, even though the line does not go to
// the endpoint itself.
TEST_F(StopTraceLog, NoLineOnceTheEndpointIsGone) {
    auto endpoint = std::make_shared<RecordingEndpoint>();
    PluginProtocol protocol(queue_, queue_.hostClock(), endpoint);
    protocol.parseAndDispatch(R"({"type":"plugin_stop_trace","blocks":"x"})");
    endpoint.reset();
    queue_.runUntilIdle();
    EXPECT_EQ(log(), "");
}

// Builds a six-thousand-sample cache line with four-decimal values and checks that each one reads
// back as the float of the same value.
TEST(ParseCacheMessage, KeepsEveryFloatOfALongLineExactly) {
    // What the plug-in writes for a minute of learned audio, values printed with four decimals.
    std::string line = R"({"type":"cache","rate":100,"start":3600.25,"band":1,"samples":[)";
    std::vector<float> expected;
    for (int i = 0; i < 6000; ++i) {
        // Gives values from 0 to 10000 ten-thousandths, for example i=1 gives 7919 ("0.7919") and
        // i=2 gives 15838 % 10001 = 5837 ("0.5837"), so the digits vary across the whole line.
        const int tenThousandths = (i * 7919) % 10001;
        line += (i ? "," : "") +
                brontel::base::sprintf("%d.%04d", tenThousandths / 10000, tenThousandths % 10000);
        expected.push_back(static_cast<float>(tenThousandths) / 10000.0f);
    }
    line += "]}";
    // The result can be tested as a bool and exposes rate, startSeconds and samples. Band 1 in the
    // line is accepted.
    const auto message = parseCacheMessage(line);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rate, 100.0);
    EXPECT_EQ(message->startSeconds, 3600.25);
    ASSERT_EQ(message->samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_FLOAT_EQ(message->samples[i], expected[i]) << i;
}

// An exponent is read as part of a number, but "3e", which has no exponent digits, stops before
// the "e" and reads 3.0. Underflow such as 1e-400 reads as zero and keeps the message, while
// overflow refuses it.
TEST(ParseCacheMessage, ANumberWrittenWithAnExponentReadsBackWhereItWasWritten) {
    struct Case {
        const char* text;
        double start;
    };
    const Case cases[] = {
        {"2.0833333333333333e-05", 2.0833333333333333e-05},
        {"1e3", 1000.0},
        {"1E+2", 100.0},
        {"-2.5e-1", -0.25},
        {"1e-400", 0.0},  // below the double range: zero, as before without the exponent
        {"12.5", 12.5},   // what peers send today reads the same
        {"3e", 3.0},      // an incomplete exponent is not part of the number
    };
    for (const auto& c : cases) {
        const std::string line =
            std::string(R"({"type":"cache","rate":100,"start":)") + c.text + R"(,"samples":[1]})";
        const auto message = parseCacheMessage(line);
        ASSERT_TRUE(message) << c.text;
        EXPECT_EQ(message->startSeconds, c.start) << c.text;
    }
    // A rate or a start beyond the double range is still refused.
    EXPECT_FALSE(parseCacheMessage(R"({"type":"cache","rate":1e400,"samples":[1]})"));
    EXPECT_FALSE(parseCacheMessage(R"({"type":"cache","rate":100,"start":1e999,"samples":[1]})"));
    // The band is judged by its value, so 2e0 is refused just like the plain 2 in the table.
    EXPECT_FALSE(parseCacheMessage(R"({"type":"cache","rate":100,"band":2e0,"samples":[1]})"));
}

// Switches to a comma-decimal locale if one is installed and skips the test otherwise. The current
// locale name is first copied into a string, because the C library may overwrite the buffer that
// setlocale returns.
TEST(ParseCacheMessage, DoesNotDependOnTheUsersLocale) {
    // A locale whose decimal separator is a comma, when the machine has one.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "fr_FR.UTF-8") && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    const auto message =
        parseCacheMessage(R"({"type":"cache","rate":99.5,"start":1.5,"samples":[0.25]})");
    // The locale is put back before any assertion, because a failing ASSERT returns at once and
    // would leave the process in the comma locale for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rate, 99.5);
    EXPECT_EQ(message->startSeconds, 1.5);
    EXPECT_EQ(message->samples, std::vector<float>{0.25f});
}

}  // namespace
