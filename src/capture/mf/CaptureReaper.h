// Capture threads that did not end within Stop's short wait (a read that the
// device's Shutdown does not end, an open that takes seconds): Stop hands
// them over here and returns; they end by themselves later and are joined
// then. Only the library's unloading (FF_DEINITIALISE, through the backend's
// destruction) waits for them, and only for a bounded time.
//
// Threads: any thread may hand a thread over or wait. One mutex guards the
// list; it is never held while joining a thread that has not ended.
#pragma once

#include "capture/mf/CaptureRun.h"
#include "capture/mf/CaptureSession.h"

#include <chrono>
#include <memory>
#include <thread>

namespace zelvane {

// Takes `thread`, whose run is `session`; joins it once the session has
// ended. Threads handed over earlier that have ended meanwhile are joined
// here too.
void ReapCaptureThread(std::thread thread, const std::shared_ptr<CaptureSession>& session);
// The same for a run's supervising thread.
void ReapCaptureThread(std::thread thread, const std::shared_ptr<CaptureRun>& run);

// Joins the handed-over threads as they end: for at most `stuckBound` (real
// time) while every remaining one is stuck inside a device call (still
// there 50 ms after its stop was requested), for at most `finishingBound`
// while one is merely finishing. The
// threads still running then are detached and forgotten (a thread stuck in
// the device keeps its references; if it ever returns it publishes nothing).
// Returns how many were detached.
int WaitForReapedCaptureThreads(std::chrono::milliseconds stuckBound,
                                std::chrono::milliseconds finishingBound);

// Threads handed over and not yet joined or detached (for tests).
int ReapedCaptureThreadCount();

} // namespace zelvane
