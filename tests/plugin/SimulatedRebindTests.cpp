// Bindings that survive cables and knobs, through plugMain with simulated
// Media Foundation cameras: "Offline: " entries name the device saved under
// their number, a replugged or hidden and shown camera keeps its format
// choice (the device keeps delivering the chosen mode), and a "Format" value
// beyond the list keeps an entry of its own whenever it arrives. Cameras
// deliver frames in real time, so waits poll with a deadline.
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"

#include <algorithm>

namespace plugintest {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

constexpr Rgba8 kRed{220, 30, 30, 255};
constexpr Rgba8 kBlue{30, 30, 220, 255};

class SimulatedRebind : public SimulatedHostTest {
protected:
    void PressRefresh() {
        Set(kParamRefreshInputs, 1);
        Set(kParamRefreshInputs, 0);
    }

    Rgba8 Centre() { return context->ReadPixel(kWidth / 2, kHeight / 2); }
    bool Shows(Rgba8 colour) { return Near(Centre(), colour, 3); }

    bool ListHas(FFUInt32 index, const std::string& name) {
        const std::vector<std::string> names = ElementNames(index);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

TEST_F(SimulatedRebind, OfflineEntriesNameTheDeviceSavedUnderTheirNumber) {
    const std::string linkA = "\\\\?\\usb#cam_a";
    const mfsim::DeviceId a = AddSolidCamera("Cam A", linkA, kRed);
    AddSolidCamera("Cam B", "\\\\?\\usb#cam_b", kBlue);
    Instantiate();
    Set(kParamCamera, 1);
    ASSERT_TRUE(FramesUntil([&] { return Shows(kBlue); })) << "camera 2 takes Cam B";

    // A device number saved with a project, for a camera this instance never
    // saw, chosen in the slot that showed Cam B.
    Set(kParamCam1Source + 1, 4242);
    Frames(2);
    EXPECT_EQ(ElementNames(kParamCam1Source + 1),
              (std::vector<std::string>{"Auto (input 2)", "Off", "USB: Cam A", "USB: Cam B",
                                        "Offline: saved input"}));

    // Cam A unplugged: a slot that never showed it, set to its number,
    // names it.
    ASSERT_TRUE(mfsim::Unplug(a));
    PressRefresh();
    ASSERT_TRUE(FramesUntil([&] { return !ListHas(kParamCam1Source + 2, "USB: Cam A"); }));
    const float numberA = static_cast<float>(ExpectedDeviceNumber("mf:" + linkA));
    Set(kParamCam1Source + 2, numberA);
    Frames(2);
    EXPECT_EQ(
        ElementNames(kParamCam1Source + 2),
        (std::vector<std::string>{"Auto (input 3)", "Off", "USB: Cam B", "Offline: USB: Cam A"}));
    EXPECT_EQ(ElementValues(kParamCam1Source + 2).back(), numberA);
    EXPECT_EQ(ElementNames(kParamCam1Source + 1).back(), "Offline: saved input");
}

TEST_F(SimulatedRebind, AReplugOrAHideAndShowKeepsTheChosenFormatOnTheDevice) {
    struct Case {
        const char* name;
        bool hideShow; // else unplugged and plugged back
    };
    const Case cases[] = {{"unplugged and plugged back", false}, {"hidden and shown", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mfsim::Reset();
        // Auto keeps the device's default 64 x 36; the chosen format is 32 x 18.
        const std::string link = std::string("\\\\?\\usb#desk_") + (c.hideShow ? "h" : "r");
        const mfsim::DeviceId id =
            AddSolidCamera("Desk Cam", link, kRed, {VideoMode(64, 36), VideoMode(32, 18)});
        Instantiate();
        // Camera 2 shows the camera by hand; camera 1 is off.
        Set(kParamCam1Source, kSourceOff);
        Set(kParamCam1Source + 1, static_cast<float>(ExpectedDeviceNumber("mf:" + link)));
        Set(kParamCamera, 1);
        ASSERT_TRUE(FramesUntil([&] { return ElementNames(kParamFormat).size() == 3; }));
        EXPECT_EQ(
            ElementNames(kParamFormat),
            (std::vector<std::string>{"Auto (match camera)", "64x36  30 fps", "32x18  30 fps"}));
        Set(kParamFormat, 2);
        ASSERT_TRUE(FramesUntil(
            [&] { return mfsim::GetDeviceStats(id).lastFrameWidth == 32 && Shows(kRed); }));

        std::uint64_t opens = 0;
        if (c.hideShow) {
            Set(kParamCameras, 1);
            Frames(2);
            Set(kParamCameras, 2);
            Set(kParamCamera, 1);
        } else {
            ASSERT_TRUE(mfsim::Unplug(id));
            PressRefresh();
            ASSERT_TRUE(FramesUntil(
                [&] { return ListHas(kParamCam1Source + 1, "Offline: USB: Desk Cam"); }));
            opens = mfsim::GetDeviceStats(id).opens;
            ASSERT_TRUE(mfsim::Plug(id));
            PressRefresh();
        }
        const std::uint64_t delivered = mfsim::GetDeviceStats(id).framesDelivered;
        // Long enough for a format sent again to reopen the device.
        ASSERT_TRUE(FramesUntil([&] {
            const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
            return stats.framesDelivered >= delivered + 20 && Shows(kRed);
        }));
        EXPECT_EQ(Get(kParamFormat), 2.0f);
        EXPECT_EQ(mfsim::GetDeviceStats(id).lastFrameWidth, 32u);
        EXPECT_EQ(mfsim::GetDeviceStats(id).lastFrameHeight, 18u);
        if (!c.hideShow) {
            EXPECT_GT(mfsim::GetDeviceStats(id).opens, opens) << "opened again after the replug";
        }
        EXPECT_EQ(ElementNames(kParamFormat).size(), 3u);

        ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
        instance = nullptr;
    }
}

TEST_F(SimulatedRebind, AFormatValueBeyondTheListKeepsAnEntryWhenItArrivesAfterTheFirstFrame) {
    AddSolidCamera("Desk Cam", "\\\\?\\usb#desk", kRed);
    Instantiate();
    ASSERT_TRUE(FramesUntil([&] { return ElementNames(kParamFormat).size() == 2 && Shows(kRed); }));
    TakeEvents();

    Set(kParamFormat, 4);
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat),
              (std::vector<std::string>{"Auto (match camera)", "64x36  30 fps", "-", "-",
                                        "Saved format 4"}));
    const auto events = TakeEvents();
    ASSERT_TRUE(events.contains(kParamFormat));
    EXPECT_NE(events.at(kParamFormat) & FF_EVENT_FLAG_ELEMENTS, 0u);
    EXPECT_TRUE(FramesUntil([&] { return Shows(kRed); })) << "the camera still shows";
}

} // namespace
} // namespace plugintest
