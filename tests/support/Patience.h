// How long a test waits for something that must happen. Tests wait for an
// event (a frame, a state, a counter, a hub turn, a thread's end) or step the
// project clock; they never bet on how much gets done in some amount of real
// time. This patience only turns a hang into a failure: it is far beyond what
// a working test needs on a machine loaded by other builds and slowed down by
// a sanitizer, so such a machine makes a test slower, never a failure.
// CTest's time-out of every suite that waits is longer still.
#pragma once

#include <chrono>

namespace zelvane::testsupport {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

} // namespace zelvane::testsupport
