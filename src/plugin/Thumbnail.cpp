#include "plugin/Thumbnail.h"

#include <climits>

// The PNG bytes embedded by the build (zelvane_embed_file).
extern const unsigned char zelvane_thumbnail_png[];
extern const unsigned long long zelvane_thumbnail_png_size;

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

std::vector<std::uint32_t> DecodeThumbnail(const unsigned char* bytes, std::size_t size) {
    constexpr std::size_t kPixels = std::size_t{kThumbnailWidth} * kThumbnailHeight;
    std::vector<std::uint32_t> words(kPixels, 0u);
    if (bytes == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) {
        return words;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes, static_cast<int>(size), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return words;
    }
    if (width == static_cast<int>(kThumbnailWidth) &&
        height == static_cast<int>(kThumbnailHeight)) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            const stbi_uc* p = pixels + i * 4;
            words[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                       std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
        }
    }
    stbi_image_free(pixels);
    return words;
}

const std::uint32_t* EmbeddedThumbnail() {
    // Initialised once, by the first caller; concurrent callers wait for it.
    static const std::vector<std::uint32_t> words = DecodeThumbnail(
        zelvane_thumbnail_png, static_cast<std::size_t>(zelvane_thumbnail_png_size));
    return words.data();
}
