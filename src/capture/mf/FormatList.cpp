#include "capture/mf/FormatList.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zelvane {
namespace {

// Rates closer than this are the same mode (30 and 30.004 fps).
constexpr double kSameRate = 0.01;

std::uint64_t PixelCount(const FormatEntry& entry) {
    return static_cast<std::uint64_t>(entry.width) * entry.height;
}

} // namespace

std::string FrameRateText(double frameRate) {
    // Device rates come from two unsigned 32-bit numbers, so they always fit a
    // 64-bit integer; the range test only keeps a stray value from turning
    // into undefined behaviour in the truncation.
    constexpr double kLimit = 9.0e18;
    if (frameRate > -kLimit && frameRate < kLimit) {
        const auto whole = static_cast<std::int64_t>(frameRate);
        if (frameRate - static_cast<double>(whole) < kSameRate) {
            return std::to_string(whole);
        }
    }
    // to_chars rounds exactly like "%.2f" but never uses a locale's comma.
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, frameRate, std::chars_format::fixed, 2);
    if (written.ec != std::errc()) {
        return "?";
    }
    return std::string(text, written.ptr);
}

std::string FormatLabel(std::uint32_t width, std::uint32_t height, double frameRate,
                        bool compressed) {
    std::string label = std::to_string(width) + "x" + std::to_string(height) + "  " +
                        FrameRateText(frameRate) + " fps";
    if (compressed) {
        label += "  (MJPEG)";
    }
    return label;
}

void CollectFormat(std::vector<FormatEntry>& entries, std::uint32_t nativeIndex,
                   std::uint32_t width, std::uint32_t height, double frameRate, bool compressed) {
    if (width == 0 || height == 0) {
        return;
    }
    FormatEntry candidate{nativeIndex, width,
                          height,      frameRate,
                          compressed,  FormatLabel(width, height, frameRate, compressed)};
    for (FormatEntry& entry : entries) {
        if (entry.width != width || entry.height != height ||
            !(std::fabs(entry.frameRate - frameRate) < kSameRate)) {
            continue;
        }
        // The reader converts either kind to RGB, but an uncompressed mode
        // costs no decoding, so it wins over a compressed one of the same
        // size and rate and takes its place in the list.
        if (entry.compressed && !compressed) {
            entry = std::move(candidate);
        }
        return;
    }
    entries.push_back(std::move(candidate));
}

void SortFormats(std::vector<FormatEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FormatEntry& a, const FormatEntry& b) {
                         const std::uint64_t pixelsA = PixelCount(a);
                         const std::uint64_t pixelsB = PixelCount(b);
                         if (pixelsA != pixelsB) {
                             return pixelsA > pixelsB;
                         }
                         return a.frameRate > b.frameRate;
                     });
}

bool SameFormats(const std::vector<FormatEntry>& a, const std::vector<FormatEntry>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const FormatEntry& x, const FormatEntry& y) {
            return x.nativeIndex == y.nativeIndex && x.width == y.width && x.height == y.height &&
                   x.frameRate == y.frameRate && x.compressed == y.compressed && x.label == y.label;
        });
}

} // namespace zelvane
