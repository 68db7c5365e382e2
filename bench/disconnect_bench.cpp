// The main thread's cost of one plug-in disconnection while Pro Tools is absent (the road of a
// closed socket: the connection lifecycle, the session watch's verdict and the teardown to the
// simulated waveform), beside an empty main-queue task measured in the same run, and the parts
// of that road on their own, so that the figure says where the time goes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "model/session_watch.h"
#include "model/waveform_view_model.h"
#include "platform/linux/proc_running_applications.h"
#include "platform/linux/remembered_absence.h"
#include "support/diagnostic_log.h"

namespace {

using brontel::base::InMemoryPreferences;
using brontel::base::ManualMainQueue;
using brontel::model::WaveformViewModel;

// Pro Tools absent, as in a storm of other local processes. Its stand-in may well run on a
// shared machine, so the question names an application that never runs: the same scan.
constexpr char kAbsentApplication[] = "com.example.NeverRunning";

// The view model as the application wires it: the real process list answers whether Pro Tools
// runs; the window titles are not needed on this road.
struct Application {
    ManualMainQueue queue;
    InMemoryPreferences preferences;
    std::shared_ptr<const brontel::session::RunningApplications> applications =
        std::make_shared<brontel::platform::RememberedAbsenceApplications>(
            std::make_shared<brontel::platform::ProcRunningApplications>());
    std::shared_ptr<WaveformViewModel> viewModel;

    // `oldRoad`: the road as it was, a /proc scan at every question.
    explicit Application(bool logging, bool oldRoad = false) {
        if (oldRoad) applications = std::make_shared<brontel::platform::ProcRunningApplications>();
        preferences.setBool("diagnosticLoggingEnabled", logging);
        brontel::support::DiagnosticLog::configure(
            {.preferences = &preferences,
             .directory = std::filesystem::temp_directory_path() / "brontel-disconnect-bench"});
        viewModel = WaveformViewModel::create({.mainQueue = queue,
                                               .hostClock = queue.hostClock(),
                                               .wallClock = queue.wallClock(),
                                               .preferences = preferences});
        WaveformViewModel::SessionWatchServices services;
        services.sight = [] {
            return brontel::session::ProToolsSessionProbe::Sighting::unavailable();
        };
        services.proToolsRunning = [apps = applications] {
            return !apps->runningApplications(kAbsentApplication).empty();
        };
        viewModel->setSessionWatchServices(std::move(services));
    }
    ~Application() { brontel::support::DiagnosticLog::configure({}); }
};

// Reference: one empty task through the main queue.
void BM_EmptyMainQueueTask(benchmark::State& state) {
    ManualMainQueue queue;
    for (auto _ : state) {
        queue.post([] {});
        queue.runUntilIdle();
    }
}
BENCHMARK(BM_EmptyMainQueueTask);

// One storm connection as the main thread sees it: a connection and a short cache (not timed),
// then its loss.
void oneDisconnect(benchmark::State& state, bool oldRoad) {
    Application app(state.range(0) != 0, oldRoad);
    const std::vector<float> cache(20'000, 0.25f);
    for (auto _ : state) {
        state.PauseTiming();
        app.viewModel->pluginConnectionEstablished();
        app.viewModel->loadPluginCache(cache, 100.0, 0.0);
        state.ResumeTiming();
        app.queue.post([vm = app.viewModel.get(), oldRoad] {
            vm->handlePluginSocketDisconnected();
            // The old teardown made the placeholder anew each time (a rate a hair off the
            // default gets a freshly made one of the same size).
            if (oldRoad) {
                vm->allSamples = WaveformViewModel::generateSimulatedWaveform(
                    WaveformViewModel::kSimulationSeconds, 100.000000001);
            }
        });
        app.queue.runUntilIdle();
    }
}
void BM_OneDisconnect(benchmark::State& state) {
    oneDisconnect(state, false);
}
void BM_OneDisconnect_OldRoad(benchmark::State& state) {
    oneDisconnect(state, true);
}
BENCHMARK(BM_OneDisconnect)->ArgName("logging")->Arg(0)->Arg(1);
BENCHMARK(BM_OneDisconnect_OldRoad)->ArgName("logging")->Arg(0)->Arg(1);

// The parts of the road.
void BM_Part_ProToolsRunning(benchmark::State& state) {
    brontel::platform::ProcRunningApplications apps;
    for (auto _ : state) {
        benchmark::DoNotOptimize(apps.runningApplications(kAbsentApplication));
    }
}
BENCHMARK(BM_Part_ProToolsRunning);

void BM_Part_SimulatedWaveform(benchmark::State& state) {
    const double rate = state.range(0) != 0 ? 100.0 : 100.000000001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(WaveformViewModel::generateSimulatedWaveform(
            WaveformViewModel::kSimulationSeconds, rate));
    }
}
BENCHMARK(BM_Part_SimulatedWaveform)->ArgName("shared")->Arg(0)->Arg(1);

void BM_Part_ProToolsRunningRemembered(benchmark::State& state) {
    brontel::platform::RememberedAbsenceApplications apps(
        std::make_shared<brontel::platform::ProcRunningApplications>());
    for (auto _ : state) {
        benchmark::DoNotOptimize(apps.runningApplications(kAbsentApplication));
    }
}
BENCHMARK(BM_Part_ProToolsRunningRemembered);

void BM_Part_LogLine(benchmark::State& state) {
    Application app(true);
    for (auto _ : state) {
        brontel::support::DiagnosticLog::mark("FIN DE SESSION (Pro Tools déjà absent)");
    }
}
BENCHMARK(BM_Part_LogLine);

// Prints each figure as a multiple of the empty task's, both measured in this run (CPU time).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (!run.error_occurred) cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double reference = 0;
        for (const auto& [name, cpu] : cpu_) {
            if (name.rfind("BM_EmptyMainQueueTask", 0) == 0) reference = cpu;
        }
        if (reference <= 0) return;
        std::printf("\nCPU time as a multiple of one empty main-queue task (%.1f ns):\n",
                    reference);
        for (const auto& [name, cpu] : cpu_) {
            std::printf("  %-44s %12.0f x  (%.1f us)\n", name.c_str(), cpu / reference,
                        cpu / 1000.0);
        }
    }

  private:
    std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
