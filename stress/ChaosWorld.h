// The stress program's simulated world: devices of the Media Foundation
// stand-in added, unplugged, replugged, removed, losing and regaining their
// signal, changing their picture mode (announced and silently) and failing in
// every way the stand-in can, at random. Some devices are exclusive (a second
// simultaneous open is refused), some open and deliver nothing (a capture
// card without a cable), and some are held by another application.
//
// The stand-in's real-machine switches (a read that outlives Shutdown, slow
// opens, documented negotiation, USB bandwidth, devices settling after their
// open, sleep and resume, stale current types, padded lengths, split samples)
// are turned on at random as well.
//
// Threads: one thread calls Step (the chaos thread); Counts and the
// destructor run after that thread has ended. The stand-in's own functions
// are thread-safe; the device bookkeeping here is the chaos thread's alone.
#pragma once

#include "mfsim/World.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelvane::stress {

struct ChaosOptions {
    std::size_t maxDevices = 10;
    bool silentModeChanges = true; // SetNativeTypes while streaming
};

class ChaosWorld {
public:
    ChaosWorld(std::uint64_t seed, ChaosOptions options);

    // Plugs in `count` devices to start with.
    void Populate(std::size_t count);
    // One random change of the world.
    void Step();
    // Clears every fault and world fault and brings every device's signal
    // back, so that the plugin can settle before the final checks.
    void Calm();
    // Removes every device the world added.
    void RemoveAll();

    // Changes made so far, by kind.
    const std::map<std::string, std::uint64_t>& Counts() const { return counts_; }

private:
    struct Device {
        mfsim::DeviceId id = 0;
        bool plugged = true;
        std::vector<mfsim::NativeType> modes; // the device's native mode list
        bool asleep = false;
    };

    void Add();
    // The real-machine switches of the stand-in, chosen at random.
    void RandomRealism();
    // Faults of a camera held by another application or refused access, at
    // the open, at the first read or mid-stream.
    void HeldElsewhere(const Device& device);
    mfsim::DeviceSpec RandomSpec();
    std::vector<mfsim::NativeType> RandomModes();
    mfsim::NativeType RandomMode();
    Device& RandomDevice();
    void Count(const char* what) { ++counts_[what]; }
    template <typename T> T Pick(const std::vector<T>& choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng_)];
    }
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    std::mt19937_64 rng_;
    ChaosOptions options_;
    std::vector<Device> devices_;
    std::uint32_t nextName_ = 1;
    std::map<std::string, std::uint64_t> counts_;
};

} // namespace zelvane::stress
