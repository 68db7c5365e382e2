/*
 * Holds the GLSL for every draw as two sources, one per stage, with each program's code behind an
 * ENTRY_ guard. entrySource prepends the version and the define that selects one entry, so a
 * program is built by calling it with each stage's source and the matching entry, such as
 * bar_vertex and bar_fragment. Uniforms arrive as vec4 arrays whose slots mirror the records built
 * in frame_geometry. The tile path first renders coverage into a texture with tilebar, then
 * composites it with tileblit; the bar path draws its quads directly.
 */
#include "render/gl/shader_source.h"

namespace brontel::render::gl {

namespace {

// Uniform records arrive as arrays of vec4 laid out byte for byte like render/uniforms.h.
constexpr std::string_view kVertex = R"GLSL(
#ifdef ENTRY_bar_vertex
// BarUniforms: u[0] = count, heightScale, padNdc, playheadFrac; u[1] past; u[2] future;
// u[3] = pxParNdcY, bordAnalytique, reserved, reserved.
layout(location = 0) in float height;
uniform vec4 u[4];
out float xFrac;
out float hPx;
out float yPx;
void bar_vertex() {
    float count = u[0].x;
    float heightScale = u[0].y;
    float padNdc = u[0].z;
    float pxParNdcY = u[3].x;
    float bord = u[3].y;
    int i = gl_InstanceID;
    float x0 = float(i) / count * 2.0 - 1.0;
    float x1 = float(i + 1) / count * 2.0 - 1.0;
    float h = height * heightScale + padNdc;
    float p = pxParNdcY > 0.0 ? 1.0 / pxParNdcY : 0.0;
    // A full pixel of overhang gives every partly covered pixel a fragment.
    float hT = (bord > 0.5 && h > 0.0) ? h + p : h;
    vec2 c[6] = vec2[6](vec2(x0, -hT), vec2(x1, -hT), vec2(x0, hT), vec2(x1, -hT), vec2(x1, hT),
                        vec2(x0, hT));
    vec2 v = c[gl_VertexID];
    gl_Position = vec4(v, 0.0, 1.0);
    xFrac = (float(i) + 0.5) / count;
    hPx = h * pxParNdcY;
    yPx = v.y * pxParNdcY;
}
void main() { bar_vertex(); }
#endif

#ifdef ENTRY_solid_vertex
// SolidUniforms: u[0] rect (x0, y0, x1, y1), u[1] colour.
uniform vec4 u[2];
out float xFrac;
void solid_vertex() {
    vec4 r = u[0];
    vec2 c[6] = vec2[6](vec2(r.x, r.y), vec2(r.z, r.y), vec2(r.x, r.w), vec2(r.z, r.y),
                        vec2(r.z, r.w), vec2(r.x, r.w));
    gl_Position = vec4(c[gl_VertexID], 0.0, 1.0);
    xFrac = 0.0;
}
void main() { solid_vertex(); }
#endif

#ifdef ENTRY_tri_vertex
// TriUniforms: u[0] = p0, p1; u[1].xy = p2; u[2] colour.
uniform vec4 u[3];
out float xFrac;
void tri_vertex() {
    vec2 c[3] = vec2[3](u[0].xy, u[0].zw, u[1].xy);
    gl_Position = vec4(c[gl_VertexID], 0.0, 1.0);
    xFrac = 0.0;
}
void main() { tri_vertex(); }
#endif

#ifdef ENTRY_tilebar_vertex
// TileBarUniforms: stepFrac, maxHeightFrac, inflateY. Column j fills texel column j.
layout(location = 0) in float amplitude;
uniform vec3 u;
void tilebar_vertex() {
    int j = gl_InstanceID;
    float x0 = float(j) * u.x;
    float x1 = float(j + 1) * u.x;
    float amp = clamp(amplitude, 0.0, 1.0);
    // The outline's overhang also at amplitude 0: the zero line of silences.
    float halfH = amp * u.y + u.z;
    float cy = 0.5;
    vec2 c[6] = vec2[6](vec2(x0, cy - halfH), vec2(x1, cy - halfH), vec2(x0, cy + halfH),
                        vec2(x1, cy - halfH), vec2(x1, cy + halfH), vec2(x0, cy + halfH));
    vec2 v = c[gl_VertexID];
    gl_Position = vec4(v.x * 2.0 - 1.0, 1.0 - v.y * 2.0, 0.0, 1.0);
}
void main() { tilebar_vertex(); }
#endif

#ifdef ENTRY_tileblit_vertex
// TileBlitUniforms: u[0] past, u[1] future, u[2] rect (fractions, y downward),
// u[3] = u0, u1, playheadFrac, outlineAlpha.
uniform vec4 u[4];
out vec2 uv;
out float xFrac;
void tileblit_vertex() {
    vec4 r = u[2];
    float u0 = u[3].x;
    float u1 = u[3].y;
    vec2 c[6] = vec2[6](vec2(r.x, r.y), vec2(r.z, r.y), vec2(r.x, r.w), vec2(r.z, r.y),
                        vec2(r.z, r.w), vec2(r.x, r.w));
    vec2 t[6] = vec2[6](vec2(u0, 0.0), vec2(u1, 0.0), vec2(u0, 1.0), vec2(u1, 0.0),
                        vec2(u1, 1.0), vec2(u0, 1.0));
    vec2 v = c[gl_VertexID];
    gl_Position = vec4(v.x * 2.0 - 1.0, 1.0 - v.y * 2.0, 0.0, 1.0);
    uv = t[gl_VertexID];
    xFrac = v.x;
}
void main() { tileblit_vertex(); }
#endif
)GLSL";

// In bar_fragment, c is the pixel coverage between the two half-planes ±hPx, exactly 0 for a bar
// of height 0; a positive padNdc marks the outline pass, whose past is transparent. The past fades
// as t², from 0 at the left edge to full at the playhead. tileblit_fragment puts the fill over a
// black outline: e.g. fill alpha 0.5 over outline alpha 1 gives A = 1 and share 0.5, so the colour
// is halved toward black.
constexpr std::string_view kFragment = R"GLSL(
#ifdef ENTRY_bar_fragment
uniform vec4 u[4];
in float xFrac;
in float hPx;
in float yPx;
out vec4 fragColor;
void bar_fragment() {
    float padNdc = u[0].z;
    float playheadFrac = u[0].w;
    vec4 past = u[1];
    vec4 future = u[2];
    float c = 1.0;
    // Two half-planes: exactly 0 for a bar of height 0.
    if (u[3].y > 0.5) c = clamp(min(hPx - yPx, 0.5) + min(hPx + yPx, 0.5), 0.0, 1.0);
    if (xFrac < playheadFrac) {
        if (padNdc > 0.0) {
            fragColor = vec4(0.0);  // the past has no outline
            return;
        }
        float t = xFrac / max(playheadFrac, 0.001);
        fragColor = vec4(past.rgb, past.a * t * t * c);
    } else {
        fragColor = vec4(future.rgb, future.a * c);
    }
}
void main() { bar_fragment(); }
#endif

#ifdef ENTRY_solid_fragment
uniform vec4 u[2];
in float xFrac;
out vec4 fragColor;
void solid_fragment() { fragColor = u[1]; }
void main() { solid_fragment(); }
#endif

#ifdef ENTRY_tri_fragment
uniform vec4 u[3];
in float xFrac;
out vec4 fragColor;
void tri_fragment() { fragColor = u[2]; }
void main() { tri_fragment(); }
#endif

#ifdef ENTRY_tilebar_fragment
out vec4 fragColor;
// The write mask keeps red (fill) or green (outline).
void tilebar_fragment() { fragColor = vec4(1.0); }
void main() { tilebar_fragment(); }
#endif

#ifdef ENTRY_tileblit_fragment
uniform vec4 u[4];
uniform sampler2D tile;
in vec2 uv;
in float xFrac;
out vec4 fragColor;
void tileblit_fragment() {
    vec4 pastColor = u[0];
    vec4 futureColor = u[1];
    float playheadFrac = u[3].z;
    float outlineAlpha = u[3].w;
    // GL keeps texture rows bottom-up: the tile's top row is t = 1.
    vec2 cov = texture(tile, vec2(uv.x, 1.0 - uv.y)).rg;
    bool past = xFrac < playheadFrac;
    float t = xFrac / max(playheadFrac, 0.001);
    float aF = past ? pastColor.a * t * t * cov.r : futureColor.a * cov.r;
    vec3 rgb = past ? pastColor.rgb : futureColor.rgb;
    float aO = past ? 0.0 : cov.g * outlineAlpha;
    // Black outline under the fill, as one non-premultiplied source.
    float A = aF + aO * (1.0 - aF);
    float share = A > 0.00001 ? aF / A : 0.0;
    fragColor = vec4(rgb * share, A);
}
void main() { tileblit_fragment(); }
#endif
)GLSL";

}  // namespace

// Vertex positions come from uniforms and gl_VertexID through six-entry tables (three for the
// triangle); bar and tilebar read one value at location 0 and take the column from gl_InstanceID.
// Tile entries work in fractions with y downward and map to NDC through 2x − 1 and 1 − 2y.
std::string_view vertexSource() {
    return kVertex;
}

std::string_view fragmentSource() {
    return kFragment;
}

// #version must come first, so it precedes the define; entry "bar_vertex" gives "#version 330
// core", "#define ENTRY_bar_vertex", then the stage source, leaving only that block and its main
// compiled.
std::string entrySource(std::string_view stageSource, std::string_view entry) {
    std::string text = "#version 330 core\n#define ENTRY_";
    text += entry;
    text += "\n";
    text += stageSource;
    return text;
}

}  // namespace brontel::render::gl
