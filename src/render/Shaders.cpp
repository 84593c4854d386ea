// GLSL sources of the renderer. InitGL compiles kScreenVertexShader (the
// quads of a draw's rectangles) with the composite fragment shader (the generic composite program);
// lean programs for single jobs are compiled from the same body with their job defined.
#include "render/Compositor.h"
#include "render/FrameUpload.h"

namespace render {

// Makes the quads of a composite draw itself: two counter-clockwise
// triangles for each of the first n rectangles of uParts (viewport-relative
// pixels x0, y0, x1, y1, edges on pixel boundaries, so the rasterizer covers
// exactly each rectangle's pixels and rectangles that share an edge share no
// pixel), drawn as 6 n vertices with no vertex attributes. uView is the
// viewport (x, y, w, h) in window pixels.
const char* const kScreenVertexShader = R"(#version 410 core
uniform ivec4 uParts[66];
uniform vec4 uView;
void main() {
    ivec4 r = uParts[gl_VertexID / 6];
    int k = gl_VertexID % 6;
    bool right = k == 1 || k == 2 || k == 4;
    bool top = k == 2 || k == 4 || k == 5;
    vec2 p = vec2(float(right ? r.z : r.x), float(top ? r.w : r.y));
    gl_Position = vec4(p / uView.zw * 2.0 - 1.0, 0.0, 1.0);
}
)";

// One layer (or a cross-fade of two) fitted into the viewport, then the label
// (which fills the share uLabelU of its texture's width) and the border. Textures have no mipmaps,
// so 2D fetches use level 0 explicitly: the result equals implicit-LOD sampling and stays defined
// inside the per-pixel branches.
//
// YCbCr layers (uYcc 1 UYVY, 2 YUY2, 3 NV12) are sampled as their bytes lie and converted here,
// each pixel's samples as a conversion pass would give them: odd pixels of a 4:2:2 pair take the
// mean chroma of their pair and the next, the last pair its own; NV12 pixels the chroma of their
// 2 x 2 block; stacked fields are interleaved back into rows; an odd width repeats the last
// complete pixel. The averaged samples are converted once per layer (BT.601 or BT.709, video or
// full range). Conversion is affine, so this equals converting each pixel and filtering the RGB.
//
// Each level of anti-aliasing (AA_A / uAaA, decided once per draw) reads the fewest texels that
// give its picture, letting the sampler filter where the layout allows it:
// 3 (a picture drawn 1:1 on the pixel grid) reads the pixel under the fragment exactly; 0 (one
// tap) reconstructs the point bilinearly; 1 (a 2 x 2 box) and 2 (2 x 2 such boxes, a 4 x 4
// footprint) average boxes whose corners lie between texels, so one filtered tap averages a box.
// For YCbCr the boxes follow the chroma: a 4:2:2 box covers whole pairs and an NV12 box whole
// chroma blocks, so a box's chroma is its pairs' or block's own samples.
const char* const kCompositeFragmentBody = R"(
uniform sampler2D u2DA;
uniform sampler2DRect uRectA;
uniform sampler2D u2DB;
uniform sampler2DRect uRectB;
uniform sampler2D uLabel;
uniform int uModeA;
uniform int uModeB;
uniform int uRectOnA;
uniform int uRectOnB;
uniform vec2 uSizeA;
uniform vec2 uSizeB;
// st = gl_FragCoord.xy * uSt.xy + uSt.zw: the layer's texture position at a
// pixel, its place in the viewport, its fit (uv 0.5 at the picture's centre)
// and its flips folded into one multiply-add.
uniform vec4 uStA;
uniform vec4 uStB;
uniform int uDeintA;
uniform int uDeintB;
uniform int uAaA;
uniform int uAaB;
uniform int uAlphaA;
uniform int uAlphaB;
uniform float uMix;
uniform vec4 uOutside;
uniform vec2 uBorder;
uniform vec4 uBorderColor;
uniform int uLabelOn;
uniform vec4 uLabelRect;
uniform float uLabelU;
uniform sampler2D uChromaA;
uniform sampler2D uChromaB;
uniform int uYccA;
uniform int uYccB;
uniform int uRec601A;
uniform int uRec601B;
uniform int uFullA;
uniform int uFullB;
uniform int uStackedA;
uniform int uStackedB;
// uv = gl_FragCoord.xy * uToUv.xy + uToUv.zw: (0, 0) at the bottom-left
// corner of the viewport, (1, 1) at the top-right, from the pixel's own
// position, the same whichever of a draw's quads covers it.
uniform vec4 uToUv;
vec2 uv;
// The taps of the 4 x 4 box: a constant a lean program unrolls; in the
// generic program a uniform (always 4), so that its loop, and the sampling
// code of every layout it holds, is compiled once instead of four times (a
// software rasterizer compiles the whole program at its first draws).
#ifdef LEAN
#define TAPS 4
#else
uniform int uTaps;
#define TAPS uTaps
#endif
out vec4 fragColor;

