// Hosts may set parameters from one thread while another renders. Run under
// ThreadSanitizer (label "concurrency"): parameter changes race with frames,
// event polls and list rebuilds, and the instance must stay consistent.
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"

#include <atomic>
#include <thread>

namespace plugintest {
namespace {

class ConcurrentParameters : public SimulatedHostTest {};

TEST_F(ConcurrentParameters,
       ParametersSetOnAnotherThreadWhileFramesRenderKeepTheInstanceConsistent) {
    mfsim::DeviceSpec deviceSpec;
    deviceSpec.friendlyName = mfsim::Utf16("Desk Cam");
    deviceSpec.symbolicLink = mfsim::Utf16("\\\\?\\usb#desk");
    deviceSpec.nativeTypes = {VideoMode(64, 36)};
    deviceSpec.picture = mfsim::PictureMode::FastPattern;
    mfsim::AddDevice(deviceSpec);
    Instantiate();
    Set(kParamTransition, 1);
    Set(kParamShowStats, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread setter([&] {
        zelvane::testhost::PluginHost& h = *host;
        for (int i = 0; !stop.load(); ++i) {
            RawSet(h, instance, kParamCameras, static_cast<float>(i % 9));
            RawSet(h, instance, kParamCamera, static_cast<float>(i % 5));
            RawSet(h, instance, kParamCam1 + i % 8, 1);
            RawSet(h, instance, kParamCam1 + i % 8, 0);
            RawSet(h, instance, kParamNextCamera, static_cast<float>(i % 2));
            RawSet(h, instance, kParamFormat, static_cast<float>(i % 4));
            RawSet(h, instance, kParamFadeTime, 0.02f * static_cast<float>(i % 10));
            RawSet(h, instance, kParamView, i % 3 == 0 ? 3.0f : 0.0f);
            RawSet(h, instance, kParamCam1Source + i % 8, i % 7 == 0 ? 100000.0f : 0.0f);
            if (i % 50 == 0) {
                RawSet(h, instance, kParamRefreshInputs, 1);
            }
            (void)RawGet(h, instance, kParamCamera);
            (void)RawGet(h, instance, kParamCam1 + i % 8);
            rounds.fetch_add(1);
        }
    });

    for (int frame = 0; frame < 100; ++frame) {
        ASSERT_EQ(Frame(), FF_SUCCESS);
        TakeEvents();
    }
    // Let the setter finish some rounds even on a slow machine.
    while (rounds.load() < 20) {
        std::this_thread::yield();
    }
    stop = true;
    setter.join();

    // Settled: the next frames bring the selection back inside the count.
    Frames(2);
    const float cameras = Get(kParamCameras);
    EXPECT_GE(cameras, 1.0f);
    EXPECT_LE(cameras, 8.0f);
    EXPECT_LT(Get(kParamCamera), cameras);
    EXPECT_EQ(host->GetNumElements(kParamCamera, instance), static_cast<FFUInt32>(cameras));
}

} // namespace
} // namespace plugintest
