// One Media Foundation capture device delivering frames: the CaptureSource of
// the Media Foundation backend. This file holds the source's lifecycle; the
// capture thread is MFConnection, what it publishes is MFSourceState, and
// what failure codes mean is MFFailures.
//
// Threads:
//  - Created by MFBackend::Open on a host render thread (under the hub's main
//    lock); construction opens nothing. Start and Stop are called by the hub
//    (its thread, or a render thread inside AcquireSource); GetFrame,
//    GetState, GetStatusText, GetFormats, SetFormat and GetFormatsVersion from
//    any thread, and none of them waits for capture.
//  - Each Start begins a run (CaptureRun): a supervising thread that keeps
//    one connection thread (MFConnection) going. The connection thread is a
//    member of the COM multithreaded apartment with its own MFStartup; all
//    Media Foundation calls except Shutdown run on it. The supervisor shuts
//    a stalled connection's device down and replaces a connection stuck in
//    the device (see CaptureRun.h).
//  - A source opened with a ThreadLauncher (as MFBackend opens them) does not
//    create that thread in Start: Start stores Connecting and posts the
//    creation to the launcher thread, so the caller never waits for a thread
//    to be created. Stop cancels a launch still waiting, or waits for one in
//    progress. Without a launcher Start creates the thread itself.
//  - Stop never waits on the device: it asks the run to stop (which shuts the
//    device source down) and waits at most kStopWaitMs for the thread. A
//    thread still inside the device then (a read that Shutdown does not end,
//    an open that takes seconds) is handed to the reaper (CaptureReaper.h):
//    it ends by itself later, publishing nothing, with its own references to
//    the run and the published state. The supervisor hands a connection
//    thread it gives up to the reaper in the same way.
//
// Locks: none of its own besides those of MFSourceState and CaptureRun.
// thread, session and started are written by Start, Stop and the launch
// job; the hub serialises Start and Stop, and a launch job runs only between
// a Start and the Cancel in the next Stop, whose return orders its writes
// before Stop's reads (see ThreadLauncher).
//
// After Stop returns: no thread of the source publishes any more, GetFrame
// returns false and GetState reports Idle. The status text, the format list
// with its version and the frame counter survive Stop, so sequence numbers
// continue after a new Start.
//
// States: Connecting from Start (also while the launch waits); Live with each
// frame; NoSignal reported for Live with the last frame older than 1.2 s, and
// for a Connecting source whose connection was configured more than 3 s ago
// without a frame yet (a known failure stays reported through its retries,
// whatever their first frame does); InUseElsewhere or AccessBlocked when
// opening or reading fails with a code that says so; Error for other
// failures; Offline when the device is gone.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/mf/CaptureRun.h"
#include "capture/mf/MFSourceState.h"
#include "capture/mf/ThreadLauncher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelvane {

class MFSource final : public CaptureSource {
public:
    // Longest time Stop waits for the capture thread before handing it to
    // the reaper.
    static constexpr int kStopWaitMs = 10;

    // `symbolicLink` is the device's link without the "mf:" prefix.
    explicit MFSource(WString symbolicLink);
    // Starts its capture threads through `launcher` (null: in Start itself).
    MFSource(WString symbolicLink, std::shared_ptr<ThreadLauncher> launcher);
    // Stops capture (as Stop) before anything is released.
    ~MFSource() override;

    // Completes a stop that was requested but not yet waited for first.
    void Start() override;
    void Stop() override;
    void RequestStop() override;
    bool GetFrame(CaptureFrame& out) override;
    std::int32_t GetState() override;
    std::string GetStatusText() override;
    std::vector<std::string> GetFormats() override;
    void SetFormat(std::int32_t index) override;
    std::int32_t GetFormatsVersion() override;
    // Frames go into `memory` from the next copy on; see CaptureSource.
    bool SetFrameMemory(const std::shared_ptr<FrameMemory>& memory) override;

private:
    // Tests and benchmarks feed buffers by hand and observe private state
    // through it (tests/support/MFSourceProbe.h).
    friend class MFSourceProbe;

    // Creates the capture thread of `run` unless a stop came first. On the
    // launcher thread, or in Start without a launcher.
    void Launch(const std::shared_ptr<CaptureRun>& run);

    const WString symbolicLink;
    const std::shared_ptr<ThreadLauncher> launcher; // may be null
    const std::shared_ptr<MFSourceState> state;
    std::thread thread;                  // Start, Stop and the launch job
    std::shared_ptr<CaptureRun> session; // the current run; Start and Stop only
    bool started = false;                // from Start to the next Stop
};

} // namespace zelvane
