// Text of numbers for labels and the statistics line, built in a fixed
// buffer with std::to_chars: no allocation, and the same digits and decimal
// point whatever the process's C or C++ locale says. Internal to src/render.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

namespace render {

// Appends pieces into a buffer of N characters; what does not fit is cut off
// (the text so far stays valid).
template <std::size_t N> class FixedText {
public:
    void Append(std::string_view piece) {
        for (const char c : piece) {
            if (length_ >= N) {
                return;
            }
            text_[length_++] = c;
        }
    }
    void AppendInt(long long value) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof(digits), value);
        Append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }
    // Fixed notation with `decimals` digits after a '.', rounded as printf
    // rounds. Values whose digits do not fit (far beyond any frame rate or
    // timing) append nothing.
    void AppendFixed(double value, int decimals) {
        char digits[64];
        const auto result = std::to_chars(digits, digits + sizeof(digits), value,
                                          std::chars_format::fixed, decimals);
        if (result.ec == std::errc()) {
            Append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
        }
    }
    std::string_view View() const { return std::string_view(text_, length_); }
    void Clear() { length_ = 0; }

private:
    char text_[N] = {};
    std::size_t length_ = 0;
};

} // namespace render
