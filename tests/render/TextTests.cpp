// The 5 x 7 font, text sanitising and the CPU text images (labels, slates).
#include "render/TextFormat.h"
#include "render/TextOverlay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using render::Rgb;
using render::Rgba;
using render::TextImage;

// Edges are inclusive pixel positions, so a width is right - left + 1. A box still at -1 on its
// sides means that no pixel matched.
struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
    bool operator==(const Box&) const = default;
};
// Lets a failed comparison print the edges as readable ranges.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "[" << b.left << ".." << b.right << "] x [" << b.top << ".." << b.bottom << "]";
}

// Bounding box (rows from the top) of the pixels of one colour.
Box BoxOf(const std::vector<std::uint8_t>& image, int W, int H, Rgb colour) {
    Box box;
    // Rows are scanned downwards, so the first match fixes the top and each later match moves the
    // bottom. Left and right need a comparison per pixel, because a lower row can reach further to
    // either side.
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::uint8_t* p = &image[(static_cast<std::size_t>(y) * W + x) * 4];
            // Alpha must be 255 as well: a translucent or untouched pixel with the same RGB values
            // does not count as ink.
            if (p[0] == colour.r && p[1] == colour.g && p[2] == colour.b && p[3] == 255) {
                if (box.left < 0 || x < box.left) {
                    box.left = x;
                }
                if (x > box.right) {
                    box.right = x;
                }
                if (box.top < 0) {
                    box.top = y;
                }
                box.bottom = y;
            }
        }
    }
    return box;
}

std::array<std::uint8_t, 4> PixelAt(const TextImage& image, int x, int y) {
    // The row index is widened before the multiplication, and a pixel takes four bytes. The
    // coordinates are not checked, so callers must stay inside the image.
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};

TEST(Font, HasExactlyTheTabledCharactersWithLowerCaseSharingUpperCaseGlyphs) {
    const std::string withGlyphs =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-:.,><()/|_+!?&'=#%*abcdefghijklmnopqrstuvwxyz";
    int found = 0;
    // Walks the 7-bit codes only. Space is not in the list, so it must have no glyph, just like
    // the control characters.
    for (int c = 0; c < 128; ++c) {
        const bool expected = withGlyphs.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(render::FindGlyph(static_cast<char>(c)) != nullptr, expected) << "code " << c;
        found += render::FindGlyph(static_cast<char>(c)) != nullptr ? 1 : 0;
    }
    // 26 letters, 10 digits and 20 signs make 56, and the lower-case letters add 26 more hits.
    EXPECT_EQ(found, 56 + 26);
    for (char c = 'a'; c <= 'z'; ++c) {
        // Compares the pointers, not the rows: both cases must lead to the same table entry. Lower
        // case lies 32 codes above upper case in ASCII.
        EXPECT_EQ(render::FindGlyph(c), render::FindGlyph(static_cast<char>(c - 32)));
    }
}

