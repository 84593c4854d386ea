// CPU rasterisation of text into RGBA images (row 0 at the top).
#include "render/RenderUtil.h"
#include "render/TextOverlay.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace render {
namespace {

constexpr int kLabelScale = 4;
constexpr int kLabelCell = 6 * kLabelScale; // 24: five columns and a gap
constexpr int kLabelMargin = 8;
constexpr int kLabelHeight = 44; // 8 + 7 * 4 + 8
constexpr int kLabelMinWidth = 17;

// Calls f(ch) for every character of the 7-bit form of `text` (see SanitizeText).
template <class F> void ForEachSanitized(std::string_view text, F&& f) {
    for (const char byte : text) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            f(static_cast<char>(b));
        } else if (b >= 0xC0) {
            f('?');
        }
    }
}

std::size_t SanitizedLength(std::string_view text) {
    std::size_t n = 0;
    ForEachSanitized(text, [&n](char) { ++n; });
    return n;
}

void PaintGlyph(std::vector<std::uint8_t>& image, int W, int H, char c, int x, int y, int n,
                Rgb colour) {
    const std::uint8_t* rows = FindGlyph(c);
    if (rows == nullptr) {
        return;
    }
    for (int r = 0; r < 7; ++r) {
        for (int col = 0; col < 5; ++col) {
            if ((rows[r] & (0x10 >> col)) != 0) {
                FillRect(image, W, H, x + n * col, y + n * r, n, n, colour);
            }
        }
    }
}

} // namespace

std::string SanitizeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    ForEachSanitized(text, [&out](char c) { out.push_back(c); });
    return out;
}

void FillRect(std::vector<std::uint8_t>& image, int W, int H, int x, int y, int w, int h,
              Rgb colour) {
    if (W <= 0 || H <= 0 ||
        image.size() < static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4) {
        return;
    }
    // 64-bit ends: x + w must not overflow for rectangles far off the image.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(W, static_cast<std::int64_t>(x) + w);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(H, static_cast<std::int64_t>(y) + h);
    for (std::int64_t row = y0; row < y1; ++row) {
        std::uint8_t* p = image.data() + (static_cast<std::size_t>(row) * W + x0) * 4;
        for (std::int64_t col = x0; col < x1; ++col) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = 255;
            p += 4;
        }
    }
}

void DrawTextLine(std::vector<std::uint8_t>& image, int W, int H, const std::string& text,
                  int scale, int centreY, Rgb colour) {
    std::string t = SanitizeText(text);
    if (t.empty() || W <= 0) {
        return;
    }
    const std::int64_t length = static_cast<std::int64_t>(t.size());
    const std::int64_t limit = 92 * static_cast<std::int64_t>(W) / 100;
    std::int64_t n = std::max(scale, 1);
    while (n > 1 && 6 * n * length > limit) {
        --n;
    }
    const std::int64_t fit = limit / (6 * n);
    if (fit > 3 && fit < length) {
        t.resize(static_cast<std::size_t>(fit - 3));
        t += "...";
    }
    const std::int64_t shown = static_cast<std::int64_t>(t.size());
    const std::int64_t x0 = FloorDiv(W - (6 * n * shown - n), 2);
    const std::int64_t y0 = centreY - (7 * n) / 2;
    for (std::int64_t i = 0; i < shown; ++i) {
        const std::int64_t x = x0 + 6 * n * i;
        if (x >= W) {
            break;
        }
        PaintGlyph(image, W, H, t[static_cast<std::size_t>(i)], static_cast<int>(x),
                   static_cast<int>(y0), static_cast<int>(n), colour);
    }
}

int RenderLabelInto(TextImage& out, std::string_view text, Rgba background, int maxChars,
                    int padToWidth) {
    const std::size_t length = SanitizedLength(text);
    const std::size_t limit = static_cast<std::size_t>(std::max(maxChars, 0));
    const bool cut = length > limit;
    // When cut: the first maxChars - 3 characters, then "...".
    const std::size_t prefix = cut ? (limit > 3 ? limit - 3 : 0) : length;
    const std::size_t shown = cut ? prefix + 3 : length;

    const int labelWidth = std::max(static_cast<int>(kLabelCell * shown + 12), kLabelMinWidth);
    const int w = std::max(labelWidth, padToWidth);
    const int h = kLabelHeight;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        out.pixels[i] = background.r;
        out.pixels[i + 1] = background.g;
        out.pixels[i + 2] = background.b;
        out.pixels[i + 3] = background.a;
    }
    const Rgb white{255, 255, 255};
    std::size_t i = 0;
    ForEachSanitized(text, [&](char c) {
        if (i < prefix) {
            PaintGlyph(out.pixels, w, h, c, kLabelMargin + kLabelCell * static_cast<int>(i),
                       kLabelMargin, kLabelScale, white);
        }
        ++i;
    });
    for (std::size_t d = prefix; d < shown && cut; ++d) {
        PaintGlyph(out.pixels, w, h, '.', kLabelMargin + kLabelCell * static_cast<int>(d),
                   kLabelMargin, kLabelScale, white);
    }
    return labelWidth;
}

