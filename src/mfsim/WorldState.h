// Internal state of the simulated world (not part of the public interface).
//
// Locks:
//   World::mutex        the device list and every Device field, the world
//                       faults and stats, and the state of every open media
//                       source and reader (MediaSourceState, ReaderState).
//                       Never held while pixels are drawn or copied.
//   World::taskMemMutex the set of CoTaskMem blocks handed out.
//   World::graveMutex   the quarantine of released objects.
//   Live counts and misuse counters are atomics and need no lock.
// Never two of these mutexes at once.
//
// Condition variables (both with World::mutex):
//   deviceChanged  readers blocked in ReadSample wait on it; notified when a
//                  device's signal, faults, plug state or a source's shutdown
//                  changes, and at Reset.
//   statsChanged   WaitForStats waits on it; notified when counters change.
#pragma once

#include "mfsim/World.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <unordered_set>

namespace mfsim::detail {

struct FaultSlot {
    int remaining = 0; // kAlways or a count
    HRESULT result = 0;
};

struct FixedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra; // top-down, tight
    std::uint64_t version = 0;
};

struct Device {
    DeviceId id = 0;
    DeviceSpec deviceSpec;
    bool plugged = true;
    bool removed = false;
    // Bumped by Unplug, RemoveDevice and Reset; a source opened under an
    // older generation has lost its device.
    std::uint64_t generation = 0;
    Signal signal = Signal::Present;
    std::shared_ptr<const FixedImage> fixed;
    std::array<FaultSlot, kFaultCount> faults{};
    // ChangeMediaType: readers apply a change whose serial is newer than
    // the one they have seen.
    std::uint64_t typeChangeSerial = 0;
    std::uint32_t changeWidth = 0;
    std::uint32_t changeHeight = 0;
    std::uint64_t frameCounter = 0; // frames delivered over the device's life
    // The last kDeliveriesKept frames handed out: frame number and the
    // steady-clock time (ns) at which ReadSample returned it, oldest
    // overwritten first.
    static constexpr std::size_t kDeliveriesKept = 64;
    std::array<std::pair<std::uint64_t, std::int64_t>, kDeliveriesKept> deliveries{};
    std::size_t nextDelivery = 0;
    // Sleep: sources opened under an older sleep serial hang (reads block
    // silently); `asleep` keeps the device out of the enumeration.
    std::uint64_t sleepSerial = 0;
    bool asleep = false;
    DeviceStats stats;
};

// Consumes one occurrence of a fault; returns its result code, or 0 when
// the fault is not armed. Caller holds World::mutex.
HRESULT TakeFault(Device& device, Fault fault);

class SimObject;
class ReaderImpl;

struct World {
    std::mutex mutex;
    std::condition_variable deviceChanged;
    std::condition_variable statsChanged;
    std::vector<std::shared_ptr<Device>> devices; // enumeration order
    DeviceId nextId = 1;
    std::array<FaultSlot, 2> worldFaults{};
    WorldStats stats;
    Pacing pacing = Pacing::RealTime;
    Realism realism;
    // Readers from creation to final release, for WaitForReadersCaughtUp.
    std::unordered_set<ReaderImpl*> readers;

    // Threads that have MFStartup in force (process-wide count).
    std::atomic<int> mfStarted{0};

    std::array<std::atomic<std::int64_t>, kObjectKindCount> live{};
    std::atomic<std::uint64_t> overReleases{0};
    std::atomic<std::uint64_t> callsOnReleased{0};
    std::atomic<std::uint64_t> strayFrees{0};
    std::atomic<std::uint64_t> sourcesNotShutDown{0};
    std::atomic<std::uint64_t> buffersReleasedLocked{0};
    std::atomic<std::uint64_t> unlocksWithoutLock{0};
    std::atomic<std::uint64_t> callsWithoutCom{0};
    std::atomic<std::uint64_t> callsWithoutStartup{0};
    std::atomic<std::uint64_t> unmatchedUninitialize{0};
    std::atomic<std::uint64_t> unmatchedShutdown{0};
    std::atomic<std::uint64_t> threadsEndedUnbalanced{0};

    std::mutex taskMemMutex;
    std::unordered_set<void*> taskMem;

    // Released objects stay readable for a while, so that a further Release
    // or call is detected and counted instead of touching freed memory.
    std::mutex graveMutex;
    std::deque<std::unique_ptr<SimObject>> grave;
};

World& TheWorld();

// The device with this id (not removed), or null. Caller holds World::mutex.
Device* FindDevice(World& world, DeviceId id);

// CoTaskMem blocks of the stand-in (CoTaskMemFree releases them).
void* AllocTaskMem(std::size_t bytes);

// Checks made by every creation function: fails while no thread has
// Media Foundation started; counts a calling thread that lacks COM or its
// own MFStartup. Returns S_OK or the failure.
HRESULT CheckPlatformCall();

// Real time between two looks at the project clock by code that waits for
// it to move (the clock has no notification of its own).
inline constexpr std::chrono::milliseconds kClockPollInterval{2};

// The clock of MFGetSystemTime and of the samples' device time stamps:
// std::chrono::steady_clock in 100 ns units; with ProjectClock pacing, the
// project clock (zelvane::SteadyNowNs) in 100 ns units, whose frame slots the
// cameras then follow.
MFTIME ToSampleClock(std::chrono::steady_clock::time_point time);
// Takes World::mutex (reads the pacing): never call with it held.
MFTIME SampleClockNow();

// Frame period of a native type: its rate, or 30 per second when it has
// none; clamped to 100 us .. 10 s.
std::chrono::nanoseconds FramePeriod(const NativeType& type);

} // namespace mfsim::detail
