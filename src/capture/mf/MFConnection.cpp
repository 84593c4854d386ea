#include "capture/mf/MFConnection.h"

#include "capture/mf/CaptureTime.h"
#include "capture/mf/ComRef.h"
#include "capture/mf/FormatList.h"
#include "capture/mf/MFDeviceList.h"
#include "capture/mf/MFFailures.h"
#include "capture/mf/MFLibrary.h"
#include "common/Clock.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zelvane {
namespace {

constexpr DWORD kFirstVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr int kReopenAfterOpenFailureMs = 1000;
constexpr int kReopenAfterReadFailureMs = 500;
// Longest time (real) between two reads of the output type while streaming.
constexpr auto kTypeRecheck = std::chrono::milliseconds(500);
// A live connection without a frame for max(this, 4 frame intervals) has
// stalled and is reopened.
constexpr std::int64_t kStallFloorNs = 2'000'000'000;

std::uint64_t GetPacked(IMFMediaType* type, const GUID& key) {
    UINT64 value = 0;
    if (FAILED(type->GetUINT64(key, &value))) {
        return 0;
    }
    return value;
}

std::uint32_t High(std::uint64_t packed) {
    return static_cast<std::uint32_t>(packed >> 32);
}
std::uint32_t Low(std::uint64_t packed) {
    return static_cast<std::uint32_t>(packed);
}

// The layout in which frames of this output subtype are published; None for
// a subtype that is not taken as it is.
PixelLayout LayoutOfSubtype(const GUID& subtype) {
    if (IsEqualGUID(subtype, MFVideoFormat_RGB32)) {
        return PixelLayout::Bgra32;
    }
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) {
        return PixelLayout::Yuy2;
    }
    if (IsEqualGUID(subtype, MFVideoFormat_UYVY)) {
        return PixelLayout::Packed422;
    }
    if (IsEqualGUID(subtype, MFVideoFormat_NV12)) {
        return PixelLayout::Nv12;
    }
    return PixelLayout::None;
}

} // namespace

MFConnection::MFConnection(WString link, std::shared_ptr<MFSourceState> sourceState,
                           std::shared_ptr<CaptureSession> captureSession, bool stalledBefore)
    : symbolicLink(std::move(link)), state(std::move(sourceState)),
      session(std::move(captureSession)), stalled(stalledBefore) {}

MFConnection::~MFConnection() {
    ReleaseConnection();
}

void MFConnection::Run() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT mf = MF().MFStartup(MF_VERSION, MFSTARTUP_LITE);
    for (;;) {
        try {
            if (!RunConnection()) {
                break;
            }
        } catch (const std::exception&) {
            // Only allocation can throw here. The thread must not die while
            // the source counts as running: drop the connection and retry as
            // after a failed open, leaving state and text as they are.
            ReleaseConnection();
            session->Wait(kReopenAfterOpenFailureMs);
        }
    }
    ReleaseConnection();
    if (SUCCEEDED(mf)) {
        MF().MFShutdown();
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    session->MarkEnded();
}

bool MFConnection::RunConnection() {
    if (!session->Running()) {
        return false;
    }
    const std::int32_t connectionFormat = state->requestedFormat.load();
    {
        ComRef<IMFAttributes> attributes;
        if (FAILED(MF().MFCreateAttributes(attributes.Put(), 2)) || !attributes) {
            return OpenFailure(S_OK);
        }
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                              symbolicLink.c_str());
        // May take seconds on a real machine; Stop does not wait for it.
        const CaptureSession::DeviceCall call(*session);
        const HRESULT hr = MF().MFCreateDeviceSource(attributes.Get(), &source);
        if (FAILED(hr) || source == nullptr) {
            return OpenFailure(hr);
        }
    }
    if (!session->StoreSource(source)) {
        return OpenFailure(S_OK); // stopped meanwhile
    }
    {
        ComRef<IMFAttributes> settings;
        MF().MFCreateAttributes(settings.Put(), 3);
        if (settings) {
            settings->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
            settings->SetUINT32(MF_LOW_LATENCY, 1);
            settings->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, 0);
        }
        const HRESULT hr =
            MF().MFCreateSourceReaderFromMediaSource(source, settings.Get(), &reader);
        if (FAILED(hr) || reader == nullptr) {
            return OpenFailure(hr);
        }
    }
    PublishFormatList();
    if (const HRESULT hr = Negotiate(connectionFormat); FAILED(hr)) {
        return OpenFailure(hr);
    }
    if (!ConfigureOutput()) {
        return OpenFailure(S_OK);
    }
    state->SetAwaitingFirstFrame(session->id, true);
    if (stalled) {
        // The source was live before the stall: this connection is watched
        // from its start, as the one it replaces was.
        session->Watch(StallAfterNs(), SteadyNowNs());
    }
    return EndConnection(ReadLoop(connectionFormat));
}

