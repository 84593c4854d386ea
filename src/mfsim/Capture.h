// The stand-in's device source and source reader (internal).
//
// Threads: created by MFCreateDeviceSource / MFCreateSourceReaderFromMediaSource
// on a capture thread; every method may be called from any thread. The
// fields marked "World::mutex" are read and written only under that lock.
// ReadSample waits on World::deviceChanged and draws the picture after
// releasing the lock.
#pragma once

#include "Objects.h"

#include <chrono>

namespace mfsim::detail {

class MediaSourceImpl : public IMFMediaSource, public SimObject {
public:
    MediaSourceImpl(std::shared_ptr<Device> device, std::uint64_t generation);

    void* Cast(REFIID iid);
    HRESULT Shutdown() override;

    Device& GetDevice() const { return *device_; }
    const std::shared_ptr<Device>& SharedDevice() const { return device_; }
    // Caller holds World::mutex.
    bool IsShutDownLocked() const { return shutDown_; }
    bool DeviceLostLocked() const;
    // Marks the source shut down and wakes its reads; false when it was
    // already. Caller holds World::mutex.
    bool ShutDownLocked();
    // The machine slept since the source was opened: its reads hang.
    bool SleptLocked() const;
    // When Shutdown was called (for ShutdownRead::AfterDelay).
    std::chrono::steady_clock::time_point ShutDownAtLocked() const { return shutDownAt_; }

protected:
    void OnFinalRelease() override;

private:
    const std::shared_ptr<Device> device_;
    const std::uint64_t generation_;
    const std::uint64_t sleepSerial_;
    bool shutDown_ = false;                              // World::mutex
    std::chrono::steady_clock::time_point shutDownAt_{}; // World::mutex
};

class StoragePool;

class ReaderImpl : public IMFSourceReader, public SimObject {
public:
    // Takes a reference on `source` for its lifetime.
    ReaderImpl(IMFMediaSource* sourceInterface, MediaSourceImpl* source,
               const ReaderSettings& settings);

    void* Cast(REFIID iid);
    HRESULT GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override;
    HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) override;
    HRESULT SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) override;
    HRESULT ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream, DWORD* flags,
                       LONGLONG* timestamp, IMFSample** sample) override;

    // With project-clock pacing: whether the reader holds a due slot while it
    // waits, or a delivered frame its consumer has not come back from (see
    // WaitForReadersCaughtUp). Caller holds World::mutex.
    bool BehindLocked(std::int64_t nowNs) const;
    // Whether the reader counts as streaming on its USB controller: it has
    // delivered a frame and its source is neither shut down nor lost.
    bool StreamingOnLocked(std::uint32_t controller) const;
    // ChangeNativeMode on the reader's device: the current type freezes at
    // the size it reports now (until an output type is set again), and with
    // `announce` the next frame carries MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED.
    void NoteNativeChangeLocked(bool announce);
    const MediaSourceImpl& Source() const { return *source_; }

protected:
    void OnFinalRelease() override;

private:
    struct Mode;
    struct FramePlan;

    // Common checks of every reader call, under World::mutex.
    HRESULT CheckUsableLocked() const;
    Mode CurrentModeLocked() const;
    FramePlan PlanFrameLocked(std::uint64_t frameNumber);
    HRESULT MakeSample(const FramePlan& plan, IMFSample** sample);

    IMFMediaSource* const sourceInterface_; // counted reference, released last
    MediaSourceImpl* const source_;
    const ReaderSettings settings_;
    const std::shared_ptr<StoragePool> pool_;

    // World::mutex
    std::size_t nativeIndex_ = 0;
    bool rgbOutput_ = false;
    bool sizeOverridden_ = false;
    std::uint32_t overrideWidth_ = 0;
    std::uint32_t overrideHeight_ = 0;
    std::uint64_t seenTypeChange_ = 0;
    bool started_ = false;
    Pacing startedUnder_ = Pacing::RealTime; // the pacing started_ applies to
    bool delayed_ = false;                   // the first-frame delay has been applied
    bool firstRead_ = true;                  // no ReadSample has been answered yet
    std::chrono::steady_clock::time_point origin_{};
    std::uint64_t nextFrame_ = 0;
    // Project-clock pacing: a ReadSample is waiting for slot nextFrame_, and
    // a delivered frame's ReadSample has returned and no new one began.
    bool waitingForSlot_ = false;
    bool delivered_ = false;
    bool streaming_ = false; // a frame has been delivered
    // ChangeNativeMode: GetCurrentMediaType reports this stale size.
    bool staleCurrent_ = false;
    std::uint32_t staleWidth_ = 0;
    std::uint32_t staleHeight_ = 0;
    bool pendingNativeFlag_ = false;
    // An uncompressed output decoded from a compressed native mode.
    std::optional<Subtype> decodedTo_;
};

} // namespace mfsim::detail
