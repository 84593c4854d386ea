#include "capture/mf/MFSource.h"

#include "capture/mf/CaptureTime.h"
#include "capture/mf/ComRef.h"
#include "capture/mf/MFDeviceList.h"
#include "common/Clock.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace zelvane {
namespace {

constexpr DWORD kFirstVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr int kWaitStepMs = 10;
constexpr int kReopenAfterOpenFailureMs = 1000;
constexpr int kReopenAfterReadFailureMs = 500;

constexpr const char* kTextBusy = "Device busy or unsupported";
constexpr const char* kTextDisconnected = "Device disconnected";
constexpr const char* kTextReconnecting = "Capture stopped, reconnecting";

// The frame record describes rows with 32-bit signed fields and Media
// Foundation describes buffers with 32-bit lengths: a type whose rows or
// whole picture do not fit cannot be delivered or described, so it is refused
// instead of letting the size arithmetic wrap.
bool SizeFitsFrame(std::uint32_t width, std::uint32_t height) {
    // 4 bytes per pixel bounds every layout (NV12 takes 1.5, 4:2:2 2).
    const std::uint64_t rowBytes = std::uint64_t{width} * 4;
    return rowBytes <= INT32_MAX && height <= INT32_MAX &&
           rowBytes * height <= std::uint64_t{UINT32_MAX};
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

MFSource::~MFSource() {
    Stop();
}

void MFSource::Start() {
    if (running.exchange(true)) {
        return;
    }
    state.store(static_cast<std::int32_t>(InputState::Connecting));
    try {
        thread = std::thread([this] { CaptureThreadMain(); });
    } catch (...) {
        // No thread means not running: a later Start may try again.
        state.store(static_cast<std::int32_t>(InputState::Idle));
        running.store(false);
        throw;
    }
}

void MFSource::Stop() {
    if (!running.exchange(false)) {
        return;
    }
    {
        // Makes a ReadSample that is blocked on the device return at once.
        std::lock_guard lock(sourceMutex);
        if (mediaSource != nullptr) {
            mediaSource->Shutdown();
        }
    }
    if (thread.joinable()) {
        thread.join();
    }
    CaptureFrame cleared;
    {
        std::lock_guard lock(frameMutex);
        std::swap(latest, cleared);
        hasFrame = false;
        state.store(static_cast<std::int32_t>(InputState::Idle));
    }
    // `cleared` drops the last frame's buffer reference outside the lock.
}

bool MFSource::GetFrame(CaptureFrame& out) {
    std::lock_guard lock(frameMutex);
    if (!hasFrame) {
        return false;
    }
    out = latest;
    return true;
}

std::int32_t MFSource::GetState() {
    const std::int32_t stored = state.load();
    if (stored != static_cast<std::int32_t>(InputState::Live)) {
        return stored;
    }
    std::lock_guard lock(frameMutex);
    if (SteadyNowNs() - lastFrameAt > kNoSignalAfterNs) {
        return static_cast<std::int32_t>(InputState::NoSignal);
    }
    return stored;
}

std::string MFSource::GetStatusText() {
    std::lock_guard lock(frameMutex);
    return statusText;
}

std::vector<std::string> MFSource::GetFormats() {
    std::lock_guard lock(frameMutex);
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
    const HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_LITE);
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
        MFShutdown();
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
        if (FAILED(MFCreateAttributes(attributes.Put(), 2)) || !attributes) {
            return OpenFailure();
        }
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                              symbolicLink.c_str());
        if (FAILED(MFCreateDeviceSource(attributes.Get(), opened.Put())) || !opened) {
            return OpenFailure();
        }
    }
    {
        // Stop either sees the source here and shuts it down, or has already
        // cleared `running`, which is tested right after the store.
        std::lock_guard lock(sourceMutex);
        mediaSource = opened.Detach();
    }
    if (!running.load()) {
        return OpenFailure();
    }

    {
        ComRef<IMFAttributes> settings;
        MFCreateAttributes(settings.Put(), 2);
        if (settings) {
            settings->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
            settings->SetUINT32(MF_LOW_LATENCY, 1);
            settings->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, 0);
        }
        if (FAILED(MFCreateSourceReaderFromMediaSource(mediaSource, settings.Get(), &reader)) ||
            reader == nullptr) {
            return OpenFailure();
        }
    }

    PublishFormatList();

    bool chosen = false;
    DWORD nativeIndex = 0;
    {
        std::lock_guard lock(frameMutex);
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
    if (!RequestNativeOutput() && !RequestRgbOutput()) {
        return OpenFailure();
    }
    if (!ConfigureOutput()) {
        return OpenFailure();
    }

    ReadLoop(connectionFormat);
    return EndConnection();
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
    if (FAILED(MFCreateMediaType(request.Put())) || !request) {
        return false;
    }
    request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    request->SetGUID(MF_MT_SUBTYPE, subtype);
    return SUCCEEDED(reader->SetCurrentMediaType(kFirstVideoStream, nullptr, request.Get()));
}