TEST(Font, GlyphRowsMatchTheirPictures) {
    struct Case {
        char c;
        std::array<std::uint8_t, 7> rows;
    };
    // Each byte is one row from the top, with five bits used and 0x10 as the leftmost column. 0x11
    // therefore sets the two outer columns and 0x0E the three between them. Lopsided shapes such
    // as '4' and '?' would show a mirrored bit order.
    const Case cases[] = {
        {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
        {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
        {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
        {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
        {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
        {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
        {'*', {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}},
    };
    for (const Case& test : cases) {
        const std::uint8_t* rows = render::FindGlyph(test.c);
        ASSERT_NE(rows, nullptr) << test.c;
        for (int r = 0; r < 7; ++r) {
            EXPECT_EQ(rows[r], test.rows[static_cast<std::size_t>(r)]) << test.c << " row " << r;
        }
    }
}

TEST(SanitizeText, KeepsAsciiAndTurnsEachMultiByteCharacterIntoOneQuestionMark) {
    // A lead byte yields the question mark and the continuation bytes (0x80 to 0xBF) yield
    // nothing, which is why stray ones disappear. The last case passes its length explicitly,
    // since a string built from the bare literal would end at the embedded zero.
    const std::pair<std::string, std::string> cases[] = {
        {"Cam 1: USB", "Cam 1: USB"},
        {"a\tb@c", "a\tb@c"},
        {"Caf\xC3\xA9", "Caf?"},            // two-byte character
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"}, // two three-byte characters
        {"x\xF0\x9F\x8E\xA5y", "x?y"},      // four-byte character
        {"\x80\xBF stray", " stray"},       // stray continuation bytes vanish
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(render::SanitizeText(input), expected);
    }
}

TEST(FillRect, PaintsOnlyTheClippedPartOpaque) {
    const int W = 8;
    const int H = 6;
    std::vector<std::uint8_t> image(W * H * 4, 0);
    // Starts at x = -3 and is 5 wide, so only columns 0 and 1 are visible; of the 100 rows from
    // row 4 on, rows 4 and 5 are.
    render::FillRect(image, W, H, -3, 4, 5, 100, Rgb{1, 2, 3});
    // Here x plus width exceeds the range of a 32-bit int, and the call must still leave row 0
    // untouched.
    render::FillRect(image, W, H, 2147483000, 0, 2147483000, 1, Rgb{9, 9, 9}); // far off
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::uint8_t* p = &image[(static_cast<std::size_t>(y) * W + x) * 4];
            const bool inside = x < 2 && y >= 4;
            EXPECT_EQ(p[0], inside ? 1 : 0) << x << "," << y;
            EXPECT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(RenderLabelImage, SizesFollowTheTextLength) {
    const Rgba background{0, 0, 0, 180};
    struct Case {
        std::string text;
        int width;
    };
    // A character cell is 6 columns of 4 pixels, so 24. The last cell's 4-pixel gap is dropped and
    // two 8-pixel margins are added: 24 x 5 - 4 + 16 = 132 for "CAM 1". Empty text gives 17, the
    // two margins and one pixel, and not the 12 of that formula. The height is 8 + 7 x 4 + 8 = 44.
    const Case cases[] = {{"", 17}, {"A", 36}, {"CAM 1", 132}, {std::string(56, 'X'), 1356}};
    for (const Case& test : cases) {
        const TextImage image = render::RenderLabelImage(test.text, background, 56);
        EXPECT_EQ(image.width, test.width) << test.text;
        EXPECT_EQ(image.height, 44);
        EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(test.width) * 44 * 4);
    }
    const TextImage empty = render::RenderLabelImage("", background, 56);
    // Without glyphs the image is pure background and keeps the translucent alpha it was given.
    for (std::size_t i = 0; i < empty.pixels.size(); i += 4) {
        ASSERT_EQ(empty.pixels[i + 3], 180);
        ASSERT_EQ(empty.pixels[i], 0);
    }
}

TEST(RenderLabelImage, DrawsGlyphsInWhiteFourPixelBlocksInsideAnEightPixelMargin) {
    const Rgba background{200, 24, 20, 230};
    const TextImage image = render::RenderLabelImage("L1", background, 56);
    // 'L': the left column in every row, the whole bottom row.
    for (int r = 0; r < 7; ++r) {
        // This pixel and the next are opposite corners of the same 4 x 4 block, so together they
        // pin its size and position.
        EXPECT_EQ(PixelAt(image, 8, 8 + 4 * r), kWhite) << r;
        EXPECT_EQ(PixelAt(image, 11, 11 + 4 * r), kWhite) << r;
        // Column 4 is lit only in the bottom row of 'L'. Alpha alone tells the two apart: 255 is
        // ink, 230 is background.
        EXPECT_EQ(PixelAt(image, 8 + 4 * 4, 8 + 4 * r)[3], r == 6 ? 255 : 230) << r;
    }
    // '1' top row 0x04: only column 2, at x = 8 + 24 + 8.
    EXPECT_EQ(PixelAt(image, 40, 8), kWhite);
    // One pixel to the left is the end of column 1, which proves that the block starts exactly at
    // 40.
    EXPECT_EQ(PixelAt(image, 39, 8), (std::array<std::uint8_t, 4>{200, 24, 20, 230}));
    // Margins stay background.
    EXPECT_EQ(PixelAt(image, 7, 20)[3], 230);
    EXPECT_EQ(PixelAt(image, 8, 7)[3], 230);
    // Row 36 is the first one below the glyph, since 8 + 7 x 4 = 36.
    EXPECT_EQ(PixelAt(image, 8, 36)[3], 230);
}

TEST(RenderLabelImage, LowerCaseAndMultiByteCharactersRenderAsTheirSubstitutes) {
    const Rgba bg{0, 0, 0, 180};
    EXPECT_EQ(render::RenderLabelImage("ab", bg, 56).pixels,
              render::RenderLabelImage("AB", bg, 56).pixels);
    EXPECT_EQ(render::RenderLabelImage("\xC3\xA9", bg, 56).pixels,
              render::RenderLabelImage("?", bg, 56).pixels);
    // A tab or an at sign keeps its cell, empty.
    const TextImage gap = render::RenderLabelImage("A\t@B", bg, 56);
    // Four cells, so characters without a glyph still advance the position and the text after them
    // does not shift.
    EXPECT_EQ(gap.width, 24 * 4 + 12);
    const TextImage spaced = render::RenderLabelImage("A  B", bg, 56);
    EXPECT_EQ(gap.pixels, spaced.pixels);
}

TEST(RenderLabelImage, CutsLongTextToMaxCharsEndingInThreeDots) {
    // 60 characters against a limit of 56: the dots count towards the limit, so 53 characters of
    // the text survive. These are just the 'H's, and W to 3 must not appear.
    const std::string text = std::string(53, 'H') + "WXYZ123";
    ASSERT_EQ(text.size(), 60u);
    const TextImage image = render::RenderLabelImage(text, Rgba{0, 0, 0, 180}, 56);
    EXPECT_EQ(image.width, 24 * 56 + 12);
    // Cell 52 is the 53rd 'H' (left column set); cells 53 to 55 are dots
    // (row 5, columns 1 and 2 set; column 0 never).
    EXPECT_EQ(PixelAt(image, 8 + 24 * 52, 8), kWhite);
    for (int cell = 53; cell < 56; ++cell) {
        const int x = 8 + 24 * cell;
        EXPECT_EQ(PixelAt(image, x + 4, 8 + 4 * 5), kWhite) << cell;
        EXPECT_EQ(PixelAt(image, x, 8 + 4 * 5)[3], 180) << cell;
        EXPECT_EQ(PixelAt(image, x + 4, 8)[3], 180) << cell;
    }
    // Text exactly as long as the limit has the same width as cut text.
    const std::string exact(56, 'H');
    EXPECT_EQ(render::RenderLabelImage(exact, Rgba{0, 0, 0, 180}, 56).width, 24 * 56 + 12);
}

// DrawTextLine on a 1280 x 720 slate: the scale steps down until the line fits
// 92 % of the width (1177 pixels), and long lines are cut with "...".
TEST(DrawTextLine, LowersTheScaleAndCentresTheLine) {
    const int W = 1280;
    const int H = 720;
    const Rgb ink{245, 245, 245};
    struct Case {
        std::string text;
        int scale;
        int centreY;
        Box expected;
    };
    const Case cases[] = {
        // 12, 11 and 10 need 1512, 1386 and 1260 pixels; 9 needs 1134.
        {"CAMERA ACCESS BLOCKED", 12, 331, {77, 300, 1201, 362}},
        // 59 characters: scale 3 (4 would need 1416 pixels).
        {"Connect a camera or capture card, then press Refresh Inputs",
         4,
         417,
         {110, 407, 1168, 427}},
        {"NO SIGNAL", 12, 331, {322, 289, 957, 372}},
    };
    // For the first case, 21 characters at scale 9 cover 9 x (6 x 21 - 1) = 1125 pixels without
    // the last gap. The line starts at (1280 - 1125) / 2 = 77 and ends at 1201. Its 63 rows start
    // at 331 - 31 = 300, the half height being rounded down.
    for (const Case& test : cases) {
        std::vector<std::uint8_t> image(static_cast<std::size_t>(W) * H * 4, 0);
        render::DrawTextLine(image, W, H, test.text, test.scale, test.centreY, ink);
        EXPECT_EQ(BoxOf(image, W, H, ink), test.expected) << test.text;
    }
}

TEST(DrawTextLine, CutsA300CharacterLineTo193CharactersAndThreeDots) {
    const int W = 1280;
    const int H = 100;
    const Rgb ink{160, 160, 168};
    std::vector<std::uint8_t> image(static_cast<std::size_t>(W) * H * 4, 0);
    // Even at scale 1 the 300 characters need 1800 pixels, more than the 1177 allowed, so lowering
    // the scale is not enough and the text is cut. 1177 / 6 leaves room for 196 cells.
    render::DrawTextLine(image, W, H, std::string(300, 'H'), 4, 50, ink);
    // 196 cells at scale 1 from x0 = (1280 - 1175) / 2 = 52; rows 47 ... 53.
    const int x0 = 52;
    const auto painted = [&](int x, int y) {
        // The image starts out zeroed, so an alpha of 255 is enough to recognise ink.
        return image[(static_cast<std::size_t>(y) * W + x) * 4 + 3] == 255;
    };
    EXPECT_TRUE(painted(x0, 47));               // first 'H'
    EXPECT_TRUE(painted(x0 + 6 * 192, 47));     // 193rd 'H'
    EXPECT_FALSE(painted(x0 + 6 * 193, 47));    // first dot: nothing in row 0
    EXPECT_TRUE(painted(x0 + 6 * 193 + 1, 52)); // dot in row 5
    // The right edge is column 2 of the last dot, not the end of its cell: 52 + 1170 + 2 = 1224.
    EXPECT_EQ(BoxOf(image, W, H, ink), (Box{52, 47, 52 + 6 * 195 + 2, 53}));
}

TEST(DrawTextLine, EmptyOrUnprintableTextDrawsNothing) {
    std::vector<std::uint8_t> image(64 * 16 * 4, 0);
    render::DrawTextLine(image, 64, 16, "", 2, 8, Rgb{255, 255, 255});
    // Spaces take up width but have no glyph, so a line of them must leave the image as untouched
    // as an empty one.
    render::DrawTextLine(image, 64, 16, "   ", 2, 8, Rgb{255, 255, 255});
    for (std::uint8_t byte : image) {
        ASSERT_EQ(byte, 0);
    }
}

TEST(RenderSlateImage, LaysOutBarTitleSubtitleAndNameOn1280x720) {
    const TextImage slate = render::RenderSlateImage("NO SIGNAL", "CAM 1: USB: Desk", 1280, 720);
    ASSERT_EQ(slate.width, 1280);
    ASSERT_EQ(slate.height, 720);
    ASSERT_EQ(slate.pixels.size(), 1280u * 720u * 4u);
    EXPECT_EQ(PixelAt(slate, 0, 0), (std::array<std::uint8_t, 4>{14, 14, 17, 255}));
    // Accent bar: 153 x 8 at (563, 259).
    EXPECT_EQ(BoxOf(slate.pixels, 1280, 720, Rgb{255, 115, 0}), (Box{563, 259, 715, 266}));
    // Title at scale 12 centred on row 331.
    EXPECT_EQ(BoxOf(slate.pixels, 1280, 720, Rgb{245, 245, 245}), (Box{322, 289, 957, 372}));
    // Subtitle at scale 4 on row 417, product name at scale 3 on row 662.
    const Box subtitle = BoxOf(slate.pixels, 1280, 720, Rgb{160, 160, 168});
    // Seven rows at scale 4 are 28 pixels, so the text begins 14 above its centre row and its last
    // row lies 27 further down.
    EXPECT_EQ(subtitle.top, 417 - 14);
    EXPECT_EQ(subtitle.bottom, 417 - 14 + 27);
    const Box name = BoxOf(slate.pixels, 1280, 720, Rgb{95, 95, 105});
    // At scale 3 the height is 21, and half of it rounds down to 10.
    EXPECT_EQ(name.top, 662 - 10);
    EXPECT_EQ(name.bottom, 662 - 10 + 20);
    // "Zelvane SDI": 11 cells of 18 pixels, centred.
    EXPECT_EQ(name.left, (1280 - (18 * 11 - 3)) / 2);
}

TEST(RenderSlateImage, SmallOrEmptySizes) {
    // A zero or negative side gives an image without pixels.
    EXPECT_TRUE(render::RenderSlateImage("A", "B", 0, 720).pixels.empty());
    EXPECT_TRUE(render::RenderSlateImage("A", "B", 1280, -1).pixels.empty());
    // Below 144 rows every line is drawn at scale 1.
    const TextImage small = render::RenderSlateImage("NO SIGNAL", "", 320, 120);
    const Box title = BoxOf(small.pixels, 320, 120, Rgb{245, 245, 245});
    // A glyph is 7 rows high, so a title of 7 pixels means scale 1.
    EXPECT_EQ(title.bottom - title.top + 1, 7);
}

} // namespace

namespace {

TEST(FixedTextTest, NumbersAreWrittenWithAPointAndCutAtTheBuffer) {
    render::FixedText<16> text;
    text.AppendInt(1920);
    text.Append("x");
    text.AppendInt(-7);
    EXPECT_EQ(text.View(), "1920x-7");
    // 2.5 and -1.25 are exact in binary and thus true ties, which go to the even digit: "2" and
    // "-1.2". 0.05 is stored slightly above its decimal value and so rounds up to "0.1". 1.0e100
    // needs over 100 characters; a number that does not fit the 47 is left out whole, because a
    // cut one would read as a different value.
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {29.97, 2, "29.97"}, {59.94005994, 2, "59.94"}, {0.05, 1, "0.1"},
        {2.5, 0, "2"},       {-1.25, 1, "-1.2"},        {1.0e100, 2, ""},
    };
    for (const auto& test : cases) {
        render::FixedText<47> number;
        number.AppendFixed(test.value, test.decimals);
        EXPECT_EQ(number.View(), test.expected) << test.value;
    }
    // Plain text, unlike a number, is cut at the capacity, and the full 4 characters are usable.
    // Clear empties the buffer.
    render::FixedText<4> small;
    small.Append("abcdef");
    EXPECT_EQ(small.View(), "abcd");
    small.Clear();
    EXPECT_EQ(small.View(), "");
}

} // namespace
