// A camera slot keeps its camera, through plugMain with simulated Media
// Foundation cameras: a lost automatic camera shows its loss (never another
// camera) and its own picture when it returns, a device that appears goes
// only to an automatic camera that follows nothing, a camera moved to
// another USB port is found again under its new number, and "Auto (match
// camera)" opens a USB camera in its best mode. Cameras deliver frames in
// real time, so waits poll with a deadline. The cameras deliver 32-bit RGB,
// so the output is compared exactly.
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"

#include <algorithm>

namespace plugintest {
namespace {

using zelvane::testhost::Rgba8;

constexpr Rgba8 kRed{220, 30, 30, 255};
constexpr Rgba8 kBlue{30, 30, 220, 255};
constexpr Rgba8 kGreen{30, 200, 40, 255};
constexpr Rgba8 kBlack{0, 0, 0, 255};
// White survives the 4:2:2 round trip exactly (Y 235, no colour difference).
constexpr Rgba8 kWhite{255, 255, 255, 255};

bool Same(Rgba8 a, Rgba8 b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// A native mode delivered as 32-bit RGB, so that colours arrive unchanged.
// (Modes of cameras whose format is chosen are 4:2:2 and show white.)
mfsim::NativeType RgbMode(std::uint32_t width = 64, std::uint32_t height = 36,
                          std::uint32_t rate = 30) {
    mfsim::NativeType mode = VideoMode(width, height);
    mode.subtype = mfsim::Subtype::RGB32;
    mode.frameRate = mfsim::Ratio{rate, 1};
    return mode;
}

class SimulatedFollow : public SimulatedHostTest {
protected:
    void PressRefresh() {
        Set(kParamRefreshInputs, 1);
        Set(kParamRefreshInputs, 0);
    }

    Rgba8 Centre() { return context->ReadPixel(kWidth / 2, kHeight / 2); }

    // Puts camera `k` on air (a cut) and draws one frame; its centre pixel.
    Rgba8 ShowCamera(int k) {
        Set(kParamCamera, static_cast<float>(k));
        EXPECT_EQ(Frame(), FF_SUCCESS);
        return Centre();
    }

    // Frames until camera `k`, on air, shows exactly `colour`.
    bool CameraShows(int k, Rgba8 colour) {
        Set(kParamCamera, static_cast<float>(k));
        return FramesUntil([&] { return Same(Centre(), colour); });
    }

    bool ListHas(FFUInt32 index, const std::string& name) {
        const std::vector<std::string> names = ElementNames(index);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::size_t ListCount(FFUInt32 index, const std::string& name) {
        const std::vector<std::string> names = ElementNames(index);
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
};

TEST_F(SimulatedFollow, ALostAutomaticCameraShowsBlackUntilItReturnsAndCam2KeepsItsCamera) {
    const mfsim::DeviceId a = AddSolidCamera("Cam A", "\\\\?\\usb#cam_a", kRed, {RgbMode()});
    AddSolidCamera("Cam B", "\\\\?\\usb#cam_b", kBlue, {RgbMode()});
    Instantiate();
    Set(kParamSignalLoss, 2); // Black
    ASSERT_TRUE(CameraShows(1, kBlue));
    ASSERT_TRUE(CameraShows(0, kRed));

    ASSERT_TRUE(mfsim::Unplug(a));
    PressRefresh();
    ASSERT_TRUE(FramesUntil([&] { return !ListHas(kParamCam1Source, "USB: Cam A"); }));
    ASSERT_TRUE(CameraShows(0, kBlack)) << "camera 1 shows its loss";
    // Camera 1 stays black while camera 2 keeps showing camera B, whichever
    // is on air, for as long as camera A is gone: also after further device
    // list changes.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PressRefresh();
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(Same(ShowCamera(1), kBlue));
            EXPECT_TRUE(Same(ShowCamera(0), kBlack)) << "never camera B on Cam 1";
        }
    }
    EXPECT_EQ(Get(kParamCam1Source), 0.0f);
    EXPECT_EQ(Get(kParamCam1Source + 1), 0.0f);

    ASSERT_TRUE(mfsim::Plug(a));
    PressRefresh();
    ASSERT_TRUE(CameraShows(0, kRed)) << "camera 1 takes camera A again";
    EXPECT_TRUE(Same(ShowCamera(1), kBlue));
}

TEST_F(SimulatedFollow, ADeviceThatAppearsGoesOnlyToAnAutomaticCameraThatFollowsNothing) {
    const mfsim::DeviceId a = AddSolidCamera("Cam A", "\\\\?\\usb#cam_a", kRed, {RgbMode()});
    Instantiate();
    Set(kParamCameras, 2);
    ASSERT_TRUE(CameraShows(0, kRed));
    EXPECT_TRUE(Same(ShowCamera(1), kBlack)) << "camera 2 has no device yet";

    ASSERT_TRUE(mfsim::Unplug(a));
    PressRefresh();
    ASSERT_TRUE(CameraShows(0, kBlack));
    AddSolidCamera("Cam C", "\\\\?\\usb#cam_c", kGreen, {RgbMode()});
    PressRefresh();
    ASSERT_TRUE(CameraShows(1, kGreen)) << "the new camera goes to camera 2, which had none";
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(Same(ShowCamera(0), kBlack)) << "camera 1 still waits for camera A";
    }

    ASSERT_TRUE(mfsim::Plug(a));
    PressRefresh();
    ASSERT_TRUE(CameraShows(0, kRed));
    EXPECT_TRUE(Same(ShowCamera(1), kGreen));
}

TEST_F(SimulatedFollow, ACameraMovedToAnotherPortIsFoundAgainAndKeepsItsFormat) {
    struct Case {
        const char* name;
        bool chosenByHand; // else automatic
    };
    const Case cases[] = {{"chosen by hand", true}, {"automatic", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mfsim::Reset();
        const std::string oldLink = std::string("\\\\?\\usb#vid_1&port_1#") + c.name;
        const std::string newLink = std::string("\\\\?\\usb#vid_1&port_4#") + c.name;
        const std::vector<mfsim::NativeType> modes = {VideoMode(64, 36), VideoMode(32, 18)};
        const mfsim::DeviceId before = AddSolidCamera("Desk Cam", oldLink, kWhite, modes);
        Instantiate();
        const float oldNumber = static_cast<float>(ExpectedDeviceNumber("mf:" + oldLink));
        const float newNumber = static_cast<float>(ExpectedDeviceNumber("mf:" + newLink));
        if (c.chosenByHand) {
            Set(kParamCam1Source, oldNumber);
        }
        ASSERT_TRUE(FramesUntil([&] { return ElementNames(kParamFormat).size() == 3; }));
        Set(kParamFormat, 2); // 32 x 18
        ASSERT_TRUE(FramesUntil([&] {
            return mfsim::GetDeviceStats(before).lastFrameWidth == 32 && Same(Centre(), kWhite);
        }));

        // Unplugged, then plugged into another port: a new symbolic link.
        ASSERT_TRUE(mfsim::RemoveDevice(before));
        PressRefresh();
        ASSERT_TRUE(FramesUntil([&] { return Same(Centre(), kBlack); }));
        TakeEvents();
        const mfsim::DeviceId after = AddSolidCamera("Desk Cam", newLink, kWhite, modes);
        PressRefresh();
        ASSERT_TRUE(FramesUntil([&] {
            return mfsim::GetDeviceStats(after).lastFrameWidth == 32 && Same(Centre(), kWhite);
        })) << "found again, in the chosen format";
        EXPECT_EQ(Get(kParamFormat), 2.0f);
        if (c.chosenByHand) {
            EXPECT_EQ(Get(kParamCam1Source), newNumber) << "the host saves the new number";
            const auto events = TakeEvents();
            ASSERT_TRUE(events.contains(kParamCam1Source));
            EXPECT_NE(events.at(kParamCam1Source) & FF_EVENT_FLAG_VALUE, 0u);
            EXPECT_FALSE(ListHas(kParamCam1Source, "Offline: USB: Desk Cam"));
        } else {
            EXPECT_EQ(Get(kParamCam1Source), 0.0f);
        }
        EXPECT_EQ(ListCount(kParamCam1Source, "USB: Desk Cam"), 1u);

        ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
        instance = nullptr;
    }
}

TEST_F(SimulatedFollow, TwoLookAlikesAreNeverGuessedBetween) {
    const std::string oldLink = "\\\\?\\usb#vid_1&port_1";
    const mfsim::DeviceId before = AddSolidCamera("Desk Cam", oldLink, kRed, {RgbMode()});
    Instantiate();
    const float oldNumber = static_cast<float>(ExpectedDeviceNumber("mf:" + oldLink));
    Set(kParamCam1Source, oldNumber);
    ASSERT_TRUE(FramesUntil([&] { return Same(Centre(), kRed); }));

    ASSERT_TRUE(mfsim::RemoveDevice(before));
    AddSolidCamera("Desk Cam", "\\\\?\\usb#vid_1&port_3", kBlue, {RgbMode()});
    AddSolidCamera("Desk Cam", "\\\\?\\usb#vid_1&port_4", kGreen, {RgbMode()});
    PressRefresh();
    ASSERT_TRUE(FramesUntil([&] { return ListCount(kParamCam1Source, "USB: Desk Cam") == 2; }));
    for (int i = 0; i < 5; ++i) {
        PressRefresh();
        ASSERT_EQ(Frame(), FF_SUCCESS);
        EXPECT_TRUE(Same(Centre(), kBlack));
    }
    EXPECT_EQ(Get(kParamCam1Source), oldNumber);
    EXPECT_TRUE(ListHas(kParamCam1Source, "Offline: USB: Desk Cam"));
}

TEST_F(SimulatedFollow, AutoOpensAUsbCameraInItsBestModeAndACaptureCardInTheModeItIsIn) {
    // The device's own default is 640 x 480 (listed last); 1920 x 1080 comes
    // only at 5 fps.
    mfsim::NativeType slowFullHd = VideoMode(1920, 1080);
    slowFullHd.frameRate = mfsim::Ratio{5, 1};
    const std::vector<mfsim::NativeType> modes = {VideoMode(1280, 720), slowFullHd,
                                                  VideoMode(640, 480)};
    const auto defaultIs640 = [](mfsim::DeviceSpec& device) { device.defaultType = 2; };
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {{"Desk Cam", 1280, 720}, {"USB Capture HDMI (Magewell)", 640, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mfsim::Reset();
        const mfsim::DeviceId id =
            AddSolidCamera(c.name, "\\\\?\\usb#auto", kWhite, modes, defaultIs640);
        Instantiate();
        ASSERT_TRUE(FramesUntil([&] {
            const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
            return stats.lastFrameWidth == c.width && stats.lastFrameHeight == c.height &&
                   Same(Centre(), kWhite);
        }));
        // Long enough for a late format change to reopen the device.
        const std::uint64_t delivered = mfsim::GetDeviceStats(id).framesDelivered;
        ASSERT_TRUE(FramesUntil(
            [&] { return mfsim::GetDeviceStats(id).framesDelivered >= delivered + 10; }));
        EXPECT_EQ(mfsim::GetDeviceStats(id).lastFrameWidth, c.width);
        EXPECT_EQ(Get(kParamFormat), 0.0f);
        EXPECT_EQ(ElementNames(kParamFormat),
                  (std::vector<std::string>{"Auto (match camera)", "1920x1080  5 fps",
                                            "1280x720  30 fps", "640x480  30 fps"}));
        ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
        instance = nullptr;
    }
}

} // namespace
} // namespace plugintest
