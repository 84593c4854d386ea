// Device numbers: the element values of the per-camera input lists, saved by
// the host with its project. A number depends only on the device id (32-bit
// FNV-1a modulo 99991, plus 1) and on the ids listed before it (a collision
// moves to the next free number, 99991 wrapping to 1), so the same device gets
// the same number from one run to the next. Numbers lie in 1 ... 99991 and
// never meet 0 (automatic) or 100000 ("Off"). Pure functions.
#pragma once

#include "capture/CaptureModel.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plugin {

inline constexpr std::uint32_t kDeviceNumberModulus = 99991;

// 32-bit FNV-1a over the bytes of `text`.
std::uint32_t Fnv1a32(std::string_view text);

// The number a device id gets when nothing listed before it collides.
std::int32_t HomeDeviceNumber(std::string_view id);

// Numbers every device of `devices` in list order. `numbers` receives
// number -> id, `numberOfDevice` the number of each device by position (0 for
// a device that found no free number, which only happens beyond 99991
// devices).
void AssignDeviceNumbers(const std::vector<zelvane::DeviceInfo>& devices,
                         std::map<std::int32_t, std::string>& numbers,
                         std::vector<std::int32_t>& numberOfDevice);

} // namespace plugin
