#include "capture/mf/MFSource.h"

#include "capture/mf/CaptureTime.h"
#include "capture/mf/ComRef.h"
#include "capture/mf/MFDeviceList.h"
#include "capture/mf/MFLibrary.h"
#include "common/Clock.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace zelvane {
namespace {

constexpr DWORD kFirstVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr int kReopenAfterOpenFailureMs = 1000;
constexpr int kReopenAfterReadFailureMs = 500;
// Longest time (real) between two reads of the output type while streaming.
constexpr auto kTypeRecheck = std::chrono::milliseconds(500);
// A connection that is configured but has not delivered its first frame
// after this long reports NoSignal (a camera may take a second or two).
constexpr std::int64_t kFirstFrameNs = 3'000'000'000;

constexpr const char* kTextBusy = "Device busy or unsupported";
constexpr const char* kTextDisconnected = "Device disconnected";
constexpr const char* kTextReconnecting = "Capture stopped, reconnecting";
constexpr const char* kTextInUse = "Device in use by another application";
constexpr const char* kTextAccessBlocked = "Camera access blocked";

// What a failure code says about the device, for the state shown to the
// user. A camera held by another application typically opens and then fails
// its first read with one of the busy codes; one taken over mid-stream fails
// a read with the pre-emption code; camera privacy settings refuse access.
InputState ClassifyFailure(HRESULT hr, InputState otherwise) {
    switch (static_cast<std::uint32_t>(hr)) {
    case static_cast<std::uint32_t>(MF_E_HW_MFT_FAILED_START_STREAMING):
    case static_cast<std::uint32_t>(MF_E_VIDEO_DEVICE_LOCKED):
    case static_cast<std::uint32_t>(MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED):
        return InputState::InUseElsewhere;
    case static_cast<std::uint32_t>(E_ACCESSDENIED):
        return InputState::AccessBlocked;
    default:
        return otherwise;
    }
}

std::uint64_t GetPacked(IMFMediaType* type, const GUID& key) {
    UINT64 value = 0;
    if (FAILED(type->GetUINT64(key, &value))) {
        return 0;
    }
    return value;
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

std::uint32_t High(std::uint64_t packed) {
    return static_cast<std::uint32_t>(packed >> 32);
}
std::uint32_t Low(std::uint64_t packed) {
    return static_cast<std::uint32_t>(packed);
}

} // namespace

MFSource::MFSource(WString link) : symbolicLink(std::move(link)) {}

MFSource::MFSource(WString link, std::shared_ptr<ThreadLauncher> threadLauncher)
    : symbolicLink(std::move(link)), launcher(std::move(threadLauncher)) {}

MFSource::~MFSource() {
    Stop();
}

void MFSource::Start() {
    if (running.load()) {
        return;
    }
    // A stop that was requested but not yet waited for is completed first, so
    // that the old thread has ended before a new one is launched.
    Stop();
    running.store(true);
    state.store(static_cast<std::int32_t>(InputState::Connecting));
    started = true;
    try {
        if (launcher) {
            launcher->Post(this, [this] { Launch(); });
        } else {
            thread = std::thread([this] { CaptureThreadMain(); });
        }
    } catch (...) {
        // No thread means not running: a later Start may try again.
        started = false;
        state.store(static_cast<std::int32_t>(InputState::Idle));
        running.store(false);
        throw;
    }
}

void MFSource::Launch() {
    if (!running.load()) {
        return; // stopped before the launch came; Stop clears the state
    }
    try {
        thread = std::thread([this] { CaptureThreadMain(); });
    } catch (...) {
        // As a failed Start: not running, and a later Start may try again.
        running.store(false);
        state.store(static_cast<std::int32_t>(InputState::Idle));
    }
}

void MFSource::RequestStop() {
    if (!running.exchange(false)) {
        return;
    }
    {
        // Makes a ReadSample that is blocked on the device return at once.
        MutexLock lock(sourceMutex);
        if (mediaSource != nullptr) {
            mediaSource->Shutdown();
        }
    }
    {
        // Taken so that a capture thread between its check of `running` and
        // its wait cannot miss the notification.
        std::lock_guard lock(waitMutex);
    }
    waitSignal.notify_all();
}

void MFSource::Stop() {
    RequestStop();
    if (!started) {
        return;
    }
    started = false;
    if (launcher) {
        // Drops a launch that has not run yet, or waits for the one running,
        // so that `thread` is final here and the launcher lets go of `this`.
        launcher->Cancel(this);
    }
    if (thread.joinable()) {
        thread.join();
    }
    CaptureFrame cleared;
    {
        MutexLock lock(frameMutex);
        std::swap(latest, cleared);
        hasFrame = false;
        state.store(static_cast<std::int32_t>(InputState::Idle));
    }
    // `cleared` drops the last frame's buffer reference outside the lock.
}

bool MFSource::GetFrame(CaptureFrame& out) {
    MutexLock lock(frameMutex);
    if (!hasFrame) {
        return false;
    }
    out = latest;
    return true;
}

std::int32_t MFSource::GetState() {
    const std::int32_t stored = state.load();
    if (stored != static_cast<std::int32_t>(InputState::Live)) {
        const std::int64_t since = awaitingFirstFrameSince.load();
        if (since != 0 && stored != static_cast<std::int32_t>(InputState::Idle) &&
            SteadyNowNs() - since > kFirstFrameNs) {
            return static_cast<std::int32_t>(InputState::NoSignal);
        }
        return stored;
    }
    MutexLock lock(frameMutex);
    if (SteadyNowNs() - lastFrameAt > kNoSignalAfterNs) {
        return static_cast<std::int32_t>(InputState::NoSignal);
    }
    return stored;
}

std::string MFSource::GetStatusText() {
    MutexLock lock(frameMutex);
    return statusText;
}

std::vector<std::string> MFSource::GetFormats() {
    MutexLock lock(frameMutex);
    std::vector<std::string> labels;
    labels.reserve(formats.size() + 1);
    labels.push_back(autoLabel);
    for (const FormatEntry& entry : formats) {
        labels.push_back(entry.label);
    }
    return labels;
}

void MFSource::SetFormat(std::int32_t index) {
    requestedFormat.exchange(index < 0 ? 0 : index);
}

std::int32_t MFSource::GetFormatsVersion() {
    return formatsVersion.load();
}

void MFSource::CaptureThreadMain() {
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
            Wait(kReopenAfterOpenFailureMs);
        }
    }
    ReleaseConnection();
    if (SUCCEEDED(mf)) {
        MF().MFShutdown();
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}

