// Which cameras a multiview uploads, on the real path: the plugin library
// through the test host and plugMain, eight simulated cameras of the Media
// Foundation stand-in (YUY2), each with its own frame size and colour. The
// test executable exports glTexImage2D and glTexSubImage2D, so the plugin
// library's uploads come through here first and are recorded by width.
#include "TestHost.h"
#include "common/Clock.h"
#include "mfsim/World.h"
#include "support/Patience.h"

#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameraHeight = 36; // every camera; no label or slate has it
constexpr int CameraWidth(int i) {
    return 64 + 16 * i;
}

std::mutex uploadsMutex;
std::set<int> uploadedWidths; // guarded by uploadsMutex
bool recording = false;       // guarded by uploadsMutex

void Record(GLsizei width, GLsizei height, const void* pixels) {
    std::lock_guard<std::mutex> lock(uploadsMutex);
    if (recording && pixels != nullptr && height == kCameraHeight) {
        uploadedWidths.insert(width);
    }
}

template <typename F> F NextSymbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {
// NOLINTBEGIN: GL's own signatures.
__attribute__((visibility("default"))) void glTexSubImage2D(GLenum target, GLint level, GLint x,
                                                            GLint y, GLsizei width, GLsizei height,
                                                            GLenum format, GLenum type,
                                                            const void* pixels) {
    using Fn = void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
    static const Fn next = NextSymbol<Fn>("glTexSubImage2D");
    Record(width, height, pixels);
    next(target, level, x, y, width, height, format, type, pixels);
}
__attribute__((visibility("default"))) void
glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
             GLint border, GLenum format, GLenum type, const void* pixels) {
    using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    static const Fn next = NextSymbol<Fn>("glTexImage2D");
    Record(width, height, pixels);
    next(target, level, internalFormat, width, height, border, format, type, pixels);
}
// NOLINTEND
}

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::Image;
using zelvane::testhost::PluginHost;
using zelvane::testhost::Rgba8;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr FFUInt32 kParamCameras = 0;
constexpr FFUInt32 kParamView = 11;
constexpr FFUInt32 kParamCam1Source = 12;
constexpr FFUInt32 kParamResize = 24;
constexpr float kSourceOff = 100000.0f;

constexpr std::array<std::array<std::uint8_t, 3>, 8> kColours = {{
    {200, 30, 30},
    {30, 200, 30},
    {30, 30, 200},
    {200, 200, 30},
    {30, 200, 200},
    {200, 30, 200},
    {120, 60, 20},
    {20, 60, 120},
}};

// The camera whose colour `c` is, or -1.
int CameraOfColour(Rgba8 c) {
    for (int i = 0; i < 8; ++i) {
        const auto& k = kColours[static_cast<std::size_t>(i)];
        if (zelvane::testhost::Near(c, Rgba8{k[0], k[1], k[2], 255}, 2)) {
            return i;
        }
    }
    return -1;
}

