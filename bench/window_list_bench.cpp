// One docking follow tick (find the video window + compare with the last frame + no move) over
// 200 top-level windows on a private Xvfb with openbox, beside the same-run cost of one X round
// trip (xcb_get_input_focus) and of reading the whole list afresh. The aim is a tick under two
// round trips' worth.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/child_process.h"
#include "platform/linux/x11_window_list.h"
#include "session/video_window.h"

namespace {

using brontel::base::ChildProcess;
using brontel::platform::X11WindowList;
// The setup loop creates kWindows + 1 windows, 201, and the one at index kWindows / 2 is the video
// window.
constexpr int kWindows = 200;

// Set by Desktop::start to ":N" of the server it launched; every benchmark connects to it, and the
// search loop stops once it is set.
std::string g_display;

// Polls every 10 ms, 2000 times for the default 20 s, then checks once more so a condition met at
// the deadline still counts.
template <class F>
bool waitFor(F done, int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The desktop: a private X server, a window manager, and a client holding the windows.
struct Desktop {
    std::unique_ptr<ChildProcess> server, windowManager;
    xcb_connection_t* client = nullptr;

    // Server, window manager, readiness probe, windows, then a wait until all are managed; it
    // returns false at the first failure, and the destructor still stops whatever was started.
    bool start() {
        // Display numbers 420 to 479 are tried, skipping any with a socket or lock file present; a
        // server that dies before its socket appears leaves g_display empty and the next number is
        // tried.
        for (int n = 420; n < 480 && g_display.empty(); ++n) {
            const std::string number = std::to_string(n);
            if (std::filesystem::exists("/tmp/.X11-unix/X" + number) ||
                std::filesystem::exists("/tmp/.X" + number + "-lock"))
                continue;
            server = std::make_unique<ChildProcess>();
            server->setExecutable("/usr/bin/Xvfb");
            server->setArguments(
                {":" + number, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
            if (!server->start()) return false;
            // The wait ends when the socket appears or the server exits; the isRunning check after
            // it tells the two apart.
            if (waitFor([&] {
                    return !server->isRunning() ||
                           std::filesystem::exists("/tmp/.X11-unix/X" + number);
                }) &&
                server->isRunning())
                g_display = ":" + number;
        }
        if (g_display.empty()) return false;
        // Without a window manager the windows stay unmanaged, and both waits on client lists are
        // skipped.
        if (std::filesystem::exists("/usr/bin/openbox")) {
            auto env = ChildProcess::currentEnvironment();
            ChildProcess::setVariable(env, "DISPLAY", g_display);
            windowManager = std::make_unique<ChildProcess>();
            windowManager->setExecutable("/usr/bin/openbox");
            windowManager->setEnvironment(env);
            if (!windowManager->start()) return false;
        }
        client = xcb_connect(g_display.c_str(), nullptr);
        if (xcb_connection_has_error(client)) return false;
        xcb_ewmh_connection_t ewmh;
        if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(client, &ewmh), nullptr))
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
        // Openbox names its check window before it handles requests and drops windows mapped in
        // between: it is ready once a window of ours shows up in its client list.
        if (windowManager) {
            const xcb_window_t probe = xcb_generate_id(client);
            xcb_create_window(client, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(client, probe);
            xcb_flush(client);
            const bool ready = waitFor([&] {
                xcb_ewmh_get_windows_reply_t list;
                if (!xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, 0),
                                                    &list, nullptr))
                    return false;
                const bool found = std::find(list.windows, list.windows + list.windows_len,
                                             probe) != list.windows + list.windows_len;
                xcb_ewmh_get_windows_reply_wipe(&list);
                return found;
            });
            xcb_destroy_window(client, probe);
            if (!ready) return false;
        }
        // Windows sit 40 to a row, 20 px apart, rows 30 px apart: index 100 lands at x 410, y 70,
        // sized 1280x720 while the others are 300x200.
        for (int i = 0; i <= kWindows; ++i) {
            const bool video = i == kWindows / 2;
            const xcb_window_t w = xcb_generate_id(client);
            xcb_create_window(client, XCB_COPY_FROM_PARENT, w, screen->root,
                              static_cast<int16_t>(10 + (i % 40) * 20),
                              static_cast<int16_t>(10 + (i / 40) * 30), video ? 1280 : 300,
                              video ? 720 : 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, 0, nullptr);
            const std::string name = video ? "Avid Video Engine" : "App " + std::to_string(i);
            // WM_CLASS holds two NUL-terminated strings, the instance and the class, here both the
            // same name; the size counts both NULs.
            std::string cls = name + '\0' + name + '\0';
            xcb_change_property(client, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, static_cast<uint32_t>(cls.size()), cls.data());
            xcb_ewmh_set_wm_pid(&ewmh, w, static_cast<uint32_t>(getpid()));
            xcb_map_window(client, w);
        }
        xcb_flush(client);
        // Managed once the stacking list holds at least kWindows + 1 entries.
        const bool managed = !windowManager || waitFor([&] {
            xcb_ewmh_get_windows_reply_t list;
            if (!xcb_ewmh_get_client_list_stacking_reply(
                    &ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, 0), &list, nullptr))
                return false;
            const bool all = list.windows_len >= static_cast<uint32_t>(kWindows + 1);
            xcb_ewmh_get_windows_reply_wipe(&list);
            return all;
        });
        xcb_ewmh_connection_wipe(&ewmh);
        return managed;
    }

