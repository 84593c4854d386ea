// Element lists read and rebuilt by different host threads. Run under
// ThreadSanitizer (label "concurrency"); under AddressSanitizer a name freed
// before the host copied it is a use after free.
#include "HostFixture.h"

#include "plugin/ParamValues.h"

#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>

namespace plugintest {
namespace {

// A host's set call without the test host's bookkeeping (which is not meant
// for two threads).
void RawSet(zelvane::testhost::PluginHost& host, FFInstanceID instance, FFUInt32 index,
            float value) {
    SetParameterStruct request{};
    request.ParameterNumber = index;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    FFMixed mixed{};
    mixed.UIntValue = bits;
    request.NewParameterValue = mixed;
    host.CallPointer(FF_SET_PARAMETER, &request, instance);
}

float RawGet(zelvane::testhost::PluginHost& host, FFInstanceID instance, FFUInt32 index) {
    const std::uint32_t bits = host.CallUInt(FF_GET_PARAMETER, index, instance).UIntValue;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A name the "Format" list of an instance without cameras can hold.
bool IsFormatListName(const std::string& name) {
    return name == "Auto" || name == "-" || name.starts_with("Saved format ");
}

class ConcurrentLists : public HostTest {};

TEST_F(ConcurrentLists, ElementNamesReadOnAnotherThreadStayValidWhileFramesRebuildTheList) {
    Instantiate();
    Frames(1);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> badNames{0};
    std::thread reader([&] {
        zelvane::testhost::PluginHost& h = *host;
        while (!stop.load()) {
            const FFUInt32 count = h.GetNumElements(kParamFormat, instance);
            for (FFUInt32 e = 0; e < count; ++e) {
                // Copied after the plugin's call returned, as hosts do; a
                // list replaced meanwhile may have fewer elements (nullopt).
                const std::optional<std::string> name = h.GetElementName(kParamFormat, e, instance);
                if (name && !IsFormatListName(*name)) {
                    badNames.fetch_add(1);
                }
                reads.fetch_add(1);
            }
        }
    });

    // Every frame replaces the list: each "Format" value beyond it has an
    // entry of its own.
    for (int frame = 0; frame < 300 || reads.load() < 1000; ++frame) {
        Set(kParamFormat, static_cast<float>(1 + frame % 24));
        ASSERT_EQ(Frame(), FF_SUCCESS);
        if (frame > 100000) {
            break;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(badNames.load(), 0);
    EXPECT_GE(reads.load(), 1000);
}

TEST_F(ConcurrentLists, TwoHostThreadsSettingCamerasLeaveTheListBuiltForTheLaterValue) {
    Instantiate();
    constexpr int kRounds = 400;
    // Three parties per round: the two setters, then the check.
    std::barrier start(3);
    std::barrier done(3);
    auto setter = [&](float first, float second) {
        zelvane::testhost::PluginHost& h = *host;
        for (int round = 0; round < kRounds; ++round) {
            start.arrive_and_wait();
            RawSet(h, instance, kParamCameras, round % 2 == 0 ? first : second);
            done.arrive_and_wait();
        }
    };
    std::thread one(setter, 2.0f, 7.0f);
    std::thread two(setter, 6.0f, 3.0f);

    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        done.arrive_and_wait();
        const int cameras = static_cast<int>(RawGet(*host, instance, kParamCameras));
        bool consistent =
            host->GetNumElements(kParamCamera, instance) == static_cast<FFUInt32>(cameras);
        for (int k = 0; k < kMaxCameras; ++k) {
            const FFUInt32 shown = k < cameras ? 1u : 0u;
            consistent = consistent && host->GetVisibility(kParamCam1 + k, instance) == shown &&
                         host->GetVisibility(kParamCam1Source + k, instance) == shown;
        }
        stale += consistent ? 0 : 1;
    }
    one.join();
    two.join();
    EXPECT_EQ(stale, 0) << "rounds whose Camera list or visibility missed the later count";
}

} // namespace
} // namespace plugintest
