// No thread of the plugin lives without an instance: the threads the library
// starts for its instances (the capture hub's thread, the thread that
// launches capture threads, one capture thread per open camera, the short
// listing threads) have all ended when the host destroys the last instance,
// and the next instance starts them again. Counted through plugMain as a host
// sees it, from the threads of the process (Linux: /proc/self/task).
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"
#include "support/Patience.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <thread>

namespace plugintest {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

constexpr Rgba8 kRed{220, 30, 30, 255};
constexpr Rgba8 kBlue{30, 30, 220, 255};

// Threads of this process now.
std::ptrdiff_t ThreadCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
}

// A joined thread can stay listed for a moment while the kernel finishes its
// exit: waits until the count is down to `count` (false only after the test
// patience, a hang).
bool ThreadCountFallsTo(std::ptrdiff_t count) {
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    while (ThreadCount() > count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The project clock stands still: a camera no frame has used for 2 s is
// parked, its threads ended, and on a loaded machine a frame under the
// sanitizers can take that long, so with a running clock the count taken
// with two clips could miss the capture threads.
class ThreadLifetime : public FrozenClockHostTest {
protected:
    Rgba8 Centre() { return context->ReadPixel(kWidth / 2, kHeight / 2); }
};

TEST_F(ThreadLifetime, TheLastInstanceTakesEveryThreadOfOursAlongAndTheNextStartsThemAgain) {
    AddSolidCamera("Cam A", "\\\\?\\usb#vid_1234&pid_0001#a", kRed);
    AddSolidCamera("Cam B", "\\\\?\\usb#vid_1234&pid_0002#b", kBlue);
    // The library is loaded and initialised, the host's context exists: what
    // a host has before its first clip.
    // ThreadSanitizer starts a background thread of its own with the
    // process's first thread: one started and joined here puts it in the
    // count before the first instance.
    std::thread([] {}).join();
    const std::ptrdiff_t before = ThreadCount();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Two clips: one shows camera 1, the other camera 2.
        Instantiate();
        FFInstanceID second = host->Instantiate(*context);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(host->SetFloat(second, kParamCamera, 1.0f), FF_SUCCESS);
        EXPECT_TRUE(FramesUntil([&] { return Near(Centre(), kRed, 3); })) << Centre();
        EXPECT_TRUE(FramesUntil([&] {
            return host->ProcessFrame(second) == FF_SUCCESS && Near(Centre(), kBlue, 3);
        })) << Centre();
        // The hub's thread, the launcher and the two capture threads at least.
        const std::ptrdiff_t running = ThreadCount();
        EXPECT_GE(running, before + 4);

        // One clip goes: capture goes on for the other.
        EXPECT_EQ(host->Deinstantiate(second), FF_SUCCESS);
        EXPECT_GT(ThreadCount(), before);
        EXPECT_TRUE(FramesUntil([&] { return Near(Centre(), kRed, 3); })) << Centre();

        // The last clip goes: so does every thread of ours.
        EXPECT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
        instance = nullptr;
        EXPECT_TRUE(ThreadCountFallsTo(before))
            << ThreadCount() << " threads after the last instance, " << before
            << " before the first";
        std::printf("[ threads  ] round %d: %td before the first instance, %td with two, %td after "
                    "the last\n",
                    round, before, running, ThreadCount());
    }
}

} // namespace
} // namespace plugintest
