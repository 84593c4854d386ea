// One Media Foundation capture device delivering frames: the CaptureSource of
// the Media Foundation backend.
//
// Threads:
//  - Created by MFBackend::Open on a host render thread (under the hub's main
//    lock); construction opens nothing. Start and Stop are called by the hub
//    (its thread, or a render thread inside AcquireSource); GetFrame,
//    GetState, GetStatusText, GetFormats, SetFormat and GetFormatsVersion from
//    any thread, and none of them waits for capture.
//  - Each Start launches one capture thread, a member of the COM
//    multithreaded apartment with its own MFStartup for its whole life. It
//    opens the device, keeps the format list, reads and copies frames and
//    reopens the device after failures until Stop. All Media Foundation calls
//    except the Shutdown in Stop run on it.
//  - A source opened with a ThreadLauncher (as MFBackend opens them) does not
//    create that thread in Start: Start stores Connecting and posts the
//    creation to the launcher thread, so the caller (a render thread under
//    the hub's main lock) never waits for a thread to be created. Stop cancels
//    a launch still waiting, or waits for one in progress, before it joins;
//    so after Stop no launch is pending and the launcher no longer refers to
//    the source. Without a launcher Start creates the thread itself.
//
// Locks (never two held together, none across a pixel copy):
//  - sourceMutex guards mediaSource, so that Stop can shut the device source
//    down while the capture thread is blocked in ReadSample.
//  - frameMutex guards latest, hasFrame, frameCounter, lastFrameAt,
//    statusText, formats and autoLabel. Held only to copy fields.
//  - The pool's own mutex, held only inside FramePool::Acquire.
//  - waitMutex pairs with waitSignal, on which the capture thread waits
//    before reopening; RequestStop notifies it. Held only around the wait.
//  - thread and started are written by Start, Stop and the launch job; the
//    hub serialises Start and Stop, and a launch job runs only between a
//    Start and the Cancel in the next Stop, whose return orders its writes
//    before Stop's reads (see ThreadLauncher).
//  - running, state, requestedFormat, formatsVersion and
//    awaitingFirstFrameSince are atomics.
//  - reader, output, rec601, fullRange, pixelAspect, the confirmed buffer shapes
//    and lastImmediateReopen belong to the capture thread alone.
//
// Ownership: frames are published as CaptureFrame records whose `owner`
// shares a pooled buffer; a consumer's copy keeps its pixels valid for as
// long as it is held, also after Stop or the source's destruction.
//
// States: Connecting from Start (also while the launch waits); Live with each frame; NoSignal
// reported for Live with the last frame older than 1.2 s, and for a Connecting source whose
// connection was configured more than 3 s ago without a frame yet (a known failure stays reported
// through its retries, whatever their first frame does); InUseElsewhere or AccessBlocked when
// opening or reading fails with a code that says so (the device is retried as after any failure and
// turns Live with its first frame); Error for other failures; Offline when the device is gone.
//
// RequestStop (any thread that may call Stop) only asks the capture thread to
// end; Stop asks, waits for it and clears. After Stop returns the capture
// thread has ended, the device is released,
// GetFrame returns false and GetState reports Idle. The status text, the
// format list with its version and the frame counter survive Stop, so
// sequence numbers continue after a new Start.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/mf/FormatList.h"
#include "capture/mf/FrameCopy.h"
#include "capture/mf/FramePool.h"
#include "common/ThreadSafety.h"
#include "capture/mf/MFDeviceList.h"
#include "capture/mf/ThreadLauncher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvane {

class MFSource final : public CaptureSource {
public:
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

private:
    // Tests and benchmarks feed buffers by hand and observe private state
    // through it (tests/support/MFSourceProbe.h).
    friend class MFSourceProbe;

    // How a read loop ended.
    enum class LoopEnd { Ended, ReadFailed, TypeRefused };
    enum class CopyOutcome { Copied, Dropped, TypeRefused };