// The bilinear footprint of st in a w x h picture (clamped to its edges):
// pixels (x0, y0) and (x0 + 1, y1) and the weights of the second ones.
struct Footprint {
    int x0;
    int y0;
    int y1;
    vec2 f;
};
Footprint footprint(vec2 size, vec2 st) {
    vec2 p = clamp(st * size - 0.5, vec2(0.0), size - 1.0);
    Footprint fp;
    fp.x0 = min(int(floor(p.x)), max(int(size.x) - 2, 0));
    fp.y0 = min(int(floor(p.y)), max(int(size.y) - 2, 0));
    fp.y1 = min(fp.y0 + 1, int(size.y) - 1);
    fp.f = p - vec2(float(fp.x0), float(fp.y0));
    return fp;
}

int storedRow(int y, float height, bool stacked) {
    if (!stacked) {
        return y;
    }
    int f = (int(height) + 1) / 2;
    return (y & 1) == 0 ? y / 2 : f + y / 2;
}

// A packed 4:2:2 texel in the UYVY order (Cb, Y0, Cr, Y1).
vec4 uyvy(vec4 t, int order) {
    return order == 2 ? t.grab : t; // YUY2 is Y0, Cb, Y1, Cr
}

// The pixel under the point, read exactly (a picture drawn 1:1).
ivec2 pixelAt(vec2 size, vec2 st) {
    return clamp(ivec2(floor(st * size)), ivec2(0), ivec2(size) - 1);
}

// Packed 4:2:2: (Y, Cb, Cr) of pixel p.
vec3 pixel422(sampler2D s, int order, vec2 size, ivec2 p, bool stacked) {
    int lastPair = max(int(size.x) / 2 - 1, 0);
    int x = min(p.x, 2 * lastPair + 1);
    int r = storedRow(p.y, size.y, stacked);
    vec4 a = uyvy(texelFetch(s, ivec2(x / 2, r), 0), order);
    vec4 b = uyvy(texelFetch(s, ivec2(min(x / 2 + 1, lastPair), r), 0), order);
    return (x & 1) == 0 ? vec3(a.g, a.rb) : vec3(a.a, 0.5 * (a.rb + b.rb));
}

// Packed 4:2:2: (Y, Cb, Cr) of pixels x0 and x0 + 1 of stored row r, blended by fx.
vec3 row422(sampler2D s, int order, int x0, int r, int lastPair, float fx) {
    int p0 = min(x0 / 2, lastPair);
    int p1 = min(p0 + 1, lastPair);
    vec4 a = uyvy(texelFetch(s, ivec2(p0, r), 0), order);
    vec4 b = uyvy(texelFetch(s, ivec2(p1, r), 0), order);
    vec2 ca = a.rb;
    vec2 cm = 0.5 * (ca + b.rb);
    bool odd = (x0 & 1) == 1;
    vec3 first = odd ? vec3(a.a, cm) : vec3(a.g, ca);
    vec3 second = odd ? vec3(b.g, b.rb) : vec3(a.a, cm);
    if (x0 + 1 > 2 * lastPair + 1) {
        second = first; // an odd width's last pixel repeats the last complete one
    }
    return mix(first, second, fx);
}

