#include "FixedWorld.h"

#include <array>

namespace zelvane::stress {

namespace {

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// Small pictures, as in the chaos world: the traffic matters, not the pixels.
constexpr std::array<Size, 4> kSizes = {{{64, 36}, {96, 54}, {128, 72}, {80, 60}}};
constexpr std::array<mfsim::Subtype, 3> kSubtypes = {mfsim::Subtype::YUY2, mfsim::Subtype::NV12,
                                                     mfsim::Subtype::RGB32};
constexpr std::array<std::uint32_t, 3> kRates = {25, 30, 60};

// Mode list number `variant` (0 ... 2) of device `d`: always the same lists,
// so the set of formats the plugin ever sees is fixed too.
std::vector<mfsim::NativeType> Modes(std::size_t d, int variant) {
    std::vector<mfsim::NativeType> modes;
    for (std::size_t m = 0; m < 3; ++m) {
        const std::size_t pick = d + m + static_cast<std::size_t>(variant);
        mfsim::NativeType mode;
        mode.width = kSizes[pick % kSizes.size()].width;
        mode.height = kSizes[pick % kSizes.size()].height;
        mode.subtype = kSubtypes[pick % kSubtypes.size()];
        mode.frameRate = mfsim::Ratio{kRates[(pick + m) % kRates.size()], 1};
        modes.push_back(mode);
    }
    return modes;
}

} // namespace

FixedWorld::FixedWorld(std::uint64_t seed) : rng_(seed) {}

void FixedWorld::Populate(std::size_t) {
    for (std::size_t d = devices_.size(); d < kDevices; ++d) {
        mfsim::DeviceSpec description;
        description.friendlyName = mfsim::Utf16("Fixed Cam " + std::to_string(d + 1));
        description.symbolicLink = mfsim::Utf16("\\\\?\\fixed#cam" + std::to_string(d + 1));
        description.nativeTypes = Modes(d, 0);
        description.picture = mfsim::PictureMode::FastPattern;
        devices_.push_back(Device{mfsim::AddDevice(description), true});
        Count("add");
    }
}

void FixedWorld::Step() {
    if (devices_.empty()) {
        return;
    }
    const auto d = static_cast<std::size_t>(Uniform(0, static_cast<int>(devices_.size()) - 1));
    Device& device = devices_[d];
    const int roll = Uniform(0, 99);
    if (roll < 40 || !device.plugged) {
        if (device.plugged) {
            mfsim::Unplug(device.id);
            Count("unplug");
        } else {
            mfsim::Plug(device.id);
            Count("replug");
        }
        device.plugged = !device.plugged;
    } else if (roll < 70) {
        const Size size =
            kSizes[static_cast<std::size_t>(Uniform(0, static_cast<int>(kSizes.size()) - 1))];
        mfsim::ChangeMediaType(device.id, size.width, size.height);
        Count("mode change announced");
    } else {
        const int variant = Uniform(0, 2);
        mfsim::SetNativeTypes(device.id, Modes(d, variant),
                              static_cast<std::uint32_t>(Uniform(0, 2)));
        Count("mode change silent");
    }
}

void FixedWorld::Calm() {
    for (Device& device : devices_) {
        if (!device.plugged) {
            mfsim::Plug(device.id);
            device.plugged = true;
        }
    }
}

void FixedWorld::RemoveAll() {
    for (const Device& device : devices_) {
        mfsim::RemoveDevice(device.id);
    }
    devices_.clear();
}

} // namespace zelvane::stress
