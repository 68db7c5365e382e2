#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "render/frame_geometry.h"

namespace brontel::render {

// A GPU texture as the cache sees it; 0 is none.
using TextureHandle = uint64_t;

// What the cache needs from the GPU. The GL renderer implements it with RG8 textures and a
// 4-sample renderbuffer; everything else (which tile, when to render, what to keep) is decided by
// the cache.
class TileTextureFactory {
  public:
    virtual ~TileTextureFactory() = default;
    // A resolved tile texture, kTileTexels × height texels; 0 when it cannot be made.
    virtual TextureHandle makeTileTexture(int height) = 0;
    virtual void releaseTileTexture(TextureHandle texture) = 0;
    // The 4-sample target all tile renders share; replaces the one held before. False when it
    // cannot be made (none is held then).
    virtual bool makeMultisampleTarget(int height) = 0;
    virtual void releaseMultisampleTarget() = 0;
    // Draws the outline pass then the fill pass of the kTileTexels amplitudes into the target and
    // resolves it into `texture`, without waiting for the GPU.
    virtual bool renderTile(TextureHandle texture, std::span<const float> amplitudes,
                            const TileBarUniforms& outline, const TileBarUniforms& fill) = 0;
};

// Coverage tiles of the waveform on a fixed grid of media pixels, so that a frame only re-samples
// them at the scroll position instead of drawing every column again. Main thread only.
class WaveformTileCache {
  public:
    // The view model's tileSlice: `count` amplitudes on start + j × step, into `out`.
    using Slice =
        std::function<void(double start, double step, int count, std::vector<float>& out)>;

    static constexpr size_t kMaxTiles = 8;
    static constexpr size_t kMaxSpare = 8;

    explicit WaveformTileCache(TileTextureFactory& factory);
    ~WaveformTileCache();
    WaveformTileCache(const WaveformTileCache&) = delete;
    WaveformTileCache& operator=(const WaveformTileCache&) = delete;

    // The texture of tile `index` for this geometry and waveform; rendered on first request.
    std::optional<TextureHandle> texture(int64_t index, const TileGeometry& geometry,
                                         int64_t generation, const Slice& slice);

    size_t tileCount() const { return tiles_.size(); }
    size_t spareCount() const { return spare_.size(); }
    std::optional<int> multisampleHeight() const { return msHeight_; }
    uint64_t tick() const { return tick_; }
    std::optional<uint64_t> lastUsed(int64_t index) const;
    bool holds(int64_t index) const { return tiles_.count(index) != 0; }

  private:
    std::optional<TextureHandle> render(int64_t index, const TileGeometry& geometry,
                                        const Slice& slice);
    void evictIfNeeded();
    void dropAll(bool keepingTextures);

    TileTextureFactory& factory_;
    std::optional<TileGeometry> geometry_;
    std::optional<int64_t> generation_;
    std::optional<int> msHeight_;
    std::map<int64_t, TextureHandle> tiles_;
    std::map<int64_t, uint64_t> lastUsed_;
    std::vector<TextureHandle> spare_;
    uint64_t tick_ = 0;
    std::vector<float> amplitudes_;  // kept between renders: no allocation per tile
};

}  // namespace brontel::render
