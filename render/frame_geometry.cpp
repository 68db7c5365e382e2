/*
 * Turns one frame's inputs into plain numbers for the GL renderer. frameGeometry derives the
 * scroll window, pixel scale, clamped playhead and device colours, and every other function reads
 * the FrameGeometry it returns. planTiles decides whether the tile path can draw the frame and
 * which tile indices cover it; tileBlitUniforms is then called once per index in that range. The
 * bar helpers build the two passes of the other path, and the playhead helpers serve either path.
 * Nothing is shared between calls: each function is arithmetic on its arguments.
 */
#include "render/frame_geometry.h"

#include <algorithm>
#include <cmath>

namespace brontel::render {

namespace {

// Tile indices and pixel offsets stay far inside the 64-bit range; anything beyond is a window no
// setting can produce, and the frame falls back to bars.
constexpr double kPixelLimit = 1.0e15;

// Only reached after deviceColor has ruled out non-finite components, so the clamp always sees
// ordinary numbers.
float unit(double v) {
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

}  // namespace

Float4 deviceColor(const RgbaInput& c, Float4 fallback) {
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a)) {
        return fallback;
    }
    return {unit(c.r), unit(c.g), unit(c.b), unit(c.a)};
}

// Example: a black future (0, 0, 0) becomes grey (0.7, 0.7, 0.7), and a component of 1 stays 1;
// the future's alpha is dropped.
Float4 pastColorOf(Float4 f) {
    return {0.7f + 0.3f * f.x, 0.7f + 0.3f * f.y, 0.7f + 0.3f * f.z, 1.0f};
}

bool drawableUsable(int width, int height) {
    return width >= 1 && height >= 1;
}

FrameGeometry frameGeometry(const FrameInput& in) {
    FrameGeometry g;
    g.width = std::max(0, in.drawableWidth);
    g.height = std::max(0, in.drawableHeight);
    g.boundsWidth = in.boundsWidth;
    g.boundsHeight = in.boundsHeight;
    // Device pixels per point, e.g. a 416-pixel drawable in a 208-point view gives 2.0; a view
    // without height keeps 2.0.
    g.scale = in.boundsHeight > 0 ? g.height / in.boundsHeight : 2.0;
    g.columns = g.width < 3 ? 2 : std::min(g.width, kMaxColumns);

    const double lookahead = in.lookaheadSeconds;
    const double ratio = in.playheadRatio;
    // The lookahead covers only the part right of the playhead. Example: lookahead 3 s at ratio
    // 0.25 gives span 3 / 0.75 = 4 s, so leftSec = media − 1 s; with a 1600-pixel width, pps =
    // 400.
    g.span = lookahead / std::max(1.0 - ratio, 0.001);
    g.pps = g.span > 0 ? g.width / g.span : 0.0;
    g.leftSec = in.media - ratio * g.span;
    g.media = in.media;
    g.barMedia = in.media;
    const double exactPx = g.pps * g.leftSec;
    g.leftPx = exactPx;
    // Example: pps 400 and leftSec 10.0012 give exactPx 4000.48, rounded to 4000, so barMedia =
    // media − 0.48 / 400 = media − 0.0012 s. Out-of-range or non-finite values keep the unrounded
    // position and barMedia = media.
    if (std::isfinite(exactPx) && std::abs(exactPx) < kPixelLimit && g.pps > 0) {
        g.leftPx = std::round(exactPx);
        g.barMedia = in.media + (g.leftPx - exactPx) / g.pps;
    }
    g.outline = in.outline;

    // Written so that a NaN ratio lands on the left limit too.
    float frac = static_cast<float>(ratio);
    if (!(frac >= 0.001f)) frac = 0.001f;
    if (frac > 0.999f) frac = 0.999f;
    g.playheadFrac = frac;

    g.futureColor = deviceColor(in.waveformColor, kFallbackWaveform);
    g.pastColor = pastColorOf(g.futureColor);
    g.playheadColor = deviceColor(in.playheadColor, kFallbackPlayhead);
    return g;
}

// Example: boundsHeight 208, scale 2, outline 0.5, height 416: halfPx = 200 × 0.85 × 2 × 0.5 =
// 170, inflatePx = 0.75, texH = ceil(341.5) + 2 = 344, an even 72 left over, so yOff = 36.
std::optional<TilePlan> planTiles(const FrameGeometry& g) {
    if (!(std::isfinite(g.pps) && g.pps > 0) || !(g.span > 0.001) || !std::isfinite(g.span) ||
        !std::isfinite(g.leftSec) || g.width <= 1 || g.height <= 3 || !(g.boundsHeight > 0)) {
        return std::nullopt;
    }
    TilePlan p;
    // An 8-point margin, then 85 % of the rest is the full swing.
    p.halfPx = std::max(0.0, (g.boundsHeight - 8) * 0.85) * g.scale * 0.5;
    const double outline = g.outline;
    p.inflatePx = outline < 1 ? std::max(0.0, outline) * 1.5 : 1.5;
    const double texH = std::max(4.0, std::ceil(2 * (p.halfPx + p.inflatePx)) + 2);
    if (!(texH <= g.height)) return std::nullopt;
    p.texH = static_cast<int>(texH);
    // A whole-pixel vertical offset keeps the tile's rows on the screen's rows.
    if ((g.height - p.texH) % 2 != 0) ++p.texH;
    if (p.texH > g.height) return std::nullopt;

    p.leftPx = g.leftPx;
    const double rightPx = g.leftPx + g.pps * g.span;
    if (!(std::abs(p.leftPx) < kPixelLimit && std::abs(rightPx) < kPixelLimit)) {
        return std::nullopt;
    }
    // floor rather than truncation keeps indices right for windows before time 0. Example: leftPx
    // 4000 and rightPx 5600 give tiles 1 and 2.
    p.first = static_cast<int64_t>(std::floor(p.leftPx / kTileWidth));
    p.last = static_cast<int64_t>(std::floor(rightPx / kTileWidth));
    if (p.first > p.last || p.last - p.first > kMaxTilesPerFrame - 1) return std::nullopt;

    p.yOff = (g.height - p.texH) / 2;
    p.geometry = {g.pps, p.texH, static_cast<float>(p.halfPx / p.texH),
                  static_cast<float>(p.inflatePx / p.texH)};
    // Fractions of the drawable height with y downward, as the tile blit vertex shader expects.
    p.y0 = static_cast<float>(static_cast<double>(p.yOff) / g.height);
    p.y1 = static_cast<float>(static_cast<double>(p.yOff + p.texH) / g.height);
    p.outlineAlpha = static_cast<float>(outline < 1 ? std::max(0.0, outline) : 1.0);
    return p;
}

