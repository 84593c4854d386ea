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
// YCbCr layers (uYcc 1 UYVY, 2 YUY2, 3 NV12) are sampled as their bytes lie and converted here:
// every tap reconstructs (Y, Cb, Cr) bilinearly from the four nearest pixels, each pixel's samples
// as a conversion pass would give them (odd pixels of a 4:2:2 pair take the mean chroma of their
// pair and the next, the last pair its own; NV12 pixels the chroma of their 2 x 2 block; stacked
// fields interleaved back into rows; an odd width repeats the last complete pixel), and the
// averaged samples are converted once per layer (uMat: BT.601, full range, stacked). Conversion
// is affine, so this equals converting each pixel and filtering the RGB.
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
uniform vec2 uFracA;
uniform vec2 uFracB;
uniform vec2 uFlipA;
uniform vec2 uFlipB;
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
uniform vec4 uMatA;
uniform vec4 uMatB;
uniform vec4 uView;
// (0, 0) at the bottom-left corner of the viewport, (1, 1) at the top-right,
// from the pixel's own position: the same whichever of a draw's quads covers it.
vec2 uv;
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

// Packed 4:2:2: (Y, Cb, Cr) of pixels x0 and x0 + 1 of stored row r, blended by fx.
vec3 row422(sampler2D s, int order, int x0, int r, int lastPair, float fx) {
    int p0 = min(x0 / 2, lastPair);
    int p1 = min(p0 + 1, lastPair);
    vec4 a = texelFetch(s, ivec2(p0, r), 0);
    vec4 b = texelFetch(s, ivec2(p1, r), 0);
    if (order == 2) {
        a = a.grab; // YUY2 to the UYVY order: Cb, Y0, Cr, Y1
        b = b.grab;
    }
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

int storedRow(int y, float height, bool stacked) {
    if (!stacked) {
        return y;
    }
    int f = (int(height) + 1) / 2;
    return (y & 1) == 0 ? y / 2 : f + y / 2;
}

vec3 sample422(sampler2D s, int order, vec2 size, vec2 st, bool stacked) {
    Footprint fp = footprint(size, st);
    int lastPair = max(int(size.x) / 2 - 1, 0);
    vec3 r0 = row422(s, order, fp.x0, storedRow(fp.y0, size.y, stacked), lastPair, fp.f.x);
    vec3 r1 = row422(s, order, fp.x0, storedRow(fp.y1, size.y, stacked), lastPair, fp.f.x);
    return mix(r0, r1, fp.f.y);
}

// NV12: luma filtered by the sampler; the chroma of the four pixels' blocks
// gathered (one texel per 2 x 2 block) and blended with the same weights.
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

// RGBA, or (Y, Cb, Cr, 1) for a YCbCr layer.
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

// The texel corner nearest to st: a bilinear tap there averages the 2 x 2
// texels around it.
vec2 texelCorner(vec2 size, vec2 st) {
    return floor(st * size + 0.5) / size;
}

// Averages the pixel's footprint when the picture is shrunk, with taps placed
// between texels. `aa` is the level the draw's scale asks for (the same for
// every pixel of a draw, so it is decided once per draw: AntiAliasLevel):
// 0 one plain tap (up to 1.25 texels per pixel), 1 one tap on the nearest
// corner covering a 2 x 2 box (up to 2.5), 2 2 x 2 taps on the corners a
// quarter of the footprint either side of its centre covering a 4 x 4 box.
vec4 fetchAA(int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc, bool stacked,
             int aa, vec2 size, vec2 st, vec2 dx, vec2 dy) {
    if (aa == 0) {
        return fetchOne(rectOn, s2, sr, sc, ycc, stacked, size, st);
    }
    if (aa == 1) {
        return fetchOne(rectOn, s2, sr, sc, ycc, stacked, size, texelCorner(size, st));
    }
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            vec2 o = vec2(float(i) * 0.5 - 0.25, float(j) * 0.5 - 0.25);
            sum += fetchOne(rectOn, s2, sr, sc, ycc, stacked, size,
                            texelCorner(size, st + dx * o.x + dy * o.y));
        }
    }
    return 0.25 * sum;
}

