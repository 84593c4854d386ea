// The format list of a capture device: one entry per selectable video mode,
// built from the device's native media types, folded and sorted, with the
// labels shown in the plugin's "Format" list. Plain records; no Media
// Foundation type appears here (MFSource collects the raw values).
//
// Pure functions of their arguments; callable from any thread. The published
// list lives in MFSource under its frame lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvane {

struct FormatEntry {
    std::uint32_t nativeIndex = 0; // index for GetNativeMediaType on the first video stream
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frameRate = 0.0;  // frames per second; 0 when the type gives none
    bool compressed = false; // MJPG, H264 or HEVC
    std::string label;
};

// Frames per second as shown to the user: a whole number when the fraction
// is below 0.01 ("30" for 30.004), otherwise two decimals ("29.97", and
// "15.00" for 14.999). Always written with a '.', whatever the C locale.
std::string FrameRateText(double frameRate);

// "1920x1080  30 fps", with "  (MJPEG)" appended for every compressed type.
std::string FormatLabel(std::uint32_t width, std::uint32_t height, double frameRate,
                        bool compressed);

// Adds one native type to a list under collection. A type with a zero width
// or height is skipped. A type with the same size as a listed entry and a
// rate less than 0.01 away is folded into it: it replaces the entry in place
// when the entry is compressed and the new type is not, and is dropped
// otherwise. Anything else is appended.
void CollectFormat(std::vector<FormatEntry>& entries, std::uint32_t nativeIndex,
                   std::uint32_t width, std::uint32_t height, double frameRate, bool compressed);

// Stable sort: more pixels first, then the higher rate; ties keep their order.
void SortFormats(std::vector<FormatEntry>& entries);

// Whether two lists have the same entries in the same order (every field).
bool SameFormats(const std::vector<FormatEntry>& a, const std::vector<FormatEntry>& b);

} // namespace zelvane
