// Which cameras a multiview uploads, on the real path: the plugin library
// through the test host and plugMain, eight simulated cameras of the Media
// Foundation stand-in (YUY2), each with its own frame size and colour; and
// by which path the frames of each pixel layout go up. The test executable
// exports glTexImage2D and glTexSubImage2D, so the plugin library's uploads
// come through here first and are recorded by size, and by whether they
// read client memory or a bound pixel-unpack buffer. It also exports
// glDrawArrays, glGetIntegerv and glGetFloatv, to count the draws and the
// scissor and clear-colour queries the plugin library makes in a frame.
#include "TestHost.h"
#include "common/Clock.h"
#include "mfsim/World.h"
#include "support/Patience.h"
#include "support/PluginHostEnd.h"

#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kCameraHeight = 36; // every camera; no label or slate has it
constexpr int CameraWidth(int i) {
    return 64 + 16 * i;
}

std::mutex uploadsMutex;
std::set<int> uploadedWidths; // guarded by uploadsMutex
bool recording = false;       // guarded by uploadsMutex
// Camera uploads by (width, height) in texels: from client memory, or from a
// bound pixel-unpack buffer; and the bytes the plugin handed the driver from
// client memory for them. Guarded by uploadsMutex.
std::set<std::pair<int, int>> fromClient;
std::set<std::pair<int, int>> fromBuffer;
std::uint64_t clientBytes = 0;

int BytesPerTexel(GLenum format) {
    switch (format) {
    case GL_RED:
        return 1;
    case GL_RG:
        return 2;
    default:
        return 4;
    }
}

// An upload with no pixels and no unpack buffer only allocates storage.
void Record(GLsizei width, GLsizei height, GLenum format, const void* pixels) {
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    const bool fromUnpackBuffer = unpackBuffer != 0;
    std::lock_guard<std::mutex> lock(uploadsMutex);
    if (!recording || (pixels == nullptr && !fromUnpackBuffer)) {
        return;
    }
    // Camera pictures (and the NV12 chroma plane) are the only textures of
    // these heights.
    if (height != kCameraHeight && height != (kCameraHeight + 1) / 2) {
        return;
    }
    if (height == kCameraHeight) {
        uploadedWidths.insert(width);
    }
    if (fromUnpackBuffer) {
        fromBuffer.insert({width, height});
    } else {
        fromClient.insert({width, height});
        clientBytes += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                       static_cast<std::uint64_t>(BytesPerTexel(format));
    }
}

template <typename F> F NextSymbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Draws and state queries the plugin library itself makes while `counting`
// is set (the test host's own calls are not counted). Render thread only.
struct PluginCalls {
    bool counting = false;
    const void* pluginBase = nullptr; // where the plugin library is loaded
    int draws = 0;
    int scissorBoxQueries = 0;
    int clearColourQueries = 0;
};
PluginCalls pluginCalls;

bool FromPlugin(const void* caller) {
    if (!pluginCalls.counting) {
        return false;
    }
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fbase == pluginCalls.pluginBase;
}

