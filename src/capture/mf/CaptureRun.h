// One run of a source, from Start to Stop: a supervising thread that keeps
// one connection thread (MFConnection) going and replaces a connection that
// is stuck inside the device.
//
// Why a supervisor: reads are synchronous, and on real machines a read can
// block without end (a camera whose machine slept, a device that stopped
// delivering), and the device's Shutdown is not documented to end it. The
// supervisor never calls into the device itself except Shutdown: when the
// connection has delivered nothing for its stall time it shuts the device
// source down (which ends the read where the platform does); if the read
// still has not returned a second later, the connection is abandoned to the
// reaper and a new one opens the device afresh.
//
// Threads: MFSource starts the supervisor (CaptureRun::Supervise) and stops
// it (RequestStop); both share this object. Locks: `mutex` guards
// `connection` and `ended`, pairs with `signal`; never held while calling
// into a connection's session (which has locks of its own) or joining.
#pragma once

#include "capture/mf/CaptureSession.h"
#include "capture/mf/MFSourceState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelvane {

class CaptureRun {
public:
    CaptureRun(WString symbolicLink, std::shared_ptr<MFSourceState> state,
               std::uint64_t firstConnection);

    // The supervising thread's body; marks the run ended last.
    void Supervise();

    bool Running() const { return running.load(); }
    // Ends the run: the current connection is asked to stop (its device source
    // is shut down) and the supervisor wakes. Any thread; never waits.
    void RequestStop();
    // Whether the supervisor ended within `timeout` (real time).
    bool WaitEnded(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<CaptureSession> CurrentConnection();

    const WString symbolicLink;
    const std::shared_ptr<MFSourceState> state;
    const std::uint64_t firstConnection;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::condition_variable signal;
    std::shared_ptr<CaptureSession> connection; // mutex
    bool ended = false;                         // mutex
};

} // namespace zelvane
