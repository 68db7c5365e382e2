// What one frame of the waveform costs on the GPU renderer, bars against tiles, at the panel's
// usual size and at 4K width, over one hour of learned waveform, beside the same-run reference of
// an empty frame (clear and finish only) at the same size. Needs an X display (Mesa).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "model/waveform_view_model.h"
#include "render/gl/waveform_renderer.h"

// Every C++ allocation of the program is counted, so that a steady frame shows it makes none.
namespace {
// A relaxed atomic is enough, since only the difference between two loads around a frame is ever
// read.
std::atomic<uint64_t> gAllocations{0};
}
// Every global new is counted. A zero-byte request asks malloc for one byte, so a null return
// always means failure and becomes bad_alloc.
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both deletes free with free(), matching the malloc in new. The sized form ignores the size.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using brontel::model::WaveformViewModel;
using brontel::render::gl::WaveformRenderer;

// One hour at 100 samples per second is 360,000 samples; a frame lasts 1/60 s.
constexpr double kHour = 3600.0;
constexpr double kRate = 100.0;
constexpr double kFrame = 1.0 / 60.0;

// The OpenGL surface, the context and its function table, plus a view model loaded with one
// synthetic hour. Every benchmark shares one instance.
struct Gl {
    QOffscreenSurface surface;
    QOpenGLContext context;
    QOpenGLFunctions_3_3_Core* f = nullptr;
    brontel::base::ManualMainQueue queue;
    brontel::base::InMemoryPreferences prefs;
    std::shared_ptr<WaveformViewModel> vm;

    // The surface and the context both request a 3.3 core profile with 8 alpha bits. The surface
    // is created before the context is made current on it.
    Gl() {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setAlphaBufferSize(8);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        // Without a current context no benchmark can run, so the program exits.
        if (!context.create() || !context.makeCurrent(&surface)) {
            std::fprintf(stderr, "waveform_render_bench: no OpenGL 3.3 context\n");
            std::exit(1);
        }
        // The 3.3 core function table is fetched from the context that is now current, then
        // initialised.
        f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
        f->initializeOpenGLFunctions();
        vm = WaveformViewModel::create({queue, queue.hostClock(), queue.wallClock(), prefs});
        std::vector<float> hour(static_cast<size_t>(kHour * kRate));
        for (size_t i = 0; i < hour.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // 0.3 plus a fast sine multiplied by a slow one keeps values between 0.05 and 0.55.
            hour[i] = static_cast<float>(0.3 + 0.25 * std::sin(t * 7.3) * std::sin(t * 0.37));
        }
        // The hour is loaded as the plug-in's cache at rate 100, starting at time 0.
        vm->loadPluginCache(std::move(hour), kRate, 0.0);
    }
};

// Made on first use, released before the application object goes.
std::unique_ptr<Gl> gGl;
// Created lazily after main has built the QGuiApplication, and reset in main before that object is
// destroyed.
Gl& gl() {
    if (!gGl) gGl = std::make_unique<Gl>();
    return *gGl;
}

// An RGBA8 framebuffer of the frame's size.
struct Target {
    GLuint fbo = 0, tex = 0;
    WaveformRenderer::Target target;
    // The texture gets storage but no data, then becomes colour attachment 0 of the new
    // framebuffer, which stays bound.
    Target(int w, int h, double scale) {
        auto* f = gl().f;
        f->glGenTextures(1, &tex);
        f->glBindTexture(GL_TEXTURE_2D, tex);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        // Sizes are in device pixels and in points (device pixels divided by scale). For example,
        // 3840×260 at scale 2 is 1920×130 points.
        target = {fbo, w, h, w / scale, h / scale};
    }
    // The destructor goes through gl(), so every Target must be destroyed inside its benchmark,
    // before main resets gGl.
    ~Target() {
        gl().f->glDeleteFramebuffers(1, &fbo);
        gl().f->glDeleteTextures(1, &tex);
    }
};

