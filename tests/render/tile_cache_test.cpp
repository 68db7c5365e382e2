/*
 * Checks WaveformTileCache against a recording texture factory: each request for a tile index
 * either returns the stored texture or slices amplitudes and renders a new one, with eight tiles
 * kept by least-recent use, evicted textures parked as spares, and one multisample target sized to
 * the texture height. The fixture's ask() sends every request through a slice callback that logs
 * its arguments and fills a fixed count of values, while the factory's counters and live set
 * expose reuse, leaks and double releases. The tests cover eviction, generation and geometry
 * changes, failures and destruction.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "render/tile_cache.h"

namespace brontel::render {
namespace {

// Stands in for the GPU's texture bookkeeping: hands out numbered textures and records what the
// cache asks for, so that leaks and reallocations show.
class RecordingFactory final : public TileTextureFactory {
  public:
    // Handles count up from 1, so texture n is the n-th one made; when told to fail it returns 0
    // and counts nothing.
    TextureHandle makeTileTexture(int height) override {
        if (failTextures) return 0;
        ++made;
        live.insert(next);
        heights.push_back(height);
        return next++;
    }
    void releaseTileTexture(TextureHandle t) override {
        // erase returns 0 for a handle not in live, which flags a double release or a handle never
        // made.
        EXPECT_TRUE(live.erase(t)) << "released twice or never made: " << t;
    }
    bool makeMultisampleTarget(int height) override {
        if (failMultisample) return false;
        ++multisampleMade;
        multisampleHeight = height;
        return true;
    }
    void releaseMultisampleTarget() override { multisampleHeight = 0; }
    // Keeps the last amplitude count and both uniform sets so tests can check what the cache sent
    // to the render.
    bool renderTile(TextureHandle t, std::span<const float> amplitudes, const TileBarUniforms& o,
                    const TileBarUniforms& f) override {
        if (failRender) return false;
        rendered.push_back(t);
        lastCount = amplitudes.size();
        lastOutline = o;
        lastFill = f;
        return true;
    }

    bool failTextures = false, failMultisample = false, failRender = false;
    int made = 0, multisampleMade = 0, multisampleHeight = 0;
    TextureHandle next = 1;
    std::set<TextureHandle> live;
    std::vector<int> heights;
    std::vector<TextureHandle> rendered;
    size_t lastCount = 0;
    TileBarUniforms lastOutline, lastFill;
};

struct SliceCall {
    double start, step;
    int count;
};

class TileCacheTest : public ::testing::Test {
  protected:
    // Fills kTileTexels values by default; another count lets a test feed a slice of the wrong
    // size.
    WaveformTileCache::Slice slice(int values = kTileTexels) {
        return [this, values](double start, double step, int count, std::vector<float>& out) {
            calls.push_back({start, step, count});
            out.assign(static_cast<size_t>(values), 0.25f);
        };
    }
    std::optional<TextureHandle> ask(int64_t index, int64_t generation = 7,
                                     TileGeometry geo = kGeo) {
        return cache.texture(index, geo, generation, slice());
    }

    // 200 pixels per second and a texture height of 40; the 0.04 comes back as the outline's
    // inflateY.
    static constexpr TileGeometry kGeo{200.0, 40, 0.4f, 0.04f};
    RecordingFactory factory;
    WaveformTileCache cache{factory};
    std::vector<SliceCall> calls;
};

TEST_F(TileCacheTest, SameIndexTwiceRendersOnceAndMovesItsTick) {
    const auto a = ask(5);
    ASSERT_TRUE(a);
    const uint64_t first = *cache.lastUsed(5);
    ask(6);
    const auto again = ask(5);
    EXPECT_EQ(again, a);
    EXPECT_EQ(factory.rendered.size(), 2u);
    EXPECT_GT(*cache.lastUsed(5), first);
    // Three requests give three ticks: each texture() call advances the tick, hit or miss.
    EXPECT_EQ(cache.tick(), 3u);
}

TEST_F(TileCacheTest, RenderReadsTheTileWithItsMargins) {
    ask(3);
    ASSERT_EQ(calls.size(), 1u);
    // Tile 3 starts at texel 3 × 2048 = 6144, less a two-texel margin: 6142 / 200 = 30.71 s. The
    // count, 2052, is 2048 plus two margins of two.
    EXPECT_DOUBLE_EQ(calls[0].start, (3 * 2048 - 2) / 200.0);
    EXPECT_DOUBLE_EQ(calls[0].step, 1 / 200.0);
    EXPECT_EQ(calls[0].count, 2052);
    EXPECT_EQ(factory.lastCount, 2052u);
    EXPECT_FLOAT_EQ(factory.lastOutline.inflateY, 0.04f);
    // Only the outline is inflated; the fill keeps inflateY at 0.
    EXPECT_FLOAT_EQ(factory.lastFill.inflateY, 0);
    EXPECT_EQ(factory.heights, std::vector<int>{40});
    EXPECT_EQ(factory.multisampleHeight, 40);
}

TEST_F(TileCacheTest, NinthTileEvictsTheLeastRecentAndItsTextureIsReused) {
    for (int i = 0; i < 8; ++i) ask(i);
    ask(0);  // 1 is now the oldest request
    ask(8);
    EXPECT_EQ(cache.tileCount(), 8u);
    // Tile 8 needed a ninth texture, and tile 1's texture went to the spare pool instead of being
    // released.
    EXPECT_FALSE(cache.holds(1));
    EXPECT_TRUE(cache.holds(0));
    EXPECT_EQ(cache.spareCount(), 1u);
    EXPECT_EQ(factory.made, 9);
    ask(9);  // renders into the evicted tile's texture
    EXPECT_EQ(factory.made, 9);
    // Handles start at 1, so tile 1, made second, owned texture 2; tile 2, now least recent, is
    // the one evicted in turn.
    EXPECT_EQ(factory.rendered.back(), 2u);  // texture of tile 1
    EXPECT_FALSE(cache.holds(2));
}

TEST_F(TileCacheTest, GenerationChangeKeepsTexturesAndRendersAgain) {
    for (int i = 0; i < 8; ++i) ask(i);
    // A new generation drops all eight tiles but keeps their textures: one is reused for tile 0
    // and seven stay spare, so no texture is made, renders go from 8 to 9, and the multisample
    // target stays.
    ask(0, 8);
    EXPECT_EQ(cache.tileCount(), 1u);
    EXPECT_EQ(cache.spareCount(), 7u);
    EXPECT_EQ(factory.made, 8);
    EXPECT_EQ(factory.rendered.size(), 9u);
    EXPECT_EQ(factory.multisampleMade, 1);
}

TEST_F(TileCacheTest, SpareTexturesAreCappedOldestFirst) {
    for (int i = 0; i < 9; ++i) ask(i);  // 8 tiles and 1 spare
    ASSERT_EQ(cache.spareCount(), 1u);
    ask(0, 8);  // 9 textures to keep: the oldest spare goes, one is reused at once
    // Eight live textures: one used by tile 0 and seven spare, so one of the nine was released.
    EXPECT_EQ(factory.live.size(), 8u);
    EXPECT_FALSE(factory.live.count(1));  // tile 0's first texture, spare since the eviction
    EXPECT_EQ(cache.spareCount(), 7u);
}

TEST_F(TileCacheTest, WidthChangeWithTheSameHeightKeepsTextures) {
    for (int i = 0; i < 3; ++i) ask(i);
    TileGeometry wider = kGeo;
    wider.pixelsPerSecond = 250;
    // A new pixels-per-second value alone drops the tiles, but their textures fit the same height
    // and become spares.
    ask(0, 7, wider);
    EXPECT_EQ(factory.made, 3);
    EXPECT_EQ(cache.tileCount(), 1u);
    EXPECT_EQ(cache.spareCount(), 2u);
}

TEST_F(TileCacheTest, HeightChangeDropsTexturesAndTheMultisampleTarget) {
    for (int i = 0; i < 3; ++i) ask(i);
    TileGeometry taller = kGeo;
    taller.textureHeight = 60;
    // At a new height the old textures and the 40-pixel multisample target are released, and both
    // are rebuilt at 60.
    ask(0, 7, taller);
    EXPECT_EQ(cache.spareCount(), 0u);
    EXPECT_EQ(factory.live.size(), 1u);
    EXPECT_EQ(factory.multisampleMade, 2);
    EXPECT_EQ(*cache.multisampleHeight(), 60);
    EXPECT_EQ(factory.heights.back(), 60);
}

TEST_F(TileCacheTest, WrongValueCountGivesNoTileAndKeepsTheTexture) {
    ask(0);
    // 2051 values is one short of the 2052 the render asks for: no tile, but the texture taken for
    // it is parked as a spare, so the next ask(1) makes none.
    EXPECT_FALSE(cache.texture(1, kGeo, 7, slice(2051)));
    EXPECT_FALSE(cache.holds(1));
    EXPECT_TRUE(cache.holds(0));
    EXPECT_EQ(cache.spareCount(), 1u);  // nothing leaks
    ask(1);
    EXPECT_EQ(factory.made, 2);
}

TEST_F(TileCacheTest, FailuresStoreNothing) {
    struct Case {
        const char* what;
        void (*fail)(RecordingFactory&);
    } cases[] = {
        {"texture", [](RecordingFactory& f) { f.failTextures = true; }},
        {"render", [](RecordingFactory& f) { f.failRender = true; }},
    };
    for (const auto& c : cases) {
        RecordingFactory f;
        WaveformTileCache cache(f);
        // A first tile that succeeds, so each failure can be shown to leave it in place.
        ASSERT_TRUE(cache.texture(0, kGeo, 1, slice()));
        c.fail(f);
        EXPECT_FALSE(cache.texture(1, kGeo, 1, slice())) << c.what;
        EXPECT_TRUE(cache.holds(0)) << c.what;
        EXPECT_EQ(cache.tileCount(), 1u) << c.what;
    }

    RecordingFactory f;
    f.failMultisample = true;
    {
        WaveformTileCache noTarget(f);
        EXPECT_FALSE(noTarget.texture(0, kGeo, 1, slice()));
        EXPECT_FALSE(noTarget.multisampleHeight());
    }
    // With no multisample target the cache gives no tile and, once destroyed, leaves no live
    // texture behind.
    EXPECT_TRUE(f.live.empty());

    TileGeometry flat = kGeo;
    flat.pixelsPerSecond = 0;
    // Zero pixels per second or zero height is refused before any texture is made.
    EXPECT_FALSE(cache.texture(0, flat, 1, slice()));
    flat = kGeo;
    flat.textureHeight = 0;
    EXPECT_FALSE(cache.texture(0, flat, 1, slice()));
    EXPECT_EQ(factory.made, 0);
}

TEST_F(TileCacheTest, DestructionReleasesEverything) {
    {
        WaveformTileCache local(factory);
        for (int i = 0; i < 10; ++i) local.texture(i, kGeo, 1, slice());
        // Ten tiles into eight places: eight held and one spare make nine live textures, since the
        // tenth reused the spare left by the ninth.
        EXPECT_EQ(factory.live.size(), 9u);
    }
    EXPECT_TRUE(factory.live.empty());
    // Destruction also releases the multisample target, which the factory records as height 0.
    EXPECT_EQ(factory.multisampleHeight, 0);
}

}  // namespace
}  // namespace brontel::render
