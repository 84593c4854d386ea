// The simulated world behind the Media Foundation stand-in: capture devices
// that tests, the demo and benchmarks add, program and break on demand, and
// the discipline checks (reference counts, start-up pairing) they assert.
//
// Threads: every function here may be called from any thread at any time,
// also while capture threads are inside the Media Foundation calls. One world
// mutex guards the device list, every device's settings, faults, counters and
// every open source and reader; it is never held while a frame is drawn or
// while a caller's code runs. Live-object counts and misuse counters are
// atomics. Waiting functions wait on a condition variable with a deadline.
//
// The world starts empty and lives until the process ends (it is shared by
// every library of the process: the plugin, the test and the demo see the
// same devices). DeviceIds are never reused, also not after Reset().
//
// Time: frame pacing uses real time (std::chrono::steady_clock) by default,
// so a frozen test clock does not stop the cameras; SetPacing() can put it
// on the project clock instead (see there).
#pragma once

#include "mfsim/MediaFoundation.h"
#include "mfsim/SystemLibraries.h" // the Media Feature Pack switch and its counters

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mfsim {

using DeviceId = std::uint32_t; // 0 names no device

// Fault count meaning "every occurrence until cleared".
inline constexpr int kAlways = -1;

enum class Subtype { YUY2, NV12, MJPG, H264, HEVC, RGB32, UYVY };
ZV_MFSIM_API GUID SubtypeGuid(Subtype subtype);

struct Ratio {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// One native mode of a device, as GetNativeMediaType reports it.
struct NativeType {
    std::uint32_t width = 0; // zero sizes are allowed (reported as they are)
    std::uint32_t height = 0;
    std::optional<Ratio> frameRate;                 // absent: no MF_MT_FRAME_RATE
    std::optional<Subtype> subtype = Subtype::YUY2; // absent: no MF_MT_SUBTYPE
    std::optional<Ratio> pixelAspect;               // absent: no MF_MT_PIXEL_ASPECT_RATIO
    bool omitFrameSize = false;                     // true: no MF_MT_FRAME_SIZE
    // MF_MT_YUV_MATRIX (MFVideoTransferMatrix_*) and MF_MT_VIDEO_NOMINAL_RANGE
    // (MFNominalRange_*) as the type states them; absent: not stated. The
    // pictures of YUY2, UYVY and NV12 modes are encoded with what they state,
    // else BT.601 below 720 lines and BT.709 from 720 up, video range.
    std::optional<std::uint32_t> yuvMatrix;
    std::optional<std::uint32_t> nominalRange;
};

// Memory layout of the 32-bit RGB output and what MF_MT_DEFAULT_STRIDE says.
// Native YUY2, UYVY and NV12 output is always top row first; its stride
// (2 x width, 2 x width, width) is stated unless the layout is Unreported.
enum class StrideLayout {
    TopDown,    // stride +4 x width, top row first in memory
    BottomUp,   // stride -4 x width, bottom row first in memory
    Unreported, // no MF_MT_DEFAULT_STRIDE; bottom row first (the RGB convention)
};

enum class PictureMode {
    // Colour bars scrolling sideways, a box moving along a band in the
    // device's hue, the device name and the frame number in big digits.
    MovingPattern,
    // The same picture without scrolling, drawn once per buffer; only the
    // frame-number strip is redrawn per frame (cheap, for benchmarks).
    FastPattern,
    // The image given to SetFixedPicture, scaled (nearest) to the frame size.
    FixedPicture,
};

// Every pattern frame carries orientation markers: squares of side
// max(1, min(width, height) / 16) in the corners, top-left red, top-right
// green, bottom-left blue, bottom-right white (B, G, R, X bytes; X = 255).
struct DeviceSpec {
    std::optional<std::u16string> friendlyName; // absent: no FRIENDLY_NAME attribute
    std::optional<std::u16string> symbolicLink; // absent: no SYMBOLIC_LINK attribute
    std::vector<NativeType> nativeTypes;        // in GetNativeMediaType order
    std::uint32_t defaultType = 0;              // native type in use until the reader selects one
    StrideLayout stride = StrideLayout::TopDown;
    bool has2DBuffer = true;      // output buffers answer QueryInterface(IID_IMF2DBuffer)
    std::uint32_t rowPadding = 0; // bytes added to the 2-D pitch (Lock stays tight)
    PictureMode picture = PictureMode::MovingPattern;
    std::optional<float> hue; // degrees of the band colour; default derived from the name
    std::chrono::milliseconds firstFrameDelay{0}; // from a reader's first read to its first frame
    // Samples carry MFSampleExtension_DeviceTimestamp (MFGetSystemTime's
    // clock): the moment the frame was due, captureLatency before its delivery.
    bool sampleTimes = true;
    std::chrono::milliseconds captureLatency{0};
    // Held exclusively: while one source of the device is open (not shut
    // down), MFCreateDeviceSource refuses another with
    // MF_E_HW_MFT_FAILED_START_STREAMING, as a camera held elsewhere does.
    bool exclusive = false;

    // ---- Behaviours of real devices (all off by default) ----
    // USB host controller the device hangs on (0: none). See
    // Realism::streamsPerController.
    std::uint32_t usbController = 0;
    // The first read of each of the next this many readers fails with
    // MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED although the device stays
    // listed and opens again at once: a device that is still settling right
    // after MFCreateDeviceSource (field report: the Windows capture samples
    // fail their first reads with 0xC00D3EA2 "device no longer present" when
    // reading at once after opening,
    // https://github.com/microsoft/Windows-classic-samples/pull/132).
    int invalidatedAfterOpen = 0;
    // What IMFMediaBuffer::GetCurrentLength (and Lock's current length)
    // says for a 2-D buffer whose rows are padded. Microsoft documents that
    // the lengths do not describe what Lock2D gives
    // (https://learn.microsoft.com/en-us/windows/win32/api/mfobjects/nf-mfobjects-imf2dbuffer-lock2d),
    // and drivers differ: the padded length, the tight one, or 0.
    enum class PaddedLength { Tight, Padded, Zero };
    PaddedLength paddedLength = PaddedLength::Tight;
    // Samples arrive in several buffers (the picture split across them);
    // ConvertToContiguousBuffer then joins them into a new buffer that has no
    // IMF2DBuffer and no padding, as Media Foundation's join does.
    bool splitSamples = false;
};

// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
ZV_MFSIM_API std::u16string Utf16(std::string_view utf8);

// ---- Devices -----------------------------------------------------------------

// Appends a plugged-in device to the enumeration order. A device that opens
// but delivers no frame (a capture card without a cable) is one whose signal
// is set to LostBlocking or LostStreamTicks right after it was added.
ZV_MFSIM_API DeviceId AddDevice(const DeviceSpec& deviceSpec);
// Unplugs and forgets the device. Returns false for an unknown id.
ZV_MFSIM_API bool RemoveDevice(DeviceId id);
// The device leaves the enumeration; pending and later reads of its open
// readers fail (MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED with
// MF_SOURCE_READERF_ERROR) and it cannot be opened until Plug().
ZV_MFSIM_API bool Unplug(DeviceId id);
// Back at its old place in the enumeration; connections broken by the
// unplug stay broken (the caller must reopen).
ZV_MFSIM_API bool Plug(DeviceId id);
// Replaces the native modes (e.g. a capture card whose input changed).
// Open readers keep working, on the new list's entry at their index.
ZV_MFSIM_API bool SetNativeTypes(DeviceId id, std::vector<NativeType> types,
                                 std::uint32_t defaultType = 0);

enum class Signal {
    Present,
    LostBlocking,    // reads block until the signal returns (or shutdown/unplug)
    LostStreamTicks, // reads return S_OK, MF_SOURCE_READERF_STREAMTICK, no sample, paced
};
ZV_MFSIM_API bool SetSignal(DeviceId id, Signal signal);

ZV_MFSIM_API bool SetPictureMode(DeviceId id, PictureMode mode);
// Top-down B, G, R, X pixels, width x height x 4 bytes; false when the size
// does not match or the id is unknown. Switches the device to FixedPicture.
ZV_MFSIM_API bool SetFixedPicture(DeviceId id, std::uint32_t width, std::uint32_t height,
                                  std::vector<std::uint8_t> bgra);

// Sleep: every read of the device's open readers blocks silently (no error,
// no sample, also no Shutdown-independent wake-up) and the device leaves the
// enumeration, as a machine going to sleep with the camera open does (field
// reports: https://github.com/secile/UsbCamera/issues/40,
// https://github.com/webrtc/samples/issues/1180).
ZV_MFSIM_API bool Sleep(DeviceId id);
// The machine resumed: the device is listed again, under `newLink` when one
// is given (Windows may give a re-enumerated device a new symbolic link),
// and opens again. Readers opened before the sleep stay blocked until they
// are shut down (as the Realism switches allow) or released.
ZV_MFSIM_API bool Resume(DeviceId id, std::optional<std::u16string> newLink = std::nullopt);

// How a change of the device's native mode (see ChangeNativeMode) shows.
enum class ModeChange {
    // MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED alone with the next frame;
    // the reader's current (output) type stays the old one until the
    // reader's client sets an output type again, while the buffers already
    // come at the new size.
    NativeOnly,
    // No flag at all: the buffers change size, the current type stays stale
    // until an output type is set again.
    Silent,
};
// The device's current native mode changes to width x height (the mode list
// gains nothing; readers keep their index). Unlike ChangeMediaType, the
// reader's current type does not follow by itself.
ZV_MFSIM_API bool ChangeNativeMode(DeviceId id, std::uint32_t width, std::uint32_t height,
                                   ModeChange how);

// ---- Real-machine switches ---------------------------------------------------

// What a pending synchronous ReadSample does when its media source is shut
// down. Microsoft documents only that after Shutdown the source's methods
// return MF_E_SHUTDOWN
// (https://learn.microsoft.com/en-us/windows/win32/api/mfidl/nf-mfidl-imfmediasource-shutdown);
// it does not promise that a ReadSample already blocked in the source reader
// returns. Field reports show it can stay blocked
// (https://github.com/l1npengtul/nokhwa/issues/165).
enum class ShutdownRead {
    EndsRead,   // the read returns MF_E_SHUTDOWN at once (the kind default)
    Never,      // the read stays blocked; only unplugging or removing the device ends it
    AfterDelay, // the read returns MF_E_SHUTDOWN shutdownReadDelay after the Shutdown
};

// How SetCurrentMediaType judges a request. Microsoft documents that the
// output type may be one of the native types, or, when the native type is
// compressed, an uncompressed type a decoder produces; a type without a
// decoder fails with MF_E_TOPO_CODEC_NOT_FOUND
// (https://learn.microsoft.com/en-us/windows/win32/api/mfreadwrite/nf-mfreadwrite-imfsourcereader-setcurrentmediatype).
// With MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING the reader also converts
// YUV to RGB32 (same page).
enum class Negotiation {
    Lenient, // the kind default: a partial request for the current mode's own subtype is granted
    // Documented: full native types, RGB32 through the video processor, and
    // uncompressed types over a compressed mode. A partial request for an
    // uncompressed subtype over an uncompressed mode is refused
    // (MF_E_INVALIDMEDIATYPE); subtypes without a converter (RGB24 and
    // anything unknown) fail with MF_E_TOPO_CODEC_NOT_FOUND.
    StrictRefuse,
    // As StrictRefuse, but the partial request switches the device to the
    // first native mode of that subtype (often a small one) and succeeds.
    StrictFirstMode,
};

struct Realism {
    ShutdownRead shutdownRead = ShutdownRead::EndsRead;
    std::chrono::milliseconds shutdownReadDelay{0};
    // MFCreateDeviceSource blocks this long before it answers (a camera
    // powering up, a capture card loading its firmware).
    std::chrono::milliseconds deviceCreationDelay{0};
    // MFEnumDeviceSources blocks this long.
    std::chrono::milliseconds enumerationDelay{0};
    Negotiation negotiation = Negotiation::Lenient;
    // More than this many devices of one USB controller streaming (a reader
    // that has delivered a frame and is not shut down): the next reader's
    // first read on that controller fails with
    // MF_E_HW_MFT_FAILED_START_STREAMING, exactly as a camera busy elsewhere
    // (field report: "Hardware MFT failed to start streaming due to lack of
    // hardware resources" with several identical USB cameras,
    // https://github.com/eduramiba/webcam-capture-driver-native/issues/3).
    // 0: no limit.
    std::uint32_t streamsPerController = 0;
};
// Applies from the next call of each affected function on; Reset() returns
// to the defaults.
ZV_MFSIM_API void SetRealism(const Realism& realism);
ZV_MFSIM_API Realism GetRealism();

// A webcam's mode list as real ones report it: the current type after
// opening is the first, small mode (640x480 YUY2 30), each mode is listed
// twice (VideoInfo and VideoInfo2 descriptions of the same format), the high
// modes (1280x720, 1920x1080) come at 30 fps only as MJPEG and as YUY2 only
// at 10 and 5 fps.
ZV_MFSIM_API std::vector<NativeType> RealisticWebcamModes();

// ---- Faults ------------------------------------------------------------------

// Each fault hits the next `count` occurrences (kAlways: until cleared) of
// its operation on this device, with `result` (0: the default below) as the
// failure code.
enum class Fault {
    OpenRefused,         // MFCreateDeviceSource fails; default MF_E_HW_MFT_FAILED_START_STREAMING
                         // (device busy); E_ACCESSDENIED models refused camera access
    ReaderRefused,       // MFCreateSourceReaderFromMediaSource fails; default E_FAIL
    Rgb32Refused,        // SetCurrentMediaType asking for RGB32 fails; MF_E_INVALIDMEDIATYPE
    NativeTypeRefused,   // SetCurrentMediaType with a native type fails; MF_E_INVALIDMEDIATYPE
    CurrentTypeFails,    // GetCurrentMediaType fails; default E_FAIL
    ReadFails,           // ReadSample returns the failure, flags 0, no sample; default E_FAIL
    ReadErrorFlag,       // ReadSample returns S_OK with MF_SOURCE_READERF_ERROR, no sample
    ReadEndOfStream,     // ReadSample returns S_OK with MF_SOURCE_READERF_ENDOFSTREAM, no sample
    ContiguousFails,     // the next frames' ConvertToContiguousBuffer fails; default E_FAIL
    Lock2DFails,         // the next frames' Lock2D fails (Lock still works); default E_FAIL
    ShortBuffer,         // the next frames come one row shorter than |stride| x height,
                         // without IMF2DBuffer
    FirstReadFails,      // the first ReadSample of each of the next readers fails (flags 0,
                         // no sample) while the open itself succeeded, as a camera held by
                         // another application does; default MF_E_HW_MFT_FAILED_START_STREAMING.
                         // MF_E_VIDEO_DEVICE_LOCKED and E_ACCESSDENIED model a locked camera
                         // and refused camera access. Counted per reader.
    NativeOutputRefused, // SetCurrentMediaType asking for the native YUY2, UYVY or NV12
                         // output (a type with only major type and subtype) fails;
                         // MF_E_INVALIDMEDIATYPE
};
inline constexpr std::size_t kFaultCount = 13;

ZV_MFSIM_API bool InjectFault(DeviceId id, Fault fault, int count = 1, HRESULT result = 0);
ZV_MFSIM_API bool ClearFaults(DeviceId id);

// The next frame of every reader open on the device now comes with
// MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED | _NATIVEMEDIATYPECHANGED at the
// new size, and GetCurrentMediaType reports that size from then on (for that
// connection). Zero sizes are allowed.
ZV_MFSIM_API bool ChangeMediaType(DeviceId id, std::uint32_t width, std::uint32_t height);

enum class WorldFault {
    CreateAttributesFails, // MFCreateAttributes (any caller); default E_OUTOFMEMORY
    EnumFails,             // MFEnumDeviceSources; default E_FAIL
};
ZV_MFSIM_API void InjectWorldFault(WorldFault fault, int count = 1, HRESULT result = 0);

// ---- Pacing ------------------------------------------------------------------

enum class Pacing {
    // Frames are due by real time, counted from each reader's first read.
    RealTime,
    // Frames are due by the project clock (zelvane::SteadyNowNs()) on one
    // grid for every reader: frame slot k of a mode at rate N/D spans
    // [k * D / N, (k + 1) * D / N) seconds of the clock, so a 30 fps camera
    // fills exactly 30 slots in every second. A reader delivers at most one
    // frame per slot, the newest slot when it is late; while the clock is
    // frozen no new slot begins and the cameras wait. Reads poll the clock
    // every 2 ms of real time. Sample times are the slot's start in 100 ns.
    ProjectClock,
};
// Applies from each reader's next read on; Reset() returns to RealTime.
ZV_MFSIM_API void SetPacing(Pacing pacing);

// With ProjectClock pacing: waits until no open reader is behind the clock,
// that is, none holds a due slot undelivered while it waits in ReadSample,
// and every frame delivered has been taken by its consumer (the consumer
// called ReadSample again, or released the reader). Readers that have not
// read yet, are blocked by a lost signal, or whose device is gone or shut
// down do not count. Returns whether that held within `timeout` (real time).
ZV_MFSIM_API bool WaitForReadersCaughtUp(std::chrono::milliseconds timeout);

// ---- Counters ----------------------------------------------------------------

struct ReaderSettings {
    bool attributesGiven = false;
    bool videoProcessing = false;    // MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING != 0
    bool convertersDisabled = false; // MF_READWRITE_DISABLE_CONVERTERS != 0
    bool lowLatency = false;         // MF_LOW_LATENCY != 0
};

struct DeviceStats {
    bool exists = false;
    bool plugged = false;
    std::uint64_t openAttempts = 0; // MFCreateDeviceSource calls naming this device's link
    std::uint64_t opens = 0;        // ... that succeeded
    std::uint32_t openSources = 0;  // sources not shut down yet
    std::uint32_t maxOpenSources = 0;
    std::uint64_t shutdowns = 0; // IMFMediaSource::Shutdown calls that ended a source
    std::uint64_t readersCreated = 0;
    std::uint64_t reads = 0; // ReadSample calls
    std::uint64_t framesDelivered = 0;
    std::uint32_t pendingReads = 0;  // ReadSample calls waiting right now
    std::int32_t nativeTypeSet = -1; // index last selected with SetCurrentMediaType, -1: none
    bool rgb32Output = false;        // the latest reader converts to RGB32
    // Subtypes asked of SetCurrentMediaType as output (RGB32, or a type with
    // only major type and subtype), oldest first; the last 16 are kept.
    std::vector<Subtype> outputRequests;
    ReaderSettings lastReader;
    std::uint32_t lastFrameWidth = 0;
    std::uint32_t lastFrameHeight = 0;
};

struct WorldStats {
    std::uint64_t enumerations = 0;    // MFEnumDeviceSources calls that succeeded
    std::uint64_t attributeStores = 0; // MFCreateAttributes calls that succeeded
};

ZV_MFSIM_API DeviceStats GetDeviceStats(DeviceId id);
ZV_MFSIM_API WorldStats GetWorldStats();

// Waits until `done` holds for the device's stats (checked at once and after
// every change), or the timeout passes. Returns whether it held.
ZV_MFSIM_API bool WaitForStats(DeviceId id, const std::function<bool(const DeviceStats&)>& done,
                               std::chrono::milliseconds timeout);
ZV_MFSIM_API bool WaitForFrames(DeviceId id, std::uint64_t framesDelivered,
                                std::chrono::milliseconds timeout);
// Waits until a ReadSample call on the device is blocked waiting.
ZV_MFSIM_API bool WaitForPendingRead(DeviceId id, std::chrono::milliseconds timeout);

// Attribute of every delivered sample: the device's frame number (UINT64,
// 1 for the device's first frame, counted over the device's life).
inline constexpr GUID kSampleFrameNumber{
    0x5A454C56, 0x4D46, 0x5349, {0x4D, 0x00, 0x46, 0x52, 0x41, 0x4D, 0x45, 0x30}};

// When the device handed frame `frameNumber` (kSampleFrameNumber) to its
// reader: std::chrono::steady_clock's time in nanoseconds since its epoch,
// taken as ReadSample returned the finished sample (the moment a consumer
// can first see its pixels). Kept for the device's last 64 frames; empty
// for an older frame, one not delivered, or an unknown id.
ZV_MFSIM_API std::optional<std::int64_t> FrameDeliveryTime(DeviceId id, std::uint64_t frameNumber);

// The picture the device delivers as frame `frameNumber` at this size, top
// row first, tightly packed B, G, R, X. Empty for an unknown id. Native
// YUY2, UYVY and NV12 frames carry this picture encoded (see NativeType).
ZV_MFSIM_API std::vector<std::uint8_t> ExpectedPicture(DeviceId id, std::uint64_t frameNumber,
                                                       std::uint32_t width, std::uint32_t height);

// ---- Discipline --------------------------------------------------------------

enum class ObjectKind {
    Attributes,
    Activate,
    MediaType,
    MediaSource,
    SourceReader,
    Sample,
    Buffer
};
inline constexpr std::size_t kObjectKindCount = 7;
ZV_MFSIM_API const char* ObjectKindName(ObjectKind kind);

struct Discipline {
    std::array<std::int64_t, kObjectKindCount> liveObjects{}; // per ObjectKind
    std::uint64_t overReleases = 0;       // Release on an object already at zero
    std::uint64_t callsOnReleased = 0;    // other calls on an object already at zero
    std::int64_t taskMemOutstanding = 0;  // CoTaskMem blocks handed out and not freed
    std::uint64_t strayFrees = 0;         // CoTaskMemFree of a pointer not handed out
    std::uint64_t sourcesNotShutDown = 0; // sources whose last Release came without Shutdown
    std::uint64_t buffersReleasedLocked = 0;
    std::uint64_t unlocksWithoutLock = 0;
    std::uint64_t callsWithoutCom = 0;        // creation functions on a thread without COM
    std::uint64_t callsWithoutStartup = 0;    // ... without its own MFStartup
    std::uint64_t unmatchedUninitialize = 0;  // CoUninitialize with nothing to undo
    std::uint64_t unmatchedShutdown = 0;      // MFShutdown with nothing to undo
    std::uint64_t threadsEndedUnbalanced = 0; // threads that ended with COM or MF started
};

ZV_MFSIM_API Discipline GetDiscipline();

struct ThreadBalance {
    int com = 0; // successful CoInitializeEx minus CoUninitialize on the calling thread
    int mf = 0;  // successful MFStartup minus MFShutdown on the calling thread
};
ZV_MFSIM_API ThreadBalance CurrentThreadBalance();

// Every discipline problem in words, one per line; empty when there is none:
// no live object, every counter of misuse zero and the calling thread
// balanced. Call it after the threads under test have ended.
ZV_MFSIM_API std::string DisciplineProblems();

// Removes every device (open connections fail from then on), clears faults
// and counters, and zeroes the misuse counters. Live-object counts and
// outstanding CoTaskMem blocks are facts, not counters: they stay.
ZV_MFSIM_API void Reset();

} // namespace mfsim
