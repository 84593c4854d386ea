// Random host traffic on live instances through plugMain's raw calls:
// parameter values (element values of the instance's own lists, ordinary
// values and float bit patterns no host should send but some do), and the
// read-side calls a host's interface thread makes (values, display texts,
// element lists, visibility, events, ranges).
//
// Threads: one HostTraffic per calling thread. The calls need no GL context;
// the caller keeps the instance alive for the call.
#pragma once

#include "TestHost.h"

#include <cstdint>
#include <random>

namespace zelvane::stress {

class HostTraffic {
public:
    HostTraffic(zelvane::testhost::PluginHost& host, std::uint64_t seed)
        : host_(host), rng_(seed) {}

    // A parameter number: mostly 0 ... 29, now and then one past the table.
    FFUInt32 RandomIndex();
    // A value for parameter `index` of `instance`.
    float RandomValue(FFInstanceID instance, FFUInt32 index);
    // One random call; returns a short name of what it did.
    const char* RandomCall(FFInstanceID instance);

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

private:
    void SetRaw(FFInstanceID instance, FFUInt32 index, float value);

    zelvane::testhost::PluginHost& host_;
    std::mt19937_64 rng_;
};

} // namespace zelvane::stress