TileBlitUniforms tileBlitUniforms(const FrameGeometry& g, const TilePlan& plan, int64_t index) {
    TileBlitUniforms u;
    u.pastColor = g.pastColor;
    u.futureColor = g.futureColor;
    // Example: tile 1 with leftPx 4000 starts at 2048 − 4000 = −1952 pixels, partly off screen to
    // the left.
    const double x0 = static_cast<double>(index) * kTileWidth - plan.leftPx;
    u.rect = {static_cast<float>(x0 / g.width), plan.y0,
              static_cast<float>((x0 + kTileWidth) / g.width), plan.y1};
    // Skips the margin texels, sampling 2/2052 to 2050/2052 of the texture.
    u.uRange = {static_cast<float>(kTileMargin) / kTileTexels,
                static_cast<float>(kTileMargin + kTileWidth) / kTileTexels};
    u.playheadFrac = g.playheadFrac;
    u.outlineAlpha = plan.outlineAlpha;
    return u;
}

TileBarUniforms tileOutlineUniforms(const TileGeometry& geometry) {
    // The step is one texel column of the 2052-wide tile; only the outline pass adds the
    // inflation.
    return {1.0f / kTileTexels, geometry.halfHeightFraction, geometry.inflateFraction};
}

TileBarUniforms tileFillUniforms(const TileGeometry& geometry) {
    return {1.0f / kTileTexels, geometry.halfHeightFraction, 0.0f};
}

bool outlinePassNeeded(const FrameGeometry& g) {
    // Compared as float, so outlines up to 0.001 skip the pass.
    return static_cast<float>(g.outline) > 0.001f;
}

namespace {

BarUniforms barCommon(const FrameGeometry& g, int count) {
    BarUniforms u;
    u.count = static_cast<float>(count);
    // Same 8-point margin and 85 % swing as planTiles, expressed as NDC half-height per unit of
    // column height.
    u.heightScale =
        g.boundsHeight > 0
            ? static_cast<float>(std::max(0.0, (g.boundsHeight - 8) * 0.85) / g.boundsHeight)
            : 0.0f;
    u.playheadFrac = g.playheadFrac;
    // Device pixels per NDC unit vertically, since NDC spans 2 across the drawable height.
    u.pxParNdcY = static_cast<float>(g.height * 0.5);
    u.bordAnalytique = 1.0f;
    return u;
}

}  // namespace

BarUniforms barOutlineUniforms(const FrameGeometry& g, int count) {
    BarUniforms u = barCommon(g, count);
    // 1.5 × outline device pixels of overhang.
    u.padNdc =
        g.boundsHeight > 0 ? static_cast<float>(3 * g.outline / (g.boundsHeight * g.scale)) : 0.0f;
    const float a = static_cast<float>(g.outline);
    u.pastColor = {0, 0, 0, a};
    u.futureColor = {0, 0, 0, a};
    return u;
}

BarUniforms barFillUniforms(const FrameGeometry& g, int count) {
    BarUniforms u = barCommon(g, count);
    u.padNdc = 0;
    u.pastColor = g.pastColor;
    u.futureColor = g.futureColor;
    return u;
}

namespace {

// Lines grow with the window beyond 1920 points.
double lineScaleOf(const FrameGeometry& g) {
    // Example: 3840 device pixels at scale 1 gives 2; scale is floored at 0.5.
    return std::max(1.0, g.width / (std::max(0.5, g.scale) * 1920));
}

}  // namespace

SolidUniforms playheadLineUniforms(const FrameGeometry& g) {
    const float x = 2 * g.playheadFrac - 1;
    // 3 / boundsWidth NDC is 1.5 points, so the line is 3 points wide before lineScale; it spans
    // ±0.76 vertically.
    const double hw = g.boundsWidth > 0 ? 3 / g.boundsWidth * lineScaleOf(g) : 0.0;
    SolidUniforms u;
    u.rect = {static_cast<float>(x - hw), -0.76f, static_cast<float>(x + hw), 0.76f};
    u.color = g.playheadColor;
    return u;
}

TriUniforms playheadMarkerUniforms(const FrameGeometry& g) {
    const float x = 2 * g.playheadFrac - 1;
    const double lineScale = lineScaleOf(g);
    // The triangle's base is 12 points wide and 9 points tall (times lineScale), pointing down
    // from the top of the line.
    const double tw = g.boundsWidth > 0 ? 12 / g.boundsWidth * lineScale : 0.0;
    const double th = g.boundsHeight > 0 ? 18 / g.boundsHeight : 0.0;
    TriUniforms u;
    u.p0p1 = {static_cast<float>(x - tw), 0.76f, static_cast<float>(x + tw), 0.76f};
    u.p2 = {x, static_cast<float>(0.76 - lineScale * th)};
    u.color = g.playheadColor;
    return u;
}

}  // namespace brontel::render
