// How smoothly the transport clock follows a jittery plug-in, beside the naive reading "last tick
// plus the time elapsed since, at the tick's speed" fed the very same ticks in the same run.
//
// A simulated transport plays for 60 s of virtual time at a fixed speed and sends ticks at 20 or
// 40 Hz; each tick reaches the application with a uniform ±20 ms receive jitter (in order, as on
// a stream socket), and now and then three ticks arrive together within 2 ms (the first two held
// back). The display reads the clock at 60 Hz. After the first 2 s (lock), the figures are the
// RMS and maximum error of the shown time against the true transport position, and the standard
// deviation of the per-frame advance, for both readings, and the ratios naive / clock, pooled
// over ten runs with fixed seeds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "model/waveform_view_model.h"

namespace {

using brontel::model::DataSource;
using brontel::model::WaveformViewModel;

constexpr double kRunSeconds = 60.0;
constexpr double kLockSeconds = 2.0;
constexpr double kFrameHz = 60.0;
constexpr double kJitterMs = 20.0;
constexpr double kBurstChance = 0.02;
constexpr double kMedia0 = 100.0;
constexpr uint32_t kSeed = 0x5eed'c10c;
// Where the line settles depends on the jitter of the anchoring tick: the figures pool several
// runs, each with its own fixed seed.
constexpr int kRuns = 10;

struct Tick {
    double sentS;
    double receivedS;
};

// Deterministic tick arrivals for one run.
std::vector<Tick> makeTicks(double tickHz, std::mt19937& rng) {
    std::uniform_real_distribution<double> jitter(-kJitterMs / 1000.0, kJitterMs / 1000.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::vector<Tick> ticks;
    const int count = static_cast<int>((kRunSeconds + 1.0) * tickHz);
    for (int k = 0; k < count; ++k) {
        const double sent = 0.5 + k / tickHz;
        ticks.push_back({sent, sent + jitter(rng)});
    }
    // Bursts: ticks k and k + 1 are held back and arrive just before k + 2.
    for (size_t k = 0; k + 2 < ticks.size(); ++k) {
        if (chance(rng) >= kBurstChance) continue;
        const double r = ticks[k + 2].receivedS;
        ticks[k].receivedS = r - 0.002;
        ticks[k + 1].receivedS = r - 0.001;
        k += 2;
    }
    // A stream delivers in order.
    for (size_t k = 1; k < ticks.size(); ++k) {
        ticks[k].receivedS = std::max(ticks[k].receivedS, ticks[k - 1].receivedS);
    }
    return ticks;
}

struct Stats {
    double sumSq = 0, maxAbs = 0;
    double advSum = 0, advSumSq = 0;
    int n = 0, advN = 0;
    double lastShown = NAN;

    void add(double shown, double truth, bool counted) {
        if (counted) {
            const double e = shown - truth;
            sumSq += e * e;
            maxAbs = std::max(maxAbs, std::abs(e));
            ++n;
            if (!std::isnan(lastShown)) {
                const double adv = shown - lastShown;
                advSum += adv;
                advSumSq += adv * adv;
                ++advN;
            }
        }
        lastShown = shown;
    }
    double rmsMs() const { return n ? std::sqrt(sumSq / n) * 1000.0 : 0.0; }
    double maxMs() const { return maxAbs * 1000.0; }
    double advSdMs() const {
        if (advN < 2) return 0.0;
        const double mean = advSum / advN;
        return std::sqrt(std::max(0.0, advSumSq / advN - mean * mean)) * 1000.0;
    }
};

struct Outcome {
    Stats clock, naive;
    int relocks = 0;
};

void simulate(double rate, double tickHz, uint32_t seed, Outcome& out) {
    std::mt19937 rng(seed);
    const auto ticks = makeTicks(tickHz, rng);

    brontel::base::ManualMainQueue queue;
    brontel::base::InMemoryPreferences prefs;
    auto vm = WaveformViewModel::create({queue, queue.hostClock(), queue.wallClock(), prefs});
    vm->dataSource = DataSource::plugin;

    const uint64_t t0 = queue.nowNs();
    auto hostNs = [t0](double s) { return t0 + static_cast<uint64_t>(s * 1e9); };
    auto truth = [rate](double s) { return kMedia0 + rate * (s - 0.5); };

    out.clock.lastShown = NAN;
    out.naive.lastShown = NAN;
    size_t next = 0;
    double lastTickTime = NAN, lastTickReceived = 0;
    double lastEpoch = NAN;
    const int frames = static_cast<int>(kRunSeconds * kFrameHz);
    for (int f = 1; f <= frames; ++f) {
        const double frameS = 0.5 + f / kFrameHz;
        while (next < ticks.size() && ticks[next].receivedS <= frameS) {
            const auto& t = ticks[next++];
            queue.advanceTo(hostNs(t.receivedS));
            vm->updateFromPlugin(truth(t.sentS), true, rate, false, hostNs(t.receivedS),
                                 std::nullopt);
            lastTickTime = truth(t.sentS);
            lastTickReceived = t.receivedS;
            const double epoch = vm->clockState().clockEpochS;
            if (!std::isnan(lastEpoch) && epoch != lastEpoch) ++out.relocks;
            lastEpoch = epoch;
        }
        queue.advanceTo(hostNs(frameS));
        if (std::isnan(lastTickTime)) continue;
        const double shown = vm->displayTime(hostNs(frameS));
        vm->noteDrawnMedia(shown);
        queue.runUntilIdle();
        const double naive = lastTickTime + (frameS - lastTickReceived) * rate;
        const bool counted = frameS >= 0.5 + kLockSeconds;
        out.clock.add(shown, truth(frameS), counted);
        out.naive.add(naive, truth(frameS), counted);
    }
}

void BM_ClockSmoothness(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0)) / 100.0;
    const double tickHz = static_cast<double>(state.range(1));
    Outcome o;
    for (auto _ : state) {
        o = Outcome{};
        for (int run = 0; run < kRuns; ++run) simulate(rate, tickHz, kSeed + run, o);
        benchmark::ClobberMemory();
    }
    auto& c = state.counters;
    c["clock_rms_ms"] = o.clock.rmsMs();
    c["clock_max_ms"] = o.clock.maxMs();
    c["clock_adv_sd_ms"] = o.clock.advSdMs();
    c["naive_rms_ms"] = o.naive.rmsMs();
    c["naive_max_ms"] = o.naive.maxMs();
    c["naive_adv_sd_ms"] = o.naive.advSdMs();
    c["rms_ratio"] = o.clock.rmsMs() > 0 ? o.naive.rmsMs() / o.clock.rmsMs() : 0.0;
    c["adv_sd_ratio"] = o.clock.advSdMs() > 0 ? o.naive.advSdMs() / o.clock.advSdMs() : 0.0;
    c["relocks"] = o.relocks;
    state.SetLabel("rate " + std::to_string(rate).substr(0, 4) + ", " +
                   std::to_string(static_cast<int>(tickHz)) + " Hz ticks");
}

