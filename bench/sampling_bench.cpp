// What the renderer pays per frame for its columns and per tile for its slices, over one hour of
// learned waveform, beside a plain loop moving the same number of floats.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "model/waveform_view_model.h"

namespace {

using brontel::model::WaveformViewModel;

constexpr double kHour = 3600.0;
constexpr double kRate = 100.0;
constexpr double kFrame = 1.0 / 60.0;

struct Setup {
    brontel::base::ManualMainQueue queue;
    brontel::base::InMemoryPreferences prefs;
    std::shared_ptr<WaveformViewModel> vm;

    Setup() {
        vm = WaveformViewModel::create({queue, queue.hostClock(), queue.wallClock(), prefs});
        std::vector<float> hour(static_cast<size_t>(kHour * kRate));
        for (size_t i = 0; i < hour.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            hour[i] = static_cast<float>(0.3 + 0.25 * std::sin(t * 7.3) * std::sin(t * 0.37));
        }
        vm->loadPluginCache(std::move(hour), kRate, 0.0);
        vm->manualGain = 1.4;  // the default: the gain pass runs
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Time per column (CPU time, printed with its unit, e.g. "4.1ns").
void reportPerColumn(benchmark::State& state, size_t columns) {
    state.counters["per_column"] = benchmark::Counter(
        static_cast<double>(columns),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["columns"] = static_cast<double>(columns);
}

// The playhead walks through the hour one frame at a time, as during playback.
double nextTime(double& now) {
    now += kFrame;
    if (now > kHour - 120) now = 30;  // leaves room for the widest read
    return now;
}

void BM_VisibleSamples(benchmark::State& state) {
    auto& vm = *setup().vm;
    // 8192 columns need a window of more than 4096 source samples: 40 s ahead here (the
    // settings' widest window, 15 s at ratio 0.5, holds 6000 columns).
    const double lookahead = static_cast<double>(state.range(1));
    vm.lookaheadSeconds = lookahead;
    vm.playheadRatio = 0.25;
    std::vector<float> out;
    out.reserve(8192);
    double now = 30;
    for (auto _ : state) {
        vm.visibleSamples(nextTime(now), static_cast<int>(state.range(0)), out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerColumn(state, out.size());
}
BENCHMARK(BM_VisibleSamples)->Args({8192, 40})->Args({8192, 9})->ArgNames({"count", "lookahead"});

void BM_TileSlice(benchmark::State& state) {
    auto& vm = *setup().vm;
    const int count = static_cast<int>(state.range(0));
    std::vector<float> out;
    out.reserve(static_cast<size_t>(count));
    double now = 30;
    for (auto _ : state) {
        vm.tileSlice(nextTime(now), 0.005, count, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerColumn(state, out.size());
}
BENCHMARK(BM_TileSlice)->Arg(2052)->ArgName("count");

// The reference: the same number of floats read from the same hour and written out, nothing else.
void BM_PlainReadLoop(benchmark::State& state) {
    const auto& samples = setup().vm->allSamples;
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<float> out(count);
    double now = 30;
    for (auto _ : state) {
        const auto first = static_cast<size_t>(nextTime(now) * kRate);
        const float* src = samples.data() + first;
        for (size_t j = 0; j < count; ++j) out[j] = src[j];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerColumn(state, count);
}
BENCHMARK(BM_PlainReadLoop)->Arg(8192)->Arg(2052)->ArgName("count");

}  // namespace

BENCHMARK_MAIN();
