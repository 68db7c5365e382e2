#include <algorithm>
#include <cmath>
#include <limits>

#include "settings_fixture.h"

using brontel::model::DataSource;
using brontel::model::WaveformViewModel;

namespace {

class LearnedStore : public brontel::testing::SettingsFixture {
  protected:
    // Runs the re-send to its end: the texts built on the worker, then the main queue's turn.
    void pushAndSettle() {
        vm_->pushLearnedStateToPlugins();
        vm_->waitForLearnedStateWorker();
        queue_.runUntilIdle();
    }
    std::vector<std::string> reSemisLines() const {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (l.rfind("RE-SEMIS", 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(LearnedStore, SegmentsMergeIntoOneArrayAndTheMirrorKeepsOneEntryPerStart) {
    auto& vm = make();
    vm.loadPluginCache({0.1f, 0.2f, 0.3f}, 100, 10.0);
    // The simulated placeholder is dropped, not overlaid.
    EXPECT_EQ(vm.allSamples.size(), 1003u);
    EXPECT_EQ(vm.dataSource(), DataSource::plugin);
    EXPECT_EQ(vm.pluginState(), "ready");

    // 0.4 ms later is the same place: it replaces the entry and what is shown of it.
    vm.loadPluginCache({0.5f, 0.6f}, 100, 10.0004);
    ASSERT_EQ(vm.learnedSegmentsMirror.size(), 1u);
    EXPECT_EQ(vm.learnedSegmentsMirror[0].startSeconds, 10.0);
    EXPECT_EQ(vm.learnedSegmentsMirror[0].samples, (std::vector<float>{0.5f, 0.6f}));
    EXPECT_EQ(std::vector<float>(vm.allSamples.begin() + 1000, vm.allSamples.end()),
              (std::vector<float>{0.5f, 0.6f}));

    // 2 ms later is another segment.
    vm.loadPluginCache({0.7f}, 100, 10.002);
    EXPECT_EQ(vm.learnedSegmentsMirror.size(), 2u);

    // A segment before the others extends nothing; one after fills the gap with zeros.
    vm.loadPluginCache({0.9f}, 100, 2.0);
    vm.loadPluginCache({0.4f, 0.4f}, 100, 12.0);
    EXPECT_EQ(vm.allSamples.size(), 1202u);
    EXPECT_EQ(vm.allSamples[200], 0.9f);
    EXPECT_TRUE(std::all_of(vm.allSamples.begin() + 1003, vm.allSamples.begin() + 1200,
                            [](float v) { return v == 0.0f; }));
    std::vector<double> starts;
    for (const auto& s : vm.learnedSegmentsMirror) starts.push_back(s.startSeconds);
    EXPECT_EQ(starts, (std::vector<double>{10.0, 10.002, 2.0, 12.0}));
}

TEST_F(LearnedStore, AShorterReLearnAtTheSameStartLeavesNoOldTailOnScreen) {
    auto& vm = make();
    vm.loadPluginCache(std::vector<float>(400, 0.5f), 100, 10.0);  // 10 s to 14 s
    vm.loadPluginCache({0.25f}, 100, 20.0);
    vm.loadPluginCache(std::vector<float>(100, 0.75f), 100, 10.0);  // re-learned: 10 s to 11 s
    // Shown exactly as a plug-in re-seeded from the mirror would show it.
    std::vector<float> expected(2001, 0.0f);
    std::fill(expected.begin() + 1000, expected.begin() + 1100, 0.75f);
    expected[2000] = 0.25f;
    EXPECT_EQ(vm.allSamples, expected);
}

TEST_F(LearnedStore, ASegmentAtAnotherRateIsDrawnWhereItBelongs) {
    struct Case {
        const char* name;
        double firstRate, secondRate;
        double arrayRate;
        size_t firstColumn, firstEnd;  // where the 10 s to 12 s segment lands
    };
    const Case cases[] = {
        {"50 per second first, then 100", 50, 100, 50, 500, 600},
        {"100 per second first, then 50", 100, 50, 100, 1000, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& vm = make();
        // Two seconds at 10 s: a peak in its last column only.
        std::vector<float> first(static_cast<size_t>(2 * c.firstRate), 0.1f);
        first.back() = 0.9f;
        vm.loadPluginCache(first, c.firstRate, 10.0);
        vm.loadPluginCache(std::vector<float>(static_cast<size_t>(c.secondRate), 0.3f),
                           c.secondRate, 30.0);  // 30 s to 31 s
        EXPECT_EQ(vm.samplesPerSecond, c.arrayRate);
        ASSERT_EQ(vm.allSamples.size(), static_cast<size_t>(31 * c.arrayRate));
        EXPECT_EQ(vm.allSamples[c.firstColumn], 0.1f);
        EXPECT_EQ(vm.allSamples[c.firstEnd - 1], 0.9f);
        EXPECT_EQ(vm.allSamples[c.firstEnd], 0.0f);
        EXPECT_EQ(vm.allSamples[static_cast<size_t>(30 * c.arrayRate)], 0.3f);
        EXPECT_EQ(vm.allSamples.back(), 0.3f);
        // Saved as shown: the mirror holds the converted columns.
        ASSERT_EQ(vm.learnedSegmentsMirror.size(), 2u);
        EXPECT_EQ(vm.learnedSegmentsMirror[1].samples.size(), static_cast<size_t>(c.arrayRate));
    }
}

TEST_F(LearnedStore, OffsetsAreRoundedAndNeverNegative) {
    struct Case {
        const char* name;
        double start, rate;
        size_t size;
        size_t firstNonZero;
    };
    const Case cases[] = {
        {"60 s into empty data", 60.0, 100, 6100, 6000},
        {"negative start", -3.0, 100, 100, 0},
        {"rounded to nearest column", 0.126, 100, 113, 13},
        {"other rate", 2.0, 48, 196, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& vm = make();
        vm.loadPluginCache(std::vector<float>(100, 0.25f), c.rate, c.start);
        EXPECT_EQ(vm.allSamples.size(), c.size);
        EXPECT_EQ(
            std::find(vm.allSamples.begin(), vm.allSamples.end(), 0.25f) - vm.allSamples.begin(),
            static_cast<ptrdiff_t>(c.firstNonZero));
        EXPECT_EQ(vm.samplesPerSecond, c.rate);
    }
}

TEST_F(LearnedStore, AutoGainLiftsQuietMaterialOnly) {
    struct Case {
        std::vector<float> samples;
        double expected;
    };
    const Case cases[] = {
        {{0.2f, 0.5f, 0.1f}, 0.6375 / static_cast<double>(0.5f)},  // 1.275
        {{0.62f}, 1.0},                                            // 1.028 is not above 1.05
        {{0.6f}, 0.6375 / static_cast<double>(0.6f)},              // 1.0625 is
        {{0.1f}, 4.5},                                             // capped
        {{0.001f}, 1.0},                                           // silence is left alone
        {{0.9f}, 1.0},                                             // never reduced
        {{}, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(WaveformViewModel::autoGain(c.samples, 0.6375, 4.5), c.expected)
            << (c.samples.empty() ? -1.f : c.samples[0]);
    }
}

TEST_F(LearnedStore, EachInstallBumpsTheGenerationAndRecomputesTheGainOverEverything) {
    auto& vm = make();
    const auto g0 = vm.waveformGeneration;
    vm.loadPluginCache({0.1f, 0.05f}, 100, 0.0);
    EXPECT_EQ(vm.cacheAutoGain, 4.5);
    EXPECT_EQ(vm.waveformGeneration, g0 + 1);
    // A loud segment elsewhere makes the whole array need no lift.
    vm.loadPluginCache({0.8f}, 100, 30.0);
    EXPECT_EQ(vm.cacheAutoGain, 1.0);
    EXPECT_EQ(vm.waveformGeneration, g0 + 2);
}

TEST_F(LearnedStore, SegmentsThatCannotBeLaidOutAreRefused) {
    struct Case {
        const char* name;
        double rate, start;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"zero rate", 0.0, 1.0},          {"negative rate", -100.0, 1.0},
        {"rate not a number", nan, 1.0},  {"infinite rate", inf, 1.0},
        {"start not a number", 100, nan}, {"start beyond any session", 100, 1e12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& vm = make();
        vm.loadPluginCache({0.5f}, c.rate, c.start);
        EXPECT_EQ(vm.dataSource(), DataSource::simulation);
        EXPECT_EQ(vm.allSamples.size(), 12000u);
        EXPECT_EQ(vm.waveformGeneration, 0);
        EXPECT_TRUE(vm.learnedSegmentsMirror.empty());
    }
}

TEST_F(LearnedStore, ReconnectingPluginGetsSegmentsThenLookThenTheLogLine) {
    auto& vm = make();
    openSession();
    vm.loadPluginCache({0.5f, 1.0f}, 100, 10.0);
    vm.loadPluginCache({0.25f}, 100, 3601.5);
    queue_.runUntilIdle();
    sent_.clear();

    // What the log holds when each message leaves.
    std::vector<size_t> logLinesAtSend;
    vm.sendToPlugin = [&](const std::string& m) {
        sent_.push_back(m);
        logLinesAtSend.push_back(reSemisLines().size());
    };
    vm.pushLearnedStateToPlugins();
    vm.waitForLearnedStateWorker();
    // Built off the main thread, sent only in the main queue's turn.
    EXPECT_TRUE(sent_.empty());
    queue_.runUntilIdle();

    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0],
              R"({"type":"store_waveform","band":1,"start":10.0,"samples":[0.5000,1.0000]})");
    EXPECT_EQ(sent_[1], R"({"type":"store_waveform","band":1,"start":3601.5,"samples":[0.2500]})");
    EXPECT_EQ(sent_[2].rfind(R"({"type":"set_lite_settings",)", 0), 0u);
    EXPECT_EQ(logLinesAtSend, (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(reSemisLines(),
              std::vector<std::string>{"RE-SEMIS : 2 segment(s) + look renvoyés au plugin"});
}

TEST_F(LearnedStore, WithoutASessionOnlyTheSegmentsGoBack) {
    auto& vm = make();
    vm.loadPluginCache({0.5f}, 100, 0.0);
    pushAndSettle();
    EXPECT_EQ(sent_, std::vector<std::string>{
                         R"({"type":"store_waveform","band":1,"start":0.0,"samples":[0.5000]})"});
    EXPECT_EQ(reSemisLines().size(), 1u);
}

TEST_F(LearnedStore, NothingGoesBackWithoutSegmentsOrAfterTheTeardown) {
    auto& vm = make();
    openSession();
    pushAndSettle();  // nothing learned yet
    EXPECT_TRUE(sent_.empty());

    // The teardown empties the mirror too.
    vm.loadPluginCache({0.5f}, 100, 0.0);
    vm.resetToSimulation();
    pushAndSettle();
    EXPECT_TRUE(sent_.empty());
}

TEST_F(LearnedStore, ARefusedLearnDoesNotKeepAReinsertedPluginFromGettingItsWaveformBack) {
    auto& vm = make();
    openSession();
    vm.pluginConnectionEstablished();
    // What the plug-in sent on this connection, it holds: nothing goes back to it.
    vm.loadPluginCache({0.5f}, 100, 2.0);
    pushAndSettle();
    EXPECT_TRUE(sentOfType("store_waveform").empty());
    EXPECT_EQ(sentOfType("set_lite_settings").size(), 1u);  // the look always goes

    // A learn is started and refused; the plug-in is removed and inserted again: a fresh
    // instance, which has nothing until it is given it.
    vm.learnStartedAt = queue_.wallClock().now();
    sent_.clear();
    vm.pluginConnectionEstablished();
    vm.loadPluginCache({0.25f}, 100, 9.0);  // this one it brings itself
    pushAndSettle();
    EXPECT_EQ(sentOfType("store_waveform"),
              std::vector<std::string>{
                  R"({"type":"store_waveform","band":1,"start":2.0,"samples":[0.5000]})"});
    EXPECT_EQ(sentOfType("set_lite_settings").size(), 1u);

    // Once given, not given again on the same connection.
    sent_.clear();
    pushAndSettle();
    EXPECT_TRUE(sentOfType("store_waveform").empty());
    EXPECT_EQ(reSemisLines().back(), "RE-SEMIS : 0 segment(s) + look renvoyés au plugin");
}

TEST_F(LearnedStore, ReSendWorksOnACopyAndStopsWithTheViewModel) {
    auto& vm = make();
    vm.loadPluginCache(std::vector<float>(360'000, 0.125f), 100, 0.0);
    vm.pushLearnedStateToPlugins();
    // The list may change while the texts are built; what was asked for is what is sent.
    vm.loadPluginCache({0.5f}, 100, 0.0);
    vm.waitForLearnedStateWorker();
    queue_.runUntilIdle();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].size(),
              std::string(R"({"type":"store_waveform","band":1,"start":0.0,"samples":[]})").size() +
                  360'000 * 7 - 1);

    sent_.clear();
    vm.pushLearnedStateToPlugins();
    vm.waitForLearnedStateWorker();
    vm_.reset();
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
}

}  // namespace