// Packed 4:2:2, one tap. Stacked fields are read texel by texel; rows in
// order are filtered by the sampler, two taps at the centres of the pairs
// around the point giving both neighbours' luma and their chroma.
vec3 sample422(sampler2D s, int order, vec2 size, vec2 st, bool stacked) {
    int lastPair = max(int(size.x) / 2 - 1, 0);
    if (stacked) {
        Footprint fp = footprint(size, st);
        vec3 r0 = row422(s, order, fp.x0, storedRow(fp.y0, size.y, true), lastPair, fp.f.x);
        vec3 r1 = row422(s, order, fp.x0, storedRow(fp.y1, size.y, true), lastPair, fp.f.x);
        return mix(r0, r1, fp.f.y);
    }
    float pairs = float(lastPair + 1);
    float x = clamp(st.x * size.x - 0.5, 0.0, float(2 * lastPair + 1));
    int m = min(int(floor(x * 0.5)), lastPair);
    float local = x - float(2 * m); // 0 at the pair's first pixel, 1 at its second
    vec4 a = uyvy(textureLod(s, vec2((float(m) + 0.5) / pairs, st.y), 0.0), order);
    vec4 b = uyvy(textureLod(s, vec2((float(min(m + 1, lastPair)) + 0.5) / pairs, st.y), 0.0),
                  order);
    float y = local < 1.0 ? mix(a.g, a.a, local) : mix(a.a, b.g, local - 1.0);
    return vec3(y, mix(a.rb, b.rb, 0.5 * local));
}

// Packed 4:2:2 in row order, a box of 2 x 2 pairs (4 x 2 pixels): the pairs
// either side of the pair boundary at x (in pixels, even) and the two rows
// around the row boundary y, averaged by one filtered tap.
vec3 box422(sampler2D s, int order, vec2 size, float x, float y) {
    float pairs = float(max(int(size.x) / 2, 1));
    vec4 t = uyvy(textureLod(s, vec2(x * 0.5 / pairs, y / size.y), 0.0), order);
    return vec3(0.5 * (t.g + t.a), t.rb);
}

// Packed 4:2:2 in row order, a 2 x 2 box on one pair: pair m's two texels in
// the rows around the row boundary y, read exactly (a filtered tap would read
// the next pair's too, at weight 0).
vec3 pairBox422(sampler2D s, int order, vec2 size, int m, float y) {
    int last = int(size.y) - 1;
    int r = int(y);
    vec4 t = uyvy(0.5 * (texelFetch(s, ivec2(m, clamp(r - 1, 0, last)), 0) +
                         texelFetch(s, ivec2(m, clamp(r, 0, last)), 0)),
                  order);
    return vec3(0.5 * (t.g + t.a), t.rb);
}

// NV12, one tap: luma filtered by the sampler; the chroma of the four
// pixels' blocks gathered (one texel per 2 x 2 block) and blended with the
// same weights in full precision (a filtered chroma tap's 8-bit weights,
// times the conversion's gain of about 2 for blue, would show).
vec3 sampleNv12(sampler2D luma, sampler2D chroma, vec2 size, vec2 st) {
    Footprint fp = footprint(size, st);
    float y = textureLod(luma, st, 0.0).r;
    ivec2 b0 = ivec2(fp.x0 / 2, fp.y0 / 2);
    vec2 csize = vec2(textureSize(chroma, 0));
    // The corner shared by blocks b0 and b0 + 1: the gather returns both
    // columns and rows of blocks (x: (0, 1), y: (1, 1), z: (1, 0), w: (0, 0)).
    vec2 corner = (vec2(b0) + 1.0) / csize;
    vec4 cb = textureGather(chroma, corner, 0);
    vec4 cr = textureGather(chroma, corner, 1);
    bool nextColumn = (fp.x0 + 1) / 2 != b0.x;
    bool nextRow = fp.y1 / 2 != b0.y;
    vec2 c00 = vec2(cb.w, cr.w);
    vec2 c10 = nextColumn ? vec2(cb.z, cr.z) : c00;
    vec2 c01 = nextRow ? vec2(cb.x, cr.x) : c00;
    vec2 c11 = nextRow ? (nextColumn ? vec2(cb.y, cr.y) : c01) : c10;
    vec2 c = mix(mix(c00, c10, fp.f.x), mix(c01, c11, fp.f.x), fp.f.y);
    return vec3(y, c);
}

