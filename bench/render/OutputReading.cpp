/*
 * Turns pixels read back from the output into a frame number, or into a verdict on whether two
 * pictures agree. Learn fills the digit shapes from a simulated device's own picture and must
 * succeed before Read is used. Read copies the strip's part of the framebuffer and hands Decode a
 * function that maps camera pixels to brightness; Learn checks itself through the same Decode with
 * pictures in memory. ComparePictures shares only the geometry with them and works on two whole
 * outputs.
 */
#include "OutputReading.h"

#include <algorithm>
#include <cstdlib>

namespace zelvane::bench {

namespace {

// The stand-in's fast pattern at 1920 x 1080: corner markers of 67 pixels,
// text scale 9, the band from row 720, the frame-number strip rows 810 to
// 954 with "#<number>" from (76, 819) in cells of 18 pixels, 108 per
// character.
constexpr double kTextX = 76;
constexpr double kTextY = 819;
constexpr double kCell = 18;
constexpr double kAdvance = 108;
// The seven text rows span 819 to 945, so the strip leaves 9 pixels above and below them.
constexpr double kStripTop = 810;
constexpr double kStripBottom = 954;
// Also bounds the arithmetic in Decode: twelve decimal digits fit easily in 64 bits.
constexpr int kMaxDigits = 12;
// Between "#" and the first digit (the empty sixth column of "#").
constexpr double kBackgroundX = kTextX + 5 * kCell + kCell / 2;
constexpr double kBackgroundY = kTextY + 3 * kCell + kCell / 2;

// Cell centres in camera pixels, character 0 being the "#". Column 0 of the first digit lies at 76
// + 108 + 0 + 9 = 193.
double CellX(int character, int column) {
    return kTextX + character * kAdvance + column * kCell + kCell / 2;
}
double CellY(int row) {
    return kTextY + row * kCell + kCell / 2;
}

} // namespace

void ReadRgba(GLuint framebuffer, int x, int y, int w, int h, std::vector<std::uint8_t>& rgba) {
    rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    GLint read = 0;
    GLint alignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // With an alignment of 8, rows of an odd width would be padded: 1421 pixels are 5684 bytes but
    // would take 5688, overrunning the buffer sized above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
}

// sumAt takes camera coordinates and returns red + green + blue, 0 to 765, so neither channel
// order nor the source of the pixels matters here.
template <typename SumAt>
std::optional<std::uint64_t> FrameNumberReader::Decode(const SumAt& sumAt) const {
    const int background = sumAt(kBackgroundX, kBackgroundY);
    // Halfway between background and white: a background of 165 gives 165 + 600 / 2 = 465.
    const int threshold = background + (765 - background) / 2;
    const auto cells = [&](int character) {
        // 35 bits, row by row, the top left cell ending in bit 34 and the bottom right in bit 0.
        // Learn builds its masks with the same order and threshold; changing one without the other
        // would break the lookup.
        std::uint64_t mask = 0;
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                mask =
                    mask << 1 | (sumAt(CellX(character, column), CellY(row)) > threshold ? 1u : 0u);
            }
        }
        return mask;
    };
    if (hash_ != 0 && cells(0) != hash_) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    int count = 0;
    for (int character = 1; character <= kMaxDigits; ++character) {
        const std::uint64_t mask = cells(character);
        // No lit cell means the number has ended.
        if (mask == 0) {
            break;
        }
        const auto digit = std::find(digits_.begin(), digits_.end(), mask);
        if (hash_ != 0 && digit == digits_.end()) {
            return std::nullopt;
        }
        // The index in digits_ is the digit's value: for "45" the number goes 0, 4, 45.
        number = number * 10 + static_cast<std::uint64_t>(digit - digits_.begin());
        ++count;
    }
    // A "#" alone is no reading, which keeps it apart from a real frame 0.
    if (count == 0) {
        return std::nullopt;
    }
    return number;
}

