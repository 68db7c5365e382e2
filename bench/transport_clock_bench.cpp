// How smoothly the transport clock follows the plug-in's ticks, beside the clock's old rule
// (bench/legacy_transport_clock.h) and the naive reading "last tick plus the time elapsed since,
// at the tick's speed", all fed the very same ticks in the same run.
//
// A simulated transport plays for 60 s of virtual time at a fixed speed and sends ticks at 10 or
// 40 Hz. Each delivery model gives every tick a delay, kept in order as on a stream socket:
//   - jitter: a uniform ±20 ms around the send time, and now and then three ticks arriving
//     together within 2 ms (the first two held back);
//   - late 1 % / late 5 %: mostly a few milliseconds (exponential, mean 2 ms), one tick in ten
//     5–40 ms, and 1 % or 5 % of the ticks 50–120 ms late (the plug-in's sender stalled).
// The display reads the clock at 60 Hz, at each frame's presentation time. After the first 2 s
// (lock), over 20 plays with fixed seeds, each reading reports:
//   reloc/min  re-anchorings of the line after the lock although the transport never moved
//              (false relocations; a re-anchoring in the first 2 s corrects a late first tick);
//              for the naive reading, which has no line, frames that stepped back instead
//   rms, max   error against the true position, the mean error over all plays (the mean
//              delivery delay, which a fixed sync offset corrects) removed
//   adv_sd     standard deviation of the per-frame advance
//   spread     max − min over the plays of the settled offset (mean error over the last 30 s)
//   back/min   frames whose shown time went backwards
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "bench/legacy_transport_clock.h"
#include "model/waveform_view_model.h"

namespace {

using brontel::bench::LegacyTransportClock;
using brontel::model::DataSource;
using brontel::model::WaveformViewModel;

constexpr double kRunSeconds = 60.0;
constexpr double kLockSeconds = 2.0;
constexpr double kSettledFromSeconds = 30.0;
constexpr double kFrameHz = 60.0;
constexpr double kMedia0 = 100.0;
constexpr uint32_t kSeed = 0x5eed'c10c;
constexpr int kPlays = 20;

enum Model : int64_t { kJitter = 0, kLate1 = 1, kLate5 = 2 };

const char* modelName(int64_t m) {
    switch (m) {
        case kJitter:
            return "jitter ±20 ms";
        case kLate1:
            return "late 1 %";
        default:
            return "late 5 %";
    }
}

struct Tick {
    double sentS;
    double receivedS;
};

// Deterministic tick arrivals for one play.
std::vector<Tick> makeTicks(int64_t model, double tickHz, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::exponential_distribution<double> fewMs(1.0 / 0.002);
    std::vector<Tick> ticks;
    const int count = static_cast<int>((kRunSeconds + 1.0) * tickHz);
    const double rareLate = model == kLate5 ? 0.05 : 0.01;
    for (int k = 0; k < count; ++k) {
        const double sent = 0.5 + k / tickHz;
        double delay;
        if (model == kJitter) {
            delay = (unit(rng) * 2.0 - 1.0) * 0.020;
        } else {
            const double u = unit(rng);
            if (u < rareLate) {
                delay = 0.050 + 0.070 * unit(rng);
            } else if (u < rareLate + 0.1) {
                delay = 0.005 + 0.035 * unit(rng);
            } else {
                delay = fewMs(rng);
            }
        }
        ticks.push_back({sent, sent + delay});
    }
    if (model == kJitter) {
        // Bursts: ticks k and k + 1 are held back and arrive just before k + 2.
        for (size_t k = 0; k + 2 < ticks.size(); ++k) {
            if (unit(rng) >= 0.02) continue;
            const double r = ticks[k + 2].receivedS;
            ticks[k].receivedS = r - 0.002;
            ticks[k + 1].receivedS = r - 0.001;
            k += 2;
        }
    }
    // A stream delivers in order.
    for (size_t k = 1; k < ticks.size(); ++k) {
        ticks[k].receivedS = std::max(ticks[k].receivedS, ticks[k - 1].receivedS);
    }
    return ticks;
}

// One reading's figures over all plays.
struct Reading {
    std::vector<double> errors;  // every counted frame of every play
    std::vector<double> settled;
    double advSum = 0, advSumSq = 0;
    int advN = 0;
    int relocations = 0;
    int backSteps = 0;
    // Per play.
    double lastShown = NAN;
    double settledSum = 0;
    int settledN = 0;