bool MFSource::RunConnection() {
    if (!running.load()) {
        return false;
    }
    const std::int32_t connectionFormat = requestedFormat.load();

    ComRef<IMFMediaSource> opened;
    {
        ComRef<IMFAttributes> attributes;
        if (FAILED(MF().MFCreateAttributes(attributes.Put(), 2)) || !attributes) {
            return OpenFailure(S_OK);
        }
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                              symbolicLink.c_str());
        const HRESULT hr = MF().MFCreateDeviceSource(attributes.Get(), opened.Put());
        if (FAILED(hr) || !opened) {
            return OpenFailure(hr);
        }
    }
    // The capture thread is the only writer of mediaSource, so it keeps using
    // its own copy of the pointer without the lock.
    IMFMediaSource* const source = opened.Detach();
    {
        // Stop either sees the source here and shuts it down, or has already
        // cleared `running`, which is tested right after the store.
        MutexLock lock(sourceMutex);
        mediaSource = source;
    }
    if (!running.load()) {
        return OpenFailure(S_OK);
    }

    {
        ComRef<IMFAttributes> settings;
        MF().MFCreateAttributes(settings.Put(), 2);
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

    bool chosen = false;
    DWORD nativeIndex = 0;
    {
        MutexLock lock(frameMutex);
        if (connectionFormat >= 1 && static_cast<std::size_t>(connectionFormat) <= formats.size()) {
            nativeIndex = formats[static_cast<std::size_t>(connectionFormat) - 1].nativeIndex;
            chosen = true;
        }
    }
    if (chosen) {
        // A mode that can no longer be fetched or set leaves the device on
        // its current mode; that is not a failure.
        ComRef<IMFMediaType> native;
        if (SUCCEEDED(reader->GetNativeMediaType(kFirstVideoStream, nativeIndex, native.Put())) &&
            native) {
            reader->SetCurrentMediaType(kFirstVideoStream, nullptr, native.Get());
        }
    }

    // The device's own YCbCr layout goes to the GPU as it is; anything else,
    // and a refused native request, is converted to 32-bit RGB by the
    // reader, in the same connection.
    if (!RequestNativeOutput()) {
        if (const HRESULT hr = RequestRgbOutput(); FAILED(hr)) {
            return OpenFailure(hr);
        }
    }
    if (!ConfigureOutput()) {
        return OpenFailure(S_OK);
    }

    awaitingFirstFrameSince.store(SteadyNowNs());
    return EndConnection(ReadLoop(connectionFormat));
}

