// The capture vocabulary: the records and interfaces every part of the capture
// path speaks. Backend-neutral; no platform type appears here.
//
// Threads:
//  - A Backend is created, called and destroyed by the CaptureHub only
//    (Enumerate under the hub's backendLock, Open under its mainLock).
//  - A CaptureSource is created by Backend::Open on a host render thread,
//    started and stopped by the hub (its thread, or a render thread inside
//    AcquireSource), and polled by render threads through GetFrame, GetState,
//    GetStatusText, GetFormats, SetFormat and GetFormatsVersion, which are all
//    thread-safe and never wait for capture. Each started source runs one
//    capture thread of its own.
//  - Whether a source is used, parked or resuming is the hub's record, not
//    the source's (SourceLease.h).
//
// Ownership: sources are shared (the hub's pool, every slot that shows one,
// temporary references of the hub thread); a CaptureFrame copy keeps its pixel
// buffer alive through `owner`. After Stop returns the capture thread has
// ended, no frame is delivered, GetFrame returns false until a new frame is
// published after a new Start, and GetState reports Idle. Start, Stop and
// RequestStop are serialised by their callers (the hub); the other operations
// may run at any time on any thread.
//
// Times are signed 64-bit nanoseconds of the steady clock (common/Clock.h).
#pragma once

#include "capture/FrameMemory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvane {

// One device as listed by a backend. Plain value; copied freely.
struct DeviceInfo {
    std::string id;                 // backend prefix + backend key ("mf:" + symbolic link)
    std::string name;               // kind + ": " + friendly name
    std::string kind;               // family label chosen by the backend
    bool isVirtual = false;         // software camera: never chosen automatically
    bool autoSkip = false;          // "Blackmagic" or "AJA": never chosen automatically
    std::int32_t backendIndex = -1; // position of the listing backend in the hub
};

// How the pixels of a CaptureFrame are to be read.
enum class PixelLayout : std::int32_t {
    None = 0,
    GpuTexture = 1, // `handle` names a texture; no producer exists, consumers refuse it
    Packed422 = 2,  // 8-bit 4:2:2 in UYVY order: Cb Y0 Cr Y1 per pixel pair
    Bgra32 = 3,     // bytes B, G, R, A per pixel
    Yuy2 = 4,       // 8-bit 4:2:2 in YUY2 order: Y0 Cb Y1 Cr per pixel pair
    // 8-bit 4:2:0: a full-size Y plane of `height` rows, `rowBytes` apart,
    // then an interleaved Cb Cr plane of (height + 1) / 2 rows of (width + 1)
    // / 2 pairs at `chroma`, `chromaRowBytes` apart.
    Nv12 = 5,
};

// True for the layouts that hold YCbCr samples (Packed422, Yuy2, Nv12).
constexpr bool IsYCbCrLayout(std::int32_t layout) {
    return layout == static_cast<std::int32_t>(PixelLayout::Packed422) ||
           layout == static_cast<std::int32_t>(PixelLayout::Yuy2) ||
           layout == static_cast<std::int32_t>(PixelLayout::Nv12);
}

// Consumers accept 1 <= width, height <= kMaxFrameDimension only.
inline constexpr std::int32_t kMaxFrameDimension = 16384;

// One published picture. A default record has every field 0 except
// pixelAspect (1.0).
//
// Rows are stored in the order `pixels` walks them: the top row first, or,
// with `bottomUp`, the bottom row first (a bottom-up device's buffer copied as
// it lies); consumers turn such a picture upright when they draw it. For the
// YCbCr layouts `rec601` picks the matrix (BT.601, else BT.709) and
// `fullRange` the range (0-255, else video range: Y 16-235, Cb/Cr 16-240).
struct CaptureFrame {
    std::uint64_t seq = 0; // 1 for a source's first frame, +1 per frame; 0 = no frame
    std::int32_t layout = static_cast<std::int32_t>(PixelLayout::None);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowBytes = 0;
    std::uint8_t interlaced = 0;
    std::uint8_t stacked = 0;                  // Packed422 only: field after field
    std::uint8_t rec601 = 0;                   // YCbCr layouts: BT.601, else BT.709
    float pixelAspect = 1.0f;                  // consumers use 1 unless 0.1 < value < 10
    std::uint64_t handle = 0;                  // GpuTexture only
    const std::uint8_t* pixels = nullptr;      // first byte of the top row
    std::shared_ptr<const std::uint8_t> owner; // keeps `pixels` alive; aliases it
    // Steady ns when the picture was captured: the device's own capture time
    // when the source knows it, else the moment its copy finished.
    std::int64_t arrivalTime = 0;
    std::uint8_t bottomUp = 0;            // rows stored bottom row first
    std::uint8_t fullRange = 0;           // YCbCr layouts: 0-255, else video range
    const std::uint8_t* chroma = nullptr; // Nv12 only: first byte of the Cb Cr plane
    std::int32_t chromaRowBytes = 0;      // Nv12 only: bytes from one chroma row to the next
};

