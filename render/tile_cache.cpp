/*
 * Caches rendered waveform tile textures by tile index, and renders a missing tile through the
 * factory from the amplitudes the slice callback supplies. texture() first checks the stored
 * geometry and generation. A new generation with the same geometry sends every texture to the
 * spare pool for reuse. A new geometry does the same only when the texture height matches, and
 * otherwise releases everything, the shared multisample target included. Each request records a
 * rising tick for its index, and the least recently requested tile gives up its texture before a
 * new tile is inserted. render() takes a spare texture before asking the factory for a new one.
 */
#include "render/tile_cache.h"

#include <algorithm>

namespace brontel::render {

WaveformTileCache::WaveformTileCache(TileTextureFactory& factory) : factory_(factory) {
    amplitudes_.reserve(kTileTexels);
}

WaveformTileCache::~WaveformTileCache() {
    // Hands every texture and the multisample target back to the factory, so the referenced
    // factory must still exist when the cache is destroyed.
    dropAll(false);
}

std::optional<uint64_t> WaveformTileCache::lastUsed(int64_t index) const {
    auto it = lastUsed_.find(index);
    if (it == lastUsed_.end()) return std::nullopt;
    return it->second;
}

std::optional<TextureHandle> WaveformTileCache::texture(int64_t index, const TileGeometry& geometry,
                                                        int64_t generation, const Slice& slice) {
    // Same geometry with a different or first-seen generation means the waveform changed: every
    // tile is stale, but its texture is kept for reuse.
    if (geometry_ && *geometry_ == geometry) {
        if (!generation_ || *generation_ != generation) {
            dropAll(true);
            generation_ = generation;
        }
    } else {
        // Same height: the textures fit the new tiles too.
        const bool keep = geometry_ && geometry_->textureHeight == geometry.textureHeight;
        dropAll(keep);
        geometry_ = geometry;
        generation_ = generation;
    }
    // The tick rises on every request, hit or miss, so lastUsed orders tiles by most recent
    // request.
    ++tick_;
    if (auto it = tiles_.find(index); it != tiles_.end()) {
        lastUsed_[index] = tick_;
        return it->second;
    }
    auto made = render(index, geometry, slice);
    if (!made) return std::nullopt;
    // Eviction runs only after a successful render, so a failed render never drops a cached tile;
    // with 8 tiles held, the least recent one leaves before the ninth goes in.
    evictIfNeeded();
    tiles_[index] = *made;
    lastUsed_[index] = tick_;
    return made;
}

std::optional<TextureHandle> WaveformTileCache::render(int64_t index, const TileGeometry& geometry,
                                                       const Slice& slice) {
    // The negated comparison also rejects a NaN pixel rate, along with zero or negative rates and
    // heights under one texel, before any texture is taken.
    if (!(geometry.pixelsPerSecond > 0) || geometry.textureHeight < 1) return std::nullopt;

    TextureHandle tex = 0;
    if (!spare_.empty()) {
        tex = spare_.back();
        spare_.pop_back();
    } else {
        tex = factory_.makeTileTexture(geometry.textureHeight);
        if (tex == 0) return std::nullopt;
    }
    // A failed render hands the texture back for later reuse instead of losing it.
    auto giveBack = [&] {
        spare_.push_back(tex);
        return std::nullopt;
    };

    // The target is remade only when the height changes; resetting first leaves it recorded as
    // absent if the remake fails, matching the factory's rule that none is held then.
    if (msHeight_ != geometry.textureHeight) {
        msHeight_.reset();
        if (!factory_.makeMultisampleTarget(geometry.textureHeight)) return giveBack();
        msHeight_ = geometry.textureHeight;
    }

    const double pps = geometry.pixelsPerSecond;
    // Tile index times kTileWidth, less the margin, gives the first texel's media pixel; dividing
    // by pps turns it into seconds, one texel per pixel at a step of 1/pps.
    const double start = (static_cast<double>(index) * kTileWidth - kTileMargin) / pps;
    amplitudes_.clear();
    if (slice) slice(start, 1.0 / pps, kTileTexels, amplitudes_);
    // An empty slice, or one producing any other count, fails the tile.
    if (amplitudes_.size() != static_cast<size_t>(kTileTexels)) return giveBack();

    if (!factory_.renderTile(tex, amplitudes_, tileOutlineUniforms(geometry),
                             tileFillUniforms(geometry))) {
        return giveBack();
    }
    return tex;
}

void WaveformTileCache::evictIfNeeded() {
    if (tiles_.size() < kMaxTiles) return;
    // The oldest request goes; the first one met keeps ties.
    auto victim = lastUsed_.begin();
    for (auto it = lastUsed_.begin(); it != lastUsed_.end(); ++it) {
        if (it->second < victim->second) victim = it;
    }
    const int64_t index = victim->first;
    spare_.push_back(tiles_[index]);
    tiles_.erase(index);
    lastUsed_.erase(victim);
}

void WaveformTileCache::dropAll(bool keepingTextures) {
    if (keepingTextures) {
        for (const auto& [index, tex] : tiles_) spare_.push_back(tex);
        // The pool is trimmed to kMaxSpare by releasing the handles pushed earliest, which sit at
        // the front.
        if (spare_.size() > kMaxSpare) {
            const auto excess = static_cast<std::ptrdiff_t>(spare_.size() - kMaxSpare);
            for (auto it = spare_.begin(); it != spare_.begin() + excess; ++it) {
                factory_.releaseTileTexture(*it);
            }
            spare_.erase(spare_.begin(), spare_.begin() + excess);
        }
    } else {
        for (const auto& [index, tex] : tiles_) factory_.releaseTileTexture(tex);
        for (TextureHandle tex : spare_) factory_.releaseTileTexture(tex);
        spare_.clear();
        if (msHeight_) factory_.releaseMultisampleTarget();
        msHeight_.reset();
    }
    tiles_.clear();
    lastUsed_.clear();
}

}  // namespace brontel::render
