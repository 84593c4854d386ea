// Element lists read and rebuilt by different host threads. Run under
// ThreadSanitizer (label "concurrency"); under AddressSanitizer a name freed
// before the host copied it is a use after free.
#include "HostFixture.h"

#include "plugin/ParamValues.h"

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace plugintest {
namespace {

// A name the "Format" list of an instance without cameras can hold.
bool IsFormatListName(const std::string& name) {
    return name == "Auto" || name == "-" || name.starts_with("Saved format ");
}

class ConcurrentLists : public HostTest {};

TEST_F(ConcurrentLists, ElementNamesReadOnAnotherThreadStayValidWhileFramesRebuildTheList) {
    Instantiate();
    Frames(1);
    std::atomic<int> framesDone{0};
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> badNames{0};
    std::thread reader([&] {
        zelvane::testhost::PluginHost& h = *host;
        while (!stop.load()) {
            const FFUInt32 count = h.GetNumElements(kParamFormat, instance);
            if (count == 0 || count == FF_FAIL) {
                continue;
            }
            GetParameterElementNameStruct request{kParamFormat, count - 1};
            const auto* name = static_cast<const char*>(
                h.CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, &request, instance).PointerValue);
            // The host copies a little later: two frames have rebuilt the
            // list meanwhile.
            const int seen = framesDone.load();
            while (framesDone.load() < seen + 2 && !stop.load()) {
                std::this_thread::yield();
            }
            if (name == nullptr) {
                continue; // the list had become shorter
            }
            if (!IsFormatListName(std::string(name))) {
                badNames.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });

    // Every frame replaces the list: each "Format" value beyond it has an
    // entry of its own.
    for (int frame = 0; frame < 100000 && (frame < 300 || reads.load() < 100); ++frame) {
        Set(kParamFormat, static_cast<float>(1 + frame % 24));
        ASSERT_EQ(Frame(), FF_SUCCESS);
        framesDone.fetch_add(1);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(badNames.load(), 0);
    EXPECT_GE(reads.load(), 100);
}

TEST_F(ConcurrentLists, HostThreadsSettingCamerasAtOnceLeaveTheListBuiltForTheLastValue) {
    Instantiate();
    constexpr int kRounds = 600;
    constexpr int kSetters = 3;
    // Each round: the setters store their values at once (each rebuild
    // waits for the one before it, so rebuilds queue up in any order), then
    // the check. A reader polls the lists throughout, as a host's UI does.
    std::barrier start(kSetters + 1);
    std::barrier done(kSetters + 1);
    auto setter = [&](int which) {
        zelvane::testhost::PluginHost& h = *host;
        for (int round = 0; round < kRounds; ++round) {
            start.arrive_and_wait();
            RawSet(h, instance, kParamCameras, static_cast<float>(1 + (round + 3 * which) % 8));
            done.arrive_and_wait();
        }
    };
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            for (int k = 0; k < kMaxCameras; ++k) {
                (void)host->GetVisibility(kParamCam1 + k, instance);
            }
            (void)host->GetNumElements(kParamCamera, instance);
        }
    });
    std::vector<std::thread> setters;
    for (int which = 0; which < kSetters; ++which) {
        setters.emplace_back(setter, which);
    }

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
    for (std::thread& t : setters) {
        t.join();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(stale, 0) << "rounds whose Camera list or visibility missed the last count";
}

} // namespace
} // namespace plugintest