// NV12, a 2 x 2 box on a chroma block: the luma tap at the block's centre,
// the block's chroma read exactly. k: the block's centre in pixels (odd).
vec3 boxNv12(sampler2D luma, sampler2D chroma, vec2 size, ivec2 k) {
    float y = textureLod(luma, vec2(k) / size, 0.0).r;
    ivec2 block = clamp((k - 1) / 2, ivec2(0), textureSize(chroma, 0) - 1);
    return vec3(y, texelFetch(chroma, block, 0).rg);
}

// RGBA, or (Y, Cb, Cr, 1) for a YCbCr layer: one tap.
vec4 fetchOne(int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc, bool stacked,
              vec2 size, vec2 st) {
    if (rectOn == 1) {
        return texture(sr, st * size);
    }
    if (ycc == 0) {
        return textureLod(s2, st, 0.0);
    }
    if (ycc == 3) {
        return vec4(sampleNv12(s2, sc, size, st), 1.0);
    }
    return vec4(sample422(s2, ycc, size, st, stacked), 1.0);
}

// The pixel under the point, exactly.
vec4 fetchExact(int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc, bool stacked,
                vec2 size, vec2 st) {
    if (rectOn == 1) {
        return texture(sr, st * size);
    }
    ivec2 p = pixelAt(size, st);
    if (ycc == 0) {
        return texelFetch(s2, p, 0);
    }
    if (ycc == 3) {
        return vec4(texelFetch(s2, p, 0).r, texelFetch(sc, p / 2, 0).rg, 1.0);
    }
    return vec4(pixel422(s2, ycc, size, p, stacked), 1.0);
}

// The texel corner nearest to st: a bilinear tap there averages the 2 x 2
// texels around it.
vec2 texelCorner(vec2 size, vec2 st) {
    return floor(st * size + 0.5) / size;
}

// A 2 x 2 box near the point: around the nearest texel corner; for YCbCr in
// row order on whole pairs or blocks (the pair holding the point, the block
// centre nearest it). p: the point in pixels.
vec4 fetchBox(int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc, bool stacked,
              vec2 size, vec2 p) {
    if (rectOn == 1 || ycc == 0 || (stacked && ycc != 3)) {
        return fetchOne(rectOn, s2, sr, sc, ycc, stacked, size, texelCorner(size, p / size));
    }
    if (ycc == 3) {
        ivec2 k = clamp(2 * ivec2(floor(p * 0.5)) + 1, ivec2(1), max(ivec2(size) - 1, ivec2(1)));
        return vec4(boxNv12(s2, sc, size, k), 1.0);
    }
    float pair = clamp(floor(p.x * 0.5), 0.0, max(floor(size.x * 0.5) - 1.0, 0.0));
    return vec4(pairBox422(s2, ycc, size, int(pair), floor(p.y + 0.5)), 1.0);
}