// The load address of the loaded plugin library, or null.
const void* PluginBase() {
    void* library = dlopen(ZELVANE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    Dl_info info{};
    void* entry = dlsym(library, "plugMain");
    const void* base = entry != nullptr && dladdr(entry, &info) != 0 ? info.dli_fbase : nullptr;
    dlclose(library);
    return base;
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
    Record(width, height, format, pixels);
    next(target, level, x, y, width, height, format, type, pixels);
}
__attribute__((visibility("default"))) void
glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
             GLint border, GLenum format, GLenum type, const void* pixels) {
    using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    static const Fn next = NextSymbol<Fn>("glTexImage2D");
    Record(width, height, format, pixels);
    next(target, level, internalFormat, width, height, border, format, type, pixels);
}
__attribute__((visibility("default"))) void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    using Fn = void (*)(GLenum, GLint, GLsizei);
    static const Fn next = NextSymbol<Fn>("glDrawArrays");
    if (FromPlugin(__builtin_return_address(0))) {
        ++pluginCalls.draws;
    }
    next(mode, first, count);
}
__attribute__((visibility("default"))) void glGetIntegerv(GLenum name, GLint* data) {
    using Fn = void (*)(GLenum, GLint*);
    static const Fn next = NextSymbol<Fn>("glGetIntegerv");
    if (name == GL_SCISSOR_BOX && FromPlugin(__builtin_return_address(0))) {
        ++pluginCalls.scissorBoxQueries;
    }
    next(name, data);
}
__attribute__((visibility("default"))) void glGetFloatv(GLenum name, GLfloat* data) {
    using Fn = void (*)(GLenum, GLfloat*);
    static const Fn next = NextSymbol<Fn>("glGetFloatv");
    if (name == GL_COLOR_CLEAR_VALUE && FromPlugin(__builtin_return_address(0))) {
        ++pluginCalls.clearColourQueries;
    }
    next(name, data);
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

// Simulated YUY2 cameras 0 ... count - 1, each of width CameraWidth(i) and
// the solid colour kColours[i]; empty when one cannot be made.
std::vector<mfsim::DeviceId> AddCameras(int count) {
    std::vector<mfsim::DeviceId> devices;
    for (int i = 0; i < count; ++i) {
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
        if (!mfsim::SetFixedPicture(id, static_cast<std::uint32_t>(CameraWidth(i)), kCameraHeight,
                                    bgrx)) {
            return {};
        }
        devices.push_back(id);
    }
    return devices;
}

// The plugin library in the test host over a fresh simulated world of
// `cameras` cameras (AddCameras) with one instance, the project clock
// standing still: on a loaded machine a frame can take longer than the 2 s
// after which the hub parks a camera no frame used. Torn down when it goes,
// with the GL state the plugin handed back checked.
struct FrozenWorld {
    std::unique_ptr<GLContext> context;
    std::unique_ptr<PluginHost> host;
    std::vector<mfsim::DeviceId> devices;
    FFInstanceID instance = nullptr;

    // False, with the reason as a test failure, when a piece cannot be made.
    bool Start(int cameras) {
        mfsim::Reset();
        zelvane::testclock::Reset();
        zelvane::testclock::Freeze();
        std::string error;
        context = GLContext::Create(kWidth, kHeight, &error);
        if (!context) {
            ADD_FAILURE() << "no GL context: " << error;
            return false;
        }
        host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
        if (!host || host->Initialise() != FF_SUCCESS) {
            ADD_FAILURE() << "the plugin does not load: " << error;
            return false;
        }
        devices = AddCameras(cameras);
        if (static_cast<int>(devices.size()) != cameras) {
            ADD_FAILURE() << "the cameras could not be made";
            return false;
        }
        instance = host->Instantiate(*context);
        if (instance == nullptr) {
            ADD_FAILURE() << "no instance";
            return false;
        }
        return true;
    }

    ~FrozenWorld() {
        zelvane::testsupport::EndPluginHost(host, context, {&instance, 1});
        mfsim::Reset();
        zelvane::testclock::Reset();
    }
};

// Quad 4 with "Cameras" 8 and camera 1 set to Off: the tiles show the first
// four cameras with a device (2, 3, 4, 5), and only the cameras in a tile are
// uploaded; the other three are polled for their state but not uploaded.
//
// The project clock stands still: on a loaded machine a frame can take longer
// than the 2 s after which the hub parks a camera no frame used, and a parked
// camera (its picture held on screen) neither captures nor delivers.
TEST(UploadSelection, Quad4WithEightCamerasUploadsOnlyTheFourInItsTiles) {
    FrozenWorld world;
    ASSERT_TRUE(world.Start(8));
    GLContext* const context = world.context.get();
    PluginHost* const host = world.host.get();
    const FFInstanceID instance = world.instance;
    const std::vector<mfsim::DeviceId>& devices = world.devices;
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
}

// A fade in the Program view uploads its old camera while it shows it, and
// not in the frame by which the fade has ended, although that camera has new
// frames: the picture of that frame needs only the new camera. The project
// clock stands still and moves only as the test says.
TEST(UploadSelection, AFadeUploadsItsOldCameraOnlyWhileItRuns) {
    constexpr FFUInt32 kParamCamera = 1;
    constexpr FFUInt32 kParamTransition = 20;
    constexpr FFUInt32 kParamFadeTime = 21;
    constexpr std::int64_t kMs = 1'000'000;
    FrozenWorld world;
    ASSERT_TRUE(world.Start(2));
    GLContext* const context = world.context.get();
    PluginHost* const host = world.host.get();
    const FFInstanceID instance = world.instance;
    const std::vector<mfsim::DeviceId>& devices = world.devices;
    host->SetFloat(instance, kParamCameras, 2.0f);
    host->SetFloat(instance, kParamView, 0.0f);
    host->SetFloat(instance, kParamTransition, 1.0f);
    host->SetFloat(instance, kParamFadeTime, 0.5f);

    // Frames of both cameras: the one on air, and the other one, bound.
    const auto shows = [&](int camera) {
        return CameraOfColour(context->ReadOutput().At(kWidth / 2, kHeight / 2)) == camera;
    };
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    while (!shows(0) && std::chrono::steady_clock::now() < deadline) {
        host->ProcessFrame(instance);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(shows(0));
    // Waits until camera k's device has delivered two frames more: a new
    // one is then ready whatever the capture thread still does.
    const auto newFrameOf = [&](int k) {
        const mfsim::DeviceId id = devices[static_cast<std::size_t>(k)];
        const std::uint64_t before = mfsim::GetDeviceStats(id).framesDelivered;
        const auto until = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
        while (mfsim::GetDeviceStats(id).framesDelivered < before + 2 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return mfsim::GetDeviceStats(id).framesDelivered >= before + 2;
    };
    // The widths uploaded in one host frame, `advance` later.
    const auto uploadsOfAFrame = [&](std::int64_t advance) {
        zelvane::testclock::Advance(advance);
        {
            std::lock_guard<std::mutex> lock(uploadsMutex);
            uploadedWidths.clear();
            recording = true;
        }
        host->ProcessFrame(instance);
        std::lock_guard<std::mutex> lock(uploadsMutex);
        recording = false;
        return uploadedWidths;
    };
    const int oldCamera = CameraWidth(0) / 2;
    const int newCamera = CameraWidth(1) / 2;

    // The cut to camera 2 fades from camera 1 for 0.5 s of the project clock.
    host->SetFloat(instance, kParamCamera, 1.0f);
    ASSERT_TRUE(newFrameOf(0) && newFrameOf(1));
    const std::set<int> fading = uploadsOfAFrame(0);
    EXPECT_EQ(fading.count(oldCamera), 1u) << "the fade's first frame shows camera 1";
    ASSERT_TRUE(newFrameOf(0) && newFrameOf(1));
    EXPECT_EQ(uploadsOfAFrame(300 * kMs).count(oldCamera), 1u) << "still fading";
    ASSERT_TRUE(newFrameOf(0) && newFrameOf(1));
    const std::set<int> ended = uploadsOfAFrame(300 * kMs);
    EXPECT_EQ(ended.count(oldCamera), 0u) << "the fade has ended by this frame";
    EXPECT_EQ(ended.count(newCamera), 1u);
    EXPECT_TRUE(shows(1));
}

// A Grid 8 frame through the plugin, letterboxed pictures with labels and
// borders: three draws per tile however many rectangles a tile shades (the
// picture alone, its label over the letterbox's black, the border), no scissor box
// query per tile (only the background's clear reads the host's box, once a
// frame) and no clear colour query at all.
TEST(DrawCalls, AGrid8FrameDrawsThreeTimesPerTileAndQueriesNoScissorPerTile) {
    FrozenWorld world;
    ASSERT_TRUE(world.Start(8));
    GLContext* const context = world.context.get();
    PluginHost* const host = world.host.get();
    const FFInstanceID instance = world.instance;
    host->SetFloat(instance, kParamCameras, 8.0f);
    host->SetFloat(instance, kParamView, 7.0f); // Grid 8; pictures fitted (letterboxed)
    pluginCalls.pluginBase = PluginBase();
    ASSERT_NE(pluginCalls.pluginBase, nullptr);

    // Every tile shows its camera before the frames are counted.
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    bool allShown = false;
    while (!allShown && std::chrono::steady_clock::now() < deadline) {
        host->ProcessFrame(instance);
        const Image image = context->ReadOutput();
        allShown = true;
        for (int t = 0; t < 8; ++t) {
            allShown =
                allShown && CameraOfColour(image.At(kWidth / 8 + (t % 4) * kWidth / 4,
                                                    t < 4 ? 3 * kHeight / 4 : kHeight / 4)) >= 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(allShown) << "every tile shows a camera";

    constexpr int kFrames = 3;
    pluginCalls.counting = true;
    for (int i = 0; i < kFrames; ++i) {
        host->ProcessFrame(instance);
    }
    pluginCalls.counting = false;
    EXPECT_EQ(pluginCalls.draws, 3 * 8 * kFrames);
    EXPECT_LE(pluginCalls.scissorBoxQueries, kFrames);
    EXPECT_EQ(pluginCalls.clearColourQueries, 0);
}

// One camera of each layout the frames can have (RGB32 as Bgra32, YUY2,
// UYVY, NV12) in Quad 4. In a context with buffer storage (GL 4.4 or
// GL_ARB_buffer_storage) every camera's frames go up from the mapped buffers
// the capture side copied them into; in one without (this test also runs
// with the extension switched off in Mesa) every camera goes up from client
// memory and no upload reads a buffer. The pictures are checked in both.
TEST(UploadPath, EachLayoutGoesUpFromMappedBuffersExactlyWhereTheContextHasBufferStorage) {
    mfsim::Reset();
    std::string error;
    auto context = GLContext::Create(kWidth, kHeight, &error);
    ASSERT_NE(context, nullptr) << error;
    // The context's own version and list (GLEW's flags follow the entry
    // points when glewExperimental is set).
    GLint major = 0;
    GLint minor = 0;
    GLint count = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool listed = false;
    for (GLint i = 0; i < count; ++i) {
        listed = listed || std::string(reinterpret_cast<const char*>(glGetStringi(
                               GL_EXTENSIONS, static_cast<GLuint>(i)))) == "GL_ARB_buffer_storage";
    }
    const bool bufferStorage = listed || major > 4 || (major == 4 && minor >= 4);
    if (std::getenv("MESA_EXTENSION_OVERRIDE") != nullptr) {
        ASSERT_FALSE(bufferStorage) << "the override left buffer storage in the context: GL "
                                    << reinterpret_cast<const char*>(glGetString(GL_VERSION))
                                    << ", extension " << (listed ? "listed" : "not listed");
    }
    auto host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_EQ(host->Initialise(), FF_SUCCESS);
    struct Layout {
        mfsim::Subtype subtype;
        int width;
        std::vector<std::pair<int, int>> textures; // texel sizes of its uploads
    };
    const std::vector<Layout> layouts = {
        {mfsim::Subtype::RGB32, 64, {{64, kCameraHeight}}},
        {mfsim::Subtype::YUY2, 80, {{40, kCameraHeight}}},
        {mfsim::Subtype::UYVY, 96, {{48, kCameraHeight}}},
        {mfsim::Subtype::NV12, 112, {{112, kCameraHeight}, {56, (kCameraHeight + 1) / 2}}},
    };
    std::vector<mfsim::DeviceId> devices;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        mfsim::DeviceSpec camera;
        camera.friendlyName = mfsim::Utf16("Path Cam " + std::to_string(i + 1));
        camera.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_7e57&pid_02" + std::to_string(i));
        mfsim::NativeType type;
        type.width = static_cast<std::uint32_t>(layouts[i].width);
        type.height = kCameraHeight;
        type.frameRate = mfsim::Ratio{60, 1};
        type.subtype = layouts[i].subtype;
        camera.nativeTypes = {type};
        camera.picture = mfsim::PictureMode::FixedPicture;
        const mfsim::DeviceId id = mfsim::AddDevice(camera);
        const auto& c = kColours[i];
        std::vector<std::uint8_t> bgrx;
        for (int p = 0; p < layouts[i].width * kCameraHeight; ++p) {
            bgrx.insert(bgrx.end(), {c[2], c[1], c[0], 255});
        }
        ASSERT_TRUE(mfsim::SetFixedPicture(id, static_cast<std::uint32_t>(layouts[i].width),
                                           kCameraHeight, bgrx));
        devices.push_back(id);
    }
    const FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    host->SetFloat(instance, kParamCameras, 4.0f);
    host->SetFloat(instance, kParamView, 3.0f);
    host->SetFloat(instance, kParamResize, 7.0f);

    const int probes[4][2] = {{160, 270}, {480, 270}, {160, 90}, {480, 90}};
    std::set<int> shown;
    {
        std::lock_guard<std::mutex> lock(uploadsMutex);
        fromClient.clear();
        fromBuffer.clear();
        clientBytes = 0;
        recording = true;
    }
    // Until every camera is on screen and each went up at least a few times
    // (the first frames of a camera find no mapped buffer yet).
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    std::vector<std::uint64_t> delivered(devices.size(), 0);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        host->ProcessFrame(instance);
        const Image image = context->ReadOutput();
        shown.clear();
        for (const auto& probe : probes) {
            shown.insert(CameraOfColour(image.At(probe[0], probe[1])));
        }
        ready = shown == std::set<int>{0, 1, 2, 3};
        for (std::size_t i = 0; i < devices.size(); ++i) {
            ready = ready && mfsim::GetDeviceStats(devices[i]).framesDelivered >= 8;
        }
        if (ready && bufferStorage) {
            std::lock_guard<std::mutex> lock(uploadsMutex);
            for (const Layout& layout : layouts) {
                for (const auto& texture : layout.textures) {
                    ready = ready && fromBuffer.count(texture) > 0;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(shown, (std::set<int>{0, 1, 2, 3})) << "every camera in its true colour";
    {
        std::lock_guard<std::mutex> lock(uploadsMutex);
        recording = false;
        for (const Layout& layout : layouts) {
            for (const auto& texture : layout.textures) {
                SCOPED_TRACE(std::to_string(texture.first) + " x " +
                             std::to_string(texture.second));
                if (bufferStorage) {
                    EXPECT_GT(fromBuffer.count(texture), 0u) << "never from a mapped buffer";
                } else {
                    EXPECT_GT(fromClient.count(texture), 0u) << "never uploaded";
                }
            }
        }
        if (!bufferStorage) {
            EXPECT_TRUE(fromBuffer.empty()) << "a buffer was read without buffer storage";
            EXPECT_GT(clientBytes, 0u);
        }
    }

    zelvane::testsupport::EndPluginHost(host, context, {&instance, 1});
    mfsim::Reset();
}

} // namespace
