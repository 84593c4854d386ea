// What an instance remembers of devices over a long show: the names of
// device numbers listed now or chosen in a slot and of the few that left
// last, nothing more of the many devices that came and went. (The element-name store's own bound is
// measured through plugMain in tests/ffgl/ElementNameTests.cpp; here llvmpipe's allocations for the
// frames would blur a heap figure.)
#include "DriverFixture.h"

#include "plugin/ParamValues.h"

#include <algorithm>

namespace plugintest {
namespace {

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(DriverTest, OnlyListedOrChosenDeviceNumbersKeepTheirNames) {
    AddDevice("usb:kept", "Kept Cam");
    Start();
    Set(kParamCameras, 2);
    Set(kParamCam1Source, kSourceOff); // slot 1 opens none of the passing cameras
    Set(kParamCam1Source + 1, static_cast<float>(NumberOf("usb:kept")));
    Frames(2);
    RemoveDevice("usb:kept");
    Frame();
    ASSERT_TRUE(Has(ElementNames(kParamCam1Source + 1), "Offline: USB: Kept Cam"));

    // Camera after camera with a name never seen before, each replacing the
    // one before; the host reads every list after each change.
    int next = 0;
    const auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            const std::string id = "usb:passing" + std::to_string(next);
            AddDevice(id, "Passing Cam " + std::to_string(next));
            if (next > 0) {
                RemoveDevice("usb:passing" + std::to_string(next - 1));
            }
            Frame();
            for (int k = 0; k < kMaxCameras; ++k) {
                ElementNames(kParamCam1Source + static_cast<FFUInt32>(k));
            }
        }
    };
    cycle(200);

    // The passing camera listed now, the chosen one that is away, and the
    // cameras that left last; not the first ones.
    const auto& names = Access::DeviceNumberNames(*plugin);
    EXPECT_EQ(names.size(), 2u + plugin::CameraBank::kRememberedAwayDevices);
    EXPECT_TRUE(names.contains(NumberOf("usb:kept")));
    EXPECT_TRUE(names.contains(NumberOf("usb:passing198")));
    EXPECT_FALSE(names.contains(NumberOf("usb:passing0")));
    EXPECT_TRUE(Has(ElementNames(kParamCam1Source + 1), "Offline: USB: Kept Cam"));

    // Once no slot chooses it, it is one of the devices that left: still
    // named, and forgotten after enough others have left after it.
    Set(kParamCam1Source + 1, 0.0f);
    cycle(1);
    EXPECT_TRUE(Access::DeviceNumberNames(*plugin).contains(NumberOf("usb:kept")));
    cycle(static_cast<int>(plugin::CameraBank::kRememberedAwayDevices) + 1);
    EXPECT_FALSE(Access::DeviceNumberNames(*plugin).contains(NumberOf("usb:kept")));
    // Slot 2, automatic now, follows the passing camera it took first, which
    // has left since: that one is kept too, for its loss to show as loss.
    EXPECT_EQ(Access::DeviceNumberNames(*plugin).size(),
              2u + plugin::CameraBank::kRememberedAwayDevices);
}

} // namespace
} // namespace plugintest