bool FrameNumberReader::Learn(mfsim::DeviceId id, std::string* error) {
    const auto pictureOf = [id](std::uint64_t frame) {
        return mfsim::ExpectedPicture(id, frame, kCameraWidth, kCameraHeight);
    };
    // The returned function keeps a reference, so the vector must outlive it. Rows run from the
    // top, and fractions of a coordinate are cut off.
    const auto sumIn = [](const std::vector<std::uint8_t>& bgrx) {
        return [&bgrx](double sx, double sy) {
            const std::size_t i =
                (static_cast<std::size_t>(sy) * kCameraWidth + static_cast<std::size_t>(sx)) * 4;
            return bgrx[i] + bgrx[i + 1] + bgrx[i + 2];
        };
    };
    // "#1234567890": the ten digits in a row, "#" first.
    const std::vector<std::uint8_t> all = pictureOf(1234567890);
    if (all.size() != static_cast<std::size_t>(kCameraWidth) * kCameraHeight * 4) {
        *error = "no expected picture";
        return false;
    }
    const auto sum = sumIn(all);
    const int background = sum(kBackgroundX, kBackgroundY);
    const int threshold = background + (765 - background) / 2;
    const auto cells = [&](int character) {
        std::uint64_t mask = 0;
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                mask =
                    mask << 1 | (sum(CellX(character, column), CellY(row)) > threshold ? 1u : 0u);
            }
        }
        return mask;
    };
    hash_ = cells(0);
    for (int k = 0; k < 10; ++k) {
        // Character 1 shows 1 and character 10 shows 0, so k = 9 stores into index (9 + 1) % 10 =
        // 0.
        digits_[static_cast<std::size_t>((k + 1) % 10)] = cells(k + 1);
    }
    for (std::size_t a = 0; a < digits_.size(); ++a) {
        for (std::size_t b = a + 1; b < digits_.size(); ++b) {
            // Equal shapes would make Decode's lookup ambiguous, and a blank one would look like
            // the end of the number.
            if (digits_[a] == digits_[b] || digits_[a] == 0 || hash_ == 0) {
                *error = "the frame-number strip is not where it was expected";
                return false;
            }
        }
    }
    // Together these use all ten digits, in lengths of one, eight and four, with repeated
    // neighbours in 4455. An empty result also compares as unequal.
    for (const std::uint64_t frame : {7ull, 90817263ull, 4455ull}) {
        const std::vector<std::uint8_t> picture = pictureOf(frame);
        if (Decode(sumIn(picture)) != frame) {
            *error = "frame " + std::to_string(frame) + " does not read back";
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> FrameNumberReader::Read(GLuint framebuffer,
                                                     const PictureRect& picture) {
    // The strip's rectangle on the output.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Output y runs upward, so the strip's bottom gives the lower bound y0. A picture filling the
    // output yields x 60 to 1480 and y 125 to 269.
    ToOutput(picture, kTextX - 16, kStripBottom, x0, y0);
    ToOutput(picture, kTextX + (kMaxDigits + 1) * kAdvance, kStripTop, x1, y1);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    // One is added because the ends are exclusive from here on.
    x1 = std::min(x1 + 1, kOutputWidth);
    y1 = std::min(y1 + 1, kOutputHeight);
    if (x1 <= x0 || y1 <= y0) {
        return std::nullopt;
    }
    const int w = x1 - x0;
    const int h = y1 - y0;
    ReadRgba(framebuffer, x0, y0, w, h, rgba_);
    // Decode asks in camera pixels; each is mapped to the output, then made relative to the
    // rectangle read. The clamp keeps the index inside rgba_ where the picture reaches past the
    // output.
    return Decode([&](double sx, double sy) {
        int x = 0, y = 0;
        ToOutput(picture, sx, sy, x, y);
        x = std::clamp(x - x0, 0, w - 1);
        y = std::clamp(y - y0, 0, h - 1);
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                               static_cast<std::size_t>(x)) *
                              4;
        return rgba_[i] + rgba_[i + 1] + rgba_[i + 2];
    });
}

PictureCompare ComparePictures(const std::vector<std::uint8_t>& plugin,
                               const std::vector<std::uint8_t>& floor,
                               const std::vector<TileRect>& tiles) {
    const int W = kOutputWidth;
    const int H = kOutputHeight;
    const auto at = [](const std::vector<std::uint8_t>& image, int x, int y, int c) {
        return static_cast<int>(image[(static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                                       static_cast<std::size_t>(x)) *
                                          4 +
                                      static_cast<std::size_t>(c)]);
    };
    // Pixels where either picture changes within 2 pixels.
    const auto flat = [&](int x, int y) {
        // True when, in both images, each colour channel spans at most 6 over the 5 x 5 window:
        // 100 to 106 passes, 100 to 107 does not. Alpha is ignored, and (x, y) must lie at least 2
        // pixels inside the image.
        for (const std::vector<std::uint8_t>* image : {&plugin, &floor}) {
            for (int c = 0; c < 3; ++c) {
                int lo = 255;
                int hi = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int v = at(*image, x + dx, y + dy, c);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                if (hi - lo > 6) {
                    return false;
                }
            }
        }
        return true;
    };
    PictureCompare result;
    const std::vector<TileRect> areas = tiles.empty() ? std::vector<TileRect>{FullOutput()} : tiles;
    for (const TileRect& tile : areas) {
        const PictureRect p = Fit(tile);
        // The label band at the tile's bottom (0.075 of its height, its
        // margin and the border), in multiviews only.
        const double labelTop = tiles.empty() ? -1.0 : tile.y + 1.3 * 0.075 * tile.h + 12.0;
        int stripX = 0, stripLow = 0, stripHigh = 0;
        ToOutput(p, 0, kStripBottom, stripX, stripLow);
        ToOutput(p, 0, kStripTop, stripX, stripHigh);
        const int x0 = static_cast<int>(p.x) + 7;
        const int x1 = static_cast<int>(p.x + p.w) - 7;
        const int y0 = static_cast<int>(p.y) + 7;
        const int y1 = static_cast<int>(p.y + p.h) - 7;
        // The limits of 2 keep flat's window inside the image whatever the picture's position.
        for (int y = std::max(y0, 2); y < std::min(y1, H - 2); ++y) {
            for (int x = std::max(x0, 2); x < std::min(x1, W - 2); ++x) {
                // Counted after the 7-pixel inset but before the other exclusions; Same() measures
                // its tenth against this.
                ++result.inside;
                // A bottom tile of a 2 x 2 view starts at y 2 and is 535 high, so labelTop is
                // about 2 + 52.16 + 12 = 66.16 and row 67 is the first above the label. Without
                // tiles labelTop is -1 and excludes nothing. flat comes last, as the costliest
                // test.
                if (y < labelTop || (y >= stripLow - 4 && y <= stripHigh + 4) || !flat(x, y)) {
                    continue;
                }
                ++result.compared;
                int worst = 0;
                // Alpha counts here, unlike in flat.
                for (int c = 0; c < 4; ++c) {
                    worst = std::max(worst, std::abs(at(plugin, x, y, c) - at(floor, x, y, c)));
                }
                if (worst > 2) {
                    ++result.differing;
                }
                // Strictly greater, so the first pixel with the largest difference is kept;
                // identical pictures leave worstX and worstY at -1.
                if (worst > result.maxDifference) {
                    result.maxDifference = worst;
                    result.worstX = x;
                    result.worstY = y;
                    for (int c = 0; c < 4; ++c) {
                        result.pluginAt[static_cast<std::size_t>(c)] = at(plugin, x, y, c);
                        result.floorAt[static_cast<std::size_t>(c)] = at(floor, x, y, c);
                    }
                }
            }
        }
    }
    return result;
}

} // namespace zelvane::bench
