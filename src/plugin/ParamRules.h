// How the instance reads the floats a host sends. Parameter values come from
// outside (hosts, saved projects) and may be NaN, infinite or absurdly large;
// every conversion to an integer goes through these helpers, which are
// defined for every float. Pure functions, callable from any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plugin {

// Option values that are stored as given ("Camera", "View", the Source
// values, ...) are first limited to +-kOptionValueLimit: no element is that
// large, and every later truncation stays far inside the int range.
inline constexpr float kOptionValueLimit = 1.0e6f;

// Largest "Format" index the instance keeps. Real format lists are far
// shorter; the limit bounds the "-" padding of the Format list for a restored
// value such as 1e9.
inline constexpr std::int32_t kMaxFormatIndex = 1023;

// Truncation toward zero. NaN gives 0; magnitudes beyond 2^30 are limited
// before the conversion.
inline std::int32_t IntegerPart(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr float kLimit = 1073741824.0f; // 2^30
    return static_cast<std::int32_t>(std::clamp(value, -kLimit, kLimit));
}

inline float LimitOptionValue(float value) {
    return std::clamp(value, -kOptionValueLimit, kOptionValueLimit);
}

// The camera count of a "Cameras" value: value + 0.5 truncated, limited to
// 1 ... 8 (halves go up). NaN counts as the default, 4.
inline std::int32_t CameraCount(float camerasValue) {
    if (std::isnan(camerasValue)) {
        return 4;
    }
    return IntegerPart(std::clamp(camerasValue + 0.5f, 1.0f, 8.0f));
}

// The format index of a "Format" value: integer part, at least 0, at most
// kMaxFormatIndex.
inline std::int32_t FormatIndexFromValue(float formatValue) {
    return std::clamp(IntegerPart(formatValue), 0, kMaxFormatIndex);
}

// "Pressed" for boolean and event parameters.
inline bool IsPressed(float value) {
    return value > 0.5f;
}

} // namespace plugin
