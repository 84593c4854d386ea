#include "Measures.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace zelvane::stress {

namespace {

constexpr double kLowestMs = 1e-4; // the first bucket holds everything below
const double kLogStep = std::log(1.02);

std::size_t BucketOf(double ms) {
    if (!(ms > kLowestMs)) {
        return 0;
    }
    const auto bucket = static_cast<std::size_t>(std::log(ms / kLowestMs) / kLogStep) + 1;
    return std::min(bucket, LatencyLog::kBuckets - 1);
}

// The upper edge of a bucket, in ms.
double UpperEdge(std::size_t bucket) {
    return kLowestMs * std::exp(kLogStep * static_cast<double>(bucket));
}

} // namespace

void LatencyLog::Add(const std::string& kind, std::int64_t nanoseconds) {
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) {
        it = kinds_.emplace(kind, Histogram{}).first;
    }
    const double ms = static_cast<double>(nanoseconds) / 1e6;
    Histogram& histogram = it->second;
    ++histogram.count;
    histogram.maxMs = std::max(histogram.maxMs, ms);
    ++histogram.buckets[BucketOf(ms)];
}

void LatencyLog::Merge(const LatencyLog& other) {
    for (const auto& [kind, theirs] : other.kinds_) {
        Histogram& mine = kinds_[kind];
        mine.count += theirs.count;
        mine.maxMs = std::max(mine.maxMs, theirs.maxMs);
        for (std::size_t i = 0; i < kBuckets; ++i) {
            mine.buckets[i] += theirs.buckets[i];
        }
    }
}

std::uint64_t LatencyLog::Count() const {
    std::uint64_t count = 0;
    for (const auto& entry : kinds_) {
        count += entry.second.count;
    }
    return count;
}

std::map<std::string, LatencyLog::Summary> LatencyLog::Summarise() const {
    std::map<std::string, Summary> out;
    for (const auto& entry : kinds_) {
        // Named, not bound: a lambda below captures it.
        const auto& histogram = entry.second;
        if (histogram.count == 0) {
            continue;
        }
        // The q-quantile: the bucket holding the ceil(q * count)-th value.
        const auto at = [&](double q) {
            const auto rank = std::max<std::uint64_t>(
                1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(histogram.count))));
            std::uint64_t seen = 0;
            for (std::size_t i = 0; i < kBuckets; ++i) {
                seen += histogram.buckets[i];
                if (seen >= rank) {
                    return std::min(UpperEdge(i), histogram.maxMs);
                }
            }
            return histogram.maxMs;
        };
        out[entry.first] =
            Summary{static_cast<std::size_t>(histogram.count), histogram.maxMs, at(0.99), at(0.5)};
    }
    return out;
}

int ThreadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::int64_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::int64_t kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

double SlopeMiBPerMinute(const std::vector<std::pair<double, std::int64_t>>& samples) {
    if (samples.size() < 2) {
        return 0.0;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [t, kib] : samples) {
        const double y = static_cast<double>(kib) / 1024.0;
        sx += t;
        sy += y;
        sxx += t * t;
        sxy += t * y;
    }
    const double n = static_cast<double>(samples.size());
    const double denominator = n * sxx - sx * sx;
    if (denominator == 0.0) {
        return 0.0;
    }
    return (n * sxy - sx * sy) / denominator * 60.0;
}

} // namespace zelvane::stress
