// Bitmap text: the built-in 5 x 7 font rasterised on the CPU into RGBA images
// (row 0 at the top, bytes R, G, B, A), the tile labels, the status slate and
// their textures. Textures are re-rendered only when their text changes.
//
// Render thread only. GL state: each texture upload binds GL_TEXTURE_2D for
// the upload and unbinds it; unpack alignment and row length are saved and
// restored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZelvaneSDI;

namespace render {

struct Rgb {
    std::uint8_t r, g, b;
};
struct Rgba {
    std::uint8_t r, g, b, a;
};

struct TextImage {
    std::vector<std::uint8_t> pixels; // width * height * 4
    int width = 0;
    int height = 0;
};

// Row bytes (top row first, bit 4 = leftmost column) of the glyph for a
// character, or null when the font has none. Lower case maps to upper case.
const std::uint8_t* FindGlyph(char c);
// Bytes 0x00-0x7F unchanged, lead bytes 0xC0-0xFF -> '?', continuation bytes dropped.
std::string SanitizeText(const std::string& text);
void FillRect(std::vector<std::uint8_t>& image, int W, int H, int x, int y, int w, int h,
              Rgb colour);
void DrawTextLine(std::vector<std::uint8_t>& image, int W, int H, const std::string& text,
                  int scale, int centreY, Rgb colour);
TextImage RenderLabelImage(const std::string& text, Rgba background, int maxChars);
// As RenderLabelImage, into `out`, reusing its pixel storage; the image is
// widened to padToWidth with background columns on the right. Returns the
// label's own width.
int RenderLabelInto(TextImage& out, std::string_view text, Rgba background, int maxChars,
                    int padToWidth = 0);
TextImage RenderSlateImage(const std::string& title, const std::string& subtitle, int W, int H);
// Rows [first, first + count) of a W x H slate that its title and subtitle
// may cover, whatever their length.
void SlateTextRows(int H, int& first, int& count);
// Repaints only those rows of a full slate image (W x H x 4 bytes) for a new
// title and subtitle; the image then equals RenderSlateImage's. False (and
// nothing painted) when the image has another size.
bool RenderSlateTextRows(std::vector<std::uint8_t>& pixels, const std::string& title,
                         const std::string& subtitle, int W, int H);

std::string CameraDisplayName(ZelvaneSDI& instance, int k);
std::string CameraFormatText(ZelvaneSDI& instance, int k);
// Title and subtitle of the slate for the program slot's state.
std::pair<std::string, std::string> SlateTexts(ZelvaneSDI& instance);
void UpdateSlateTexture(ZelvaneSDI& instance, const std::string& title,
                        const std::string& subtitle);
// The slate of SlateTexts through UpdateSlateTexture; builds no text while
// the slate is unchanged.
void UpdateProgramSlate(ZelvaneSDI& instance);
void UpdateTileLabel(ZelvaneSDI& instance, int k, bool isProgram);

} // namespace render
