#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/frame_geometry.h"
#include "render/tile_cache.h"

class QOpenGLFunctions_3_3_Core;

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::render::gl {

class GlTileFactory;

// Draws one frame of the waveform (bars or tiles, then the playhead) with OpenGL 3.3 core into
// the framebuffer the caller names. Made, used and destroyed with the same context current, on
// the main thread.
class WaveformRenderer {
  public:
    struct Options {
        // Replaces the text of an entry point's stage (tests make a program fail with it).
        std::map<std::string, std::string> entryOverrides;
        // Bars only, as if the tile programs were refused (benchmarks compare both paths).
        bool disableTiles = false;
    };

    explicit WaveformRenderer(Options options);
    WaveformRenderer() : WaveformRenderer(Options{}) {}
    ~WaveformRenderer();
    WaveformRenderer(const WaveformRenderer&) = delete;
    WaveformRenderer& operator=(const WaveformRenderer&) = delete;

    struct Target {
        unsigned framebuffer = 0;
        int width = 0, height = 0;                 // device pixels
        double boundsWidth = 0, boundsHeight = 0;  // points
    };

    enum class Outcome { drawn, pipelinesMissing, noDrawable, bufferWaitExpired };

    struct Report {
        Outcome outcome = Outcome::noDrawable;
        const char* path = "barres";  // "barres" or "tuiles"
        FrameGeometry geometry;
        std::optional<TilePlan> plan;
        int columnsDrawn = 0;  // bars drawn (0 on the tile path or without a waveform)
        int tilesDrawn = 0;
    };

    // One frame showing media time `media`. The framebuffer is cleared to transparent first.
    Report draw(const model::WaveformViewModel& vm, double media, const Target& target);

    // The columns the last bar-path frame drew (the frame measurement reads them).
    const std::vector<float>& lastSamples() const { return lastSamples_; }

    // GPU milliseconds of each frame, reported when the GPU has finished it.
    std::function<void(double ms)> onGpuDuration;

    bool hasTileCache() const { return tileCache_ != nullptr; }
    const WaveformTileCache* tileCache() const { return tileCache_.get(); }
    int tileRenders() const;
    int visibleSamplesCalls() const { return visibleSamplesCalls_; }
    // Reads back every finished GPU time without waiting for unfinished ones.
    void collectGpuTimes();

    static constexpr int kFramesInFlight = 3;
    static constexpr int kHeightsBytes = 32768;

  private:
    struct Program {
        unsigned id = 0;
        int uniforms = -1;
        int sampler = -1;
    };
    std::optional<Program> buildProgram(const char* vertex, const char* fragment);
    bool drawTiles(const model::WaveformViewModel& vm, const FrameGeometry& g, const TilePlan& plan,
                   const Target& target, Report& report);
    void drawBars(const model::WaveformViewModel& vm, const FrameGeometry& g, Report& report);
    void drawPlayhead(const FrameGeometry& g);
    void bindTarget(const Target& target);

    Options options_;
    QOpenGLFunctions_3_3_Core* f_ = nullptr;
    std::optional<Program> bar_, solid_, tri_, tileBar_, tileBlit_;
    unsigned barVao_ = 0, emptyVao_ = 0;
    std::vector<unsigned> heightsBuffers_;
    int heightsIndex_ = 0;
    std::array<void*, kFramesInFlight> fences_{};  // GLsync
    std::array<unsigned, kFramesInFlight> queries_{};
    std::array<bool, kFramesInFlight> queryPending_{};
    int frameSlot_ = 0;
    bool attenteTamponSignalee_ = false;
    bool pipelinesManquantesSignalees_ = false;
    int tileFailureLogCount_ = 0;
    std::unique_ptr<GlTileFactory> tileFactory_;
    std::unique_ptr<WaveformTileCache> tileCache_;
    WaveformTileCache::Slice slice_;
    const model::WaveformViewModel* sliceVm_ = nullptr;
    std::optional<SampleKey> lastSampleKey_;
    std::vector<float> lastSamples_;
    bool haveLastSamples_ = false;
    int visibleSamplesCalls_ = 0;
};

}  // namespace brontel::render::gl