// Averages the pixel's footprint when the picture is shrunk. `aa` is the
// level the draw's scale asks for (the same for every pixel of a draw, so it
// is decided once per draw: AntiAliasLevel): 3 the exact pixel (1:1 on the
// pixel grid), 0 one plain tap (up to 1.25 texels per pixel), 1 one 2 x 2
// box (up to 2.5), 2 four boxes a quarter of the footprint either side of
// its centre (a 4 x 4 box; for 4:2:2 in row order each box spans two pairs).
// `narrow`: a 4:2:2 picture in row order shrunk at most 4.4 times across, whose
// boxes lie in one column (a lean program then takes only the two boxes there are).
vec4 fetchAA(int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc, bool stacked,
             int aa, bool narrow, vec2 size, vec2 st, vec2 dx, vec2 dy) {
    if (aa == 3) {
        return fetchExact(rectOn, s2, sr, sc, ycc, stacked, size, st);
    }
    if (aa == 0) {
        return fetchOne(rectOn, s2, sr, sc, ycc, stacked, size, st);
    }
    vec2 p = st * size;
    if (aa == 1) {
        return fetchBox(rectOn, s2, sr, sc, ycc, stacked, size, p);
    }
    bool pairs = rectOn == 0 && (ycc == 1 || ycc == 2) && !stacked;
    // A 4:2:2 box spans two pairs (4 pixels): across, the two boxes lie on one
    // pair boundary up to 4.5 texels a pixel (a box of 4 for a footprint of at
    // most 4.5) and tile the footprint beyond, up to 8.
    if (narrow) {
        // The loop's two columns of boxes, which coincide: its rows once.
        float x = 2.0 * floor(p.x * 0.5 + 0.5);
        float below = floor(p.y - 0.25 * (dx.y + dy.y) * size.y + 0.5);
        float above = floor(p.y - 0.25 * (dx.y - dy.y) * size.y + 0.5);
        return vec4(0.5 * (box422(s2, ycc, size, x, below) + box422(s2, ycc, size, x, above)), 1.0);
    }
    float across = abs(dx.x * size.x);
    float spread = across <= 4.5 ? 0.0 : 0.5 * across - 2.0;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < TAPS; ++k) {
        int i = k / 2;
        int j = k - 2 * i;
        vec2 o = vec2(float(i) * 0.5 - 0.25, float(j) * 0.5 - 0.25);
        vec2 q = p + (dx * o.x + dy * o.y) * size;
        if (pairs) {
            float x = p.x + (float(i) * 2.0 - 1.0) * spread;
            sum += vec4(box422(s2, ycc, size, 2.0 * floor(x * 0.5 + 0.5), floor(q.y + 0.5)), 1.0);
        } else {
            sum += fetchBox(rectOn, s2, sr, sc, ycc, stacked, size, q);
        }
    }
    return 0.25 * sum;
}

// (Y, Cb, Cr) samples (0 ... 1) to RGB. A lean program knows the matrix and
// range, and the constants fold into the few multiplies left.
vec3 toRgb(vec3 ycc, bool rec601, bool full) {
    float yy = full ? ycc.x : (ycc.x * 255.0 - 16.0) / 219.0;
    vec2 c = full ? (ycc.yz * 255.0 - 128.0) / 255.0 : (ycc.yz * 255.0 - 128.0) / 224.0;
    vec3 rgb = rec601 ? vec3(yy + 1.402 * c.y, yy - 0.344136 * c.x - 0.714136 * c.y,
                             yy + 1.772 * c.x)
                      : vec3(yy + 1.5748 * c.y, yy - 0.187324 * c.x - 0.468124 * c.y,
                             yy + 1.8556 * c.x);
    return clamp(rgb, 0.0, 1.0);
}

// `covers`: the picture covers every pixel the draw shades (no pixel can lie
// outside it).
vec4 layer(int mode, int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc,
           bool stacked, bool rec601, bool full, bool covers, vec2 size, vec4 fit, int deint,
           int aa, bool narrow, int useAlpha) {
    if (mode == 1) {
        return vec4(0.0, 0.0, 0.0, 1.0);
    }
    if (mode == 2) {
        return vec4(0.0);
    }
    vec2 st = gl_FragCoord.xy * fit.xy + fit.zw;
    vec2 dx = dFdx(st);
    vec2 dy = dFdy(st);
    if (!covers && (st.x < 0.0 || st.x > 1.0 || st.y < 0.0 || st.y > 1.0)) {
        return uOutside;
    }
    // One row, or with deinterlace the row and the next averaged: a loop, so
    // that the generic program holds the sampling code once.
    vec4 c = vec4(0.0);
    int rows = 1 + deint;
    for (int r = 0; r < rows; ++r) {
        c += fetchAA(rectOn, s2, sr, sc, ycc, stacked, aa, narrow, size,
                     st + vec2(0.0, float(r) / size.y), dx, dy);
    }
    c /= float(rows);
    if (ycc != 0) {
        return vec4(toRgb(c.xyz, rec601, full), 1.0);
    }
    return vec4(c.rgb, useAlpha == 1 ? c.a : 1.0);
}

