// GLSL sources of the renderer. InitGL compiles kScreenVertexShader with
// kCompositeFragmentShader (the composite program) and with
// kUnpackFragmentShader (the YCbCr unpack program: 4:2:2 and NV12).
#include "render/Compositor.h"
#include "render/FrameUpload.h"

namespace render {

// Passes the full-screen quad through: uv (0, 0) at the bottom-left of the
// viewport, (1, 1) at the top-right.
const char* const kScreenVertexShader = R"(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() {
    gl_Position = vPosition;
    uv = vUV;
}
)";

// Converts one output pixel of a YCbCr picture to RGB. uLayout 0 and 1 are
// packed 4:2:2, each texel of uPacked one pixel pair: UYVY (r = Cb, g = Y0,
// b = Cr, a = Y1) and YUY2 (r = Y0, g = Cb, b = Y1, a = Cr). Texture row y of
// the output is stored row y (or, for stacked fields, row y / 2 of the first
// field or of the second). Odd pixels take the average chroma of their pair
// and the next one; the last pair of a row averages with itself. An odd width
// leaves the last pixel without a complete pair: it repeats the last complete
// pixel instead of reading outside the texture.
// uLayout 2 is NV12, its bytes four to a texel: the Y plane in texture rows 0
// to height - 1, the interleaved Cb Cr plane from row height on, one chroma
// row per two picture rows and one Cb Cr pair per two pixels.
// uRec601 picks the matrix (BT.601, else BT.709), uFullRange the range.
const char* const kUnpackFragmentShader = R"(#version 410 core
uniform sampler2D uPacked;
uniform vec2 uSize;
uniform int uStacked;
uniform int uRec601;
uniform int uLayout;
uniform int uFullRange;
in vec2 uv;
out vec4 fragColor;
void main() {
    ivec2 p = ivec2(min(floor(uv * uSize), uSize - 1.0));
    int x = p.x;
    int y = p.y;
    int r = y;
    if (uStacked == 1) {
        int f = (int(uSize.y) + 1) / 2;
        r = ((y & 1) == 0) ? (y / 2) : (f + y / 2);
    }
    float luma;
    float cb;
    float cr;
    if (uLayout == 2) {
        luma = texelFetch(uPacked, ivec2(x / 4, r), 0)[x & 3];
        vec4 c = texelFetch(uPacked, ivec2(x / 4, int(uSize.y) + r / 2), 0);
        int k = x & 2;
        cb = c[k];
        cr = c[k + 1];
    } else {
        int lastPair = max(int(uSize.x) / 2 - 1, 0);
        int pair = x / 2;
        bool beyond = pair > lastPair;
        pair = min(pair, lastPair);
        vec4 t = texelFetch(uPacked, ivec2(pair, r), 0);
        if (uLayout == 1) {
            t = t.grab; // YUY2 to the UYVY order: Cb, Y0, Cr, Y1
        }
        bool odd = (x & 1) == 1;
        luma = (odd || beyond) ? t.a : t.g;
        cb = t.r;
        cr = t.b;
        if (odd) {
            int nx = min(x / 2 + 1, lastPair);
            vec4 n = texelFetch(uPacked, ivec2(nx, r), 0);
            if (uLayout == 1) {
                n = n.grab;
            }
            cb = 0.5 * (cb + n.r);
            cr = 0.5 * (cr + n.b);
        }
    }
    float yy;
    float u;
    float v;
    if (uFullRange == 1) {
        yy = luma;
        u = (cb * 255.0 - 128.0) / 255.0;
        v = (cr * 255.0 - 128.0) / 255.0;
    } else {
        yy = (luma * 255.0 - 16.0) / 219.0;
        u = (cb * 255.0 - 128.0) / 224.0;
        v = (cr * 255.0 - 128.0) / 224.0;
    }
    vec3 rgb;
    if (uRec601 == 1) {
        rgb = vec3(yy + 1.402 * v, yy - 0.344136 * u - 0.714136 * v, yy + 1.772 * u);
    } else {
        rgb = vec3(yy + 1.5748 * v, yy - 0.187324 * u - 0.468124 * v, yy + 1.8556 * u);
    }
    fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// One layer (or a cross-fade of two) fitted into the viewport, then the label
// (which fills the share uLabelU of its texture's width) and the border. Textures have no mipmaps,
// so 2D fetches use level 0 explicitly: the result equals implicit-LOD sampling and stays defined
// inside the per-pixel branches.
const char* const kCompositeFragmentShader = R"(#version 410 core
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
uniform int uAlphaA;
uniform int uAlphaB;
uniform float uMix;
uniform vec4 uOutside;
uniform vec2 uBorder;
uniform vec4 uBorderColor;
uniform int uLabelOn;
uniform vec4 uLabelRect;
uniform float uLabelU;
in vec2 uv;
out vec4 fragColor;

vec4 fetchOne(int rectOn, sampler2D s2, sampler2DRect sr, vec2 size, vec2 st) {
    if (rectOn == 1) {
        return texture(sr, st * size);
    }
    return textureLod(s2, st, 0.0);
}

// Averages 2 x 2 or 4 x 4 taps over the pixel's footprint when the picture is
// shrunk by more than 1.25 or 2.5 texels per pixel.
vec4 fetchAA(int rectOn, sampler2D s2, sampler2DRect sr, vec2 size, vec2 st, vec2 dx, vec2 dy) {
    float texels = max(length(dx * size), length(dy * size));
    if (texels <= 1.25) {
        return fetchOne(rectOn, s2, sr, size, st);
    }
    int n = texels > 2.5 ? 4 : 2;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            vec2 o = vec2((float(i) + 0.5) / float(n) - 0.5, (float(j) + 0.5) / float(n) - 0.5);
            sum += fetchOne(rectOn, s2, sr, size, st + dx * o.x + dy * o.y);
        }
    }
    return sum / float(n * n);
}

vec4 layer(int mode, int rectOn, sampler2D s2, sampler2DRect sr, vec2 size, vec2 frac,
           vec2 flip, int deint, int useAlpha) {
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
    vec4 c = fetchAA(rectOn, s2, sr, size, st, dx, dy);
    if (deint == 1) {
        c = 0.5 * (c + fetchAA(rectOn, s2, sr, size, st + vec2(0.0, 1.0 / size.y), dx, dy));
    }
    return vec4(c.rgb, useAlpha == 1 ? c.a : 1.0);
}

void main() {
    vec4 c = layer(uModeA, uRectOnA, u2DA, uRectA, uSizeA, uFracA, uFlipA, uDeintA, uAlphaA);
    if (uMix > 0.0) {
        vec4 b = layer(uModeB, uRectOnB, u2DB, uRectB, uSizeB, uFracB, uFlipB, uDeintB, uAlphaB);
        vec4 pm = mix(vec4(c.rgb * c.a, c.a), vec4(b.rgb * b.a, b.a), uMix);
        c = pm.a > 0.0001 ? vec4(pm.rgb / pm.a, pm.a) : vec4(0.0);
    }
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
    fragColor = c;
}
)";

} // namespace render
