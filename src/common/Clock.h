// The one clock of the system: signed 64-bit nanoseconds of the steady
// (monotonic) clock. Every time rule (fades, 1.2 s to NoSignal, 2 s parking,
// 3 s release and resume grace, polling intervals) reads time through
// SteadyNowNs(), never through std::chrono directly, so tests can drive it.
//
// Threads: callable from any thread at any rate; lock-free.
//
// On Linux the clock lives in a shared library of its own, so a test, the
// demo, the plugin library and the Media Foundation stand-in all read the same
// clock and a test can step it. Real waits (condition-variable timeouts,
// retry sleeps) stay real: only timestamps are affected by the test controls.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define ZELVANE_CLOCK_API
#else
#define ZELVANE_CLOCK_API __attribute__((visibility("default")))
#endif

namespace zelvane {

// Nanoseconds of the steady clock, plus any test offset, or the frozen test
// value while the clock is frozen.
ZELVANE_CLOCK_API std::int64_t SteadyNowNs();

namespace testclock {

// Adds `ns` to every later reading (real time keeps running). Negative
// amounts are ignored: the clock never goes backwards.
ZELVANE_CLOCK_API void Advance(std::int64_t ns);

// Stops the clock at its current reading; Advance() then moves it in exact
// steps. Useful for pixel tests of fades at exact fractions.
ZELVANE_CLOCK_API void Freeze();

// Lets the clock run again from where it stands (no jump backwards).
ZELVANE_CLOCK_API void Unfreeze();

// Back to real time with no offset. Only for test fixtures between tests;
// may jump backwards, so call it only while no clock-driven work is running.
ZELVANE_CLOCK_API void Reset();

} // namespace testclock
} // namespace zelvane
