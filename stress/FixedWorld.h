// A world of eight devices that never changes its cast: the same names and
// links for the whole run, each only unplugged, plugged back and switched
// between a few picture modes (announced, and silently through a new mode
// list of the same device). Nothing is invented, so whatever the plugin keeps
// should stay flat once every device has been seen in every mode: the run a
// memory band is asserted on.
//
// Threads: as ChaosWorld (one chaos thread calls Step; Counts and the
// destructor after it has ended).
#pragma once

#include "mfsim/World.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelvane::stress {

class FixedWorld {
public:
    static constexpr std::size_t kDevices = 8;

    explicit FixedWorld(std::uint64_t seed);

    // Plugs in the eight devices (`count` is ignored: the cast is fixed).
    void Populate(std::size_t count);
    // One unplug, replug or mode change of one device.
    void Step();
    // Every device plugged in again.
    void Calm();
    void RemoveAll();

    const std::map<std::string, std::uint64_t>& Counts() const { return counts_; }

private:
    struct Device {
        mfsim::DeviceId id = 0;
        bool plugged = true;
    };

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    void Count(const char* what) { ++counts_[what]; }

    std::mt19937_64 rng_;
    std::vector<Device> devices_;
    std::map<std::string, std::uint64_t> counts_;
};

} // namespace zelvane::stress
