// The plug-in stand-in is what every end-to-end test feeds the application with, so what it
// sends must be right: the scenario's transport, the envelope of a WAV file, the wire layout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"
#include "link/ipc_server.h"
#include "link/peer_verifier.h"
#include "tools/plugin-sim/envelope.h"
#include "tools/plugin-sim/scenario.h"
#include "tools/plugin-sim/sim_messages.h"

using namespace std::chrono_literals;
using namespace brontel::tools::pluginsim;
using brontel::testing::SpawnedProcess;
using brontel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = Step::Kind;

namespace {

// Each row gives the expected kind, the optional first and second numbers, the label text and the
// duration in seconds for a single step.
TEST(PluginSimScenario, ParsesEachStepForm) {
    struct Case {
        const char* text;
        Kind kind;
        std::optional<double> a, b;
        std::string label;
        double duration;
    };
    const std::vector<Case> cases = {
        {"play", Kind::play, {}, {}, "", 0},
        {"play@0:10s", Kind::play, 0.0, {}, "", 10},
        {" play 12.5 : 250ms ", Kind::play, 12.5, {}, "", 0.25},
        {"stop:1", Kind::stop, {}, {}, "", 1},
        {"stop@3", Kind::stop, 3.0, {}, "", 0},
        {"locate 30", Kind::locate, 30.0, {}, "", 0},
        {"rate 0.5", Kind::rate, 0.5, {}, "", 0},
        {"speed -1", Kind::rate, -1.0, {}, "", 0},
        {"loop 10-12:6s", Kind::loop, 10.0, 12.0, "", 6},
        {"loop off", Kind::loopOff, {}, {}, "", 0},
        {"sel 4", Kind::selection, 4.0, {}, "", 0},
        {"sel off", Kind::selectionOff, {}, {}, "", 0},
        {"wait 2s", Kind::wait, {}, {}, "", 2},
        {"hold:1.5", Kind::wait, {}, {}, "", 1.5},
        {"gap 3", Kind::gap, {}, {}, "", 3},
        {"stall:500ms", Kind::stall, {}, {}, "", 0.5},
        {"state learning: bounce", Kind::state, {}, {}, "learning: bounce", 0},
        {"hello Dial 1", Kind::hello, {}, {}, "Dial 1", 0},
        {"hello", Kind::hello, {}, {}, "", 0},
        {"learn 1-5", Kind::learn, 1.0, 5.0, "", 0},
        {"learn", Kind::learn, {}, {}, "", 0},
        {"learn-cancel", Kind::learnCancel, {}, {}, "", 0},
        {"show-ui", Kind::showUi, {}, {}, "", 0},
        {"close", Kind::close, {}, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto steps = parseScenario(c.text, &error);
        ASSERT_TRUE(steps) << error;
        ASSERT_EQ(steps->size(), 1u);
        const Step& s = steps->front();
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.a, c.a);
        EXPECT_EQ(s.b, c.b);
        EXPECT_EQ(s.text, c.label);
        EXPECT_DOUBLE_EQ(s.duration, c.duration);
    }
    // Steps are separated by commas, and empty steps are skipped: four fields make three steps.
    const auto several = parseScenario("play@0:10s,stop,,locate 30", nullptr);
    ASSERT_TRUE(several);
    EXPECT_EQ(several->size(), 3u);
}

TEST(PluginSimScenario, RejectsWhatItCannotPlay) {
    // Rejected cases include an unknown word, a missing or non-numeric argument, a loop whose end
    // is before its start or that has only one bound, learn with one bound, a word after close,
    // and a duration with no number.
    for (const char* text : {"dance", "locate", "locate soon", "rate", "loop 12-10", "loop 5",
                             "sel", "state", "learn 3", "close now", "wait forever", "play@x"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(parseScenario(text, &error));
        // Every rejection fills the error text.
        EXPECT_FALSE(error.empty());
    }
}

Tick at(ScenarioPlayer& player, double t) {
    // advanceTo plays the steps up to scenario time t; tick then reports the transport at that
    // moment.
    player.advanceTo(t);
    return player.tick();
}

TEST(PluginSimScenario, TheTransportFollowsTheSteps) {
    auto steps = parseScenario(
        "play@10:2s,rate 0.5:2s,stop:1s,locate 30,sel 28,loop 31-33,rate 1,play:5s,stall:1s,"
        "wait:1s,loop off,sel off,stop",
        nullptr);
    ASSERT_TRUE(steps);
    ScenarioPlayer player(*steps);
    // Only steps with a duration add to the length: 2 + 2 + 1 + 5 + 1 + 1 = 12 s.
    EXPECT_DOUBLE_EQ(player.length(), 12.0);

    Tick t = at(player, 1.0);
    EXPECT_DOUBLE_EQ(t.time, 11.0);
    EXPECT_TRUE(t.playing);
    EXPECT_EQ(t.rate, 1.0);
    // Playing from 10 at speed 1 reaches 12 at 2 s, then 1 s at speed 0.5 adds 0.5.
    t = at(player, 3.0);  // half speed from 2 s
    EXPECT_DOUBLE_EQ(t.time, 12.5);
    EXPECT_EQ(t.rate, 0.5);
    t = at(player, 4.5);  // stopped at 4 s
    // Two seconds at half speed add 1, so the transport stops at 13.
    EXPECT_DOUBLE_EQ(t.time, 13.0);
    EXPECT_FALSE(t.playing);
    // At 5 s: located to 30, then into the loop 31-33 at its start, playing at speed 1.
    t = at(player, 5.0);
    // Locating to 30 falls before the loop, so playing inside the loop starts at 31.
    EXPECT_DOUBLE_EQ(t.time, 31.0);
    EXPECT_TRUE(t.playing);
    EXPECT_TRUE(t.looping);
    EXPECT_EQ(t.selection, 28.0);
    t = at(player, 7.5);  // 2.5 s into a loop of 2 s
    EXPECT_DOUBLE_EQ(t.time, 31.5);
    t = at(player, 10.0);
    // Five seconds of play in a 2 s loop: 31 + (5 mod 2) = 32.
    EXPECT_DOUBLE_EQ(t.time, 32.0);
    t = at(player, 11.0);  // stalled from 10 s to 11 s: still playing, the time stood still
    EXPECT_DOUBLE_EQ(t.time, 32.0);
    EXPECT_TRUE(t.playing);
    t = at(player, 11.5);
    EXPECT_DOUBLE_EQ(t.time, 32.5);
    // At 12 s the position reaches 33 and wraps to 31; the zero-length steps that follow then
    // clear the loop and selection and stop.
    t = at(player, 12.0);  // wrapped at 33, then the loop and the selection ended and it stopped
    EXPECT_DOUBLE_EQ(t.time, 31.0);
    EXPECT_FALSE(t.playing);
    EXPECT_FALSE(t.looping);
    EXPECT_FALSE(t.selection);
}

TEST(PluginSimScenario, GapsMuteTicksAndMessagesComeWhenTheirStepStarts) {
    auto steps = parseScenario(
        "state ready,gap:2s,hello Foley:1s,learn 1-2,learn-cancel,close,"
        "state never",
        nullptr);
    ASSERT_TRUE(steps);
    ScenarioPlayer player(*steps);
    // Messages are returned by the advanceTo call that reaches their step's start; the gap that
    // begins at once mutes ticks.
    EXPECT_THAT(player.advanceTo(0.0), ElementsAre(stateMessage("ready")));
    EXPECT_TRUE(player.ticksMuted());
    EXPECT_THAT(player.advanceTo(1.9), ElementsAre());
    EXPECT_TRUE(player.ticksMuted());
    // hello ends the 2 s gap, so ticks resume.
    EXPECT_THAT(player.advanceTo(2.0), ElementsAre(helloMessage("Foley")));
    EXPECT_FALSE(player.ticksMuted());
    EXPECT_FALSE(player.closeRequested());
    // hello lasts 1 s, so learn and learn-cancel both start at 3 s and come out in step order.
    EXPECT_THAT(player.advanceTo(3.5),
                ElementsAre(learnOfflineMessage(1.0, 2.0), learnCancelMessage()));
    // The "state never" after close is never emitted.
    EXPECT_TRUE(player.closeRequested());  // nothing after "close" is played
    EXPECT_THAT(player.advanceTo(9.0), ElementsAre());
}

TEST(PluginSimMessages, AreLaidOutAsThePluginLaysThemOut) {
    const float samples[] = {0.5f, 1.0f, 0.12345f};
    EXPECT_EQ(
        cacheMessage(samples, 100, 12.5),
        R"({"type":"cache","band":1,"rate":100,"start":12.5,"samples":[0.5000,1.0000,0.1235]})");
    EXPECT_EQ(cacheMessage({}, 100, 0),
              R"({"type":"cache","band":1,"rate":100,"start":0,"samples":[]})");
    EXPECT_EQ(
        posMessage(
            {.time = 3601.5, .playing = true, .rate = 0.5, .looping = false, .selection = 1e-7}),
        R"({"type":"pos","time":3601.5,"playing":true,"rate":0.5,"looping":false,"sel":1e-07})");
    // Quotes are escaped and non-ASCII characters pass through unchanged.
    EXPECT_EQ(helloMessage("Dia \"1\" é"), R"({"type":"hello","track":"Dia \"1\" é"})");
    EXPECT_EQ(messageType(R"({"type":"clear_waveform"})"), "clear_waveform");
    // messageType returns nullopt when "type" is not a string or the text is not JSON.
    EXPECT_EQ(messageType(R"({"type":1})"), std::nullopt);
    EXPECT_EQ(messageType("not json"), std::nullopt);

    std::string error;
    const auto lite = parseLiteSettings("r=1,look=6.5", &error);
    ASSERT_TRUE(lite) << error;
    // Keys not given in the settings text keep the defaults shown here, and all keys are written
    // in a fixed order.
    EXPECT_EQ(liteSettingsMessage(*lite),
              R"({"type":"lite_settings","r":1,"g":0,"b":0,"a":1,"pr":0,"pg":0,"pb":0,"pa":1,)"
              R"("bgop":0.25,"outline":0,"gain":1,"look":6.5,"phratio":0.25})");
    // Rejected: an unknown key, an empty value, no '=', a non-number, and a value that overflows a
    // double.
    for (const char* bad : {"x=1", "r=", "r", "r=abc", "look=1e999"}) {
        EXPECT_FALSE(parseLiteSettings(bad, &error)) << bad;
    }
}

// Writes a float WAV of `channels` interleaved channels.
void writeWav(const std::filesystem::path& path, int rate, int channels,
              const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void helper only returns from the helper; the calling test carries on and
    // fails later, when the file is missing.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // The frame count is the number of interleaved samples divided by the channel count.
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

TEST(PluginSimEnvelope, TakesThePeakOverChannelsOfEachColumn) {
    TempDir tmp;
    // 22,050 Hz at 100 columns per second: columns start at frames 0, 220, 441, 661, 882.
    const int frames = 1000;
    // Every other sample is 0.01, so a column without a set value peaks at 0.01, as column 3
    // (frames 661–881) does.
    std::vector<float> audio(static_cast<size_t>(frames) * 2, 0.01f);
    // Samples are interleaved, so channel c of frame f sits at index f × 2 + c.
    auto set = [&](int frame, int channel, float v) { audio[frame * 2 + channel] = v; };
    set(219, 0, 0.4f);   // last frame of column 0
    set(220, 1, -0.7f);  // first frame of column 1, right channel, negative
    set(440, 0, 0.2f);
    set(441, 1, 0.3f);   // column 2
    set(999, 0, -0.9f);  // the last, shorter column (882..999)
    writeWav(tmp / "stereo.wav", 22050, 2, audio);

    std::string error;
    const auto columns = wavEnvelope(tmp / "stereo.wav", 100, &error);
    ASSERT_TRUE(columns) << error;
    // At 220.5 frames per column, 1000 frames make four whole columns plus a shorter fifth.
    ASSERT_EQ(columns->size(), 5u);
    EXPECT_FLOAT_EQ((*columns)[0], 0.4f);
    // The peak is taken over absolute values across both channels: the -0.7 in column 1 outweighs
    // the 0.2 at frame 440.
    EXPECT_FLOAT_EQ((*columns)[1], 0.7f);
    EXPECT_FLOAT_EQ((*columns)[2], 0.3f);
    EXPECT_FLOAT_EQ((*columns)[3], 0.01f);
    EXPECT_FLOAT_EQ((*columns)[4], 0.9f);

    EXPECT_FALSE(wavEnvelope(tmp / "missing.wav", 100, &error));
    // The error text for a file that cannot be opened names the file.
    EXPECT_THAT(error, HasSubstr("missing.wav"));
}

TEST(PluginSimEnvelope, TheGeneratedOneIsRepeatableAndInRange) {
    // Arguments are 30 s at 100 columns per second with seed 7, giving 3000 values.
    const auto a = generatedEnvelope(30, 100, 7);
    EXPECT_EQ(a.size(), 3000u);
    // The same seed gives the same envelope, and a different seed gives a different one.
    EXPECT_EQ(a, generatedEnvelope(30, 100, 7));
    EXPECT_NE(a, generatedEnvelope(30, 100, 8));
    float peak = 0;
    size_t silent = 0;
    for (float v : a) {
        EXPECT_GE(v, 0.0f);
        peak = std::max(peak, v);
        silent += v == 0.0f;
    }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.5f);
    // The silent-column counts show pauses without the envelope being mostly silence.
    EXPECT_GT(silent, 100u);  // pauses between phrases
    EXPECT_LT(silent, 2900u);
}

// The stand-in against a real socket server: what it sends, in order, and its answer to a
// "clear_waveform".
TEST(PluginSimProcess, GreetsSharesPlaysAndAnswersClearWaveform) {
    const char* build = std::getenv("BRONTEL_BUILD_DIR");
    ASSERT_TRUE(build) << "BRONTEL_BUILD_DIR is not set (ctest sets it)";
    const auto sim = std::filesystem::path(build) / "tools" / "plugin-sim" / "brontel-plugin-sim";

    TempDir tmp;
    writeWav(tmp / "mono.wav", 8000, 1, std::vector<float>(200, -0.25f));  // 2.5 columns
    brontel::base::InMemoryPreferences prefs;
    prefs.setBool("ipcAllowUnverifiedPeers", true);
    brontel::base::ManualMainQueue queue;
    brontel::link::IPCServer server(queue, prefs,
                                    std::make_unique<brontel::link::PlatformPeerVerifier>(),
                                    tmp / "lite_ipc.sock");
    // lines is only touched under this mutex, so the server's handler and the test's polling may
    // run on different threads.
    std::mutex mutex;
    std::vector<std::string> lines;
    server.setLineHandler([&](std::string_view line) -> brontel::base::Task {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        return {};
    });
    server.start();
    auto received = [&] {
        std::lock_guard lock(mutex);
        return lines;
    };
    // Polls every millisecond for up to 5 s, then returns one last check, so a condition met right
    // at the deadline still passes.
    auto waitFor = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done(received()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return done(received());
    };

    SpawnedProcess process(sim, {"--socket",          (tmp / "lite_ipc.sock").string(),
                                 "--connect-timeout", "5",
                                 "--track",           "Dialogue",
                                 "--state",           "ready",
                                 "--lite-settings",   "gain=2",
                                 "--cache-wav",       (tmp / "mono.wav").string(),
                                 "--cache-start",     "4",
                                 "--send-line",       R"({"type":"show_ui"})",
                                 "--scenario",        "play@2",
                                 "--tick-hz",         "100",
                                 "--duration",        "inf"},
                           {}, tmp / "sim");
    ASSERT_TRUE(process.started());

    ASSERT_TRUE(waitFor([](const auto& l) { return l.size() >= 6; }));
    const auto opening = received();
    // The opening order is hello, state, lite settings, cache, the extra --send-line line, and
    // then the first position tick.
    EXPECT_EQ(opening[0], R"({"type":"hello","track":"Dialogue"})");
    EXPECT_EQ(opening[1], R"({"type":"state","state":"ready"})");
    // Settings not given keep their defaults (r is 0); only gain is set to 2.
    EXPECT_THAT(opening[2], StartsWith(R"({"type":"lite_settings","r":0,)"));
    EXPECT_THAT(opening[2], HasSubstr(R"("gain":2,)"));
    EXPECT_EQ(opening[3],
              R"({"type":"cache","band":1,"rate":100,"start":4,"samples":[0.2500,0.2500,0.2500]})");
    EXPECT_EQ(opening[4], R"({"type":"show_ui"})");
    const auto first = nlohmann::json::parse(opening[5]);
    EXPECT_EQ(first["type"], "pos");
    EXPECT_EQ(first["playing"], true);
    // The scenario "play@2" starts at position 2, so the first tick is already playing from there.
    EXPECT_GE(first["time"].get<double>(), 2.0);

    server.sendToPlugin(R"({"type":"clear_waveform"})");
    ASSERT_TRUE(waitFor([](const auto& l) {
        return std::find(l.begin(), l.end(), R"({"type":"waveform_cleared"})") != l.end();
    }));

    process.signal(SIGTERM);
    EXPECT_EQ(process.waitForExit(), 0) << process.errors();
    EXPECT_EQ(process.output(), "{\"type\":\"welcome\"}\n{\"type\":\"clear_waveform\"}\n");
    // Ticks carry a time that never goes back while playing forward.
    double last = 0;
    for (const auto& line : received()) {
        if (line.find(R"("type":"pos")") == std::string::npos) continue;
        const double t = nlohmann::json::parse(line)["time"].get<double>();
        EXPECT_GE(t, last);
        last = t;
    }
}

}  // namespace
