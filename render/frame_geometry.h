#pragma once

#include <cstdint>
#include <optional>

#include "render/uniforms.h"

// Everything about one frame of the waveform that is arithmetic rather than GPU work: how many
// columns to ask for, where the playhead stands, which tiles cover the window and the records
// handed to each draw. The GL renderer only executes what these functions decide.
namespace brontel::render {

inline constexpr int kMaxColumns = 8192;
inline constexpr int kTileWidth = 2048;       // useful media pixels per tile
inline constexpr int kTileMargin = 2;         // texels each side, so filtering reads neighbours
inline constexpr int kTileTexels = 2052;      // kTileWidth + 2 × kTileMargin
inline constexpr int kMaxTilesPerFrame = 17;  // last − first ≤ 16

// A colour as the settings hold it (sRGB components; the device space on Linux).
struct RgbaInput {
    double r = 0, g = 0, b = 0, a = 1;
};

// Device colour for the GPU; a colour that cannot be converted (a non-finite component) becomes
// `fallback`. Components are limited to 0…1.
Float4 deviceColor(const RgbaInput& colour, Float4 fallback);
inline constexpr Float4 kFallbackWaveform{1, 1, 1, 1};
inline constexpr Float4 kFallbackPlayhead{1, 0, 0, 1};

// The past: each component 70 % toward white, always opaque.
Float4 pastColorOf(Float4 future);

struct FrameInput {
    int drawableWidth = 0;  // device pixels
    int drawableHeight = 0;
    double boundsWidth = 0;  // the view's size in points (logical pixels)
    double boundsHeight = 0;
    double lookaheadSeconds = 0;
    double playheadRatio = 0;
    double media = 0;  // media time shown by this frame
    double outline = 0;
    RgbaInput waveformColor;
    RgbaInput playheadColor;
};

struct FrameGeometry {
    int width = 0, height = 0;  // W, H
    double boundsWidth = 0, boundsHeight = 0;
    double scale = 2.0;  // device pixels per point
    int columns = 0;     // requested from visibleSamples
    double span = 0;     // media seconds across the width
    double pps = 0;      // drawable pixels per media second
    double leftSec = 0;  // media time at the left edge
    // The scroll position in whole device pixels (media pixels from time 0 to the left edge):
    // the picture slides by whole pixels, never blurred or shimmering at a sub-pixel offset.
    double leftPx = 0;
    // The media time the bar path samples at: `media` moved by less than half a pixel so that
    // its columns fall on the same whole-pixel grid as the tiles.
    double barMedia = 0;
    float playheadFrac = 0;
    double media = 0;
    double outline = 0;
    Float4 futureColor, pastColor, playheadColor;
};

// Nothing can be drawn into a drawable without pixels.
bool drawableUsable(int width, int height);

FrameGeometry frameGeometry(const FrameInput& in);

// Media pixels of tiles: the key under which a tile's texture stays valid.
struct TileGeometry {
    double pixelsPerSecond = 0;
    int textureHeight = 0;
    float halfHeightFraction = 0;
    float inflateFraction = 0;
    bool operator==(const TileGeometry&) const = default;
};

// Which tiles cover the window, and where they land. Absent when the frame cannot use tiles.
struct TilePlan {
    double halfPx = 0;
    double inflatePx = 0;
    int texH = 0;
    double leftPx = 0;
    int64_t first = 0, last = 0;
    int yOff = 0;
    TileGeometry geometry;
    float y0 = 0, y1 = 0;
    float outlineAlpha = 0;
};
std::optional<TilePlan> planTiles(const FrameGeometry& g);

TileBlitUniforms tileBlitUniforms(const FrameGeometry& g, const TilePlan& plan, int64_t index);

// What a tile render draws: the outline pass then the fill pass.
TileBarUniforms tileOutlineUniforms(const TileGeometry& geometry);
TileBarUniforms tileFillUniforms(const TileGeometry& geometry);

// The two passes of the bar path for `count` columns. The outline pass is drawn only when
// `outlinePassNeeded`.
bool outlinePassNeeded(const FrameGeometry& g);
BarUniforms barOutlineUniforms(const FrameGeometry& g, int count);
BarUniforms barFillUniforms(const FrameGeometry& g, int count);

// The playhead line and its marker, drawn over either path.
SolidUniforms playheadLineUniforms(const FrameGeometry& g);
TriUniforms playheadMarkerUniforms(const FrameGeometry& g);

// Inputs of the last visibleSamples call: a frame with the same key reuses its columns.
struct SampleKey {
    double now = 0;
    int columns = 0;
    double gain = 0;
    double lookahead = 0;
    double playhead = 0;
    bool source = false;  // the data source is the plug-in
    int64_t generation = 0;
    bool operator==(const SampleKey&) const = default;
};

}  // namespace brontel::render