struct Figures {
    double cpuMs = 0, gpuMs = 0, wallMs = 0;
};
// Per-frame figures keyed by kind and size, such as "tiles 3840x260", for printRatios after the
// run.
std::map<std::string, Figures> gFigures;

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Totals are divided by the frame count, giving milliseconds and allocations per frame.
void report(benchmark::State& state, const std::string& key, double cpu, double gpu, double wall,
            uint64_t allocations, int64_t frames) {
    const double n = static_cast<double>(frames);
    state.counters["cpu_ms"] = cpu / n;
    state.counters["gpu_ms"] = gpu / n;
    state.counters["allocs/frame"] = static_cast<double>(allocations) / n;
    gFigures[key] = {cpu / n, gpu / n, wall / n};
}

// Only width and height enter the key; the scale argument does not.
std::string sizeKey(const benchmark::State& state) {
    return std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
}

// The reference: clear to transparent and wait for the GPU, nothing drawn.
void BM_EmptyFrame(benchmark::State& state) {
    auto& g = gl();
    Target t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             static_cast<double>(state.range(2)));
    // A time-elapsed query measures the GPU time of the commands issued between begin and end.
    GLuint query = 0;
    g.f->glGenQueries(1, &query);
    double cpu = 0, gpu = 0, wall = 0;
    int64_t frames = 0;
    uint64_t allocs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t a0 = gAllocations.load();
        g.f->glBeginQuery(GL_TIME_ELAPSED, query);
        g.f->glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        g.f->glViewport(0, 0, t.target.width, t.target.height);
        g.f->glClearColor(0, 0, 0, 0);
        g.f->glClear(GL_COLOR_BUFFER_BIT);
        g.f->glEndQuery(GL_TIME_ELAPSED);
        // CPU time stops once the commands are issued. Wall time continues through glFinish, so it
        // also includes waiting for the GPU.
        cpu += msSince(start);
        allocs += gAllocations.load() - a0;
        g.f->glFinish();
        wall += msSince(start);
        GLuint64 ns = 0;
        // Read after glFinish, so the result is already available and this call does not stall the
        // timing.
        g.f->glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        gpu += static_cast<double>(ns) / 1e6;
        ++frames;
    }
    g.f->glDeleteQueries(1, &query);
    report(state, "empty " + sizeKey(state), cpu, gpu, wall, allocs, frames);
}

// One playback frame after another through the renderer; the first frames warm it up (tiles,
// columns) and are not counted.
void runFrames(benchmark::State& state, bool tiles) {
    auto& g = gl();
    g.vm->lookaheadSeconds = 9.5;
    g.vm->playheadRatio = 0.25;
    g.vm->waveformOutline = 0.5;
    Target t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             static_cast<double>(state.range(2)));
    // disableTiles forces the bar path; BM_TileFrame passes false and so takes the tile path.
    WaveformRenderer renderer({.entryOverrides = {}, .disableTiles = !tiles});
    double gpu = 0;
    // Each GPU duration the renderer reports is added to gpu.
    renderer.onGpuDuration = [&gpu](double ms) { gpu += ms; };
    double media = 600;
    // Ten unmeasured warm-up frames. After glFinish and collectGpuTimes, gpu is reset so their
    // durations do not count.
    for (int i = 0; i < 10; ++i) {
        renderer.draw(*g.vm, media += kFrame, t.target);
    }
    g.f->glFinish();
    renderer.collectGpuTimes();
    gpu = 0;
    double cpu = 0, wall = 0;
    int64_t frames = 0;
    uint64_t allocs = 0;
    const char* path = "";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t a0 = gAllocations.load();
        media += kFrame;
        // The playhead wraps back to 600 s a minute before the end of the hour.
        if (media > kHour - 60) media = 600;
        const auto r = renderer.draw(*g.vm, media, t.target);
        path = r.path;
        cpu += msSince(start);
        allocs += gAllocations.load() - a0;
        g.f->glFinish();
        renderer.collectGpuTimes();
        wall += msSince(start);
        ++frames;
    }
    // The renderer names its paths "tuiles" and "barres". A different last path marks the run as
    // an error instead of reporting the wrong cost.
    if (std::string(path) != (tiles ? "tuiles" : "barres")) {
        state.SkipWithError("the frame did not take the expected path");
    }
    report(state, std::string(tiles ? "tiles " : "bars ") + sizeKey(state), cpu, gpu, wall, allocs,
           frames);
}

