// Bitmap text: the built-in 5 x 7 font rasterised on the CPU into RGBA images
// (row 0 at the top, bytes R, G, B, A), the tile labels, the status slate and
// their textures. Textures are re-rendered only when their text changes, each
// change into the other of two textures.
// The texts themselves come from the caller.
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

#include <GL/glew.h>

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

// The textures of one tile label, and the pixels it was last rendered from
// (kept for the next text). Two textures are used in turn, like a camera's:
// a changed text goes into the one not shown, so an upload never writes a
// texture that a draw still queued from an earlier frame may be reading
// (which would make the driver wait for that draw).
struct LabelTexture {
    GLuint texture = 0;     // the one draws sample
    std::int32_t width = 0; // of the label, at most textureWidth
    std::int32_t height = 0;
    std::int32_t textureWidth = 0; // of the texture's storage
    std::int32_t textureHeight = 0;
    GLuint spare = 0;            // the other one, written by the next change
    std::int32_t spareWidth = 0; // of the spare's storage
    std::int32_t spareHeight = 0;
    std::string key;                  // text + colour tag ("#p" program, "#o" other)
    std::vector<std::uint8_t> pixels; // reused by each re-render
};

// The 1280 x 720 status slate, in two textures used in turn as a label's.
struct SlateTexture {
    GLuint texture = 0; // the one draws sample
    GLuint spare = 0;   // the other one, written by the next change
    std::string key;    // title + '\n' + subtitle as last uploaded
    // The pixels as last uploaded; a text change repaints only its rows.
    std::vector<std::uint8_t> pixels;
};

// Renders `text` on `background` into the label's kept pixel storage and
// uploads it into the spare texture, which then becomes the one shown (each
// texture is reallocated only when a text grows past it). Returns false, with nothing uploaded,
// when the text gives no image. The key is the caller's.
bool RenderTextTexture(LabelTexture& target, std::string_view text, Rgba background, int maxChars);
// Renders `text` into the label on the program's red or the others' dark
// background when text or colour differ from the key; nothing otherwise.
void UpdateTileLabel(LabelTexture& label, std::string_view text, bool isProgram);
// Renders the slate for these texts when they differ from its key.
void UpdateSlateTexture(SlateTexture& slate, const std::string& title, const std::string& subtitle);
// Delete both textures (their context must be current) and forget the key.
void DeleteLabelTexture(LabelTexture& label);
void DeleteSlateTexture(SlateTexture& slate);

} // namespace render
