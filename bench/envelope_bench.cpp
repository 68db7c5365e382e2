// The envelope of a five-minute bounce (48 kHz 24-bit 5.1, and 16-bit stereo), beside two
// references measured on the same file in the same run: a plain sequential read() in large
// blocks (the I/O floor) and `sox FILE -n stat`, an everyday tool that also decodes every
// sample. The files are written once into a temporary folder when the program starts; the
// ratios are printed after the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "learn/bounced_waveform_analyzer.h"

// Passed to posix_spawnp so the sox child inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One generated test file; `bytes` is set by writeBounce once the file is written, and every
// benchmark on the file reports that many bytes per iteration.
struct BenchFile {
    std::string label;
    int channels;
    int format;  // libsndfile sub-format
    fs::path path;
    int64_t bytes = 0;
};

// Five minutes of something like a mix: a few tones under a moving level, with a little noise.
bool writeBounce(BenchFile& file) {
    constexpr int kRate = 48000;
    // 300 seconds at 48 kHz is 14,400,000 frames, an exact multiple of kRate, so the loop below
    // writes exactly 300 full one-second blocks.
    constexpr int64_t kFrames = int64_t(kRate) * 300;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = file.channels;
    info.format = SF_FORMAT_WAV | file.format;
    SNDFILE* out = sf_open(file.path.c_str(), SFM_WRITE, &info);
    if (!out) return false;
    // One second of interleaved frames: for 5.1 that is 48,000 × 6 = 288,000 floats.
    std::vector<float> block(size_t(kRate) * size_t(file.channels));
    // Seed of a linear congruential generator, so every run writes the same noise.
    uint32_t noise = 1;
    for (int64_t start = 0; start < kFrames; start += kRate) {
        for (int64_t i = 0; i < kRate; ++i) {
            const double t = double(start + i) / kRate;
            // Swings between 0.05 and 0.75, with one full cycle about every 9 seconds (2π / 0.7).
            const double level = 0.4 + 0.35 * std::sin(t * 0.7);
            for (int c = 0; c < file.channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits of the state, divided by 2^24, give [0, 1); after subtracting
                // 0.5 and scaling, the hiss stays within ±0.01.
                const double hiss = (double(noise >> 8) / 16777216.0 - 0.5) * 0.02;
                // Each channel gets its own tone, 55 Hz above the previous one (220 Hz on channel
                // 0, 495 Hz on channel 5). The peak stays under 0.76, so nothing clips.
                block[size_t(i) * size_t(file.channels) + size_t(c)] =
                    float(level * std::sin(t * (220.0 + 55.0 * c) * 6.283185307) + hiss);
            }
        }
        sf_writef_float(out, block.data(), kRate);
    }
    sf_close(out);
    // The size is read after sf_close, so it includes the header and all the sample data.
    file.bytes = int64_t(fs::file_size(file.path));
    return true;
}

void envelope(benchmark::State& state, const BenchFile* file) {
    for (auto _ : state) {
        auto result = brontel::learn::BouncedWaveformAnalyzer::envelope(file->path);
        // A failed analysis stops this benchmark with an error, and the reporter then leaves it
        // out of the ratios.
        if (!result.ok()) {
            state.SkipWithError("envelope failed");
            return;
        }
        // Keeps the result in use so the analysis cannot be optimised away.
        benchmark::DoNotOptimize(result.columns.data());
    }
    // Counting the whole file per iteration, as the references do, makes the bytes_per_second
    // figures comparable.
    state.SetBytesProcessed(state.iterations() * file->bytes);
}

void plainRead(benchmark::State& state, const BenchFile* file) {
    // 4 MiB blocks, large enough that the per-call cost of read() barely counts.
    std::vector<char> block(size_t(4) << 20);
    for (auto _ : state) {
        int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
        int64_t total = 0;
        for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * file->bytes);
}

// `sox FILE -n stat` as a child process, from spawn to exit.
void soxStat(benchmark::State& state, const BenchFile* file) {
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error go to /dev/null, so sox's report neither mixes with
        // the console output nor blocks on a pipe.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string path = file->path.string();
        // posix_spawnp takes a non-const argv; `path` lives until the end of the iteration, after
        // waitpid.
        char* argv[] = {const_cast<char*>("sox"), path.data(), const_cast<char*>("-n"),
                        const_cast<char*>("stat"), nullptr};
        // The clock starts before the spawn, so process start-up counts in the manual time.
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int spawned = posix_spawnp(&pid, "sox", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // A spawn failure, a failed wait, an abnormal exit or a nonzero status all skip the
        // benchmark.
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("sox FILE -n stat failed (is sox installed?)");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.SetBytesProcessed(state.iterations() * file->bytes);
}

// The console report, then each envelope's speed against its references.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end() && !run.error_occurred) {
                // Keyed by the registered name, such as "envelope/5min_48k_24bit_6ch". Runs that
                // skipped with an error are left out, so no ratio is printed against them.
                speeds_[run.run_name.function_name] = double(rate->second);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, speed] : speeds_) {
            // Only envelope entries start a line; `rest` is the file label used to find the
            // matching references.
            if (name.rfind("envelope/", 0) != 0) continue;
            const std::string rest = name.substr(std::string("envelope/").size());
            std::printf("%s: envelope %.0f MB/s", rest.c_str(), speed / 1e6);
            // For example, envelope at 300 MB/s beside plain_read at 1500 MB/s prints
            // envelope/plain_read = 0.20. A reference with no figure, such as sox when it is not
            // installed, is skipped.
            for (const std::string reference : {"plain_read", "sox_stat"}) {
                auto other = speeds_.find(reference + "/" + rest);
                if (other == speeds_.end()) continue;
                std::printf(", %s %.0f MB/s (envelope/%s = %.2f)", reference.c_str(),
                            other->second / 1e6, reference.c_str(), speed / other->second);
            }
            std::printf("\n");
        }
    }

  private:
    std::map<std::string, double> speeds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string tmpl = (fs::temp_directory_path() / "brontel-envelope-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the string's own writable buffer.
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    // This vector is not resized after registration, so the `&file` pointers handed to
    // RegisterBenchmark stay valid until RunSpecifiedBenchmarks returns.
    std::vector<BenchFile> files = {
        {"5min_48k_24bit_6ch", 6, SF_FORMAT_PCM_24, dir / "six.wav"},
        {"5min_48k_16bit_stereo", 2, SF_FORMAT_PCM_16, dir / "stereo.wav"},
    };
    for (BenchFile& file : files) {
        if (!writeBounce(file)) {
            std::fprintf(stderr, "envelope_bench: could not write %s\n", file.path.c_str());
            // The temporary folder is removed on failure too.
            fs::remove_all(dir);
            return 1;
        }
    }

    for (const BenchFile& file : files) {
        benchmark::RegisterBenchmark(("envelope/" + file.label).c_str(), envelope, &file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("plain_read/" + file.label).c_str(), plainRead, &file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("sox_stat/" + file.label).c_str(), soxStat, &file)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The files are deleted only after every benchmark has run.
    fs::remove_all(dir);
    return 0;
}
