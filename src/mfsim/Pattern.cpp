#include "Pattern.h"

#include "PatternFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mfsim::detail {

namespace {

using Bgr = std::array<std::uint8_t, 3>;

// 75 % colour bars, left to right: white, yellow, cyan, green, magenta,
// red, blue, black (as B, G, R).
constexpr Bgr kBars[8] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                          {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {16, 16, 16}};
constexpr Bgr kWhite = {255, 255, 255};
constexpr Bgr kRed = {0, 0, 255};
constexpr Bgr kGreen = {0, 255, 0};
constexpr Bgr kBlue = {255, 0, 0};

// Where things are, from the frame size alone.
struct Layout {
    std::uint32_t marker;  // side of the corner squares
    std::uint32_t bandTop; // first row of the hue band (bottom third)
    std::uint32_t scale;   // text scale of the name; the frame number is twice as big
    std::uint32_t stripTop;
    std::uint32_t stripBottom; // exclusive
};

Layout LayoutFor(std::uint32_t w, std::uint32_t h) {
    Layout l{};
    l.marker = std::max<std::uint32_t>(1, std::min(w, h) / 16);
    l.bandTop = h - h / 3;
    l.scale = std::max<std::uint32_t>(1, h / 120);
    const std::uint64_t stripTop = std::uint64_t{l.bandTop} + 10ull * l.scale;
    const std::uint64_t stripBottom = stripTop + 16ull * l.scale;
    const std::uint32_t limit = h > l.marker ? h - l.marker : 0;
    l.stripTop = static_cast<std::uint32_t>(std::min<std::uint64_t>(stripTop, limit));
    l.stripBottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(stripBottom, limit));
    return l;
}

std::uint8_t* Row(const Canvas& c, std::uint32_t y) {
    return c.top + static_cast<std::ptrdiff_t>(y) * c.pitch;
}

void PutPixel(std::uint8_t* p, const Bgr& colour) {
    p[0] = colour[0];
    p[1] = colour[1];
    p[2] = colour[2];
    p[3] = 255;
}

// Fills [x0, x1) x [y0, y1), clipped to the canvas.
void FillRect(const Canvas& c, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
              std::uint64_t y1, const Bgr& colour) {
    x1 = std::min<std::uint64_t>(x1, c.width);
    y1 = std::min<std::uint64_t>(y1, c.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    // One row by pixels, the others copied from it.
    std::uint8_t* first = Row(c, static_cast<std::uint32_t>(y0)) + x0 * 4;
    for (std::uint64_t x = x0; x < x1; ++x) {
        PutPixel(first + (x - x0) * 4, colour);
    }
    for (std::uint64_t y = y0 + 1; y < y1; ++y) {
        std::memcpy(Row(c, static_cast<std::uint32_t>(y)) + x0 * 4, first, (x1 - x0) * 4);
    }
}

// Draws text with its top-left corner at (x, y), clipped to the rectangle
// [0, width) x [clipTop, clipBottom).
void DrawText(const Canvas& c, const std::string& text, std::uint64_t x, std::uint64_t y,
              std::uint32_t scale, std::uint32_t clipTop, std::uint32_t clipBottom,
              const Bgr& colour) {
    for (char ch : text) {
        if (x >= c.width) {
            return;
        }
        const auto& rows = Glyph(ch);
        for (std::uint32_t gy = 0; gy < 7; ++gy) {
            for (std::uint32_t gx = 0; gx < 5; ++gx) {
                if ((rows[gy] & (0x10u >> gx)) == 0) {
                    continue;
                }
                const std::uint64_t top = std::max<std::uint64_t>(y + gy * scale, clipTop);
                const std::uint64_t bottom =
                    std::min<std::uint64_t>(y + (gy + 1) * scale, clipBottom);
                if (top < bottom) {
                    FillRect(c, x + gx * scale, top, x + (gx + 1) * scale, bottom, colour);
                }
            }
        }
        x += 6ull * scale;
    }
}

// One row of pixels of a single colour, copied into every row that needs it.
std::vector<std::uint8_t> SolidRow(std::uint32_t width, const Bgr& colour) {
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    for (std::uint32_t x = 0; x < width; ++x) {
        PutPixel(row.data() + std::size_t{x} * 4, colour);
    }
    return row;
}

void DrawBarsAndBand(const PatternStyle& style, std::uint32_t scroll, const Canvas& c,
                     const Layout& l) {
    const std::size_t rowBytes = std::size_t{c.width} * 4;
    std::vector<std::uint8_t> bars(rowBytes);
    for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint64_t shifted = (std::uint64_t{x} + scroll) % c.width;
        PutPixel(bars.data() + std::size_t{x} * 4, kBars[shifted * 8 / c.width]);
    }
    const std::vector<std::uint8_t> band = SolidRow(c.width, style.band);
    for (std::uint32_t y = 0; y < c.height; ++y) {
        std::memcpy(Row(c, y), y < l.bandTop ? bars.data() : band.data(), rowBytes);
    }
    DrawText(c, style.label, std::uint64_t{l.marker} + l.scale,
             std::uint64_t{l.bandTop} + 2ull * l.scale, l.scale, l.bandTop, l.stripTop, kWhite);
}

void DrawMarkers(const Canvas& c, const Layout& l) {
    const std::uint32_t m = l.marker;
    const std::uint32_t right = c.width > m ? c.width - m : 0;
    const std::uint32_t bottom = c.height > m ? c.height - m : 0;
    FillRect(c, 0, 0, m, m, kRed);
    FillRect(c, right, 0, c.width, m, kGreen);
    FillRect(c, 0, bottom, m, c.height, kBlue);
    FillRect(c, right, bottom, c.width, c.height, kWhite);
}

