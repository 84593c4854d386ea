// What the stress program measures: call durations by kind (count, max,
// 99th percentile) and the process's threads and resident memory from /proc.
//
// Threads: a LatencyLog belongs to one thread; logs are merged after their
// threads have ended.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvane::stress {

class LatencyLog {
public:
    void Add(const std::string& kind, std::int64_t nanoseconds) {
        samples_[kind].push_back(static_cast<float>(nanoseconds / 1e6));
    }
    void Merge(const LatencyLog& other);
    std::uint64_t Count() const;

    struct Summary {
        std::size_t count = 0;
        double maxMs = 0.0;
        double p99Ms = 0.0;
        double medianMs = 0.0;
    };
    std::map<std::string, Summary> Summarise() const;

private:
    std::map<std::string, std::vector<float>> samples_; // milliseconds
};

// Threads of this process right now (entries of /proc/self/task).
int ThreadCount();
// The names of this process's threads.
std::vector<std::string> ThreadNames();
// Resident set size in KiB (VmRSS of /proc/self/status); 0 when unknown.
std::int64_t ResidentKiB();

// Least-squares slope of (seconds, KiB) samples in MiB per minute.
double SlopeMiBPerMinute(const std::vector<std::pair<double, std::int64_t>>& samples);

} // namespace zelvane::stress