    // The client connection is closed first, then the window manager is stopped before the server;
    // only processes that started are terminated and waited for.
    ~Desktop() {
        if (client) xcb_disconnect(client);
        for (ChildProcess* p : {windowManager.get(), server.get()}) {
            if (p && p->started()) {
                p->terminate();
                p->waitForExit();
            }
        }
    }
};

// A follow tick at rest: the list, the video window in it, the comparison with the last frame.
void followTick(benchmark::State& state) {
    // One reader for the whole run, so each timed iteration is a tick on a reader that has already
    // read the list once.
    X11WindowList windows(g_display);
    std::optional<brontel::base::Rect> last;
    auto settle = [&] {
        const auto list = windows.onScreenWindows();
        const auto video =
            list ? brontel::session::findProToolsVideoWindow(*list, windows.primaryScreenHeight())
                 : std::nullopt;
        return video ? std::optional(video->rect) : std::nullopt;
    };
    // The untimed first tick sets the baseline rectangle; without a video window the run ends with
    // an error, which RatioReporter then leaves out.
    last = settle();
    if (!last) {
        state.SkipWithError("no video window found");
        return;
    }
    size_t listed = 0;
    for (auto _ : state) {
        const auto list = windows.onScreenWindows();
        listed = list ? list->size() : 0;
        const auto video =
            list ? brontel::session::findProToolsVideoWindow(*list, windows.primaryScreenHeight())
                 : std::nullopt;
        // At rest the window is found with the same rectangle, so moved stays false; DoNotOptimize
        // keeps the whole tick from being dropped.
        const bool moved = !video || video->rect != *last;
        benchmark::DoNotOptimize(moved);
    }
    // Both counters describe the last iteration only.
    state.counters["windows"] = static_cast<double>(listed);
    state.counters["round_trips"] = windows.lastRoundTrips();  // in the last tick
}

// GetInputFocus waits for a reply, so each iteration costs one full request and reply on a
// connection of its own.
void roundTrip(benchmark::State& state) {
    xcb_connection_t* c = xcb_connect(g_display.c_str(), nullptr);
    for (auto _ : state) {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

// What a tick would cost without the cache: a new reader, which connects and reads every window's
// properties again.
void freshRead(benchmark::State& state) {
    // A new reader each iteration, so the time includes connecting as well as reading every
    // window.
    for (auto _ : state) {
        X11WindowList windows(g_display);
        const auto list = windows.onScreenWindows();
        benchmark::DoNotOptimize(list);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Among aggregates only the median is kept, and a later run overwrites an earlier one
            // of the same name; runs with errors are not recorded.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (!run.error_occurred) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto tick = times_.find("follow_tick"), trip = times_.find("round_trip"),
                   fresh = times_.find("fresh_read");
        // The ratios need both follow_tick and round_trip: a 30 µs tick over a 20 µs trip prints
        // 1.50 round trips' worth.
        if (tick == times_.end() || trip == times_.end()) return;
        std::printf("follow tick %.2f us, one round trip %.2f us: %.2f round trips' worth\n",
                    tick->second, trip->second, tick->second / trip->second);
        if (fresh != times_.end()) {
            std::printf("reading the list afresh %.2f us: %.1f round trips' worth\n", fresh->second,
                        fresh->second / trip->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

// A missing Xvfb ends with 0, a skip rather than a failure; the desktop is set up before any
// benchmark runs so g_display is set, and it is torn down when main returns.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        std::printf("window_list_bench: skipped, Xvfb is not installed\n");
        return 0;
    }
    Desktop desktop;
    if (!desktop.start()) {
        std::fprintf(stderr, "window_list_bench: could not set up Xvfb with %d windows\n",
                     kWindows);
        return 1;
    }
    benchmark::RegisterBenchmark("follow_tick", followTick)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("round_trip", roundTrip)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("fresh_read", freshRead)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
