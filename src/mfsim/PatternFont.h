// A 5 x 7 bitmap font for the test pattern's labels (internal).
#pragma once

#include <array>
#include <cstdint>

namespace mfsim::detail {

// Seven rows, bit 4 the leftmost column. Lower-case letters are drawn as
// capitals; a character without a glyph is drawn as '?'.
const std::array<std::uint8_t, 7>& Glyph(char c);

} // namespace mfsim::detail
