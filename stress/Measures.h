// What the stress program measures: call durations by kind (count, max,
// median, 99th percentile) and the process's threads and resident memory from /proc.
//
// Threads: a LatencyLog belongs to one thread; logs are merged after their
// threads have ended.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvane::stress {

// Call durations per kind in fixed memory: a histogram of log-spaced
// buckets 2 % wide (100 ns to about a minute; longer calls share the last), so an hours-long run
// keeps no sample list that grows with its calls; medians and 99th percentiles are the upper edge
// of their bucket (at most 2 % high), maxima exact.
class LatencyLog {
public:
    void Add(const std::string& kind, std::int64_t nanoseconds);
    void Merge(const LatencyLog& other);
    std::uint64_t Count() const;

    struct Summary {
        std::size_t count = 0;
        double maxMs = 0.0;
        double p99Ms = 0.0;
        double medianMs = 0.0;
    };
    std::map<std::string, Summary> Summarise() const;

    static constexpr std::size_t kBuckets = 1024;

private:
    struct Histogram {
        std::uint64_t count = 0;
        double maxMs = 0.0;
        std::vector<std::uint64_t> buckets = std::vector<std::uint64_t>(kBuckets);
    };
    std::map<std::string, Histogram, std::less<>> kinds_;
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