HRESULT MFConnection::Negotiate(std::int32_t connectionFormat) {
    if (const std::optional<std::uint32_t> index = state->NativeIndexOf(connectionFormat)) {
        // A mode that can no longer be fetched or set leaves the device on
        // its current mode; that is not a failure.
        ComRef<IMFMediaType> native;
        if (SUCCEEDED(reader->GetNativeMediaType(kFirstVideoStream, *index, native.Put())) &&
            native) {
            reader->SetCurrentMediaType(kFirstVideoStream, nullptr, native.Get());
        }
    }
    // The device's own YCbCr layout goes to the GPU as it is; anything else,
    // and a refused request, is converted to 32-bit RGB by the reader.
    if (SetNativeOutput()) {
        return S_OK;
    }
    return RequestRgbOutput();
}

bool MFConnection::SetNativeOutput() {
    // The reader accepts a native type as a whole (size, rate, subtype), not
    // a partial one: a type naming only the subtype may be refused or may
    // switch the device to the first mode of that subtype. So the device's
    // current mode is looked up among the native types and set in full.
    GUID subtype = GUID_NULL;
    std::uint64_t size = 0;
    std::uint64_t rate = 0;
    {
        ComRef<IMFMediaType> current;
        if (FAILED(reader->GetCurrentMediaType(kFirstVideoStream, current.Put())) || !current ||
            FAILED(current->GetGUID(MF_MT_SUBTYPE, &subtype))) {
            return false;
        }
        size = GetPacked(current.Get(), MF_MT_FRAME_SIZE);
        rate = GetPacked(current.Get(), MF_MT_FRAME_RATE);
    }
    const PixelLayout layout = LayoutOfSubtype(subtype);
    if (layout == PixelLayout::None || layout == PixelLayout::Bgra32) {
        return false;
    }
    // Pairs of pixels share their chroma (and NV12 pairs of rows too): an
    // odd size is left to the reader's conversion.
    if ((High(size) & 1u) != 0 || (layout == PixelLayout::Nv12 && (Low(size) & 1u) != 0)) {
        return false;
    }
    // First the mode itself; then, for a current type that went stale when
    // the device changed its mode, the device's mode of that subtype and
    // rate (its new size).
    for (const bool sameSize : {true, false}) {
        for (DWORD index = 0;; ++index) {
            ComRef<IMFMediaType> native;
            if (FAILED(reader->GetNativeMediaType(kFirstVideoStream, index, native.Put())) ||
                !native) {
                break;
            }
            GUID nativeSubtype = GUID_NULL;
            const std::uint64_t nativeSize = GetPacked(native.Get(), MF_MT_FRAME_SIZE);
            if (FAILED(native->GetGUID(MF_MT_SUBTYPE, &nativeSubtype)) ||
                !IsEqualGUID(nativeSubtype, subtype) ||
                GetPacked(native.Get(), MF_MT_FRAME_RATE) != rate ||
                (sameSize && nativeSize != size) || (High(nativeSize) & 1u) != 0 ||
                (layout == PixelLayout::Nv12 && (Low(nativeSize) & 1u) != 0)) {
                continue;
            }
            return SUCCEEDED(reader->SetCurrentMediaType(kFirstVideoStream, nullptr, native.Get()));
        }
    }
    return false;
}

HRESULT MFConnection::RequestRgbOutput() {
    ComRef<IMFMediaType> request;
    if (FAILED(MF().MFCreateMediaType(request.Put())) || !request) {
        return E_FAIL; // classified like a failure without a code
    }
    request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    request->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    return reader->SetCurrentMediaType(kFirstVideoStream, nullptr, request.Get());
}

