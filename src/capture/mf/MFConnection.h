// The capture thread of a Media Foundation source: it opens the device,
// negotiates the output, reads, copies and publishes frames, and reopens the
// device after failures, until its run is stopped.
//
// Threads: everything here runs on the one capture thread of a run, which
// owns this object; its fields need no lock. It reaches other threads only
// through the run's CaptureSession (stop request, device source for Stop)
// and the source's MFSourceState (publication), both shared, so that a
// thread Stop handed to the reaper keeps what it uses.
#pragma once

#include "capture/mf/CaptureSession.h"
#include "capture/mf/FrameCopy.h"
#include "capture/mf/MFPlatform.h"
#include "capture/mf/MFSourceState.h"
#include "capture/CaptureModel.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zelvane {

class MFConnection {
public:
    // `stalledBefore`: the connection replaces one that stalled, so the
    // source keeps showing NoSignal until a frame comes.
    MFConnection(WString link, std::shared_ptr<MFSourceState> sourceState,
                 std::shared_ptr<CaptureSession> captureSession, bool stalledBefore = false);
    MFConnection(const MFConnection&) = delete;
    MFConnection& operator=(const MFConnection&) = delete;
    ~MFConnection();

    // The thread's whole life: COM and Media Foundation start-up, connections
    // until the run is stopped, clean-up; marks the session ended last.
    void Run();

private:
    enum class LoopEnd { Ended, ReadFailed, TypeRefused, Stalled };
    enum class CopyOutcome { Copied, Dropped, TypeRefused };

    // One connection to the device; false when the thread must end.
    bool RunConnection();
    // Selects the chosen native mode (format k >= 1), then the output: the
    // device's own YCbCr layout when it has one, else 32-bit RGB.
    HRESULT Negotiate(std::int32_t connectionFormat);
    bool SetNativeOutput();
    HRESULT RequestRgbOutput();
    bool ConfigureOutput();
    void PublishFormatList();
    LoopEnd ReadLoop(std::int32_t connectionFormat);
    CopyOutcome DeliverBuffer(IMFMediaBuffer* buffer, IMFSample* sample);
    bool EndConnection(LoopEnd end);
    bool OpenFailure(HRESULT hr);
    void ReleaseConnection();
    // No frame for this long (project clock) is a stall of a live
    // connection: max(2 s, 4 frame intervals).
    std::int64_t StallAfterNs() const;

    const WString symbolicLink;
    const std::shared_ptr<MFSourceState> state;
    const std::shared_ptr<CaptureSession> session;

    IMFSourceReader* reader = nullptr; // owned reference
    IMFMediaSource* source = nullptr;  // owned reference, also held by the session
    PictureFormat format;
    double frameRate = 0.0; // of the current output, 0 when unknown
    // Buffer shapes seen to work with the current output type, per copy path.
    std::optional<BufferShape> confirmed2D;
    std::optional<BufferShape> confirmedLock;
    std::chrono::steady_clock::time_point typeReadAt{}; // last read of the output type
    // Last time the output type was set again for a buffer it did not fit.
    std::chrono::steady_clock::time_point lastSetAgain{};
    // Last reopen made at once after a refused type change (real time).
    std::chrono::steady_clock::time_point lastImmediateReopen{};
    // The latest connection ended in a stall: the next ones keep NoSignal
    // and are watched from their start.
    bool stalled = false;
};

} // namespace zelvane
