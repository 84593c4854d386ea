// The whole path with simulated Media Foundation devices: the plugin library
// enumerates them through its backend, lists them under their device
// numbers, binds camera slots and shows their pictures. Cameras deliver
// frames in real time, so waits poll with a deadline.
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"

namespace plugintest {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

constexpr Rgba8 kRed{220, 30, 30, 255};
constexpr Rgba8 kBlue{30, 30, 220, 255};
constexpr Rgba8 kBlack{0, 0, 0, 255};

class SimulatedDevices : public SimulatedHostTest {
protected:
    Rgba8 Centre() { return context->ReadPixel(kWidth / 2, kHeight / 2); }
    bool Shows(Rgba8 colour) { return Near(Centre(), colour, 3); }

    bool ListHas(FFUInt32 index, const std::string& name) {
        for (const std::string& element : ElementNames(index)) {
            if (element == name) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SimulatedDevices, CamerasAreListedUnderStableNumbersAndOnlyUsableOnesAreTakenAutomatically) {
    const std::string deskLink = "\\\\?\\usb#vid_046d&pid_0825#desk";
    const std::string obsLink = "\\\\?\\root#obs#0000";
    const std::string deckLink = "\\\\?\\pci#decklink#1";
    AddSolidCamera("Desk Cam", deskLink, kRed);
    AddSolidCamera("OBS Virtual Camera", obsLink, kBlue);
    AddSolidCamera("DeckLink Mini Recorder", deckLink, kBlue);
    Instantiate();

    // Listed at InitGL, before any frame.
    EXPECT_EQ(ElementNames(kParamCam1Source + 1),
              (std::vector<std::string>{"Auto (input 2)", "Off", "USB: Desk Cam",
                                        "Virtual: OBS Virtual Camera",
                                        "Blackmagic: DeckLink Mini Recorder"}));
    const float deck = static_cast<float>(ExpectedDeviceNumber("mf:" + deckLink));
    EXPECT_EQ(ElementValues(kParamCam1Source + 1),
              (std::vector<float>{
                  0.0f, 100000.0f, static_cast<float>(ExpectedDeviceNumber("mf:" + deskLink)),
                  static_cast<float>(ExpectedDeviceNumber("mf:" + obsLink)), deck}));

    EXPECT_TRUE(FramesUntil([&] { return Shows(kRed); })) << "camera 1 shows " << Centre();

    // Camera 2 finds no usable device by itself ...
    Set(kParamCamera, 1);
    Frames(3);
    EXPECT_TRUE(Near(Centre(), kBlack, 0)) << Centre();
    // ... but takes the capture card when it is chosen.
    Set(kParamCam1Source + 1, deck);
    EXPECT_TRUE(FramesUntil([&] { return Shows(kBlue); })) << "camera 2 shows " << Centre();
}

TEST_F(SimulatedDevices, ACameraPluggedInLaterIsFoundAfterRefreshInputs) {
    Instantiate();
    Frames(2);
    EXPECT_EQ(ElementNames(kParamCam1Source).size(), 2u);

    const mfsim::DeviceId id = AddSolidCamera("Late Cam", "\\\\?\\usb#late", kRed);
    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    EXPECT_TRUE(FramesUntil([&] { return ListHas(kParamCam1Source, "USB: Late Cam"); }));
    EXPECT_TRUE(FramesUntil([&] { return Shows(kRed); })) << Centre();

    // Unplugged and refreshed: the entry goes, the automatic slot keeps no
    // "Offline" entry, and the picture gives way to the signal-loss black.
    ASSERT_TRUE(mfsim::Unplug(id));
    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    EXPECT_TRUE(FramesUntil([&] { return !ListHas(kParamCam1Source, "USB: Late Cam"); }));
    EXPECT_EQ(ElementNames(kParamCam1Source), (std::vector<std::string>{"Auto (input 1)", "Off"}));
    EXPECT_TRUE(FramesUntil([&] { return Near(Centre(), kBlack, 0); })) << Centre();
}

TEST_F(SimulatedDevices, TwoInstancesShowingOneCameraOpenItOnce) {
    const mfsim::DeviceId id = AddSolidCamera("Desk Cam", "\\\\?\\usb#desk", kRed);
    Instantiate();
    FFInstanceID second = host->Instantiate(*context);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(
        FramesUntil([&] { return host->ProcessFrame(second) == FF_SUCCESS && Shows(kRed); }));
    EXPECT_TRUE(FramesUntil([&] { return Shows(kRed); }));
    EXPECT_EQ(mfsim::GetDeviceStats(id).maxOpenSources, 1u);
    EXPECT_EQ(host->Deinstantiate(second), FF_SUCCESS);
}

} // namespace
} // namespace plugintest