    void startPlay() {
        lastShown = NAN;
        settledSum = 0;
        settledN = 0;
    }
    void add(double shown, double truth, double frameS) {
        if (frameS >= 0.5 + kLockSeconds) {
            const double e = shown - truth;
            errors.push_back(e);
            if (frameS >= 0.5 + kSettledFromSeconds) {
                settledSum += e;
                ++settledN;
            }
            if (!std::isnan(lastShown)) {
                const double adv = shown - lastShown;
                advSum += adv;
                advSumSq += adv * adv;
                ++advN;
                if (adv < 0) ++backSteps;
            }
        }
        lastShown = shown;
    }
    void endPlay() {
        if (settledN) settled.push_back(settledSum / settledN);
    }

    double meanError() const {
        double s = 0;
        for (double e : errors) s += e;
        return errors.empty() ? 0.0 : s / static_cast<double>(errors.size());
    }
    double rmsMs() const {
        const double m = meanError();
        double s = 0;
        for (double e : errors) s += (e - m) * (e - m);
        return errors.empty() ? 0.0 : std::sqrt(s / static_cast<double>(errors.size())) * 1000.0;
    }
    double maxMs() const {
        const double m = meanError();
        double worst = 0;
        for (double e : errors) worst = std::max(worst, std::abs(e - m));
        return worst * 1000.0;
    }
    double advSdMs() const {
        if (advN < 2) return 0.0;
        const double mean = advSum / advN;
        return std::sqrt(std::max(0.0, advSumSq / advN - mean * mean)) * 1000.0;
    }
    double spreadMs() const {
        if (settled.empty()) return 0.0;
        const auto [lo, hi] = std::minmax_element(settled.begin(), settled.end());
        return (*hi - *lo) * 1000.0;
    }
};

struct Outcome {
    Reading clock, legacy, naive;
};

void play(int64_t model, double rate, double tickHz, uint32_t seed, Outcome& out) {
    std::mt19937 rng(seed);
    const auto ticks = makeTicks(model, tickHz, rng);

    brontel::base::ManualMainQueue queue;
    brontel::base::InMemoryPreferences prefs;
    auto vm = WaveformViewModel::create({queue, queue.hostClock(), queue.wallClock(), prefs});
    vm->dataSource = DataSource::plugin;
    LegacyTransportClock legacy;

    const uint64_t t0 = queue.nowNs();
    auto hostNs = [t0](double s) { return t0 + static_cast<uint64_t>(s * 1e9); };
    auto truth = [rate](double s) { return kMedia0 + rate * (s - 0.5); };

    out.clock.startPlay();
    out.legacy.startPlay();
    out.naive.startPlay();
    size_t next = 0;
    double lastTickTime = NAN, lastTickReceived = 0;
    double lastEpoch = NAN;
    double worstErr = 0;
    const int frames = static_cast<int>(kRunSeconds * kFrameHz);
    for (int f = 1; f <= frames; ++f) {
        const double frameS = 0.5 + f / kFrameHz;
        while (next < ticks.size() && ticks[next].receivedS <= frameS) {
            const auto& t = ticks[next++];
            queue.advanceTo(hostNs(t.receivedS));
            vm->updateFromPlugin(truth(t.sentS), true, rate, false, hostNs(t.receivedS),
                                 std::nullopt);
            const int locksBefore = legacy.locks();
            legacy.tick(truth(t.sentS), rate, hostNs(t.receivedS));
            if (legacy.locks() > std::max(1, locksBefore) && t.receivedS >= 0.5 + kLockSeconds)
                ++out.legacy.relocations;
            lastTickTime = truth(t.sentS);
            lastTickReceived = t.receivedS;
            const double epoch = vm->clockState().clockEpochS;
            if (!std::isnan(lastEpoch) && epoch != lastEpoch && t.receivedS >= 0.5 + kLockSeconds)
                ++out.clock.relocations;
            lastEpoch = epoch;
        }
        queue.advanceTo(hostNs(frameS));
        if (std::isnan(lastTickTime)) continue;
        const double shown = vm->displayTime(hostNs(frameS));
        vm->noteDrawnMedia(shown);
        queue.runUntilIdle();
        const double naive = lastTickTime + (frameS - lastTickReceived) * rate;
        out.clock.add(shown, truth(frameS), frameS);
        if (frameS > 2.5 && std::abs(shown - truth(frameS)) > worstErr) {
            worstErr = std::abs(shown - truth(frameS));
            if (std::getenv("CLOCK_BENCH_VERBOSE") && worstErr > 0.05)
                std::fprintf(stderr, "  t=%.3f err %.1f ms offset %.1f\n", frameS, worstErr * 1000,
                             vm->clockState().clockOffsetSmoothed * 1000);
        }
        out.legacy.add(legacy.displayTime(hostNs(frameS)), truth(frameS), frameS);
        out.naive.add(naive, truth(frameS), frameS);
    }
    if (std::getenv("CLOCK_BENCH_VERBOSE")) {
        std::fprintf(stderr, "play %u: settled %.2f ms, relocations so far %d, max err %.1f\n",
                     seed,
                     out.clock.settledN ? out.clock.settledSum / out.clock.settledN * 1000.0 : 0.0,
                     out.clock.relocations, worstErr * 1000.0);
    }
    out.clock.endPlay();
    out.legacy.endPlay();
    out.naive.endPlay();
}

void report(benchmark::UserCounters& c, const std::string& name, const Reading& r, bool hasLine) {
    const double minutes = kPlays * (kRunSeconds - kLockSeconds) / 60.0;
    c[name + "_reloc/min"] = hasLine ? r.relocations / minutes : r.backSteps / minutes;
    c[name + "_rms_ms"] = r.rmsMs();
    c[name + "_max_ms"] = r.maxMs();
    c[name + "_adv_sd_ms"] = r.advSdMs();
    c[name + "_spread_ms"] = r.spreadMs();
    c[name + "_back/min"] = r.backSteps / minutes;
}

void BM_ClockSmoothness(benchmark::State& state) {
    const int64_t model = state.range(0);
    const double rate = static_cast<double>(state.range(1)) / 100.0;
    const double tickHz = static_cast<double>(state.range(2));
    Outcome o;
    for (auto _ : state) {
        o = Outcome{};
        for (int p = 0; p < kPlays; ++p) {
            play(model, rate, tickHz, kSeed + static_cast<uint32_t>(p), o);
        }
        benchmark::ClobberMemory();
    }
    auto& c = state.counters;
    report(c, "new", o.clock, true);
    report(c, "old", o.legacy, true);
    report(c, "naive", o.naive, false);
    c["adv_sd_new/old"] = o.legacy.advSdMs() > 0 ? o.clock.advSdMs() / o.legacy.advSdMs() : 0.0;
    state.SetLabel(std::string(modelName(model)) + ", rate " + std::to_string(rate).substr(0, 4) +
                   ", " + std::to_string(static_cast<int>(tickHz)) + " Hz");
}

BENCHMARK(BM_ClockSmoothness)
    ->ArgsProduct({{kJitter, kLate1, kLate5}, {100, 50, 200}, {10, 40}})
    ->Iterations(1)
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
