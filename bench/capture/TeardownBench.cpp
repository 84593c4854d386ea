// How long stopping capture keeps the caller waiting, with 8 simulated
// cameras through the real hub and Media Foundation backend (over the
// stand-in), in each state a camera can be in when it is stopped:
//   live          frames arriving
//   reconnecting  every read fails; the capture thread waits to reopen
//   blocked read  no signal; the capture thread is blocked in ReadSample
//   unplugged     the device is gone; the thread waits between open attempts
//   never-ending  no signal, and the device's Shutdown does not end the blocked
//                 read (as real Windows may): Stop hands the thread over
//   slow open     the capture thread is inside a device open that takes 3 s
// Two measurements per state:
//   teardown  the last instance gives its 8 sources back and unregisters
//             (RemoveUser: the hub's last turn stops everything)
//   stop      Stop of one source while the other 7 keep running
// and a floor: 8 bare threads, each holding an opened stand-in device blocked
// in a read, ended the cheapest way the platform allows (Shutdown every
// source, join every thread). Both sides shut down the same number of device
// sources; the program checks that.
//
// Run: zelvane_teardown_bench [repetitions]   (default 15; prints medians, p95)
#include "capture/CaptureHub.h"
#include "capture/mf/CaptureReaper.h"
#include "capture/mf/ComRef.h"
#include "capture/mf/MFBackend.h"
#include "mfsim/World.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvane::CaptureHub;
using zelvane::CaptureSource;
using zelvane::ComRef;
using zelvane::InputState;

constexpr int kCameras = 8;
constexpr auto kPatience = 10s;

enum class CameraState { Live, Reconnecting, BlockedRead, Unplugged, NeverEnding, SlowOpen };
constexpr CameraState kStates[] = {CameraState::Live,        CameraState::Reconnecting,
                                   CameraState::BlockedRead, CameraState::Unplugged,
                                   CameraState::NeverEnding, CameraState::SlowOpen};

const char* Name(CameraState state) {
    switch (state) {
    case CameraState::Live:
        return "live";
    case CameraState::Reconnecting:
        return "reconnecting";
    case CameraState::BlockedRead:
        return "blocked read";
    case CameraState::Unplugged:
        return "unplugged";
    case CameraState::NeverEnding:
        return "never-ending";
    case CameraState::SlowOpen:
        return "slow open";
    }
    return "?";
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "teardown bench: %s\n", what);
    std::exit(1);
}

template <typename Condition> void WaitFor(Condition done, const char* what) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline) {
            Fail(what);
        }
        std::this_thread::sleep_for(1ms);
    }
}

std::string Link(int i) {
    return "bench-cam-" + std::to_string(i);
}

std::vector<mfsim::DeviceId> AddCameras() {
    mfsim::Reset();
    std::vector<mfsim::DeviceId> ids;
    for (int i = 0; i < kCameras; ++i) {
        mfsim::DeviceSpec device;
        device.friendlyName = mfsim::Utf16("Bench Cam " + std::to_string(i));
        device.symbolicLink = mfsim::Utf16(Link(i));
        mfsim::NativeType mode;
        mode.width = 320;
        mode.height = 180;
        mode.frameRate = mfsim::Ratio{60, 1};
        device.nativeTypes = {mode};
        device.picture = mfsim::PictureMode::FastPattern;
        ids.push_back(mfsim::AddDevice(device));
    }
    return ids;
}

std::uint64_t Shutdowns(const std::vector<mfsim::DeviceId>& ids) {
    std::uint64_t total = 0;
    for (mfsim::DeviceId id : ids) {
        total += mfsim::GetDeviceStats(id).shutdowns;
    }
    return total;
}

// A hub with 8 started sources, all brought into `state`.
struct Rig {
    std::vector<mfsim::DeviceId> ids;
    std::unique_ptr<CaptureHub> hub;
    std::vector<zelvane::SourceLease> sources;

    explicit Rig(CameraState state) : ids(AddCameras()) {
        hub = std::make_unique<CaptureHub>(
            std::vector<zelvane::BackendFactory>{zelvane::CreateMFBackend});
        hub->AddUser();
        for (int i = 0; i < kCameras; ++i) {
            auto source = hub->AcquireSource("mf:" + Link(i));
            if (!source) {
                Fail("no source");
            }
            sources.push_back(std::move(source));
        }
        for (auto& source : sources) {
            zelvane::CaptureFrame frame;
            WaitFor([&] { return source->GetFrame(frame); }, "no first frame");
        }
        for (int i = 0; i < kCameras; ++i) {
            const mfsim::DeviceId id = ids[static_cast<std::size_t>(i)];
            auto& source = *sources[static_cast<std::size_t>(i)];
            switch (state) {
            case CameraState::Live:
                break;
            case CameraState::Reconnecting:
                mfsim::InjectFault(id, mfsim::Fault::ReadFails, mfsim::kAlways);
                WaitFor([&] { return source.GetState() == static_cast<int>(InputState::Error); },
                        "not reconnecting");
                break;
            case CameraState::BlockedRead:
                mfsim::SetSignal(id, mfsim::Signal::LostBlocking);
                if (!mfsim::WaitForPendingRead(id, kPatience)) {
                    Fail("no blocked read");
                }
                break;
            case CameraState::Unplugged:
                mfsim::Unplug(id);
                WaitFor([&] { return source.GetState() == static_cast<int>(InputState::Offline); },
                        "not offline");
                break;
            case CameraState::NeverEnding: {
                mfsim::Realism realism;
                realism.shutdownRead = mfsim::ShutdownRead::Never;
                mfsim::SetRealism(realism);
                mfsim::SetSignal(id, mfsim::Signal::LostBlocking);
                if (!mfsim::WaitForPendingRead(id, kPatience)) {
                    Fail("no blocked read");
                }
                break;
            }
            case CameraState::SlowOpen: {
                mfsim::Realism realism;
                realism.deviceCreationDelay = 3s;
                mfsim::SetRealism(realism);
                // One failed read: the thread reopens after 0.5 s, into the
                // 3 s open.
                mfsim::InjectFault(id, mfsim::Fault::ReadFails, 1);
                WaitFor([&] { return source.GetState() == static_cast<int>(InputState::Error); },
                        "not reopening");
                break;
            }
            }
        }
        // Let the threads settle into their waits (a slow open's thread into
        // the open, 0.5 s after its failed read).
        std::this_thread::sleep_for(state == CameraState::SlowOpen ? 700ms : 20ms);
    }