TextImage RenderLabelImage(const std::string& text, Rgba background, int maxChars) {
    TextImage image;
    RenderLabelInto(image, text, background, maxChars);
    return image;
}

namespace {

constexpr Rgb kSlateBackground{14, 14, 17};

// Scales and centre rows of the slate's lines for a W x H slate.
struct SlateGeometry {
    int titleScale = 1;
    int subtitleScale = 1;
    int nameScale = 1;
    int titleY = 0;
    int subtitleY = 0;
    int nameY = 0;
};

SlateGeometry SlateLayout(int H) {
    SlateGeometry g;
    if (H >= 144) {
        const int d = H / 72;
        g.titleScale = H / 360 + d;
        g.subtitleScale = 4 * d >= 20 ? 4 * d / 10 : 1;
        g.nameScale = 3 * d >= 20 ? 3 * d / 10 : 1;
    }
    g.titleY = 46 * H / 100;
    g.subtitleY = 58 * H / 100;
    g.nameY = 92 * H / 100;
    return g;
}

// Rows a line centred on centreY may paint at any scale up to `scale`.
void LineRows(int centreY, int scale, int& top, int& bottom) {
    top = centreY - (7 * scale) / 2;
    bottom = top + 7 * scale;
}

// The slate's background and bar over rows [y0, y1) (the bar whole).
void PaintSlateBase(std::vector<std::uint8_t>& pixels, int W, int H, int y0, int y1) {
    FillRect(pixels, W, H, 0, y0, W, y1 - y0, kSlateBackground);
    FillRect(pixels, W, H, 44 * W / 100, 36 * H / 100, 12 * W / 100, H / 120 + 2, Rgb{255, 115, 0});
}

void PaintSlateTexts(std::vector<std::uint8_t>& pixels, int W, int H, const std::string& title,
                     const std::string& subtitle) {
    const SlateGeometry g = SlateLayout(H);
    DrawTextLine(pixels, W, H, title, g.titleScale, g.titleY, Rgb{245, 245, 245});
    DrawTextLine(pixels, W, H, subtitle, g.subtitleScale, g.subtitleY, Rgb{160, 160, 168});
    DrawTextLine(pixels, W, H, "Zelvane SDI", g.nameScale, g.nameY, Rgb{95, 95, 105});
}

} // namespace

void SlateTextRows(int H, int& first, int& count) {
    const SlateGeometry g = SlateLayout(H);
    int titleTop = 0;
    int titleBottom = 0;
    int subtitleTop = 0;
    int subtitleBottom = 0;
    LineRows(g.titleY, g.titleScale, titleTop, titleBottom);
    LineRows(g.subtitleY, g.subtitleScale, subtitleTop, subtitleBottom);
    first = std::clamp(std::min(titleTop, subtitleTop), 0, std::max(H, 0));
    const int last = std::clamp(std::max(titleBottom, subtitleBottom), first, std::max(H, 0));
    count = last - first;
}

bool RenderSlateTextRows(std::vector<std::uint8_t>& pixels, const std::string& title,
                         const std::string& subtitle, int W, int H) {
    if (W < 1 || H < 1 ||
        pixels.size() != static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4) {
        return false;
    }
    int first = 0;
    int count = 0;
    SlateTextRows(H, first, count);
    // The base is repainted over the rows (idempotent elsewhere), then the
    // texts: the rows end up as a full render would leave them.
    PaintSlateBase(pixels, W, H, first, first + count);
    PaintSlateTexts(pixels, W, H, title, subtitle);
    return true;
}

TextImage RenderSlateImage(const std::string& title, const std::string& subtitle, int W, int H) {
    TextImage image;
    if (W < 1 || H < 1) {
        return image;
    }
    image.width = W;
    image.height = H;
    image.pixels.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4);
    PaintSlateBase(image.pixels, W, H, 0, H);
    PaintSlateTexts(image.pixels, W, H, title, subtitle);
    return image;
}

} // namespace render