bool MFConnection::ConfigureOutput() {
    OutputShape shape;
    std::uint64_t rate = 0;
    std::uint64_t aspect = 0;
    std::uint32_t matrix = MFVideoTransferMatrix_Unknown;
    std::uint32_t range = MFNominalRange_Unknown;
    {
        ComRef<IMFMediaType> current;
        if (FAILED(reader->GetCurrentMediaType(kFirstVideoStream, current.Put())) || !current) {
            return false;
        }
        const std::uint64_t size = GetPacked(current.Get(), MF_MT_FRAME_SIZE);
        shape.width = High(size);
        shape.height = Low(size);
        rate = GetPacked(current.Get(), MF_MT_FRAME_RATE);
        aspect = GetPacked(current.Get(), MF_MT_PIXEL_ASPECT_RATIO);
        GUID subtype = GUID_NULL;
        // Without a stated subtype the output is the 32-bit RGB asked for.
        shape.layout = SUCCEEDED(current->GetGUID(MF_MT_SUBTYPE, &subtype))
                           ? LayoutOfSubtype(subtype)
                           : PixelLayout::Bgra32;
        UINT32 value = 0;
        if (SUCCEEDED(current->GetUINT32(MF_MT_YUV_MATRIX, &value))) {
            matrix = value;
        }
        if (SUCCEEDED(current->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &value))) {
            range = value;
        }
        if (SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &value))) {
            shape.stride = static_cast<std::int32_t>(value);
        } else if (SizeFitsFrame(shape.width, 1)) {
            // No stated stride: Media Foundation's default is bottom-up for
            // RGB and top-down for YCbCr, rows tightly packed.
            const auto rowBytes =
                static_cast<std::int32_t>(PictureRowBytes(shape.layout, shape.width));
            shape.stride = shape.layout == PixelLayout::Bgra32 ? -rowBytes : rowBytes;
        } else {
            shape.stride = 0; // refused below
        }
    }
    if (shape.layout == PixelLayout::None || shape.width == 0 || shape.height == 0 ||
        !SizeFitsFrame(shape.width, shape.height)) {
        return false;
    }
    format.output = shape;
    // One rule for every YCbCr layout: what the type states, else BT.601
    // below 720 lines and BT.709 from 720 up, video range.
    format.rec601 = matrix == MFVideoTransferMatrix_BT601 ||
                    (matrix != MFVideoTransferMatrix_BT709 && shape.height < 720);
    format.fullRange = range == MFNominalRange_0_255;
    format.pixelAspect = Low(aspect) != 0
                             ? static_cast<float>(High(aspect)) / static_cast<float>(Low(aspect))
                             : 1.0f;
    frameRate =
        Low(rate) == 0 ? 0.0 : static_cast<double>(High(rate)) / static_cast<double>(Low(rate));
    // Buffers are checked against this type from now on.
    confirmed2D.reset();
    confirmedLock.reset();
    typeReadAt = std::chrono::steady_clock::now();

    std::string text = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " ";
    text += Low(rate) == 0 ? std::string("?") : FrameRateText(frameRate);
    text += "p";
    state->SetStatusText(session->id, std::move(text));
    return true;
}

void MFConnection::PublishFormatList() {
    std::vector<FormatEntry> collected;
    for (DWORD index = 0;; ++index) {
        ComRef<IMFMediaType> native;
        if (FAILED(reader->GetNativeMediaType(kFirstVideoStream, index, native.Put())) || !native) {
            break;
        }
        const std::uint64_t size = GetPacked(native.Get(), MF_MT_FRAME_SIZE);
        const std::uint64_t rate = GetPacked(native.Get(), MF_MT_FRAME_RATE);
        GUID subtype{}; // a missing subtype counts as the null GUID: uncompressed
        if (FAILED(native->GetGUID(MF_MT_SUBTYPE, &subtype))) {
            subtype = GUID{};
        }
        native.Reset();
        const double rateValue =
            Low(rate) == 0 ? 0.0 : static_cast<double>(High(rate)) / static_cast<double>(Low(rate));
        const bool compressed = IsEqualGUID(subtype, MFVideoFormat_MJPG) ||
                                IsEqualGUID(subtype, MFVideoFormat_H264) ||
                                IsEqualGUID(subtype, MFVideoFormat_HEVC);
        CollectFormat(collected, index, High(size), Low(size), rateValue, compressed);
    }
    SortFormats(collected);
    state->PublishFormats(session->id, std::move(collected));
}

std::int64_t MFConnection::StallAfterNs() const {
    std::int64_t after = kStallFloorNs;
    if (frameRate > 0.0) {
        // Bounded, so that an absurd rate gives no absurd time.
        const auto four = static_cast<std::int64_t>(std::min(4.0e9 / frameRate, 3600.0e9));
        after = std::max(after, four);
    }
    return after;
}

