// The textures of the tile labels and of the status slate. Each is
// re-rendered only when its text changes; the keys are compared piece by
// piece and rebuilt in their own storage, so an unchanged label costs
// nothing and a changed one no allocation once its storage has grown.
#include "render/RenderUtil.h"
#include "render/TextOverlay.h"
#include "render/TextPieces.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace render {
namespace {

constexpr int kSlateWidth = 1280;
constexpr int kSlateHeight = 720;
constexpr int kLabelMaxChars = 56;
constexpr std::string_view kProgramTag = "#p";
constexpr std::string_view kOtherTag = "#o";

void DeleteTexture(GLuint& name) {
    if (name != 0) {
        glDeleteTextures(1, &name);
        name = 0;
    }
}

bool SlateKeyMatches(const std::string& key, std::string_view title, std::string_view subtitle) {
    return key.size() == title.size() + 1 + subtitle.size() &&
           key.compare(0, title.size(), title) == 0 && key[title.size()] == '\n' &&
           key.compare(title.size() + 1, subtitle.size(), subtitle) == 0;
}

} // namespace

std::string_view NumberText(int value, char (&buffer)[16]) {
    const int n = std::snprintf(buffer, sizeof(buffer), "%d", value);
    return std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void UpdateSlateTexture(SlateTexture& slate, const std::string& title,
                        const std::string& subtitle) {
    if (slate.texture != 0 && SlateKeyMatches(slate.key, title, subtitle)) {
        return;
    }
    // The first slate is rendered whole; later ones repaint only the rows of
    // the title and subtitle in the kept pixels. The new slate goes into the
    // spare texture: whole when it has no storage yet, else only those rows,
    // since every other row is the same in every slate.
    std::vector<std::uint8_t>& pixels = slate.pixels;
    const bool whole = slate.texture == 0 ||
                       !RenderSlateTextRows(pixels, title, subtitle, kSlateWidth, kSlateHeight);
    if (whole) {
        TextImage image = RenderSlateImage(title, subtitle, kSlateWidth, kSlateHeight);
        if (image.width != kSlateWidth || image.height != kSlateHeight ||
            image.pixels.size() != static_cast<std::size_t>(kSlateWidth) * kSlateHeight * 4) {
            return;
        }
        pixels = std::move(image.pixels);
    }
    if (whole || slate.spare == 0) {
        UploadRgbaTexture(slate.spare, pixels.data(), kSlateWidth, kSlateHeight);
    } else {
        int first = 0;
        int count = 0;
        SlateTextRows(kSlateHeight, first, count);
        glBindTexture(GL_TEXTURE_2D, slate.spare);
        {
            ScopedUnpackState unpack(4, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, kSlateWidth, count, GL_RGBA,
                            GL_UNSIGNED_BYTE,
                            pixels.data() + static_cast<std::size_t>(first) * kSlateWidth * 4);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    std::swap(slate.texture, slate.spare);
    // The key changes only once the upload happened.
    slate.key.clear();
    slate.key.append(title);
    slate.key.push_back('\n');
    slate.key.append(subtitle);
}

void UpdateTileLabel(LabelTexture& label, std::string_view text, bool isProgram) {
    const std::string_view tag = isProgram ? kProgramTag : kOtherTag;
    const std::size_t textLength = text.size();
    if (label.texture != 0 && label.key.size() == textLength + tag.size() &&
        label.key.compare(0, textLength, text) == 0 &&
        label.key.compare(textLength, tag.size(), tag) == 0) {
        return;
    }

    // Built in the key's own storage and rendered into the entry's pixels,
    // padded to the texture while the text fits it: once both have grown to
    // the label's size, a changed text costs no allocation.
    label.key.clear();
    label.key.reserve(std::max<std::size_t>(textLength + tag.size(), 96));
    label.key.append(text);
    label.key.append(tag);
    const Rgba background = isProgram ? Rgba{200, 24, 20, 230} : Rgba{0, 0, 0, 180};
    if (!RenderTextTexture(label, std::string_view(label.key).substr(0, textLength), background,
                           kLabelMaxChars)) {
        label.key.clear();
    }
}

bool RenderTextTexture(LabelTexture& target, std::string_view text, Rgba background, int maxChars) {
    TextImage image;
    image.pixels = std::move(target.pixels);
    // Padded to the spare's storage while the text fits it, so the spare is
    // written in place.
    const int textWidth = RenderLabelInto(image, text, background, maxChars, target.spareWidth);
    const bool drawn = image.width > 0 && image.height > 0 && !image.pixels.empty();
    if (drawn) {
        GLuint texture = target.spare;
        UpdateTextTexture(texture, target.spareWidth, target.spareHeight, image.pixels.data(),
                          image.width, image.height);
        target.spare = target.texture;
        target.texture = texture;
        std::swap(target.textureWidth, target.spareWidth);
        std::swap(target.textureHeight, target.spareHeight);
        target.width = textWidth;
        target.height = image.height;
    }
    target.pixels = std::move(image.pixels);
    return drawn;
}

void DeleteLabelTexture(LabelTexture& label) {
    DeleteTexture(label.texture);
    DeleteTexture(label.spare);
    label.width = 0;
    label.height = 0;
    label.textureWidth = 0;
    label.textureHeight = 0;
    label.spareWidth = 0;
    label.spareHeight = 0;
    label.key.clear();
}

void DeleteSlateTexture(SlateTexture& slate) {
    DeleteTexture(slate.texture);
    DeleteTexture(slate.spare);
    slate.key.clear();
    slate.pixels = std::vector<std::uint8_t>();
}

} // namespace render
