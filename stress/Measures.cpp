#include "Measures.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace zelvane::stress {

void LatencyLog::Merge(const LatencyLog& other) {
    for (const auto& [kind, values] : other.samples_) {
        std::vector<float>& mine = samples_[kind];
        mine.insert(mine.end(), values.begin(), values.end());
    }
}

std::uint64_t LatencyLog::Count() const {
    std::uint64_t count = 0;
    for (const auto& entry : samples_) {
        count += entry.second.size();
    }
    return count;
}

std::map<std::string, LatencyLog::Summary> LatencyLog::Summarise() const {
    std::map<std::string, Summary> out;
    for (const auto& [kind, values] : samples_) {
        if (values.empty()) {
            continue;
        }
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) {
            const auto index = static_cast<std::size_t>(std::ceil(q * sorted.size())) - 1;
            return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]);
        };
        out[kind] = Summary{sorted.size(), sorted.back(), at(0.99), at(0.5)};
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
