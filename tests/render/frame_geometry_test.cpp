/*
 * Checks the pure arithmetic that turns a FrameInput into a FrameGeometry, and then into per-pass
 * uniform blocks, with no GPU involved. frameGeometry derives the window span, pixels per second,
 * scroll position, colours and playhead fraction. barFillUniforms, barOutlineUniforms, the
 * playhead helpers and tileBlitUniforms read only that geometry. planTiles uses the same geometry
 * to decide whether a frame may use 2048-pixel tiles, and returns an empty result when the frame
 * must fall back to bars. Most cases start from panel() and change one field, so each expected
 * number can be traced from its defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/frame_geometry.h"

namespace brontel::render {
namespace {

// Baseline input: a drawable twice the size of its bounds (scale 2) and media at 100 s. The span
// is lookahead / (1 − ratio) = 4 / 0.8 = 5 s, which gives 164 px per second and a left edge at 99
// s.
FrameInput panel(int w = 820, int h = 260) {
    FrameInput in;
    in.drawableWidth = w;
    in.drawableHeight = h;
    in.boundsWidth = w / 2.0;
    in.boundsHeight = h / 2.0;
    in.lookaheadSeconds = 4;
    in.playheadRatio = 0.2;  // span 5 s
    in.media = 100;
    in.outline = 1;
    in.waveformColor = {0.2, 0.6, 1.0, 0.5};
    in.playheadColor = {1, 0.2, 0.2, 1};
    return in;
}

// Columns follow the drawable width clamped to the range 2 to 8192, so widths 1 and 0 still yield
// 2 columns.
TEST(FrameGeometry, ColumnsFollowTheWidthBetweenTheirLimits) {
    struct Case {
        int width;
        int columns;
    } cases[] = {{10000, 8192}, {8192, 8192}, {820, 820}, {3, 3}, {2, 2}, {1, 2}, {0, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(frameGeometry(panel(c.width)).columns, c.columns) << c.width;
    }
}

// The ratio is clamped to 0.001…0.999, and a NaN ratio lands on the lower bound instead of
// propagating.
TEST(FrameGeometry, PlayheadFractionIsKeptOffBothEdges) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double ratio;
        float frac;
    } cases[] = {{0.9995, 0.999f}, {1.0, 0.999f}, {0.0, 0.001f},
                 {-3.0, 0.001f},   {0.25, 0.25f}, {nan, 0.001f}};
    for (const auto& c : cases) {
        FrameInput in = panel();
        in.playheadRatio = c.ratio;
        EXPECT_FLOAT_EQ(frameGeometry(in).playheadFrac, c.frac) << c.ratio;
    }
}

// pps is drawableWidth / span = 820 / 5 = 164. leftSec is media − ratio × span = 100 − 1 = 99.
// scale is drawableHeight / boundsHeight = 260 / 130 = 2.
TEST(FrameGeometry, WindowAndScale) {
    const FrameGeometry g = frameGeometry(panel());
    EXPECT_DOUBLE_EQ(g.span, 5.0);
    EXPECT_DOUBLE_EQ(g.pps, 820 / 5.0);
    EXPECT_DOUBLE_EQ(g.leftSec, 99.0);
    EXPECT_DOUBLE_EQ(g.scale, 2.0);

    FrameInput flat = panel();
    flat.boundsHeight = 0;  // no bounds yet: assume a 2× screen
    EXPECT_DOUBLE_EQ(frameGeometry(flat).scale, 2.0);
    flat.boundsHeight = 260;
    EXPECT_DOUBLE_EQ(frameGeometry(flat).scale, 1.0);

    FrameInput full = panel();
    full.playheadRatio = 1.0;  // a corrupt ratio: the span stays finite
    // The ratio 1.0 is clamped to 0.999, giving 4 / 0.001 = 4000 s instead of a division by zero.
    EXPECT_DOUBLE_EQ(frameGeometry(full).span, 4000.0);
}

// leftPx is leftSec × 164 rounded to the nearest pixel. Media 100.003 gives 99.003 × 164 =
// 16236.49 → 16236, and 100.0031 gives 16236.51 → 16237. Media −0.01 gives −165.64 → −166.
TEST(FrameGeometry, ScrollPositionIsWholePixels) {
    struct Case {
        double media;
        double leftPx;
    } cases[] = {{100.0, 16236},   {100.003, 16236}, {100.0031, 16237},
                 {100.006, 16237}, {-0.01, -166},    {0.0, -164}};
    for (const auto& c : cases) {
        FrameInput in = panel();  // 164 px per second, left edge 1 s before the playhead
        in.media = c.media;
        const FrameGeometry g = frameGeometry(in);
        EXPECT_DOUBLE_EQ(g.leftPx, c.leftPx) << c.media;
        // The bars sample on the same pixel grid.
        EXPECT_NEAR((g.barMedia - 1.0) * 164, c.leftPx, 1e-6) << c.media;
        // barMedia is the media time snapped to that pixel grid, so it never moves more than half
        // a pixel (0.5 / 164 s) away from the real time.
        EXPECT_LT(std::abs(g.barMedia - c.media), 0.5 / 164 + 1e-12) << c.media;
    }
    FrameInput far = panel();
    far.media = 1e300;  // no grid out there: the media time stays as it is
    EXPECT_EQ(frameGeometry(far).barMedia, 1e300);
}

// The past colour moves each channel 70 % of the way to 1. Red 0.2 becomes 0.7 + 0.3 × 0.2 = 0.76,
// and blue 1.0 stays 1.0.
TEST(FrameGeometry, ColoursAndTheirPast) {
    const FrameGeometry g = frameGeometry(panel());
    EXPECT_FLOAT_EQ(g.futureColor.w, 0.5f);
    EXPECT_FLOAT_EQ(g.pastColor.x, 0.7f + 0.3f * 0.2f);
    EXPECT_FLOAT_EQ(g.pastColor.z, 1.0f);
    EXPECT_FLOAT_EQ(g.pastColor.w, 1.0f);  // the past reaches full opacity whatever the alpha

    // A non-finite channel replaces the whole colour it belongs to. The waveform falls back to an
    // opaque colour with red 1, and the playhead to one with red 1 and green 0.
    FrameInput bad = panel();
    bad.waveformColor.g = std::numeric_limits<double>::infinity();
    bad.playheadColor.a = std::numeric_limits<double>::quiet_NaN();
    const FrameGeometry b = frameGeometry(bad);
    EXPECT_FLOAT_EQ(b.futureColor.x, 1);
    EXPECT_FLOAT_EQ(b.futureColor.w, 1);
    EXPECT_FLOAT_EQ(b.playheadColor.x, 1);
    EXPECT_FLOAT_EQ(b.playheadColor.y, 0);
}

// heightScale is (boundsHeight − 8) × 0.85 / boundsHeight, with bounds of 130 points. pxParNdcY is
// half the drawable height, that is, the device pixels in one NDC unit.
TEST(FrameGeometry, BarPasses) {
    const FrameGeometry g = frameGeometry(panel());
    const BarUniforms fill = barFillUniforms(g, 820);
    EXPECT_FLOAT_EQ(fill.count, 820);
    EXPECT_FLOAT_EQ(fill.heightScale, static_cast<float>((130 - 8) * 0.85 / 130));
    EXPECT_FLOAT_EQ(fill.padNdc, 0);
    EXPECT_FLOAT_EQ(fill.pxParNdcY, 130);
    EXPECT_FLOAT_EQ(fill.bordAnalytique, 1);
    EXPECT_FLOAT_EQ(fill.futureColor.w, 0.5f);

    const BarUniforms outline = barOutlineUniforms(g, 820);
    // 1.5 device pixels above and below: 3 px in NDC units of 2 / H.
    EXPECT_FLOAT_EQ(outline.padNdc * outline.pxParNdcY, 1.5f);
    EXPECT_FLOAT_EQ(outline.pastColor.w, 1);
    // The outline pass carries its own colours: an opaque past and a future whose red is 0.
    EXPECT_FLOAT_EQ(outline.futureColor.x, 0);

    // The outline pass is needed only when outline exceeds 0.001; the value 0.001 itself does not
    // qualify.
    struct Case {
        double outline;
        bool pass;
    } cases[] = {{0, false}, {0.001, false}, {0.0011, true}, {0.5, true}, {1, true}};
    for (const auto& c : cases) {
        FrameInput in = panel();
        in.outline = c.outline;
        EXPECT_EQ(outlinePassNeeded(frameGeometry(in)), c.pass) << c.outline;
    }
}

// With ratio 0.25 the playhead sits at NDC x = 2 × 0.25 − 1 = −0.5. Since 820 pixels span 2 NDC
// units, 3 / 410 NDC is 3 device pixels. The line's height runs between ±0.76.
TEST(FrameGeometry, PlayheadLineAndMarker) {
    FrameInput in = panel(820, 260);
    in.playheadRatio = 0.25;
    const FrameGeometry g = frameGeometry(in);
    const SolidUniforms line = playheadLineUniforms(g);
    EXPECT_FLOAT_EQ(line.rect.x, -0.5f - 3.0f / 410);
    EXPECT_FLOAT_EQ(line.rect.z, -0.5f + 3.0f / 410);
    EXPECT_FLOAT_EQ(line.rect.y, -0.76f);
    EXPECT_FLOAT_EQ(line.rect.w, 0.76f);
    const TriUniforms tri = playheadMarkerUniforms(g);
    // The marker triangle starts 12 device pixels left of the line at the top edge and reaches 18
    // device pixels down, 130 pixels being one NDC unit vertically.
    EXPECT_FLOAT_EQ(tri.p0p1.x, -0.5f - 12.0f / 410);
    EXPECT_FLOAT_EQ(tri.p0p1.y, 0.76f);
    EXPECT_FLOAT_EQ(tri.p2.y, 0.76f - 18.0f / 130);
    EXPECT_FLOAT_EQ(tri.color.x, 1);

    // Beyond 1920 points the lines grow with the window.
    FrameInput wide = panel(7680, 260);
    wide.boundsWidth = 3840;
    const FrameGeometry w = frameGeometry(wide);
    const SolidUniforms wl = playheadLineUniforms(w);
    // At 3840 points, twice 1920, the half-width doubles from 3 to 6 device pixels. The full width
    // is 12 / 3840 NDC, and 3840 device pixels make one NDC unit here.
    EXPECT_NEAR(wl.rect.z - wl.rect.x, 2 * 3.0 / 3840 * 2, 1e-6);

    // Without bounds the playhead line collapses to zero width.
    FrameInput none = panel();
    none.boundsWidth = 0;
    none.boundsHeight = 0;
    const FrameGeometry n = frameGeometry(none);
    EXPECT_FLOAT_EQ(playheadLineUniforms(n).rect.x, playheadLineUniforms(n).rect.z);
}

TEST(TilePlan, CoversTheWindowWithWholePixelOffsets) {
    const FrameGeometry g = frameGeometry(panel(820, 260));
    const auto plan = planTiles(g);
    ASSERT_TRUE(plan);
    // 130 points: (130 − 8) × 0.85 × 2 × 0.5 device pixels to amplitude 1.
    EXPECT_DOUBLE_EQ(plan->halfPx, 122 * 0.85);
    EXPECT_DOUBLE_EQ(plan->inflatePx, 1.5);
    // raw is ceil(2 × (103.7 + 1.5)) + 2 = 211 + 2 = 213. Because 260 − 213 is odd, texH becomes
    // 214, so the tile centres exactly with yOff = 23.
    const int raw = static_cast<int>(std::ceil(2 * (122 * 0.85 + 1.5))) + 2;
    EXPECT_EQ(plan->texH, (260 - raw) % 2 ? raw + 1 : raw);
    EXPECT_EQ((260 - plan->texH) % 2, 0);
    EXPECT_EQ(plan->yOff, (260 - plan->texH) / 2);
    EXPECT_DOUBLE_EQ(plan->leftPx, 164.0 * 99);
    // Tiles are 2048 pixels wide. leftPx 16236 lies in tile 7 (which starts at 14336), and the
    // right edge 164 × 104 = 17056 lies in tile 8.
    EXPECT_EQ(plan->first, static_cast<int64_t>(std::floor(164.0 * 99 / 2048)));
    EXPECT_EQ(plan->last, static_cast<int64_t>(std::floor(164.0 * 104 / 2048)));
    EXPECT_EQ(plan->geometry.textureHeight, plan->texH);
    EXPECT_FLOAT_EQ(plan->geometry.halfHeightFraction,
                    static_cast<float>(plan->halfPx / plan->texH));
    EXPECT_FLOAT_EQ(plan->outlineAlpha, 1);

    // The rect is in fractions of the drawable. Tile 7 starts at (14336 − 16236) / 820, spans 2048
    // / 820, and sits at yOff / 260 vertically. Only texels 2 to 2050 of the 2052-wide texture are
    // sampled.
    const TileBlitUniforms u = tileBlitUniforms(g, *plan, plan->first);
    EXPECT_FLOAT_EQ(u.rect.x, static_cast<float>((plan->first * 2048 - plan->leftPx) / 820));
    EXPECT_FLOAT_EQ(u.rect.z - u.rect.x, 2048.0f / 820);
    EXPECT_FLOAT_EQ(u.uRange.x, 2.0f / 2052);
    EXPECT_FLOAT_EQ(u.uRange.y, 2050.0f / 2052);
    EXPECT_FLOAT_EQ(u.rect.y, static_cast<float>(plan->yOff) / 260);
}

// Below 1, outline scales the 1.5-pixel overhang and the opacity linearly: 0.4 gives 0.6 px and
// alpha 0.4. Values above 1 stay at 1.5 and 1, and negative values stay at 0.
TEST(TilePlan, OutlineBelowOneShrinksTheOverhangAndItsOpacity) {
    struct Case {
        double outline;
        double inflate;
        float alpha;
    } cases[] = {{0, 0, 0}, {0.4, 0.6, 0.4f}, {1, 1.5, 1}, {3, 1.5, 1}, {-1, 0, 0}};
    for (const auto& c : cases) {
        FrameInput in = panel();
        in.outline = c.outline;
        const auto plan = planTiles(frameGeometry(in));
        ASSERT_TRUE(plan) << c.outline;
        EXPECT_DOUBLE_EQ(plan->inflatePx, c.inflate) << c.outline;
        EXPECT_FLOAT_EQ(plan->outlineAlpha, c.alpha) << c.outline;
    }
}

// Every case makes planTiles return empty, so the frame is drawn with bars. A 40000-pixel width
// spans about 20 tiles of 2048, and a 20-pixel drawable cannot hold a tile sized for 200-point
// bounds.
TEST(TilePlan, FramesThatMustUseBars) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        void (*change)(FrameInput&);
    } cases[] = {
        {"one pixel wide", [](FrameInput& in) { in.drawableWidth = 1; }},
        {"three pixels high", [](FrameInput& in) { in.drawableHeight = 3; }},
        {"no bounds", [](FrameInput& in) { in.boundsHeight = 0; }},
        {"tiny span", [](FrameInput& in) { in.lookaheadSeconds = 0.0008; }},
        {"no lookahead", [](FrameInput& in) { in.lookaheadSeconds = 0; }},
        {"infinite media", [](FrameInput& in) { in.media = inf; }},
        {"NaN media", [](FrameInput& in) { in.media = nan; }},
        {"NaN lookahead", [](FrameInput& in) { in.lookaheadSeconds = nan; }},
        {"more than 17 tiles", [](FrameInput& in) { in.drawableWidth = 40000; }},
        {"tile taller than the drawable",
         [](FrameInput& in) {
             in.drawableHeight = 20;
             in.boundsHeight = 200;
         }},
        {"media beyond any tile index", [](FrameInput& in) { in.media = 1e300; }},
    };
    for (const auto& c : cases) {
        FrameInput in = panel();
        c.change(in);
        EXPECT_FALSE(planTiles(frameGeometry(in))) << c.what;
    }
}

TEST(TilePlan, TileRendersUseOneColumnPerTexel) {
    const TileGeometry geo{100, 40, 0.4f, 0.05f};
    // stepFrac is one texel of the 2052-wide tile texture. Only the outline render inflates
    // vertically, by the fourth value (0.05), while the fill takes its height limit from the third
    // (0.4).
    EXPECT_FLOAT_EQ(tileOutlineUniforms(geo).stepFrac, 1.0f / 2052);
    EXPECT_FLOAT_EQ(tileOutlineUniforms(geo).inflateY, 0.05f);
    EXPECT_FLOAT_EQ(tileFillUniforms(geo).inflateY, 0);
    EXPECT_FLOAT_EQ(tileFillUniforms(geo).maxHeightFrac, 0.4f);
}

TEST(SampleKey, AnyFieldChangesTheKey) {
    // Equality covers all seven fields, and changing any single one makes the keys differ.
    const SampleKey k{10.0, 820, 1.0, 4.0, 0.2, true, 3};
    EXPECT_EQ(k, (SampleKey{10.0, 820, 1.0, 4.0, 0.2, true, 3}));
    SampleKey changed[] = {
        {10.001, 820, 1.0, 4.0, 0.2, true, 3}, {10.0, 821, 1.0, 4.0, 0.2, true, 3},
        {10.0, 820, 1.1, 4.0, 0.2, true, 3},   {10.0, 820, 1.0, 4.5, 0.2, true, 3},
        {10.0, 820, 1.0, 4.0, 0.3, true, 3},   {10.0, 820, 1.0, 4.0, 0.2, false, 3},
        {10.0, 820, 1.0, 4.0, 0.2, true, 4}};
    for (const auto& c : changed) EXPECT_NE(k, c);
}

TEST(Drawable, WithoutPixelsNothingIsDrawn) {
    // A drawable is usable only when both its width and height are positive.
    EXPECT_FALSE(drawableUsable(0, 100));
    EXPECT_FALSE(drawableUsable(100, 0));
    EXPECT_FALSE(drawableUsable(-5, 10));
    EXPECT_TRUE(drawableUsable(1, 1));
}

}  // namespace
}  // namespace brontel::render
