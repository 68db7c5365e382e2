/*
 * Tests how the view model turns allSamples into drawable values. visibleSamples chooses a column
 * count from the window, lets each column show the highest point of its span, ramps linearly to
 * silence past the array edges, applies gain, and fades the last tenth of simulated data.
 * tileSlice samples any start and column width for tiles. Other tests cover the tile cache key,
 * the redraw rule, the simulated waveform against a reference built from its definition, and the
 * order of events in reset and clear. withData writes fields directly and sets both gains to 1, so
 * the samples come through unchanged.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "settings_fixture.h"

using brontel::model::DataSource;
using brontel::model::WaveformViewModel;

namespace {

class Sampling : public brontel::testing::SettingsFixture {
  protected:
    // Real data at `sps` columns per second, no gain at all.
    WaveformViewModel& withData(std::vector<float> samples, double sps = 100.0) {
        auto& vm = make();
        vm.allSamples = std::move(samples);
        vm.samplesPerSecond = sps;
        vm.dataSource = DataSource::plugin;
        // With both gains at 1 the total gain is exactly unity, so no gain step changes the
        // values.
        vm.manualGain = 1.0;
        vm.cacheAutoGain = 1.0;
        return vm;
    }
};

TEST_F(Sampling, ColumnCountIsBetween64AndTwoPerSourceSample) {
    struct Case {
        const char* name;
        double lookahead, ratio, sps;
        int count;
        size_t columns;
    };
    // The bounds apply in order. The two-per-sample cap limits the request, and the 64 minimum
    // then wins over the cap, as in the 10-per-second case where 2 × 10 samples would give only
    // 20.
    const Case cases[] = {
        // The default window holds round(100 * 9.5 / 0.75) = 1267 source samples.
        {"fewer than 64 requested", 9.5, 0.25, 100, 10, 64},
        {"as requested", 9.5, 0.25, 100, 500, 500},
        {"capped at two per sample", 9.5, 0.25, 100, 8192, 2534},
        {"window of 100 samples", 0.75, 0.25, 100, 1000, 200},
        {"tiny window still gets 64", 0.75, 0.25, 10, 1000, 64},
        // 2 * 16.25 = 32.5 samples: a half is rounded away from zero.
        {"half rounds up", 12.1875, 0.25, 2, 1000, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the column count is checked here, so the sample values do not matter.
        auto& vm = withData(std::vector<float>(100, 0.5f), c.sps);
        vm.lookaheadSeconds = c.lookahead;
        vm.playheadRatio = c.ratio;
        EXPECT_EQ(vm.visibleSamples(3.0, c.count).size(), c.columns);
    }
}

TEST_F(Sampling, ColumnsSpanTheWindowFromItsLeftEdge) {
    // One sample per second whose value is its index: a column over a rising ramp shows the
    // position of its right edge, the highest point of its span.
    std::vector<float> ramp(200);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k) / 1000.0f;
    auto& vm = withData(ramp, 1.0);
    vm.lookaheadSeconds = 48.0;  // span 64 s, 16 s of it left of the playhead
    vm.playheadRatio = 0.25;
    // The left edge is 16.25 − 16 = 0.25 s. Column j spans 0.25 + j to 1.25 + j, and its maximum
    // is the ramp value at the right edge, interpolated between samples.
    const auto out = vm.visibleSamples(16.25, 64);
    ASSERT_EQ(out.size(), 64u);
    for (size_t j = 0; j < out.size(); ++j)
        EXPECT_NEAR(out[j], (static_cast<double>(j) + 1.25) / 1000.0, 1e-6) << j;

    // A window running past the end: the column holding the last sample shows it, the next one
    // its ramp down from the column's left edge, then silence.
    const auto end = vm.visibleSamples(180.25, 64);
    for (size_t j = 0; j < end.size(); ++j) {
        // The left edge of column j, counted from 180.25 − 16 = 164.25.
        const double p = 164.25 + static_cast<double>(j);
        double expected = 0.0;
        // First branch: the whole column lies inside the data, so its right edge gives the value.
        // Second branch: the right edge has passed the last sample, so its value 0.199 is the
        // maximum. Third branch: past the last sample the value falls linearly to zero over one
        // sample's width.
        if (p + 1 <= 199) {
            expected = (p + 1) / 1000.0;
        } else if (p < 199) {
            expected = 0.199;
        } else if (p < 200) {
            expected = 0.199 * (200 - p);
        }
        EXPECT_NEAR(end[j], expected, 1e-6) << j;
    }
}

TEST_F(Sampling, AOneSamplePeakShowsAtFullHeightInEveryFrame) {
    // A single full-height column of the learned waveform in silence, scrolled at 60 frames a
    // second: point sampling drew it anywhere between nothing and full height.
    std::vector<float> data(6000, 0.0f);
    data[3000] = 1.0f;
    for (const int count : {600, 1000, 1267, 2534, 64}) {
        SCOPED_TRACE(count);
        auto& vm = withData(data);  // default window: 1267 source samples
        for (int f = 0; f < 240; ++f) {
            // Frames run from 27 s to 31 s, sweeping the window across the peak at 30 s at every
            // sub-column phase.
            const double now = 27.0 + f / 60.0;
            const auto out = vm.visibleSamples(now, count);
            EXPECT_EQ(*std::max_element(out.begin(), out.end()), 1.0f) << "frame " << f;
        }
    }
    // Tiles whose columns span several samples keep the peak at every phase of the grid; at one
    // sample per column or less they still sample points.
    auto& vm = withData(data);
    for (int phase = 0; phase < 30; ++phase) {
        const double start = 29.5 + phase * 0.001;
        // Each column is 0.03 s wide, which is three samples.
        const auto wide = vm.tileSlice(start, 0.03, 40);
        EXPECT_EQ(*std::max_element(wide.begin(), wide.end()), 1.0f) << phase;
    }
    // One sample per column means point sampling. The position 29.995 s lies halfway between 0 and
    // the peak, which gives 0.5, and 30.005 s lies halfway back down, which also gives 0.5.
    EXPECT_FLOAT_EQ(vm.tileSlice(29.995, 0.01, 3)[0], 0.5f);
    EXPECT_FLOAT_EQ(vm.tileSlice(29.995, 0.01, 3)[1], 0.5f);
}

TEST_F(Sampling, SimulationFadesItsLastTenthAndRealDataDoesNot) {
    auto& vm = withData(std::vector<float>(10000, 0.5f));
    for (auto source : {DataSource::simulation, DataSource::plugin}) {
        vm.dataSource = source;
        // The data is 0.5 throughout, so any change in the last 64 columns comes from the fade
        // alone.
        const auto out = vm.visibleSamples(20.0, 640);
        ASSERT_EQ(out.size(), 640u);
        for (size_t j = 0; j < 576; ++j) {
            ASSERT_FLOAT_EQ(out[j], 0.5f) << j;
        }
        for (int k = 0; k < 64; ++k) {
            float w = 1.0f;
            if (source == DataSource::simulation) w = static_cast<float>(k) / 64.0f;
            // k counts from the right end, so the weight goes (k / 64)² from 0 at the last column
            // up toward 1. Real data keeps a weight of 1.
            EXPECT_FLOAT_EQ(out[639 - k], 0.5f * w * w) << k;
        }
        if (source == DataSource::simulation) {
            EXPECT_EQ(out[639], 0.0f);
        }
    }
}

TEST_F(Sampling, GainNearUnityIsSkippedForColumnsButNotForTiles) {
    struct Case {
        const char* name;
        double manual, autoGain;
        float visible05, visible12, tile05, tile12;
    };
    const Case cases[] = {
        {"unity", 1.0, 1.0, 0.5f, 1.2f, 0.5f, 1.0f},
        {"within 0.001", 1.0005, 1.0, 0.5f, 1.2f, 0.5f * 1.0005f, 1.0f},
        {"beyond 0.001", 2.0, 1.0, 1.0f, 1.0f, 1.0f, 1.0f},
        {"both gains multiply", 0.5, 1.5, 0.375f, 0.9f, 0.375f, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two plateaus: 0.5 for the first 50 s, 1.2 (an over-full learned peak) after.
        std::vector<float> data(10000, 0.5f);
        std::fill(data.begin() + 5000, data.end(), 1.2f);
        auto& vm = withData(data);
        vm.manualGain = c.manual;
        vm.cacheAutoGain = c.autoGain;
        EXPECT_FLOAT_EQ(vm.visibleSamples(20.0, 640)[100], c.visible05);
        EXPECT_FLOAT_EQ(vm.visibleSamples(70.0, 640)[100], c.visible12);
        EXPECT_FLOAT_EQ(vm.tileSlice(20.0, 0.01, 4)[2], c.tile05);
        EXPECT_FLOAT_EQ(vm.tileSlice(70.0, 0.01, 4)[2], c.tile12);
    }
}

TEST_F(Sampling, OutsideTheArrayIsSilenceAndTheEdgesRamp) {
    auto& vm = withData({0.8f, 0.4f}, 1.0);
    // Positions -1.5, -0.5, 0.5, 1.5, 2.5.
    const auto out = vm.tileSlice(-1.5, 1.0, 5);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.4f);
    EXPECT_FLOAT_EQ(out[2], 0.6f);
    EXPECT_FLOAT_EQ(out[3], 0.2f);
    EXPECT_FLOAT_EQ(out[4], 0.0f);

    EXPECT_TRUE(vm.tileSlice(0.0, 1.0, 0).empty());
    EXPECT_TRUE(vm.tileSlice(0.0, 1.0, -3).empty());

    vm.allSamples.clear();
    const auto empty = vm.visibleSamples(5.0, 100);
    // An empty array still yields the 64-column minimum, all silent, whatever count was asked for.
    EXPECT_EQ(empty.size(), 64u);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(Sampling, ACorruptWindowGivesSilenceRatherThanUndefinedPositions) {
    auto& vm = withData(std::vector<float>(1000, 0.5f));
    // The span divides the lookahead by 1 − ratio, which here is zero. The requested column count
    // is kept, but every value is zero.
    vm.playheadRatio = 1.0;  // span infinite
    const auto out = vm.visibleSamples(3.0, 128);
    EXPECT_EQ(out.size(), 128u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    // A NaN start gives one zero per requested column, not an empty result.
    EXPECT_EQ(vm.tileSlice(std::nan(""), 0.01, 3), std::vector<float>(3, 0.0f));
}

TEST_F(Sampling, CallerBufferIsReusedWithoutReallocation) {
    auto& vm = withData(std::vector<float>(10000, 0.5f));
    std::vector<float> out;
    out.reserve(8192);
    const float* storage = out.data();
    // The three calls ask for 2000, 2052 and 640 values, all within the reserved 8192. The buffer
    // is resized in place and its storage stays the same.
    vm.visibleSamples(20.0, 2000, out);
    vm.tileSlice(20.0, 0.01, 2052, out);
    vm.visibleSamples(20.0, 640, out);
    EXPECT_EQ(out.data(), storage);
    EXPECT_EQ(out.size(), 640u);
}

TEST_F(Sampling, TileKeyFollowsGenerationAndGainAndExistsOnlyForRealData) {
    auto& vm = withData({0.5f, 0.5f});
    vm.waveformGeneration = 2;
    vm.manualGain = 1.0;
    // With generation 2 and gain 1.0, the key is 2000006 XORed with the bit pattern of the gain.
    EXPECT_EQ(vm.waveformTileGeneration(),
              static_cast<int64_t>(2000006ull ^ std::bit_cast<uint64_t>(1.0)));

    const auto key = vm.waveformTileGeneration();
    // A change of a single ulp in the gain is enough to change the key.
    vm.manualGain = std::nextafter(1.0, 2.0);
    EXPECT_NE(vm.waveformTileGeneration(), key);
    const auto gainKey = vm.waveformTileGeneration();
    vm.waveformGeneration += 1;
    EXPECT_NE(vm.waveformTileGeneration(), gainKey);

    // Generations far into the run wrap instead of overflowing.
    vm.waveformGeneration = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(vm.waveformTileGeneration().has_value());

    vm.allSamples.clear();
    // There is no key for an empty array or for simulated data, so neither is cached as tiles.
    EXPECT_EQ(vm.waveformTileGeneration(), std::nullopt);
    vm.allSamples = {0.5f};
    vm.dataSource = DataSource::simulation;
    EXPECT_EQ(vm.waveformTileGeneration(), std::nullopt);
}

TEST_F(Sampling, ContinuousRedrawOnlyWhilePlayingRealData) {
    auto& vm = make();
    for (bool playing : {false, true}) {
        for (auto source : {DataSource::simulation, DataSource::plugin}) {
            vm.isPlaying = playing;
            vm.dataSource = source;
            // Only one of the four combinations, playing with plug-in data, asks for continuous
            // redraws.
            EXPECT_EQ(vm.needsContinuousRedraw(), playing && source == DataSource::plugin);
        }
    }
}

// The simulated waveform as its definition reads: every sample walks the phrases from the first.
std::vector<float> referenceSimulation(double duration, double rate) {
    // The conversion truncates, so 1.999 s at 100 per second gives 199 samples.
    const auto n = static_cast<size_t>(duration * rate);
    // Gives the fractional part, in [0, 1), fixed for each phrase index k and offset o.
    auto r = [](int k, double o) {
        const double x = std::sin(12.9898 * k + o) * 43758.5453;
        return x - std::floor(x);
    };
    constexpr double pi = std::numbers::pi;
    std::vector<float> out(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double c = 0;
        for (int k = 0; k < 64; ++k) {
            // Each phrase lasts 1 to 3.1 s and is followed by a gap of 0.35 to 2.35 s.
            const double len = 1.0 + 2.1 * r(k, 1.7);
            const double gap = 0.35 + 2 * r(k, 4.3);
            if (t < c + len) {
                const double u = t - c;
                const double x = u / len;
                // The envelope rises over the first 7 % of a phrase and falls over the last 14 %.
                const double e = x < 0.07 ? x / 0.07 : (x > 0.86 ? (1 - x) / 0.14 : 1.0);
                const double s = std::abs(std::sin((3.2 + 2.4 * r(k, 8.1)) * pi * u));
                // The loudness of each phrase lies between 0.26 and 1.0.
                const double l = 0.26 + 0.74 * r(k, 5.9);
                const double a = (0.42 + 0.58 * s) * e * l;
                // The envelope is 0 at a phrase's first instant, so t = 0 stays exactly 0, as the
                // test checks.
                if (a > 0) {
                    const double carrier =
                        0.35 * std::sin(2 * pi * 1.1 * t) + 0.25 * std::sin(2 * pi * 3.3 * t) +
                        0.2 * std::sin(2 * pi * 8.7 * t) + 0.12 * std::sin(2 * pi * 17.2 * t) +
                        0.08 * std::sin(2 * pi * 31.5 * t);
                    out[i] = static_cast<float>(std::min(std::abs(carrier) * a, 1.0));
                }
                break;
            }
            // A time inside the gap after phrase k leaves its sample at zero.
            if (t < c + len + gap) break;
            c = c + len + gap;
        }
    }
    return out;
}

TEST_F(Sampling, SimulatedWaveformIsTheSameSpeechLikePictureEveryTime) {
    const auto wave = WaveformViewModel::generateSimulatedWaveform(120, 100);
    ASSERT_EQ(wave.size(), 12000u);
    EXPECT_EQ(wave[0], 0.0f);  // inside the attack of the first phrase
    EXPECT_TRUE(std::all_of(wave.begin(), wave.end(), [](float v) { return v >= 0 && v <= 1; }));
    EXPECT_EQ(wave, referenceSimulation(120, 100));
    // Speech, not noise: loud syllables and real silences between phrases.
    EXPECT_GT(*std::max_element(wave.begin(), wave.end()), 0.3f);
    // Counting starts at the second sample, so the known zero at t = 0 does not count toward the
    // silences.
    EXPECT_GT(std::count(wave.begin() + 1, wave.end(), 0.0f), 500);

    // Past the 64th phrase and its gap everything is silent.
    const auto longer = WaveformViewModel::generateSimulatedWaveform(400, 10);
    EXPECT_EQ(longer, referenceSimulation(400, 10));
    EXPECT_TRUE(std::all_of(longer.end() - 10, longer.end(), [](float v) { return v == 0; }));

    EXPECT_EQ(WaveformViewModel::generateSimulatedWaveform(1.999, 100).size(), 199u);
    // 0.001 s at 100 per second gives 0.1, which truncates to no samples.
    EXPECT_TRUE(WaveformViewModel::generateSimulatedWaveform(0.001, 100).empty());
}

TEST_F(Sampling, StartUpShowsTheSimulation) {
    auto& vm = make();
    EXPECT_EQ(vm.dataSource(), DataSource::simulation);
    EXPECT_EQ(vm.allSamples, WaveformViewModel::generateSimulatedWaveform(120, 100));
    EXPECT_EQ(vm.samplesPerSecond, 100.0);
    EXPECT_EQ(vm.cacheAutoGain, 1.0);
    EXPECT_EQ(vm.waveformGeneration, 0);
}

TEST_F(Sampling, ResetToSimulationRunsInItsOrder) {
    auto& vm = make();
    openSession();
    vm.pluginConnected = true;
    vm.isPlaying = true;
    vm.loadPluginCache(std::vector<float>(500, 0.2f), 50.0, 3.0);
    const auto generation = vm.waveformGeneration;

    std::vector<std::string> events;
    auto note = [&](const char* what) {
        // Builds a handler that records the given name. events is captured by reference, and what
        // points to a string literal.
        return [&events, what](const auto&) { events.push_back(what); };
    };
    auto s1 = vm.dataSource.subscribe(note("dataSource"), {.skipCurrent = true});
    auto s2 = vm.pluginState.subscribe(note("pluginState"), {.skipCurrent = true});
    // Each handler checks the state at the moment it fires. Here the mirror is empty and the rate
    // is back to 100, while isPlaying has not yet changed.
    auto s3 = vm.pluginConnected.subscribe(
        [&](bool) {
            // The connection's handler sees the source already back to the simulation.
            EXPECT_TRUE(vm.learnedSegmentsMirror.empty());
            EXPECT_EQ(vm.samplesPerSecond, 100.0);
            EXPECT_TRUE(vm.isPlaying());
            events.push_back("pluginConnected");
        },
        {.skipCurrent = true});
    auto s4 = vm.isPlaying.subscribe(note("isPlaying"), {.skipCurrent = true});
    // By the time sessionOpen changes, the generation has been bumped, the auto gain reset and the
    // simulated samples installed.
    auto s5 = vm.sessionOpen.subscribe(
        [&](bool) {
            EXPECT_EQ(vm.waveformGeneration, generation + 1);
            EXPECT_EQ(vm.cacheAutoGain, 1.0);
            EXPECT_EQ(vm.allSamples.size(), 12000u);
            events.push_back("sessionOpen");
        },
        {.skipCurrent = true});
    // The idle look is detected through its change of lookaheadSeconds, which comes last.
    auto s6 = vm.lookaheadSeconds.subscribe(note("restoreIdleLook"), {.skipCurrent = true});

    vm.resetToSimulation();
    EXPECT_EQ(events, (std::vector<std::string>{"dataSource", "pluginState", "pluginConnected",
                                                "isPlaying", "sessionOpen", "restoreIdleLook"}));
    EXPECT_EQ(vm.pluginState(), "idle");
    EXPECT_FALSE(vm.pluginConnected());
    EXPECT_EQ(vm.allSamples, WaveformViewModel::generateSimulatedWaveform(120, 100));
}

TEST_F(Sampling, ClearedWaveformReturnsToTheSimulationAndKeepsTheConnection) {
    auto& vm = make();
    openSession();
    vm.pluginConnected = true;
    vm.manualGain = 3.0;
    vm.loadPluginCache(std::vector<float>(500, 0.1f), 50.0, 3.0);
    ASSERT_EQ(vm.cacheAutoGain, 4.5);
    const auto generation = vm.waveformGeneration;

    // A clear goes back to the simulation and bumps the generation, but it leaves the connection,
    // the session and the manual gain as they were.
    vm.handleWaveformCleared();
    EXPECT_EQ(vm.dataSource(), DataSource::simulation);
    EXPECT_EQ(vm.samplesPerSecond, 100.0);
    EXPECT_EQ(vm.pluginState(), "idle");
    EXPECT_EQ(vm.allSamples.size(), 12000u);
    EXPECT_EQ(vm.cacheAutoGain, 1.0);
    EXPECT_EQ(vm.waveformGeneration, generation + 1);
    EXPECT_TRUE(vm.pluginConnected());
    EXPECT_TRUE(vm.sessionOpen());
    EXPECT_EQ(vm.manualGain(), 3.0);
    // The mirror is emptied by the clear action that asked for this, not here.
    EXPECT_EQ(vm.learnedSegmentsMirror.size(), 1u);
}

}  // namespace
