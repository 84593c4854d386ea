#include "common/Clock.h"

#include <atomic>
#include <chrono>

namespace zelvane {
namespace {

// Offset added to the real steady clock; changed only by the test controls.
std::atomic<std::int64_t> g_offsetNs{0};
// While frozen, readings return g_frozenNs.
std::atomic<bool> g_frozen{false};
std::atomic<std::int64_t> g_frozenNs{0};

std::int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::int64_t SteadyNowNs() {
    if (g_frozen.load()) {
        return g_frozenNs.load();
    }
    return RealNowNs() + g_offsetNs.load();
}

namespace testclock {

void Advance(std::int64_t ns) {
    if (ns <= 0) {
        return;
    }
    g_offsetNs.fetch_add(ns);
    g_frozenNs.fetch_add(ns);
}

void Freeze() {
    g_frozenNs.store(RealNowNs() + g_offsetNs.load());
    g_frozen.store(true);
}

void Unfreeze() {
    if (!g_frozen.load()) {
        return;
    }
    // Continue from the frozen reading: offset = frozen - real.
    g_offsetNs.store(g_frozenNs.load() - RealNowNs());
    g_frozen.store(false);
}

void Reset() {
    g_frozen.store(false);
    g_offsetNs.store(0);
    g_frozenNs.store(0);
}

} // namespace testclock
} // namespace zelvane