void BM_BarFrame(benchmark::State& state) {
    runFrames(state, false);
}
void BM_TileFrame(benchmark::State& state) {
    runFrames(state, true);
}

// A jump to a place never shown: every frame needs tiles rendered first (the cost a relocation
// pays on its first frame). Each iteration draws one frame a whole tile further on.
void BM_TileFrameNewPlace(benchmark::State& state) {
    auto& g = gl();
    g.vm->lookaheadSeconds = 9.5;
    g.vm->playheadRatio = 0.25;
    g.vm->waveformOutline = 0.5;
    Target t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             static_cast<double>(state.range(2)));
    WaveformRenderer renderer;
    double gpu = 0;
    renderer.onGpuDuration = [&gpu](double ms) { gpu += ms; };
    // With lookahead 9.5 at playhead ratio 0.25, the width spans 9.5 / 0.75 ≈ 12.67 s, and a tile
    // holds 2048 columns. At 820 px that is about 64.7 columns per second, so a tile is about 31.6
    // s and each step of three tiles moves about 95 s.
    const double tileSeconds = 2048.0 / (state.range(0) / (9.5 / 0.75));
    double media = 600;
    double cpu = 0, wall = 0;
    int64_t frames = 0;
    // Tile renders are counted only from here, so tiles/frame covers the measured frames alone.
    const int rendersBefore = renderer.tileRenders();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        media += 3 * tileSeconds;
        if (media > kHour - 60) media = 600;
        renderer.draw(*g.vm, media, t.target);
        cpu += msSince(start);
        g.f->glFinish();
        renderer.collectGpuTimes();
        wall += msSince(start);
        ++frames;
    }
    state.counters["tiles/frame"] =
        static_cast<double>(renderer.tileRenders() - rendersBefore) / static_cast<double>(frames);
    // Allocations are not measured here, so 0 is reported.
    report(state, "new place " + sizeKey(state), cpu, gpu, wall, 0, frames);
}

// Drawable width, height (device pixels), device pixels per point.
#define SIZES ->Args({820, 130, 1})->Args({3840, 260, 2})->ArgNames({"w", "h", "scale"})
// Each frame benchmark runs at the panel size (820×130, scale 1) and at 4K width (3840×260, scale
// 2).
BENCHMARK(BM_EmptyFrame) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarFrame) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileFrame) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileFrameNewPlace) SIZES->Unit(benchmark::kMillisecond);

// A size is printed only when its empty, bars and tiles figures all exist. A filtered run prints
// nothing for it.
void printRatios() {
    std::printf("\nPer frame, beside the empty frame of the same size (same run):\n");
    for (const char* size : {"820x130", "3840x260"}) {
        const auto e = gFigures.find(std::string("empty ") + size);
        const auto b = gFigures.find(std::string("bars ") + size);
        const auto t = gFigures.find(std::string("tiles ") + size);
        if (e == gFigures.end() || b == gFigures.end() || t == gFigures.end()) continue;
        std::printf(
            "  %-9s empty: cpu %.3f ms gpu %.3f ms wall %.3f ms | bars: cpu %.3f gpu %.3f wall "
            "%.3f | tiles: cpu %.3f gpu %.3f wall %.3f\n",
            size, e->second.cpuMs, e->second.gpuMs, e->second.wallMs, b->second.cpuMs,
            b->second.gpuMs, b->second.wallMs, t->second.cpuMs, t->second.gpuMs, t->second.wallMs);
        std::printf(
            "  %-9s wall time: tiles / empty = %.2f, bars / tiles = %.2f; GPU time: tiles / empty "
            "= %.2f, bars / tiles = %.2f\n",
            size, t->second.wallMs / e->second.wallMs, b->second.wallMs / t->second.wallMs,
            e->second.gpuMs > 0 ? t->second.gpuMs / e->second.gpuMs : 0.0,
            t->second.gpuMs > 0 ? b->second.gpuMs / t->second.gpuMs : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The Qt application is created first because the surface and the context in Gl need it.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printRatios();
    std::fflush(stdout);
    benchmark::Shutdown();
    // Releases the GL objects and the context while the application object still exists.
    gGl.reset();
    return 0;
}