bool MFSource::RequestNativeOutput() {
    GUID subtype = GUID_NULL;
    std::uint64_t size = 0;
    {
        ComRef<IMFMediaType> current;
        if (FAILED(reader->GetCurrentMediaType(kFirstVideoStream, current.Put())) || !current ||
            FAILED(current->GetGUID(MF_MT_SUBTYPE, &subtype))) {
            return false;
        }
        size = GetPacked(current.Get(), MF_MT_FRAME_SIZE);
    }
    const PixelLayout layout = LayoutOfSubtype(subtype);
    if (layout == PixelLayout::None || layout == PixelLayout::Bgra32) {
        return false;
    }
    // Pairs of pixels share their chroma (and NV12 pairs of rows too): an
    // odd size is left to the reader's conversion.
    const bool oddWidth = (High(size) & 1u) != 0;
    const bool oddHeight = (Low(size) & 1u) != 0;
    if (oddWidth || (layout == PixelLayout::Nv12 && oddHeight)) {
        return false;
    }
    ComRef<IMFMediaType> request;
    if (FAILED(MF().MFCreateMediaType(request.Put())) || !request) {
        return false;
    }
    request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    request->SetGUID(MF_MT_SUBTYPE, subtype);
    return SUCCEEDED(reader->SetCurrentMediaType(kFirstVideoStream, nullptr, request.Get()));
}

HRESULT MFSource::RequestRgbOutput() {
    ComRef<IMFMediaType> request;
    if (FAILED(MF().MFCreateMediaType(request.Put())) || !request) {
        return E_FAIL; // classified like a failure without a code
    }
    request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    request->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    return reader->SetCurrentMediaType(kFirstVideoStream, nullptr, request.Get());
}

bool MFSource::ConfigureOutput() {
    OutputShape shape;
    std::uint64_t rate = 0;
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
    output = shape;
    const std::uint32_t width = shape.width;
    const std::uint32_t height = shape.height;
    // One rule for every YCbCr layout: what the type states, else BT.601
    // below 720 lines and BT.709 from 720 up, video range.
    rec601 = matrix == MFVideoTransferMatrix_BT601 ||
             (matrix != MFVideoTransferMatrix_BT709 && height < 720);
    fullRange = range == MFNominalRange_0_255;
    // Buffers are checked against this type from now on.
    confirmed2D.reset();
    confirmedLock.reset();
    typeReadAt = std::chrono::steady_clock::now();

    pixelAspect = 1.0f;
    {
        ComRef<IMFMediaType> current;
        if (SUCCEEDED(reader->GetCurrentMediaType(kFirstVideoStream, current.Put())) && current) {
            const std::uint64_t aspect = GetPacked(current.Get(), MF_MT_PIXEL_ASPECT_RATIO);
            if (Low(aspect) != 0) {
                pixelAspect = static_cast<float>(High(aspect)) / static_cast<float>(Low(aspect));
            }
        }
    }

    std::string text = std::to_string(width) + "x" + std::to_string(height) + " ";
    if (Low(rate) == 0) {
        text += "?";
    } else {
        text += FrameRateText(static_cast<double>(High(rate)) / static_cast<double>(Low(rate)));
    }
    text += "p";
    MutexLock lock(frameMutex);
    statusText = std::move(text);
    return true;
}