MFConnection::LoopEnd MFConnection::ReadLoop(std::int32_t connectionFormat) {
    // The project clock, as every time rule (a frozen test clock stops it).
    std::int64_t lastFrame = SteadyNowNs();
    bool live = stalled;
    // The requested format is compared before every read so that a new
    // choice ends the connection after the frame being waited for.
    while (session->Running() && state->requestedFormat.load() == connectionFormat) {
        DWORD actualStream = 0;
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComRef<IMFSample> sample;
        HRESULT hr = S_OK;
        {
            const CaptureSession::DeviceCall call(*session);
            hr = reader->ReadSample(kFirstVideoStream, 0, &actualStream, &flags, &timestamp,
                                    sample.Put());
        }
        if (FAILED(hr) ||
            (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0) {
            if (session->TakeStallShutdown() && session->Running()) {
                return LoopEnd::Stalled; // the supervisor ended a blocked read
            }
            if (session->Running()) {
                const InputState failure =
                    FAILED(hr) ? ClassifyFailure(hr, InputState::Error) : InputState::Error;
                if (!stalled || failure != InputState::Error) {
                    state->SetFailure(session->id, failure,
                                      FailureText(failure, kTextReconnecting));
                }
            }
            return LoopEnd::ReadFailed;
        }
        const bool nativeChanged = (flags & MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED) != 0;
        const bool currentChanged = (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0;
        if (nativeChanged) {
            PublishFormatList(); // the device's modes may be others now
        }
        if (nativeChanged && !currentChanged) {
            // The device changed its mode and the output type did not follow:
            // as Microsoft's capture sample does, the output type is set
            // again, so that the current type describes the new frames.
            if (FAILED(Negotiate(0)) || !ConfigureOutput()) {
                return LoopEnd::TypeRefused;
            }
        } else if (currentChanged && !ConfigureOutput()) {
            return LoopEnd::TypeRefused;
        }
        if (sample) {
            ComRef<IMFMediaBuffer> buffer;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.Put())) && buffer) {
                const CopyOutcome outcome = DeliverBuffer(buffer.Get(), sample.Get());
                if (outcome == CopyOutcome::TypeRefused) {
                    return LoopEnd::TypeRefused;
                }
                if (outcome == CopyOutcome::Copied) {
                    lastFrame = SteadyNowNs();
                    if (!live) {
                        live = true; // watched from its first frame on
                        session->Watch(StallAfterNs(), lastFrame);
                    }
                    session->Progress(lastFrame);
                    stalled = false;
                    continue;
                }
            }
        }
        if (live && SteadyNowNs() - lastFrame > StallAfterNs()) {
            return LoopEnd::Stalled; // reads come back, pictures do not
        }
    }
    return LoopEnd::Ended;
}

MFConnection::CopyOutcome MFConnection::DeliverBuffer(IMFMediaBuffer* buffer, IMFSample* sample) {
    // A device may change its picture without announcing a new type (capture
    // cards do when their input changes). Every buffer is therefore checked
    // against the bytes it really holds, and a buffer of a shape not seen
    // since the output type was last read makes it be read again first. At
    // most one re-read per buffer; a re-read whose type cannot be used ends
    // the connection as an announced change would. A change that keeps the
    // byte count and, on the Lock path, shows no pitch (48x48 to 64x36)
    // leaves no trace in the buffer: the type is also read again at a slow
    // pace.
    if (std::chrono::steady_clock::now() - typeReadAt > kTypeRecheck) {
        confirmed2D.reset();
        confirmedLock.reset();
    }
    bool reread = false;
    bool setAgain = false;
    // Memory a consumer lent for the frames: a write into it lasts from the
    // copy to the publication (or drop) of this frame, so that withdrawing
    // the memory waits for no more than that (see MFSourceState). A copy
    // that took no region ends it at once: the type is read or set again
    // outside it.
    struct LentWrite {
        LentWrite(MFSourceState& source, std::shared_ptr<FrameMemory> lentMemory)
            : state(source), memory(std::move(lentMemory)) {}
        MFSourceState& state;
        std::shared_ptr<FrameMemory> memory;
        LentWrite(const LentWrite&) = delete;
        LentWrite& operator=(const LentWrite&) = delete;
        ~LentWrite() {
            if (memory) {
                state.EndLentWrite();
            }
        }
    };
    std::optional<LentWrite> lent;
    CopiedPicture picture;
    for (;;) {
        const KnownShapes known{confirmed2D, confirmedLock};
        picture = CopiedPicture{};
        lent.reset();
        lent.emplace(*state, state->BeginLentWrite(session->id));
        picture = CopyPicture(buffer, format.output, state->pool, reread ? nullptr : &known,
                              lent->memory.get());
        if (picture.lentFrom == nullptr) {
            lent.reset();
        }
        const OutputShape before = format.output;
        if (picture.stopped) {
            reread = true;
            if (!ConfigureOutput()) {
                return CopyOutcome::TypeRefused;
            }
        } else if (!picture.fits && reread && !setAgain &&
                   std::chrono::steady_clock::now() - lastSetAgain > kTypeRecheck) {
            // The type, read again, still does not describe the buffer: a
            // reader whose current type stays stale until an output type is
            // set again. Set it again (at most once per recheck period, as a
            // short buffer looks the same) and read the type once more.
            setAgain = true;
            lastSetAgain = std::chrono::steady_clock::now();
            if (FAILED(Negotiate(0)) || !ConfigureOutput()) {
                return CopyOutcome::TypeRefused;
            }
        } else {
            break;
        }
        if (before.width != format.output.width || before.height != format.output.height) {
            // A mode change nobody announced: the device's list may have
            // changed with it.
            PublishFormatList();
        }
    }
    if (!picture.fits) {
        // Not confirmed: the next buffer of this shape reads the type again,
        // in case the device announces its new mode late.
        return CopyOutcome::Dropped;
    }
    // The path that held the picture is known to work for this shape; a 2-D
    // shape that needed the Lock path is known to need it.
    if (picture.shape2D) {
        confirmed2D = picture.shape2D;
    }
    if (picture.shapeLock) {
        confirmedLock = picture.shapeLock;
    }
    if (picture.Data() == nullptr) {
        return CopyOutcome::Dropped;
    }
    state->PublishFrame(session->id, picture, format, CaptureTimeNs(sample, SteadyNowNs()));
    return CopyOutcome::Copied;
}