    // What an instance's destructor does, timed from the first release.
    double Teardown() {
        const auto start = Clock::now();
        for (auto& source : sources) {
            hub->ReleaseSource(source);
        }
        sources.clear();
        hub->RemoveUser();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    double StopOne() {
        const auto start = Clock::now();
        sources.front()->Stop();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (auto& source : sources) {
            hub->ReleaseSource(source);
        }
        sources.clear();
        hub->RemoveUser();
        return ms;
    }
};

// The floor: each thread opens its device and blocks in a read; the caller
// shuts every source down and joins every thread.
double Floor() {
    const std::vector<mfsim::DeviceId> ids = AddCameras();
    for (mfsim::DeviceId id : ids) {
        mfsim::SetSignal(id, mfsim::Signal::LostBlocking);
    }
    std::vector<IMFMediaSource*> opened(kCameras, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kCameras; ++i) {
        threads.emplace_back([i, &opened, &ready] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            MFStartup(MF_VERSION, MFSTARTUP_LITE);
            {
                ComRef<IMFAttributes> attributes;
                MFCreateAttributes(attributes.Put(), 2);
                attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
                const std::u16string link = mfsim::Utf16(Link(i));
                attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                      reinterpret_cast<LPCWSTR>(link.c_str()));
                IMFMediaSource* source = nullptr;
                MFCreateDeviceSource(attributes.Get(), &source);
                ComRef<IMFSourceReader> reader;
                MFCreateSourceReaderFromMediaSource(source, nullptr, reader.Put());
                opened[static_cast<std::size_t>(i)] = source;
                ready.fetch_add(1);
                DWORD flags = 0;
                ComRef<IMFSample> sample;
                reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr,
                                   sample.Put());
            }
            MFShutdown();
            CoUninitialize();
        });
    }
    WaitFor([&] { return ready.load() == kCameras; }, "floor threads not ready");
    for (mfsim::DeviceId id : ids) {
        if (!mfsim::WaitForPendingRead(id, kPatience)) {
            Fail("floor read not blocked");
        }
    }
    const std::uint64_t before = Shutdowns(ids);
    const auto start = Clock::now();
    for (IMFMediaSource* source : opened) {
        source->Shutdown();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (IMFMediaSource* source : opened) {
        source->Release();
    }
    if (Shutdowns(ids) - before != kCameras) {
        Fail("floor did not shut down every source");
    }
    return ms;
}

struct Summary {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto index =
            static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(index, values.size() - 1)];
    };
    return {at(0.5), at(0.95), values.back()};
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("8 cameras, %d repetitions each; times in ms (median / p95 / max)\n\n",
                repetitions);
    std::printf("%-14s %-26s %-26s\n", "state", "last-instance teardown", "single-source Stop");
    for (CameraState state : kStates) {
        std::vector<double> teardown;
        std::vector<double> stop;
        for (int r = 0; r < repetitions; ++r) {
            {
                Rig rig(state);
                teardown.push_back(rig.Teardown());
                // The same work as the floor: no connection left open.
                for (mfsim::DeviceId id : rig.ids) {
                    if (mfsim::GetDeviceStats(id).openSources != 0) {
                        Fail("teardown left a device source open");
                    }
                }
            }
            {
                Rig rig(state);
                stop.push_back(rig.StopOne());
            }
        }
        const Summary t = Summarise(teardown);
        const Summary s = Summarise(stop);
        std::printf("%-14s %6.2f / %6.2f / %6.2f     %6.2f / %6.2f / %6.2f\n", Name(state),
                    t.median, t.p95, t.max, s.median, s.p95, s.max);
    }
    std::vector<double> floor;
    for (int r = 0; r < repetitions; ++r) {
        floor.push_back(Floor());
    }
    const Summary f = Summarise(floor);
    std::printf("%-14s %6.2f / %6.2f / %6.2f     (8 blocked reads: Shutdown all, join all)\n",
                "floor", f.median, f.p95, f.max);
    // Threads handed over by Stop end once their devices are gone.
    mfsim::Reset();
    zelvane::WaitForReapedCaptureThreads(std::chrono::seconds(10), std::chrono::seconds(10));
    std::this_thread::sleep_for(4s); // detached ones (the slow opens) finish too
    const std::string problems = mfsim::DisciplineProblems();
    if (!problems.empty()) {
        std::fprintf(stderr, "discipline:\n%s", problems.c_str());
        return 1;
    }
    return 0;
}