// The generic program decides per draw from uniforms; a lean one is compiled
// for one job with LEAN, MODE_A, RECT_A, YCC_A, STACKED_A, REC601_A, FULL_A,
// COVERS_A, DEINT_A, AA_A, NARROW_A, FADE (with the same for layer B), OPAQUE_MIX and
// OVERLAY defined, and the compiler drops
// everything the job does not use. (A branch on a uniform is not free: a
// software rasterizer runs both sides of it for every pixel.)
#ifndef LEAN
#define MODE_A uModeA
#define MODE_B uModeB
#define RECT_A uRectOnA
#define RECT_B uRectOnB
#define YCC_A uYccA
#define YCC_B uYccB
#define STACKED_A (uStackedA == 1)
#define STACKED_B (uStackedB == 1)
#define REC601_A (uRec601A == 1)
#define REC601_B (uRec601B == 1)
#define FULL_A (uFullA == 1)
#define FULL_B (uFullB == 1)
#define COVERS_A false
#define COVERS_B false
#define DEINT_A uDeintA
#define DEINT_B uDeintB
#define AA_A uAaA
#define AA_B uAaB
#define NARROW_A false
#define NARROW_B false
#define FADE 1
#define OPAQUE_MIX 0
#define OVERLAY 1
#endif
void main() {
    uv = gl_FragCoord.xy * uToUv.xy + uToUv.zw;
    vec4 c = layer(MODE_A, RECT_A, u2DA, uRectA, uChromaA, YCC_A, STACKED_A, REC601_A, FULL_A,
                   COVERS_A, uSizeA, uStA, DEINT_A, AA_A, NARROW_A, uAlphaA);
#if FADE
    if (uMix > 0.0) {
        vec4 b = layer(MODE_B, RECT_B, u2DB, uRectB, uChromaB, YCC_B, STACKED_B, REC601_B, FULL_B,
                       COVERS_B, uSizeB, uStB, DEINT_B, AA_B, NARROW_B, uAlphaB);
#if OPAQUE_MIX
        c = mix(c, b, uMix); // both opaque everywhere: the premultiplied mix is this
#else
        vec4 pm = mix(vec4(c.rgb * c.a, c.a), vec4(b.rgb * b.a, b.a), uMix);
        c = pm.a > 0.0001 ? vec4(pm.rgb / pm.a, pm.a) : vec4(0.0);
#endif
    }
#endif
#if OVERLAY
    if (uLabelOn == 1 && uv.x >= uLabelRect.x && uv.x <= uLabelRect.z && uv.y >= uLabelRect.y &&
        uv.y <= uLabelRect.w) {
        vec2 lt = (uv - uLabelRect.xy) / (uLabelRect.zw - uLabelRect.xy);
        vec4 l = textureLod(uLabel, vec2(lt.x * uLabelU, 1.0 - lt.y), 0.0);
        c = vec4(mix(c.rgb, l.rgb, l.a), max(c.a, l.a));
    }
    if (uBorderColor.a > 0.0 && (uv.x < uBorder.x || uv.x > 1.0 - uBorder.x ||
                                 uv.y < uBorder.y || uv.y > 1.0 - uBorder.y)) {
        c = uBorderColor;
    }
#endif
    fragColor = c;
}
)";

} // namespace render