void MFSource::PublishFormatList() {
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
        const double frameRate =
            Low(rate) == 0 ? 0.0 : static_cast<double>(High(rate)) / static_cast<double>(Low(rate));
        const bool compressed = IsEqualGUID(subtype, MFVideoFormat_MJPG) ||
                                IsEqualGUID(subtype, MFVideoFormat_H264) ||
                                IsEqualGUID(subtype, MFVideoFormat_HEVC);
        CollectFormat(collected, index, High(size), Low(size), frameRate, compressed);
    }
    SortFormats(collected);

    std::vector<FormatEntry> previous;
    {
        MutexLock lock(frameMutex);
        // Any difference counts, not only another length: a card whose input
        // switched to other modes of the same count must not keep showing the
        // old list while an index picks a different mode than its label says.
        const bool changed = !SameFormats(collected, formats);
        previous = std::exchange(formats, std::move(collected));
        autoLabel = "Auto (match camera)";
        if (changed || formatsVersion.load() == 0) {
            formatsVersion.fetch_add(1);
        }
    }
}

MFSource::LoopEnd MFSource::ReadLoop(std::int32_t connectionFormat) {
    // The requested format is compared before every read so that a new
    // choice ends the connection after the frame being waited for.
    while (running.load() && requestedFormat.load() == connectionFormat) {
        DWORD actualStream = 0;
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComRef<IMFSample> sample;
        const HRESULT hr = reader->ReadSample(kFirstVideoStream, 0, &actualStream, &flags,
                                              &timestamp, sample.Put());
        if (FAILED(hr) ||
            (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0) {
            if (running.load()) {
                const InputState failure =
                    FAILED(hr) ? ClassifyFailure(hr, InputState::Error) : InputState::Error;
                SetFailure(failure, FailureText(failure, kTextReconnecting));
            }
            return LoopEnd::ReadFailed;
        }
        if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0 && !ConfigureOutput()) {
            return LoopEnd::TypeRefused;
        }
        if (!sample) {
            continue;
        }
        ComRef<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.Put())) || !buffer) {
            continue;
        }
        if (DeliverBuffer(buffer.Get(), sample.Get()) == CopyOutcome::TypeRefused) {
            return LoopEnd::TypeRefused;
        }
    }
    return LoopEnd::Ended;
}

MFSource::CopyOutcome MFSource::DeliverBuffer(IMFMediaBuffer* buffer, IMFSample* sample) {
    CopiedPicture picture;
    const CopyOutcome outcome = CopyPicture(buffer, picture);
    if (outcome != CopyOutcome::Copied) {
        return outcome;
    }
    Publish(picture, CaptureTimeNs(sample, SteadyNowNs()));
    return outcome;
}

MFSource::CopyOutcome MFSource::CopyPicture(IMFMediaBuffer* buffer, CopiedPicture& picture) {
    // A device may change its picture without announcing a new type (capture
    // cards do when their input changes). Every buffer is therefore checked
    // against the bytes it really holds, and a buffer of a shape not seen
    // since the output type was last read makes it be read again first. At
    // most one re-read per buffer; a re-read whose type cannot be used ends
    // the connection as an announced change would.
    bool reread = reader == nullptr; // hand-fed buffers have no type to re-read
    // A change that keeps the byte count and, on the Lock path, shows no
    // pitch (48x48 to 64x36) leaves no trace in the buffer: the type is also
    // read again at a slow pace.
    if (!reread && std::chrono::steady_clock::now() - typeReadAt > kTypeRecheck) {
        confirmed2D.reset();
        confirmedLock.reset();
    }
    for (;;) {
        const KnownShapes known{confirmed2D, confirmedLock};
        picture = zelvane::CopyPicture(buffer, output, pool, reread ? nullptr : &known);
        if (picture.stopped) {
            reread = true;
            if (!ConfigureOutput()) {
                return CopyOutcome::TypeRefused;
            }
            continue;
        }
        if (!picture.fits) {
            // Not confirmed: the next buffer of this shape reads the type
            // again, in case the device announces its new mode late.
            return CopyOutcome::Dropped;
        }
        // The path that held the picture is known to work for this shape; a
        // 2-D shape that needed the Lock path is known to need it.
        if (picture.shape2D) {
            confirmed2D = picture.shape2D;
        }
        if (picture.shapeLock) {
            confirmedLock = picture.shapeLock;
        }
        return picture.pixels ? CopyOutcome::Copied : CopyOutcome::Dropped;
    }
}