void MFConnection::ReleaseConnection() {
    session->Unwatch();
    session->TakeStallShutdown();
    state->SetAwaitingFirstFrame(session->id, false);
    if (reader != nullptr) {
        std::exchange(reader, nullptr)->Release();
    }
    IMFMediaSource* closing = session->TakeSource();
    // Also a source that was never stored (a stop came first) is ours.
    if (closing == nullptr) {
        closing = source;
    }
    source = nullptr;
    if (closing != nullptr) {
        closing->Shutdown();
        closing->Release();
    }
}

bool MFConnection::EndConnection(LoopEnd end) {
    ReleaseConnection();
    if (!session->Running()) {
        return false;
    }
    switch (end) {
    case LoopEnd::ReadFailed:
        if (const CaptureSession::DeviceCall call(*session); !IsDevicePresent(symbolicLink)) {
            state->SetFailure(session->id, InputState::Offline, kTextDisconnected);
        }
        session->Wait(kReopenAfterReadFailureMs);
        return true;
    case LoopEnd::Stalled:
        // No frame for too long although the reads came back: reopen at the
        // pace of a failed open until frames return, showing no signal (not
        // Connecting) meanwhile.
        stalled = true;
        state->SetFailure(session->id, InputState::NoSignal, nullptr);
        session->Wait(kReopenAfterOpenFailureMs);
        return true;
    case LoopEnd::TypeRefused:
        // A refused type change reopens at once, but at most once a second:
        // a device that keeps announcing types that cannot be used (even
        // with a frame or two in between) is retried at the pace of a failed
        // open instead of being reopened in a tight loop.
        if (const auto now = std::chrono::steady_clock::now();
            now - lastImmediateReopen >= std::chrono::milliseconds(kReopenAfterOpenFailureMs)) {
            lastImmediateReopen = now;
        } else {
            session->Wait(kReopenAfterOpenFailureMs);
        }
        return true;
    case LoopEnd::Ended:
        break;
    }
    // A new format, or a loop that ended while live: reopen at once.
    return true;
}

bool MFConnection::OpenFailure(HRESULT hr) {
    ReleaseConnection();
    if (!session->Running()) {
        return false;
    }
    // Only the device list tells a vanished device from a present one; the
    // failure code tells a device held elsewhere or refused access from one
    // that is busy or unsupported in some other way.
    bool present = false;
    {
        const CaptureSession::DeviceCall call(*session);
        present = IsDevicePresent(symbolicLink);
    }
    if (present) {
        const InputState failure = ClassifyFailure(hr, InputState::Error);
        if (!stalled || failure != InputState::Error) {
            state->SetFailure(session->id, failure, FailureText(failure, kTextBusy));
        }
    } else {
        state->SetFailure(session->id, InputState::Offline, kTextDisconnected);
    }
    session->Wait(kReopenAfterOpenFailureMs);
    return true;
}

} // namespace zelvane
