// The two large messages of the link: a one-hour "cache" line coming in and a one-hour
// "store_waveform" going out (360,000 columns at 100 per second, about 2.5 MB of text), each
// beside references measured in the same run: a memcpy of the same bytes and a full JSON parse.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/manual_main_queue.h"
#include "link/ignoring_plugin_endpoint.h"
#include "link/plugin_messages.h"
#include "link/plugin_protocol.h"

namespace {

// One hour of columns at 100 per second (3600 × 100), the same rate the cache line declares in its
// "rate" field.
constexpr size_t kOneHourOfColumns = 360'000;

// A plausible envelope: phrases of speech over a low floor, values between 0 and 1.
const std::vector<float>& oneHourOfSamples() {
    // Built once, on first call, by a lambda in a function-local static. Every benchmark shares
    // these samples, and the cost of generating them falls outside the timed loops.
    static const std::vector<float> samples = [] {
        std::vector<float> out(kOneHourOfColumns);
        // A linear congruential generator with a fixed seed, so every run produces the same
        // sequence. The uint32_t arithmetic wraps modulo 2^32.
        uint32_t state = 12345;
        for (size_t i = 0; i < out.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state, divided by 2^24, give noise in [0, 1).
            const double noise = static_cast<double>(state >> 8) / 16777216.0;
            // A slow sine between 0 and 1. Its period is 2π / 0.0021, about 2992 columns, or
            // roughly 30 s at 100 per second.
            const double phrase = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.0021);
            // phrase² and noise are both below 1, so each value lies between 0.02 and 0.92.
            out[i] = static_cast<float>(std::min(1.0, 0.02 + 0.9 * phrase * phrase * noise));
        }
        return out;
    }();
    return samples;
}

// The line as the plug-in writes it: values with four decimals.
const std::string& oneHourCacheLine() {
    static const std::string line = [] {
        std::string out = R"({"type":"cache","rate":100,"start":0.0,"band":1,"samples":[)";
        bool first = true;
        for (const float v : oneHourOfSamples()) {
            // A comma goes before every value except the first, so the array has no trailing
            // comma.
            if (!first) out += ',';
            first = false;
            // Each value takes six characters, such as "0.3127", plus its comma. 360,000 × 7 bytes
            // gives the roughly 2.5 MB line.
            out += brontel::base::sprintf("%.4f", static_cast<double>(v));
        }
        out += "]}";
        return out;
    }();
    return line;
}

void BM_MemcpyCacheLine(benchmark::State& state) {
    const std::string& line = oneHourCacheLine();
    // The destination is allocated once, outside the loop, so only the copy itself is timed.
    std::vector<char> copy(line.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), line.data(), line.size());
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the copy as unused.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    // Bytes per second are reported on the same line length as the two parse benchmarks, so the
    // three throughputs compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_MemcpyCacheLine)->Unit(benchmark::kMillisecond);

void BM_JsonParseCacheLine(benchmark::State& state) {
    const std::string& line = oneHourCacheLine();
    for (auto _ : state) {
        // Parsing without a callback and with exceptions off builds the whole JSON tree. Malformed
        // input yields a discarded value rather than a throw.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_JsonParseCacheLine)->Unit(benchmark::kMillisecond);

void BM_ParseCacheMessage(benchmark::State& state) {
    const std::string& line = oneHourCacheLine();
    size_t count = 0;
    for (auto _ : state) {
        auto message = brontel::link::parseCacheMessage(line);
        // A failed decode records 0 columns, which the check after the loop reports.
        count = message ? message->samples.size() : 0;
        benchmark::DoNotOptimize(message);
    }
    // This is checked once, after timing, so a run whose line did not decode to all 360,000
    // columns is marked as an error.
    if (count != kOneHourOfColumns) state.SkipWithError("the line did not decode whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseCacheMessage)->Unit(benchmark::kMillisecond);

void BM_MemcpyStoreWaveformText(benchmark::State& state) {
    // The message text is built once, only to get the bytes and length this copy reference moves.
    const std::string text = brontel::link::storeWaveformMessage(0.0, oneHourOfSamples());
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemcpyStoreWaveformText)->Unit(benchmark::kMillisecond);

void BM_StoreWaveformMessage(benchmark::State& state) {
    const std::vector<float>& samples = oneHourOfSamples();
    size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration builds a new string from the same samples, so the timing includes its
        // allocation and formatting.
        std::string text = brontel::link::storeWaveformMessage(0.0, samples);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // The size of the message in megabytes, taken from the last iteration.
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_StoreWaveformMessage)->Unit(benchmark::kMillisecond);

// The per-tick path, for scale: one "pos" line decoded and run on the main queue.
using NoopEndpoint = brontel::link::IgnoringPluginEndpoint;

void BM_PosTick(benchmark::State& state) {
    brontel::base::ManualMainQueue queue;
    auto endpoint = std::make_shared<NoopEndpoint>();
    // The protocol posts to the manual queue, and its messages go to an endpoint that ignores
    // them.
    brontel::link::PluginProtocol protocol(queue, queue.hostClock(), endpoint);
    const std::string line =
        R"({"type":"pos","time":3601.52,"playing":true,"rate":1.0,"looping":false,"sel":12.5})";
    for (auto _ : state) {
        protocol.parseAndDispatch(line);
        // Draining the queue after each line puts both the decode and the main-queue work it
        // leaves behind into the measured time.
        queue.runUntilIdle();
    }
}
BENCHMARK(BM_PosTick);

}  // namespace

BENCHMARK_MAIN();