void DrawStrip(const PatternStyle& style, std::uint64_t frame, const Canvas& c, const Layout& l) {
    const std::uint32_t right = c.width > l.marker ? c.width - l.marker : 0;
    FillRect(c, l.marker, l.stripTop, right, l.stripBottom, style.band);
    DrawText(c, "#" + std::to_string(frame), std::uint64_t{l.marker} + l.scale,
             std::uint64_t{l.stripTop} + l.scale, 2 * l.scale, l.stripTop, l.stripBottom, kWhite);
}

void DrawFixed(const FixedImage* fixed, const Canvas& c) {
    if (fixed == nullptr || fixed->width == 0 || fixed->height == 0) {
        const std::vector<std::uint8_t> black = SolidRow(c.width, {0, 0, 0});
        for (std::uint32_t y = 0; y < c.height; ++y) {
            std::memcpy(Row(c, y), black.data(), black.size());
        }
        return;
    }
    for (std::uint32_t y = 0; y < c.height; ++y) {
        const std::uint64_t sy = std::uint64_t{y} * fixed->height / c.height;
        const std::uint8_t* source = fixed->bgra.data() + sy * fixed->width * 4;
        std::uint8_t* row = Row(c, y);
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const std::uint64_t sx = std::uint64_t{x} * fixed->width / c.width;
            std::memcpy(row + std::size_t{x} * 4, source + sx * 4, 4);
        }
    }
}

Bgr HueColour(float hueDegrees) {
    float h = std::fmod(hueDegrees, 360.0f);
    if (!(h >= 0.0f)) { // negative or NaN
        h = std::isnan(h) ? 0.0f : h + 360.0f;
    }
    const float s = 0.75f;
    const float v = 0.55f;
    const float chroma = v * s;
    const float hp = h / 60.0f;
    const float x = chroma * (1.0f - std::fabs(std::fmod(hp, 2.0f) - 1.0f));
    float r = 0, g = 0, b = 0;
    switch (std::min(5, static_cast<int>(hp))) {
    case 0:
        r = chroma;
        g = x;
        break;
    case 1:
        r = x;
        g = chroma;
        break;
    case 2:
        g = chroma;
        b = x;
        break;
    case 3:
        g = x;
        b = chroma;
        break;
    case 4:
        r = x;
        b = chroma;
        break;
    default:
        r = chroma;
        b = x;
        break;
    }
    const float m = v - chroma;
    auto byte = [m](float channel) {
        return static_cast<std::uint8_t>(std::lround((channel + m) * 255.0f));
    };
    return {byte(b), byte(g), byte(r)};
}

} // namespace

PatternStyle StyleFor(const DeviceSpec& deviceSpec) {
    const std::u16string& source = deviceSpec.friendlyName   ? *deviceSpec.friendlyName
                                   : deviceSpec.symbolicLink ? *deviceSpec.symbolicLink
                                                             : std::u16string(u"Camera");
    PatternStyle style;
    std::uint32_t hash = 2166136261u;
    for (char16_t unit : source) {
        hash = (hash ^ unit) * 16777619u;
        style.label.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    style.band = HueColour(deviceSpec.hue ? *deviceSpec.hue : static_cast<float>(hash % 360));
    return style;
}

void DrawFastBase(const PatternStyle& style, const Canvas& canvas) {
    if (canvas.width == 0 || canvas.height == 0) {
        return;
    }
    const Layout l = LayoutFor(canvas.width, canvas.height);
    DrawBarsAndBand(style, 0, canvas, l);
    DrawMarkers(canvas, l);
}

void DrawFrameStrip(const PatternStyle& style, std::uint64_t frame, const Canvas& canvas) {
    if (canvas.width == 0 || canvas.height == 0) {
        return;
    }
    DrawStrip(style, frame, canvas, LayoutFor(canvas.width, canvas.height));
}

void FrameStripRows(std::uint32_t width, std::uint32_t height, std::uint32_t& top,
                    std::uint32_t& bottom) {
    top = 0;
    bottom = 0;
    if (width == 0 || height == 0) {
        return;
    }
    const Layout l = LayoutFor(width, height);
    top = l.stripTop;
    bottom = l.stripBottom;
}

void DrawPicture(PictureMode mode, const PatternStyle& style, const FixedImage* fixed,
                 std::uint64_t frame, const Canvas& canvas) {
    if (canvas.width == 0 || canvas.height == 0) {
        return;
    }
    switch (mode) {
    case PictureMode::FixedPicture:
        DrawFixed(fixed, canvas);
        return;
    case PictureMode::FastPattern:
        DrawFastBase(style, canvas);
        DrawFrameStrip(style, frame, canvas);
        return;
    case PictureMode::MovingPattern:
        break;
    }
    const Layout l = LayoutFor(canvas.width, canvas.height);
    const std::uint32_t step = std::max<std::uint32_t>(1, canvas.width / 64);
    DrawBarsAndBand(style, static_cast<std::uint32_t>((frame * step) % canvas.width), canvas, l);
    DrawStrip(style, frame, canvas, l);
    // A white box sliding along the band, below the frame number.
    const std::uint32_t bandHeight = canvas.height - l.bandTop;
    const std::uint32_t box = std::max<std::uint32_t>(1, bandHeight / 4);
    const std::uint64_t travel = canvas.width > box ? canvas.width - box : 1;
    const std::uint64_t boxX = (frame * step * 2) % travel;
    const std::uint64_t boxY = std::max<std::uint64_t>(l.stripBottom, canvas.height - box * 3 / 2);
    FillRect(canvas, boxX, boxY, boxX + box, boxY + box, kWhite);
    DrawMarkers(canvas, l);
}

} // namespace mfsim::detail
