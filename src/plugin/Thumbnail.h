// The plugin's thumbnail: an embedded PNG decoded into the words the host's
// thumbnail request copies out, 0xRRGGBBAA per pixel, top row first. The
// decoding happens at the first request, never while the library loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t kThumbnailWidth = 160;
inline constexpr std::uint32_t kThumbnailHeight = 90;

// Decodes `size` bytes of PNG into kThumbnailWidth * kThumbnailHeight words
// R << 24 | G << 16 | B << 8 | A. Anything that is not a decodable picture of
// exactly that size (null or empty input, a broken file, another size) gives
// the same number of zero words: a transparent thumbnail, never a failure.
// Any thread; allocates.
std::vector<std::uint32_t> DecodeThumbnail(const unsigned char* bytes, std::size_t size);

// The embedded thumbnail's kThumbnailWidth * kThumbnailHeight words, decoded
// by the first call (which allocates) and kept for the library's life. Any
// thread; concurrent first calls wait for one decode.
const std::uint32_t* EmbeddedThumbnail();