// Quad 4 with "Cameras" 8 and camera 1 set to Off: the tiles show the first
// four cameras with a device (2, 3, 4, 5), and only the cameras in a tile are
// uploaded; the other three are polled for their state but not uploaded.
//
// The project clock stands still: on a loaded machine a frame can take longer
// than the 2 s after which the hub parks a camera no frame used, and a parked
// camera (its picture held on screen) neither captures nor delivers.
TEST(UploadSelection, Quad4WithEightCamerasUploadsOnlyTheFourInItsTiles) {
    mfsim::Reset();
    zelvane::testclock::Reset();
    zelvane::testclock::Freeze();
    std::string error;
    auto context = GLContext::Create(kWidth, kHeight, &error);
    ASSERT_NE(context, nullptr) << error;
    auto host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_EQ(host->Initialise(), FF_SUCCESS);
    std::vector<mfsim::DeviceId> devices;
    for (int i = 0; i < 8; ++i) {
        mfsim::DeviceSpec camera;
        camera.friendlyName = mfsim::Utf16("Selection Cam " + std::to_string(i + 1));
        camera.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_7e57&pid_01" + std::to_string(i));
        mfsim::NativeType type;
        type.width = static_cast<std::uint32_t>(CameraWidth(i));
        type.height = kCameraHeight;
        type.frameRate = mfsim::Ratio{30, 1};
        type.subtype = mfsim::Subtype::YUY2; // uploaded as width / 2 texels of two pixels
        camera.nativeTypes = {type};
        camera.picture = mfsim::PictureMode::FixedPicture;
        const mfsim::DeviceId id = mfsim::AddDevice(camera);
        const auto& c = kColours[static_cast<std::size_t>(i)];
        std::vector<std::uint8_t> bgrx;
        for (int p = 0; p < CameraWidth(i) * kCameraHeight; ++p) {
            bgrx.insert(bgrx.end(), {c[2], c[1], c[0], 255});
        }
        ASSERT_TRUE(mfsim::SetFixedPicture(id, static_cast<std::uint32_t>(CameraWidth(i)),
                                           kCameraHeight, bgrx));
        devices.push_back(id);
    }
    const FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    host->SetFloat(instance, kParamCameras, 8.0f);
    host->SetFloat(instance, kParamView, 3.0f);
    host->SetFloat(instance, kParamResize, 7.0f); // stretched: pictures fill the tiles
    host->SetFloat(instance, kParamCam1Source, kSourceOff);

    // Tile centres: top-left, top-right, bottom-left, bottom-right (GL rows
    // count from the bottom).
    const int probes[4][2] = {{160, 270}, {480, 270}, {160, 90}, {480, 90}};
    std::array<int, 4> shown{-1, -1, -1, -1};
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    bool allShown = false;
    while (!allShown && std::chrono::steady_clock::now() < deadline) {
        host->ProcessFrame(instance);
        const Image image = context->ReadOutput();
        allShown = true;
        for (int t = 0; t < 4; ++t) {
            shown[static_cast<std::size_t>(t)] =
                CameraOfColour(image.At(probes[t][0], probes[t][1]));
            allShown = allShown && shown[static_cast<std::size_t>(t)] >= 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(allShown) << "tiles show cameras " << shown[0] << " " << shown[1] << " " << shown[2]
                          << " " << shown[3];
    const std::set<int> inTiles(shown.begin(), shown.end());
    EXPECT_EQ(inTiles.size(), 4u) << "four different cameras";

    // Every camera delivers several frames while they are recorded.
    {
        std::lock_guard<std::mutex> lock(uploadsMutex);
        uploadedWidths.clear();
        recording = true;
    }
    // Seven slots for eight devices: one device is bound to no slot and
    // never opened. The seven open ones, the three outside the tiles among
    // them, are the ones waited for.
    std::vector<mfsim::DeviceId> open;
    std::vector<std::uint64_t> delivered;
    for (const mfsim::DeviceId id : devices) {
        const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
        if (stats.openSources > 0) {
            open.push_back(id);
            delivered.push_back(stats.framesDelivered);
        }
    }
    ASSERT_EQ(open.size(), 7u) << "the cameras of slots 2 to 8 capture";
    const auto until = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    const auto everyCameraDeliveredTwice = [&] {
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (mfsim::GetDeviceStats(open[i]).framesDelivered < delivered[i] + 2) {
                return false;
            }
        }
        return true;
    };
    while (std::chrono::steady_clock::now() < until) {
        host->ProcessFrame(instance);
        const bool done = everyCameraDeliveredTwice();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) {
            host->ProcessFrame(instance);
            break;
        }
    }
    EXPECT_TRUE(everyCameraDeliveredTwice()) << "frames came while uploads were recorded";
    std::set<int> uploaded;
    {
        std::lock_guard<std::mutex> lock(uploadsMutex);
        recording = false;
        uploaded = uploadedWidths;
    }
    std::set<int> expected;
    for (const int camera : inTiles) {
        expected.insert(CameraWidth(camera) / 2);
    }
    EXPECT_EQ(uploaded, expected);

    host->Deinstantiate(instance);
    for (const std::string& violation : host->TakeStateViolations()) {
        ADD_FAILURE() << "GL state not handed back: " << violation;
    }
    host->Deinitialise();
    host.reset();
    context.reset();
    mfsim::Reset();
    zelvane::testclock::Reset();
}

} // namespace
