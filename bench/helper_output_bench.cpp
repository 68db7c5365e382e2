// The helper's standard output through the line splitter, in 64 KiB reads as the reader thread
// gets them: a progress bar redrawn with carriage returns and no line feed (the case that used to
// cost quadratic time), and ordinary event lines. Each is measured beside memchr over the same
// reads in the same run (the floor of finding line feeds); the ratios are printed after the
// figures, for two sizes: a linear splitter keeps its ratio as the output grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "learn/ptsl_output.h"

namespace {

using brontel::learn::LineAccumulator;

// Builds a single line of "\rBouncing N%" segments, the percentage cycling 0 to 99, until at least
// `bytes` bytes, with one line feed at the very end. It then cuts that line into read-sized
// pieces, so the splitter holds an ever-growing partial line until the last read.
std::vector<std::string> progressBar(size_t bytes) {
    std::string all;
    for (int pct = 0; all.size() < bytes; pct = (pct + 1) % 100) {
        all += "\rBouncing " + std::to_string(pct) + "%";
    }
    all += "\n";
    std::vector<std::string> reads;
    // substr clamps at the end, so the last piece may be shorter than kReadChunkBytes.
    for (size_t at = 0; at < all.size(); at += brontel::base::ChildProcess::kReadChunkBytes) {
        reads.push_back(all.substr(at, brontel::base::ChildProcess::kReadChunkBytes));
    }
    return reads;
}

std::vector<std::string> eventLines(size_t bytes) {
    std::string all;
    for (int pct = 0; all.size() < bytes; pct = (pct + 1) % 100) {
        // Every line ends in a line feed, so the line ends fall at arbitrary places across read
        // boundaries.
        all += R"({"type":"bounce_progress","pct":)" + std::to_string(pct) + "}\n";
    }
    std::vector<std::string> reads;
    for (size_t at = 0; at < all.size(); at += brontel::base::ChildProcess::kReadChunkBytes) {
        reads.push_back(all.substr(at, brontel::base::ChildProcess::kReadChunkBytes));
    }
    return reads;
}

int64_t totalBytes(const std::vector<std::string>& reads) {
    int64_t n = 0;
    for (const auto& r : reads) n += int64_t(r.size());
    return n;
}

void splitter(benchmark::State& state, const std::vector<std::string>* reads) {
    for (auto _ : state) {
        // A fresh accumulator per iteration, so a leftover partial line never carries into the
        // next pass.
        LineAccumulator acc;
        size_t lines = 0;
        // Counting the extracted lines keeps the splitter's work in use.
        for (const auto& r : *reads) lines += acc.extractLines(r).size();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(*reads));
}

void memchrReference(benchmark::State& state, const std::vector<std::string>* reads) {
    for (auto _ : state) {
        size_t feeds = 0;
        for (const auto& r : *reads) {
            const char* p = r.data();
            const char* end = p + r.size();
            // Finds each line feed and resumes just past it; this is only the floor of finding
            // line feeds, with nothing kept or copied.
            while (const void* lf = std::memchr(p, '\n', size_t(end - p))) {
                ++feeds;
                p = static_cast<const char*>(lf) + 1;
            }
        }
        benchmark::DoNotOptimize(feeds);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(*reads));
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end() && !run.error_occurred) {
                // Keyed by the registered name, e.g. "splitter/progress_bar_4MiB"; runs that ended
                // in error are left out.
                speeds_[run.run_name.function_name] = double(rate->second);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, speed] : speeds_) {
            if (name.rfind("splitter/", 0) != 0) continue;
            const std::string rest = name.substr(std::string("splitter/").size());
            // A splitter figure is printed only when memchr over the same input has a figure too.
            auto reference = speeds_.find("memchr/" + rest);
            if (reference == speeds_.end()) continue;
            // For example, splitter at 500 MB/s beside memchr at 10000 MB/s prints 0.050.
            std::printf("%s: splitter %.0f MB/s, memchr %.0f MB/s (splitter/memchr = %.3f)\n",
                        rest.c_str(), speed / 1e6, reference->second / 1e6,
                        speed / reference->second);
        }
    }

  private:
    std::map<std::string, double> speeds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // 4 << 20 is 4 MiB and 32 << 20 is 32 MiB, eight times as much output. The map is built before
    // registration and outlives the run, so the `&reads` pointers stay valid.
    const std::map<std::string, std::vector<std::string>> inputs = {
        {"progress_bar_4MiB", progressBar(4 << 20)},
        {"progress_bar_32MiB", progressBar(32 << 20)},
        {"event_lines_4MiB", eventLines(4 << 20)},
        {"event_lines_32MiB", eventLines(32 << 20)},
    };
    for (const auto& [label, reads] : inputs) {
        benchmark::RegisterBenchmark(("splitter/" + label).c_str(), splitter, &reads)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memchr/" + label).c_str(), memchrReference, &reads)
            ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