// InputState values reported by CaptureSource::GetState and by slots.
enum class InputState : std::int32_t {
    Idle = 0,
    Connecting = 1,
    Live = 2,
    // Never stored: reported for Live with the last frame > 1.2 s old, and for
    // a connection established > 3 s ago that has delivered no frame yet.
    NoSignal = 3,
    Offline = 4,
    AccessBlocked = 5, // the operating system refused camera access
    Error = 6,
    InUseElsewhere = 7, // another application holds or took over the device
};

// A frame older than this turns a stored Live into a reported NoSignal.
inline constexpr std::int64_t kNoSignalAfterNs = 1'200'000'000;
// Grace given to a parked source when somebody uses it again.
inline constexpr std::int64_t kResumeGraceNs = 3'000'000'000;

// One open device delivering frames. See the header comment for threads.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Returns at once. Does nothing while running; otherwise stores Connecting
    // and launches the capture thread. Called by the hub only.
    virtual void Start() = 0;
    // Does nothing while stopped; otherwise unblocks any pending device read,
    // joins the capture thread, clears the latest frame and stores Idle. May
    // block for as long as the platform takes.
    virtual void Stop() = 0;
    // Copies the latest frame (taking an owner reference) and returns true, or
    // returns false and leaves `out` untouched when nothing was published since
    // creation or the last Stop. Never waits for capture.
    virtual bool GetFrame(CaptureFrame& out) = 0;
    // The InputState as an i32, with the Live -> NoSignal rule applied.
    virtual std::int32_t GetState() = 0;
    // Mode description or failure text; may be empty.
    virtual std::string GetStatusText() = 0;
    // Element 0 is the automatic choice, then one label per selectable mode.
    virtual std::vector<std::string> GetFormats() = 0;
    // Requests entry `index` of GetFormats (0 = automatic; negative = 0).
    virtual void SetFormat(std::int32_t index) = 0;
    // Changes whenever the format list is republished with different content.
    virtual std::int32_t GetFormatsVersion() { return 0; }
    // Asks a running source to end its capture without waiting for it: wakes
    // a capture thread that waits or is blocked in a device read. Stop must
    // still follow; it then only waits for the end and clears the frame. Lets
    // the hub stop many sources in the time of the slowest. Does nothing
    // while stopped; the base implementation does nothing at all.
    virtual void RequestStop() {}
    // Lends `memory` for the frames copied from now on (null withdraws it):
    // each frame goes into a region of it when one is free, else into the
    // source's own buffers. Returns once no frame is being written into the
    // memory lent before and the latest frame no longer lies in it (it is
    // copied into the source's own buffers if it did; that may wait for one
    // frame's copy). After Stop nothing is written into lent memory. False
    // when the source never writes into lent memory (the base
    // implementation). Any thread.
    virtual bool SetFrameMemory(const std::shared_ptr<FrameMemory>& memory) {
        static_cast<void>(memory);
        return false;
    }

protected:
    CaptureSource() = default;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;
};

// A family of capture devices. Owned by the hub alone.
class Backend {
public:
    virtual ~Backend() = default;
    // The devices present now, in the backend's order, backendIndex = -1.
    // May block and may throw (the hub then takes an empty list).
    virtual std::vector<DeviceInfo> Enumerate() = 0;
    // A new, not yet started source for a device this backend listed; empty
    // when the id is not this backend's. May throw. Must not block on the device.
    virtual std::shared_ptr<CaptureSource> Open(const DeviceInfo& device) = 0;
    // True when the hub must re-enumerate on a timer.
    virtual bool NeedsPolling() { return false; }
    // Threads of the backend's own (not its sources' capture threads) live
    // only while the hub has users: the hub calls StartThreads when its first
    // user arrives (before that user's enumeration; a failure is ignored) and
    // EndThreads after its last user left and every pooled source was stopped.
    // A source started while they are ended must still work.
    virtual void StartThreads() {}
    virtual void EndThreads() {}
    // Empty while the family works. When its platform is missing from the
    // system, so that it can list no device at all, a short instruction for
    // the user saying what to install. Called by the hub under backendLock,
    // after Enumerate, which decides it.
    virtual std::string MissingPlatformHint() { return {}; }

protected:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
};

// Called from any thread to make the hub re-enumerate on its next turn.
using DevicesChangedCallback = std::function<void()>;
// Creates a backend, or returns null when this platform has none of its kind.
using BackendFactory = std::function<std::unique_ptr<Backend>(DevicesChangedCallback)>;

} // namespace zelvane