void MFSource::Publish(const CopiedPicture& picture, std::int64_t captureTime) {
    CaptureFrame frame;
    frame.layout = static_cast<std::int32_t>(output.layout);
    frame.width = static_cast<std::int32_t>(output.width);
    frame.height = static_cast<std::int32_t>(output.height);
    frame.rowBytes = picture.rowBytes;
    frame.bottomUp = picture.bottomUp ? 1 : 0;
    if (output.layout != PixelLayout::Bgra32) {
        frame.rec601 = rec601 ? 1 : 0;
        frame.fullRange = fullRange ? 1 : 0;
    }
    frame.pixelAspect = pixelAspect;
    frame.pixels = picture.pixels->data();
    if (output.layout == PixelLayout::Nv12) {
        frame.chroma = frame.pixels + std::size_t{output.height} * std::size_t(picture.rowBytes);
        frame.chromaRowBytes = picture.rowBytes;
    }
    frame.owner = std::shared_ptr<const std::uint8_t>(picture.pixels, frame.pixels);
    frame.arrivalTime = captureTime;
    {
        MutexLock lock(frameMutex);
        frame.seq = ++frameCounter;
        std::swap(latest, frame);
        hasFrame = true;
        lastFrameAt = SteadyNowNs();
        // Under the lock: whoever sees this frame also sees Live.
        state.store(static_cast<std::int32_t>(InputState::Live));
    }
    // `frame` now holds the previous record; its buffer reference is dropped
    // here, outside the lock.
    if (awaitingFirstFrameSince.load() != 0) {
        awaitingFirstFrameSince.store(0);
    }
}

void MFSource::ReleaseConnection() {
    awaitingFirstFrameSince.store(0);
    if (reader != nullptr) {
        std::exchange(reader, nullptr)->Release();
    }
    IMFMediaSource* closing = nullptr;
    {
        MutexLock lock(sourceMutex);
        closing = std::exchange(mediaSource, nullptr);
    }
    if (closing != nullptr) {
        closing->Shutdown();
        closing->Release();
    }
}

bool MFSource::EndConnection(LoopEnd end) {
    ReleaseConnection();
    if (!running.load()) {
        return false;
    }
    switch (end) {
    case LoopEnd::ReadFailed:
        if (!IsDevicePresent(symbolicLink)) {
            SetFailure(InputState::Offline, kTextDisconnected);
        }
        Wait(kReopenAfterReadFailureMs);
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
            Wait(kReopenAfterOpenFailureMs);
        }
        return true;
    case LoopEnd::Ended:
        break;
    }
    // A new format, or a loop that ended while live: reopen at once.
    return true;
}

bool MFSource::OpenFailure(HRESULT hr) {
    ReleaseConnection();
    if (!running.load()) {
        return false;
    }
    // Only the device list tells a vanished device from a present one; the
    // failure code tells a device held elsewhere or refused access from one
    // that is busy or unsupported in some other way.
    if (IsDevicePresent(symbolicLink)) {
        const InputState failure = ClassifyFailure(hr, InputState::Error);
        SetFailure(failure, FailureText(failure, kTextBusy));
    } else {
        SetFailure(InputState::Offline, kTextDisconnected);
    }
    Wait(kReopenAfterOpenFailureMs);
    return true;
}

void MFSource::SetFailure(InputState failure, const char* text) {
    MutexLock lock(frameMutex);
    state.store(static_cast<std::int32_t>(failure));
    statusText = text;
}

const char* MFSource::FailureText(InputState failure, const char* otherwise) {
    switch (failure) {
    case InputState::InUseElsewhere:
        return kTextInUse;
    case InputState::AccessBlocked:
        return kTextAccessBlocked;
    default:
        return otherwise;
    }
}

void MFSource::Wait(int milliseconds) {
    // Real time, whatever the project clock does; RequestStop wakes it.
    std::unique_lock lock(waitMutex);
    waitSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return !running.load(); });
}

} // namespace zelvane
