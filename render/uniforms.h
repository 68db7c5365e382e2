#pragma once

#include <cstddef>
#include <cstdint>

// The records handed to the GPU programs with each draw. Their byte layouts are binding: the GL
// programs receive them as arrays of vec4 (vec3 for the tile bar) and unpack them by offset, so a
// field moved here must move in the program text too.
namespace brontel::render {

struct Float2 {
    float x = 0, y = 0;
};

struct alignas(16) Float4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// Columns of the bar path: outline pass, then fill pass.
struct BarUniforms {
    float count = 0;
    float heightScale = 0;
    float padNdc = 0;
    float playheadFrac = 0;
    Float4 pastColor;
    Float4 futureColor;
    float pxParNdcY = 0;
    float bordAnalytique = 1;
    float _reserve0 = 0;
    float _reserve1 = 0;
};
static_assert(sizeof(BarUniforms) == 64);
static_assert(offsetof(BarUniforms, count) == 0);
static_assert(offsetof(BarUniforms, heightScale) == 4);
static_assert(offsetof(BarUniforms, padNdc) == 8);
static_assert(offsetof(BarUniforms, playheadFrac) == 12);
static_assert(offsetof(BarUniforms, pastColor) == 16);
static_assert(offsetof(BarUniforms, futureColor) == 32);
static_assert(offsetof(BarUniforms, pxParNdcY) == 48);
static_assert(offsetof(BarUniforms, bordAnalytique) == 52);
static_assert(offsetof(BarUniforms, _reserve1) == 60);

// The playhead line.
struct SolidUniforms {
    Float4 rect;  // x0, y0, x1, y1 in NDC
    Float4 color;
};
static_assert(sizeof(SolidUniforms) == 32);
static_assert(offsetof(SolidUniforms, rect) == 0);
static_assert(offsetof(SolidUniforms, color) == 16);

// The playhead marker.
struct TriUniforms {
    Float4 p0p1;
    Float2 p2;
    Float2 _pad;
    Float4 color;
};
static_assert(sizeof(TriUniforms) == 48);
static_assert(offsetof(TriUniforms, p0p1) == 0);
static_assert(offsetof(TriUniforms, p2) == 16);
static_assert(offsetof(TriUniforms, _pad) == 24);
static_assert(offsetof(TriUniforms, color) == 32);

// One tile drawn onto the screen.
struct TileBlitUniforms {
    Float4 pastColor;
    Float4 futureColor;
    Float4 rect;  // destination x0, y0, x1, y1 as fractions of the drawable, y downward
    Float2 uRange;
    float playheadFrac = 0;
    float outlineAlpha = 0;
};
static_assert(sizeof(TileBlitUniforms) == 64);
static_assert(offsetof(TileBlitUniforms, pastColor) == 0);
static_assert(offsetof(TileBlitUniforms, futureColor) == 16);
static_assert(offsetof(TileBlitUniforms, rect) == 32);
static_assert(offsetof(TileBlitUniforms, uRange) == 48);
static_assert(offsetof(TileBlitUniforms, playheadFrac) == 56);
static_assert(offsetof(TileBlitUniforms, outlineAlpha) == 60);

// Columns rendered into a tile.
struct TileBarUniforms {
    float stepFrac = 0;
    float maxHeightFrac = 0;
    float inflateY = 0;
};
static_assert(sizeof(TileBarUniforms) == 12);
static_assert(offsetof(TileBarUniforms, maxHeightFrac) == 4);
static_assert(offsetof(TileBarUniforms, inflateY) == 8);

}  // namespace brontel::render