BENCHMARK(BM_ClockSmoothness)
    ->ArgsProduct({{100, 50, 200}, {20, 40}})
    ->Unit(benchmark::kMillisecond);

// The per-frame read itself, beside a plain multiply-add of the same shape.
void BM_DisplayTime(benchmark::State& state) {
    brontel::base::ManualMainQueue queue;
    brontel::base::InMemoryPreferences prefs;
    auto vm = WaveformViewModel::create({queue, queue.hostClock(), queue.wallClock(), prefs});
    vm->dataSource = DataSource::plugin;
    vm->updateFromPlugin(10.0, true, 1.0, false, queue.nowNs(), std::nullopt);
    uint64_t h = queue.nowNs();
    for (auto _ : state) {
        h += 16'666'667;
        benchmark::DoNotOptimize(vm->displayTime(h));
    }
}
BENCHMARK(BM_DisplayTime);

void BM_DisplayTimeReference(benchmark::State& state) {
    volatile double epochMedia = 10.0, epochS = 1.0, rate = 1.0, offset = 0.0;
    uint64_t h = 1'000'000'000;
    for (auto _ : state) {
        h += 16'666'667;
        benchmark::DoNotOptimize(epochMedia + (static_cast<double>(h) / 1e9 - epochS) * rate +
                                 offset);
    }
}
BENCHMARK(BM_DisplayTimeReference);

}  // namespace

BENCHMARK_MAIN();
