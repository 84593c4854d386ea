#include "Cameras.h"

#include <initializer_list>
#include <utility>
#include <string>

namespace zelvane::demo {

namespace {

mfsim::NativeType Mode(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                       mfsim::Subtype subtype = mfsim::Subtype::YUY2) {
    mfsim::NativeType mode;
    mode.width = width;
    mode.height = height;
    mode.frameRate = mfsim::Ratio{fps, 1};
    mode.subtype = subtype;
    return mode;
}

// A device with Windows-like names; the link is unique per device, so each
// keeps its device number from run to run.
mfsim::DeviceSpec Device(const std::string& name, const std::string& link, float hue,
                         std::initializer_list<mfsim::NativeType> modes) {
    mfsim::DeviceSpec deviceSpec;
    deviceSpec.friendlyName = mfsim::Utf16(name);
    deviceSpec.symbolicLink = mfsim::Utf16(link);
    deviceSpec.nativeTypes = modes;
    deviceSpec.hue = hue;
    return deviceSpec;
}

// The pattern frame each device shows, always the same one.
constexpr std::uint64_t kStillFrame = 1;

// Freezes the device's test pattern into its still.
Still MakeStill(mfsim::DeviceId id, const mfsim::NativeType& mode) {
    Still still;
    still.width = mode.width;
    still.height = mode.height;
    still.bgrx = mfsim::ExpectedPicture(id, kStillFrame, mode.width, mode.height);
    mfsim::SetFixedPicture(id, still.width, still.height, still.bgrx);
    return still;
}

} // namespace

Cast AddCast() {
    using mfsim::Subtype;
    Cast cast;

    // The stand-in behaves as real Windows where that changes no picture:
    // the reader takes only whole native types (a partial request for the
    // device's own layout would be refused).
    mfsim::Realism realism;
    realism.negotiation = mfsim::Negotiation::StrictRefuse;
    mfsim::SetRealism(realism);

    // The first camera offers several modes, so its "Format" list has entries.
    cast.stageLeft = mfsim::AddDevice(Device(
        "Stage Left Cam", R"(\\?\usb#vid_046d&pid_0893&mi_00#7&1a2b3c&0&0000#stage-left)", 0.0f,
        {Mode(1920, 1080, 30), Mode(1280, 720, 60, Subtype::NV12), Mode(640, 480, 30)}));

    cast.obsVirtual = mfsim::AddDevice(Device(
        "OBS Virtual Camera", R"(\\?\root#image#0000#obs-virtual)", 280.0f, {Mode(1280, 720, 30)}));

    cast.stageRight = mfsim::AddDevice(
        Device("Stage Right Cam", R"(\\?\usb#vid_046d&pid_085e&mi_00#7&2b3c4d&0&0000#stage-right)",
               120.0f, {Mode(1280, 720, 30, Subtype::NV12)}));

    // Standard-definition PAL: 720 x 576 stored, 4:3 shown (16:15 pixels).
    mfsim::NativeType pal = Mode(720, 576, 25);
    pal.pixelAspect = mfsim::Ratio{16, 15};
    cast.deckLink = mfsim::AddDevice(Device("Blackmagic DeckLink Mini Recorder",
                                            R"(\\?\pci#ven_bdbd&dev_a11b#4&1f2e3d&0&00e0#deck)",
                                            170.0f, {pal}));

    // Uncompressed RGB: stored bottom row first, as RGB buffers often are.
    mfsim::DeviceSpec drum =
        Device("Drum Cam", R"(\\?\usb#vid_1e4e&pid_0109&mi_00#7&3c4d5e&0&0000#drum)", 215.0f,
               {Mode(1920, 1080, 30, Subtype::RGB32)});
    drum.stride = mfsim::StrideLayout::BottomUp;
    cast.drum = mfsim::AddDevice(drum);

    // A driver whose buffers have no 2-D interface: frames come as one block.
    mfsim::DeviceSpec crowd =
        Device("Crowd Cam", R"(\\?\usb#vid_0c45&pid_6366&mi_00#7&4d5e6f&0&0000#crowd)", 50.0f,
               {Mode(1920, 1080, 30)});
    crowd.has2DBuffer = false;
    cast.crowd = mfsim::AddDevice(crowd);

    const std::pair<mfsim::DeviceId, mfsim::NativeType> firstModes[] = {
        {cast.stageLeft, Mode(1920, 1080, 30)}, {cast.obsVirtual, Mode(1280, 720, 30)},
        {cast.stageRight, Mode(1280, 720, 30)}, {cast.deckLink, pal},
        {cast.drum, Mode(1920, 1080, 30)},      {cast.crowd, Mode(1920, 1080, 30)}};
    for (const auto& [id, mode] : firstModes) {
        cast.stills[id] = MakeStill(id, mode);
    }
    return cast;
}

void AddBusyCamera(Cast& cast) {
    cast.interview = mfsim::AddDevice(
        Device("Interview Cam", R"(\\?\usb#vid_046d&pid_0946&mi_00#7&5e6f70&0&0000#interview)",
               300.0f, {Mode(1280, 720, 30)}));
    // As on Windows: the open succeeds, the first read of every connection
    // fails with MF_E_HW_MFT_FAILED_START_STREAMING (the fault's default).
    mfsim::InjectFault(cast.interview, mfsim::Fault::FirstReadFails, mfsim::kAlways);
    cast.stills[cast.interview] = MakeStill(cast.interview, Mode(1280, 720, 30));
}

void AddBlockedCamera(Cast& cast) {
    cast.doorCam = mfsim::AddDevice(
        Device("Door Cam", R"(\\?\usb#vid_0bda&pid_58b0&mi_00#7&6f7081&0&0000#door)", 30.0f,
               {Mode(1280, 720, 30)}));
    mfsim::InjectFault(cast.doorCam, mfsim::Fault::OpenRefused, mfsim::kAlways, E_ACCESSDENIED);
    cast.stills[cast.doorCam] = MakeStill(cast.doorCam, Mode(1280, 720, 30));
}

void AddCableLessCard(Cast& cast) {
    cast.magewell = mfsim::AddDevice(Device(
        "Magewell USB Capture HDMI", R"(\\?\usb#vid_2935&pid_0006&mi_00#8&a1b2c3&0&0000#hdmi)",
        90.0f, {Mode(1920, 1080, 60)}));
    mfsim::SetSignal(cast.magewell, mfsim::Signal::LostBlocking);
    cast.stills[cast.magewell] = MakeStill(cast.magewell, Mode(1920, 1080, 60));
}

void MoveStageRightCam(Cast& cast) {
    // Windows builds the path of a camera without a serial number from its
    // port: another port, another path.
    mfsim::RemoveDevice(cast.stageRight);
    cast.stageRightMoved = mfsim::AddDevice(
        Device("Stage Right Cam", R"(\\?\usb#vid_046d&pid_085e&mi_00#7&9a8b7c&0&0000#stage-right)",
               120.0f, {Mode(1280, 720, 30, mfsim::Subtype::NV12)}));
    cast.stills[cast.stageRightMoved] = MakeStill(cast.stageRightMoved, Mode(1280, 720, 30));
}

void RemoveCast(const Cast& cast) {
    for (const mfsim::DeviceId id :
         {cast.stageLeft, cast.obsVirtual, cast.stageRight, cast.deckLink, cast.drum, cast.crowd,
          cast.interview, cast.doorCam, cast.magewell, cast.stageRightMoved}) {
        if (id != 0) {
            mfsim::RemoveDevice(id);
        }
    }
}

} // namespace zelvane::demo