    // Creates the capture thread unless a stop came first. On the launcher
    // thread, or in Start without a launcher.
    void Launch();
    void CaptureThreadMain();
    // One connection to the device; false when the thread must end.
    bool RunConnection();
    bool ConfigureOutput();
    void PublishFormatList();
    // Asks the reader for the current native subtype when it is YUY2, UYVY
    // or NV12; false when that is not possible or refused.
    bool RequestNativeOutput();
    // Asks the reader for 32-bit RGB; the result of the request.
    HRESULT RequestRgbOutput();
    LoopEnd ReadLoop(std::int32_t connectionFormat);
    // Copies the picture of `buffer` into a pooled buffer, reading only bytes
    // the buffer holds; re-reads the output type first when the buffer's
    // shape is new since the last read.
    CopyOutcome CopyPicture(IMFMediaBuffer* buffer, CopiedPicture& picture);
    // Copy and publication of one output buffer of `sample` (may be null).
    CopyOutcome DeliverBuffer(IMFMediaBuffer* buffer, IMFSample* sample);
    void Publish(const CopiedPicture& picture, std::int64_t captureTime);
    bool EndConnection(LoopEnd end);
    // `hr` is the failing call's result (S_OK when there is none to tell).
    bool OpenFailure(HRESULT hr);
    void ReleaseConnection();
    void SetFailure(InputState failure, const char* text);
    static const char* FailureText(InputState failure, const char* otherwise);
    // Waits up to `milliseconds` of real time; returns at once when
    // RequestStop or Stop clears `running`.
    void Wait(int milliseconds);

    const WString symbolicLink;
    const std::shared_ptr<ThreadLauncher> launcher; // may be null
    std::thread thread;   // Start, Stop and the launch job (see Threads above)
    bool started = false; // from Start to the next Stop; Start and Stop only
    std::atomic<bool> running{false};
    std::atomic<std::int32_t> state{static_cast<std::int32_t>(InputState::Idle)};
    std::atomic<std::int32_t> requestedFormat{0};
    std::atomic<std::int32_t> formatsVersion{0};

    Mutex sourceMutex;
    IMFMediaSource* mediaSource ZELVANE_GUARDED_BY(sourceMutex) = nullptr; // owned reference

    std::mutex waitMutex;
    std::condition_variable waitSignal; // with waitMutex; see Wait and RequestStop
    // Steady ns when the current connection was configured, until its first
    // frame; 0 otherwise.
    std::atomic<std::int64_t> awaitingFirstFrameSince{0};

    // Capture thread only.
    IMFSourceReader* reader = nullptr; // owned reference
    OutputShape output;                // layout, size and stride of the reader's output
    bool rec601 = false;               // YCbCr output: BT.601, else BT.709
    bool fullRange = false;            // YCbCr output: 0-255, else video range
    float pixelAspect = 1.0f;
    // Buffer shapes seen to work with the current output type, per copy path.
    std::optional<BufferShape> confirmed2D;
    std::optional<BufferShape> confirmedLock;
    std::chrono::steady_clock::time_point typeReadAt{}; // last read of the output type
    // Last reopen made at once after a refused type change (real time).
    std::chrono::steady_clock::time_point lastImmediateReopen{};
    FramePool pool;

    Mutex frameMutex;
    CaptureFrame latest ZELVANE_GUARDED_BY(frameMutex);
    bool hasFrame ZELVANE_GUARDED_BY(frameMutex) = false;
    std::uint64_t frameCounter ZELVANE_GUARDED_BY(frameMutex) = 0;
    std::int64_t lastFrameAt ZELVANE_GUARDED_BY(frameMutex) = 0;
    std::string statusText ZELVANE_GUARDED_BY(frameMutex);
    std::vector<FormatEntry> formats ZELVANE_GUARDED_BY(frameMutex);
    std::string autoLabel ZELVANE_GUARDED_BY(frameMutex) = "Auto";
};

} // namespace zelvane