bool MFSource::RequestRgbOutput() {
    ComRef<IMFMediaType> request;
    if (FAILED(MFCreateMediaType(request.Put())) || !request) {
        return false;
    }
    request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    request->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    return SUCCEEDED(reader->SetCurrentMediaType(kFirstVideoStream, nullptr, request.Get()));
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
    std::lock_guard lock(frameMutex);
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
        std::lock_guard lock(frameMutex);
        const bool countChanged = collected.size() != formats.size();
        previous = std::exchange(formats, std::move(collected));
        autoLabel = "Auto (match camera)";
        if (countChanged || formatsVersion.load() == 0) {
            formatsVersion.fetch_add(1);
        }
    }
}

void MFSource::ReadLoop(std::int32_t connectionFormat) {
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
                SetFailure(InputState::Error, kTextReconnecting);
            }
            return;
        }
        if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0 && !ConfigureOutput()) {
            return;
        }
        if (!sample) {
            continue;
        }
        ComRef<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.Put())) || !buffer) {
            continue;
        }
        DeliverBuffer(buffer.Get(), sample.Get());
    }
}

bool MFSource::DeliverBuffer(IMFMediaBuffer* buffer, IMFSample* sample) {
    const CopiedPicture picture = CopyPicture(buffer, output, pool);
    if (!picture.pixels) {
        return false;
    }
    Publish(picture, CaptureTimeNs(sample, SteadyNowNs()));
    return true;
}

bool MFSource::DeliverBufferForTesting(IMFMediaBuffer* buffer, const OutputShape& outputShape,
                                       IMFSample* sample) {
    if (running.load() || !SizeFitsFrame(outputShape.width, outputShape.height)) {
        return false;
    }
    output = outputShape;
    rec601 = output.height < 720;
    fullRange = false;
    return DeliverBuffer(buffer, sample);
}

bool MFSource::DeliverBufferForTesting(IMFMediaBuffer* buffer, std::uint32_t outputWidth,
                                       std::uint32_t outputHeight, std::int32_t outputStride) {
    return DeliverBufferForTesting(
        buffer, OutputShape{PixelLayout::Bgra32, outputWidth, outputHeight, outputStride});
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
        std::lock_guard lock(frameMutex);
        frame.seq = ++frameCounter;
        std::swap(latest, frame);
        hasFrame = true;
        lastFrameAt = SteadyNowNs();
    }
    // `frame` now holds the previous record; its buffer reference is dropped
    // here, outside the lock.
    state.store(static_cast<std::int32_t>(InputState::Live));
}

void MFSource::ReleaseConnection() {
    if (reader != nullptr) {
        std::exchange(reader, nullptr)->Release();
    }
    IMFMediaSource* closing = nullptr;
    {
        std::lock_guard lock(sourceMutex);
        closing = std::exchange(mediaSource, nullptr);
    }
    if (closing != nullptr) {
        closing->Shutdown();
        closing->Release();
    }
}

bool MFSource::EndConnection() {
    ReleaseConnection();
    if (!running.load()) {
        return false;
    }
    if (state.load() != static_cast<std::int32_t>(InputState::Error)) {
        // A new format, a refused media-type change, or a loop that ended
        // while live: reopen at once.
        return true;
    }
    if (!IsDevicePresent(symbolicLink)) {
        SetFailure(InputState::Offline, kTextDisconnected);
    }
    Wait(kReopenAfterReadFailureMs);
    return true;
}

bool MFSource::OpenFailure() {
    ReleaseConnection();
    if (!running.load()) {
        return false;
    }
    // The failure codes are not examined: refused access, a device held by
    // another program and an unsupported mode all read the same. Only the
    // device list tells a vanished device from a busy one.
    if (IsDevicePresent(symbolicLink)) {
        SetFailure(InputState::Error, kTextBusy);
    } else {
        SetFailure(InputState::Offline, kTextDisconnected);
    }
    Wait(kReopenAfterOpenFailureMs);
    return true;
}

void MFSource::SetFailure(InputState failure, const char* text) {
    std::lock_guard lock(frameMutex);
    state.store(static_cast<std::int32_t>(failure));
    statusText = text;
}

void MFSource::Wait(int milliseconds) {
    for (int step = 0; step < milliseconds / kWaitStepMs && running.load(); ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
}

} // namespace zelvane
