// What a Media Foundation source publishes: its latest frame, state, status
// text and format list. Shared (shared_ptr) by the MFSource and its capture
// threads, including one that Stop handed to the reaper, so a late thread
// never touches a destroyed source.
//
// Threads: the capture thread of the current run publishes; any thread
// reads through the getters, none of which waits for capture. A run publishes
// only while it is the current one (Open .. Close), so a reaped thread that
// wakes up after Stop changes nothing.
//
// Locks: frameMutex guards every field marked with it, is held only to copy
// fields (never across a Media Foundation call or a pixel copy) and is never
// held together with another lock. state, requestedFormat, formatsVersion and
// awaitingFirstFrameSince are atomics; the pool has its own lock.
//
// Lent frame memory (SetFrameMemory): memoryMutex guards the memory lent,
// the run that may write into it and the count of writes under way; it is
// held only to read or change them (never across a pixel copy) and never
// together with frameMutex. A capture thread writes into lent memory only
// between BeginLentWrite and EndLentWrite, and only while its run is the
// current one, so after Close nothing is written into lent memory.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/mf/FormatList.h"
#include "capture/mf/FrameCopy.h"
#include "capture/mf/FramePool.h"
#include "common/ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvane {

// How the pixels of a copied picture are to be read.
struct PictureFormat {
    OutputShape output;
    bool rec601 = false;    // YCbCr: BT.601, else BT.709
    bool fullRange = false; // YCbCr: 0-255, else video range
    float pixelAspect = 1.0f;
};

class MFSourceState {
public:
    // Run `session` may publish from now on; the state becomes Connecting.
    void Open(std::uint64_t session);
    // Connection `to` publishes instead of `from` (when `from` still is the
    // current one); the state stays.
    void Switch(std::uint64_t from, std::uint64_t to);
    // A connection id never used before by this source.
    std::uint64_t NextConnectionId() { return ++connectionIds; }
    // No run may publish any more; the latest frame is dropped and the state
    // is Idle. Status text, formats, version and frame counter stay.
    void Close();

    // Publications of run `session`; ignored when it is not the current run.
    void PublishFrame(std::uint64_t session, const CopiedPicture& picture,
                      const PictureFormat& format, std::int64_t captureTime);
    void SetFailure(std::uint64_t session, InputState failure, const char* text);
    void SetStatusText(std::uint64_t session, std::string text);
    // Replaces the format list; moves the version when anything differs.
    void PublishFormats(std::uint64_t session, std::vector<FormatEntry> collected);
    // A connection was configured (waiting for its first frame) or ended.
    void SetAwaitingFirstFrame(std::uint64_t session, bool awaiting);

    // The native type index of format `format` (1-based), if listed.
    std::optional<std::uint32_t> NativeIndexOf(std::int32_t format);

    // The memory the frames of run `session` are to be copied into, null
    // when none is lent or the run is not the current one. A non-null result
    // must be followed by EndLentWrite once the frame is published or
    // dropped. Capture thread.
    std::shared_ptr<FrameMemory> BeginLentWrite(std::uint64_t session);
    void EndLentWrite();
    // See CaptureSource::SetFrameMemory. Any thread.
    void SetFrameMemory(const std::shared_ptr<FrameMemory>& memory);

    bool GetFrame(CaptureFrame& out);
    // The stored state with the no-signal rules applied.
    std::int32_t GetState();
    std::string GetStatusText();
    std::vector<std::string> GetFormats();
    std::int32_t GetFormatsVersion() const { return formatsVersion.load(); }
    // When the last frame was published (steady ns; 0: none in this run).
    std::int64_t LastFrameAt();

    std::atomic<std::int32_t> requestedFormat{0}; // SetFormat; read by the capture thread
    FramePool pool;                               // pixel buffers; own lock

private:
    bool CurrentLocked(std::uint64_t session) const ZELVANE_REQUIRES(frameMutex) {
        return session != 0 && session == currentSession;
    }

    std::atomic<std::int32_t> state{static_cast<std::int32_t>(InputState::Idle)};
    std::atomic<std::int32_t> formatsVersion{0};
    std::atomic<std::uint64_t> connectionIds{0};
    // Steady ns when the current connection was configured, until its first
    // frame; 0 otherwise.
    std::atomic<std::int64_t> awaitingFirstFrameSince{0};

    Mutex frameMutex;
    std::uint64_t currentSession ZELVANE_GUARDED_BY(frameMutex) = 0;
    CaptureFrame latest ZELVANE_GUARDED_BY(frameMutex);
    bool hasFrame ZELVANE_GUARDED_BY(frameMutex) = false;
    std::uint64_t frameCounter ZELVANE_GUARDED_BY(frameMutex) = 0;
    std::int64_t lastFrameAt ZELVANE_GUARDED_BY(frameMutex) = 0;
    std::string statusText ZELVANE_GUARDED_BY(frameMutex);
    std::vector<FormatEntry> formats ZELVANE_GUARDED_BY(frameMutex);
    std::string autoLabel ZELVANE_GUARDED_BY(frameMutex) = "Auto";
    // The lent memory `latest` lies in (null: the pool's), and its bytes.
    const FrameMemory* latestLent ZELVANE_GUARDED_BY(frameMutex) = nullptr;
    std::size_t latestBytes ZELVANE_GUARDED_BY(frameMutex) = 0;

    Mutex memoryMutex;
    std::condition_variable_any writesEnded; // notified when `lentWrites` drops to 0
    std::shared_ptr<FrameMemory> lent ZELVANE_GUARDED_BY(memoryMutex);
    std::uint64_t lendingSession ZELVANE_GUARDED_BY(memoryMutex) = 0; // mirrors currentSession
    std::int32_t lentWrites ZELVANE_GUARDED_BY(memoryMutex) = 0;
};

} // namespace zelvane
