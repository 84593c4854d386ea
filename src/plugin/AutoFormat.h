// What "Auto (match camera)" opens a USB camera in: the camera's best mode,
// read from the labels of its Format list ("1920x1080  30 fps", "29.97",
// "  (MJPEG)" for compressed modes). Capture cards are not asked: they follow
// their input signal in the mode the device is in. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin {

// Device kind whose Auto format is chosen by ChooseAutoFormat.
inline constexpr std::string_view kUsbKind = "USB";

struct ModeFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double rate = 0.0; // frames per second; 0 when the device states none
    bool compressed = false;
};

// The facts of one Format label; empty for a label that names no mode ("Auto
// ...", "-", "Saved format N").
std::optional<ModeFacts> ParseFormatLabel(std::string_view label);

// The best of `modes`: the largest frame area, then the highest rate up to
// 60 (a faster mode only when its size has nothing at 60 or below, then the
// slowest of those), then uncompressed over compressed. Modes under 25 fps
// (and modes without a rate) count only when no other mode exists. Returns
// the mode's position, or -1 for an empty list.
int ChooseBestMode(const std::vector<ModeFacts>& modes);

// The mode a source reports it is in, from its status text ("1920x1080
// 30p", "720x576 25p"); empty for any other text (a failure, "?" for an
// unknown rate). Its `compressed` is false: the text does not say.
std::optional<ModeFacts> ParseCurrentMode(std::string_view status);

// True when `a` and `b` have one size and one rate.
bool SameSizeAndRate(const ModeFacts& a, const ModeFacts& b);

// The Format index (1 = first listed mode) that Auto opens a camera with the
// list `formatNames` (element 0 is the Auto entry) in; 0 when the list names
// no mode.
std::int32_t ChooseAutoFormat(const std::vector<std::string>& formatNames);

} // namespace plugin
