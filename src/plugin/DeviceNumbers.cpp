#include "plugin/DeviceNumbers.h"

namespace plugin {

std::uint32_t Fnv1a32(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::int32_t HomeDeviceNumber(std::string_view id) {
    return static_cast<std::int32_t>(Fnv1a32(id) % kDeviceNumberModulus) + 1;
}

void AssignDeviceNumbers(const std::vector<zelvane::DeviceInfo>& devices,
                         std::map<std::int32_t, std::string>& numbers,
                         std::vector<std::int32_t>& numberOfDevice) {
    numbers.clear();
    numberOfDevice.assign(devices.size(), 0);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::int32_t number = HomeDeviceNumber(devices[i].id);
        // The walk is bounded: with every number taken it would never end.
        std::uint32_t steps = 0;
        while (numbers.contains(number) && steps < kDeviceNumberModulus) {
            number = number % static_cast<std::int32_t>(kDeviceNumberModulus) + 1;
            ++steps;
        }
        if (numbers.contains(number)) {
            continue;
        }
        numbers.emplace(number, devices[i].id);
        numberOfDevice[i] = number;
    }
}

} // namespace plugin