// (Y, Cb, Cr) samples (0 ... 1) to RGB; mat = (BT.601, full range, -, -).
vec3 toRgb(vec3 ycc, vec4 mat) {
    float yy;
    float u;
    float v;
    if (mat.y > 0.5) {
        yy = ycc.x;
        u = (ycc.y * 255.0 - 128.0) / 255.0;
        v = (ycc.z * 255.0 - 128.0) / 255.0;
    } else {
        yy = (ycc.x * 255.0 - 16.0) / 219.0;
        u = (ycc.y * 255.0 - 128.0) / 224.0;
        v = (ycc.z * 255.0 - 128.0) / 224.0;
    }
    vec3 rgb;
    if (mat.x > 0.5) {
        rgb = vec3(yy + 1.402 * v, yy - 0.344136 * u - 0.714136 * v, yy + 1.772 * u);
    } else {
        rgb = vec3(yy + 1.5748 * v, yy - 0.187324 * u - 0.468124 * v, yy + 1.8556 * u);
    }
    return clamp(rgb, 0.0, 1.0);
}

vec4 layer(int mode, int rectOn, sampler2D s2, sampler2DRect sr, sampler2D sc, int ycc,
           vec4 mat, vec2 size, vec2 frac, vec2 flip, int deint, int aa, int useAlpha) {
    if (mode == 1) {
        return vec4(0.0, 0.0, 0.0, 1.0);
    }
    if (mode == 2) {
        return vec4(0.0);
    }
    vec2 st = (uv - 0.5) / frac + 0.5;
    vec2 dx = dFdx(st);
    vec2 dy = dFdy(st);
    if (st.x < 0.0 || st.x > 1.0 || st.y < 0.0 || st.y > 1.0) {
        return uOutside;
    }
    if (flip.x > 0.5) {
        st.x = 1.0 - st.x;
    }
    if (flip.y < 0.5) {
        st.y = 1.0 - st.y;
    }
    bool stacked = mat.z > 0.5;
    vec4 c = fetchAA(rectOn, s2, sr, sc, ycc, stacked, aa, size, st, dx, dy);
    if (deint == 1) {
        c = 0.5 * (c + fetchAA(rectOn, s2, sr, sc, ycc, stacked, aa, size,
                               st + vec2(0.0, 1.0 / size.y), dx, dy));
    }
    if (ycc != 0) {
        return vec4(toRgb(c.xyz, mat), 1.0);
    }
    return vec4(c.rgb, useAlpha == 1 ? c.a : 1.0);
}

// The generic program decides per draw from uniforms; a lean one is compiled
// for one job with LEAN, YCC_A, DEINT_A, AA_A, FADE (with YCC_B, DEINT_B and
// AA_B) and OVERLAY defined, and the compiler drops everything the job does
// not use.
#ifndef LEAN
#define YCC_A uYccA
#define YCC_B uYccB
#define DEINT_A uDeintA
#define DEINT_B uDeintB
#define AA_A uAaA
#define AA_B uAaB
#define FADE 1
#define OVERLAY 1
#endif
void main() {
    uv = (gl_FragCoord.xy - uView.xy) / uView.zw;
    vec4 c = layer(uModeA, uRectOnA, u2DA, uRectA, uChromaA, YCC_A, uMatA, uSizeA, uFracA, uFlipA,
                   DEINT_A, AA_A, uAlphaA);
#if FADE
    if (uMix > 0.0) {
        vec4 b = layer(uModeB, uRectOnB, u2DB, uRectB, uChromaB, YCC_B, uMatB, uSizeB, uFracB,
                       uFlipB, DEINT_B, AA_B, uAlphaB);
        vec4 pm = mix(vec4(c.rgb * c.a, c.a), vec4(b.rgb * b.a, b.a), uMix);
        c = pm.a > 0.0001 ? vec4(pm.rgb / pm.a, pm.a) : vec4(0.0);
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
