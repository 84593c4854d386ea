// Names kept for the input lists over a long show, through plugMain: many
// devices come and go with names never seen before (what the instance then
// forgets is measured in DeviceNameMemoryTests.cpp, where the stand-in's own
// bookkeeping of released objects does not blur the heap figures), while a
// device chosen in a slot keeps its name in that slot's "Offline: " entry
// for as long as it is away.
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"

#include <algorithm>

namespace plugintest {
namespace {

using zelvane::testhost::Rgba8;

constexpr Rgba8 kGreen{30, 200, 30, 255};

class SimulatedNameStore : public SimulatedHostTest {
protected:
    bool ListHas(FFUInt32 index, const std::string& name) {
        const std::vector<std::string> names = ElementNames(index);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    void RefreshInputs() {
        Set(kParamRefreshInputs, 1);
        Set(kParamRefreshInputs, 0);
    }
};

TEST_F(SimulatedNameStore, AChosenCameraKeepsItsNameWhileManyOthersComeAndGo) {
    // A camera chosen in slot 2, then unplugged for the whole show.
    const std::string keptLink = "\\\\?\\usb#kept";
    const mfsim::DeviceId kept = AddSolidCamera("Kept Cam", keptLink, kGreen);
    Instantiate();
    Set(kParamCameras, 2);
    // Slot 1 opens none of the passing cameras: only their names matter
    // here, not sources on their way out (the hub stops those 3 s later).
    Set(kParamCam1Source, kSourceOff);
    Set(kParamCam1Source + 1, static_cast<float>(ExpectedDeviceNumber("mf:" + keptLink)));
    Frames(2);
    ASSERT_TRUE(mfsim::Unplug(kept));
    RefreshInputs();
    ASSERT_TRUE(
        FramesUntil([&] { return ListHas(kParamCam1Source + 1, "Offline: USB: Kept Cam"); }));

    // Then camera after camera, each with a long name never seen before,
    // replaces the one before it; every list shows it before the next comes.
    const std::string padding(200, '-');
    mfsim::DeviceId previous = 0;
    int next = 0;
    const auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            const std::string name = "Passing Cam " + std::to_string(next) + padding;
            const mfsim::DeviceId id =
                AddSolidCamera(name, "\\\\?\\usb#passing" + std::to_string(next), kGreen);
            if (previous != 0) {
                ASSERT_TRUE(mfsim::RemoveDevice(previous));
            }
            previous = id;
            RefreshInputs();
            ASSERT_TRUE(FramesUntil([&] { return ListHas(kParamCam1Source, "USB: " + name); }))
                << "camera " << next << " was never listed";
            // The host reads the changed lists, as a real one does on the
            // elements event.
            for (int k = 0; k < kMaxCameras; ++k) {
                ElementNames(kParamCam1Source + static_cast<FFUInt32>(k));
            }
        }
    };
    cycle(100);

    // The chosen camera is still named in its slot's list, by its own name.
    EXPECT_TRUE(ListHas(kParamCam1Source + 1, "Offline: USB: Kept Cam"));
}

} // namespace
} // namespace plugintest
