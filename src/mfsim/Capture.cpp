#include "Capture.h"

#include "Pattern.h"
#include "YuvPicture.h"

#include "common/Clock.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mfsim::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Frames above this size are not generated (the read fails): a device that
// reports an absurd size must not take the process's memory with it.
constexpr std::uint64_t kMaxFrameBytes = 1ull << 30;

constexpr std::uint64_t kSecondNs = 1'000'000'000;

// Whether the exact ratio N/D of the type's rate gives its frame period (it
// does unless the period is clamped).
bool ExactRate(const NativeType& type, std::uint64_t& num, std::uint64_t& den) {
    if (!type.frameRate || type.frameRate->numerator == 0 || type.frameRate->denominator == 0) {
        return false;
    }
    num = type.frameRate->numerator;
    den = type.frameRate->denominator;
    return static_cast<std::int64_t>(den * kSecondNs / num) == FramePeriod(type).count();
}

// The project-clock slot holding `nowNs` for frames of `type` (see
// Pacing::ProjectClock): floor(now * N / (D * 1e9)), computed in parts so
// that nothing overflows, and exact, so slots never drift against seconds.
std::uint64_t GridSlot(std::int64_t nowNs, const NativeType& type) {
    if (nowNs <= 0) {
        return 0;
    }
    const auto now = static_cast<std::uint64_t>(nowNs);
    std::uint64_t num = 0;
    std::uint64_t den = 0;
    if (!ExactRate(type, num, den)) {
        return now / static_cast<std::uint64_t>(FramePeriod(type).count());
    }
    // now = q s + r ns; q N = a D + b with b < D.
    const std::uint64_t q = now / kSecondNs;
    const std::uint64_t r = now % kSecondNs;
    const std::uint64_t a = q * num / den;
    const std::uint64_t b = q * num % den;
    return a + (b * kSecondNs + r * num) / (den * kSecondNs);
}

// Start of slot `slot` in 100 ns units, rounded up (the first clock reading
// that GridSlot maps to the slot, to 100 ns).
LONGLONG SlotTime(std::uint64_t slot, const NativeType& type) {
    std::uint64_t num = 0;
    std::uint64_t den = 0;
    std::uint64_t ns = 0;
    if (!ExactRate(type, num, den)) {
        ns = slot * static_cast<std::uint64_t>(FramePeriod(type).count());
    } else {
        // slot D = c N + d with d < N.
        const std::uint64_t c = slot * den / num;
        const std::uint64_t d = slot * den % num;
        ns = c * kSecondNs + (d * kSecondNs + num - 1) / num;
    }
    return static_cast<LONGLONG>((ns + 99) / 100);
}

bool StreamOk(DWORD stream) {
    return stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM || stream == 0;
}

// Pixel memory of one frame, reused through the reader's pool.
struct Storage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pitch = 0; // bytes per row in memory
    bool bottomUp = false;
    Subtype format = Subtype::RGB32; // RGB32, YUY2, UYVY or NV12
    std::vector<std::uint8_t> bgrx;  // YCbCr formats: the picture before encoding
    // What the bytes hold, so a reused buffer skips drawing: 0 = nothing
    // reusable (the moving pattern is drawn in full every frame).
    std::uint64_t contentKey = 0;
};

} // namespace

// Free frame buffers of one reader; buffers give their storage back on
// their final release, from whatever thread that happens on.
class StoragePool {
public:
    std::unique_ptr<Storage> Take(std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                                  bool bottomUp, Subtype format) {
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            Storage& s = **it;
            if (s.width == width && s.height == height && s.pitch == pitch &&
                s.bottomUp == bottomUp && s.format == format) {
                std::unique_ptr<Storage> found = std::move(*it);
                free_.erase(it);
                return found;
            }
        }
        return nullptr;
    }
    void Give(std::unique_ptr<Storage> storage) {
        std::lock_guard lock(mutex_);
        if (free_.size() >= kKeep) {
            free_.erase(free_.begin());
        }
        free_.push_back(std::move(storage));
    }

private:
    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Storage>> free_;
};

namespace {

// ---- Buffer --------------------------------------------------------------------

class BufferImpl : public IMFMediaBuffer, public IMF2DBuffer, public SimObject {
public:
    struct Shape {
        bool has2D = false;
        bool bottomUp = false;
        std::uint32_t rowBytes = 0; // bytes of picture per row
        std::uint32_t height = 0;
        DWORD currentLength = 0;
        HRESULT lock2DFails = 0;
        DeviceSpec::PaddedLength paddedLength = DeviceSpec::PaddedLength::Tight;
    };

    BufferImpl(std::unique_ptr<Storage> storage, std::shared_ptr<StoragePool> pool,
               const Shape& shape)
        : SimObject(ObjectKind::Buffer), storage_(std::move(storage)), pool_(std::move(pool)),
          shape_(shape) {}

    void* Cast(REFIID iid) {
        if (iid == IID_IUnknown) {
            return static_cast<IUnknown*>(static_cast<IMFMediaBuffer*>(this));
        }
        if (iid == IID_IMFMediaBuffer) {
            return static_cast<IMFMediaBuffer*>(this);
        }
        if (iid == IID_IMF2DBuffer && shape_.has2D) {
            return static_cast<IMF2DBuffer*>(this);
        }
        return nullptr;
    }

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        if (buffer == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        ++locks_;
        const std::uint64_t tight = std::uint64_t{shape_.rowBytes} * shape_.height;
        if (storage_->pitch != shape_.rowBytes) {
            // A padded 2-D buffer: the contiguous view is a copy at the
            // tight stride, rows in memory order (as Media Foundation does).
            if (contiguous_.empty() && tight > 0) {
                contiguous_.resize(tight);
                for (std::uint32_t r = 0; r < shape_.height; ++r) {
                    std::memcpy(contiguous_.data() + std::size_t{r} * shape_.rowBytes,
                                storage_->bytes.data() + std::size_t{r} * storage_->pitch,
                                shape_.rowBytes);
                }
            }
            *buffer = tight > 0 ? contiguous_.data() : &emptyByte_;
            SetLength(maxLength, static_cast<DWORD>(tight));
            SetLength(currentLength, static_cast<DWORD>(tight));
            return S_OK;
        }
        *buffer = storage_->bytes.empty() ? &emptyByte_ : storage_->bytes.data();
        SetLength(maxLength, static_cast<DWORD>(storage_->bytes.size()));
        SetLength(currentLength, shape_.currentLength);
        return S_OK;
    }

    HRESULT Unlock() override { return Unlock2D(); }

    HRESULT GetCurrentLength(DWORD* currentLength) override {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        if (currentLength == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        if (storage_->pitch == shape_.rowBytes) {
            *currentLength = shape_.currentLength;
            return S_OK;
        }
        // Padded rows: drivers differ in what they state (see
        // DeviceSpec::paddedLength); the tight picture is what Lock shows.
        switch (shape_.paddedLength) {
        case DeviceSpec::PaddedLength::Tight:
            *currentLength = static_cast<DWORD>(std::uint64_t{shape_.rowBytes} * shape_.height);
            break;
        case DeviceSpec::PaddedLength::Padded:
            *currentLength = static_cast<DWORD>(std::uint64_t{storage_->pitch} * shape_.height);
            break;
        case DeviceSpec::PaddedLength::Zero:
            *currentLength = 0;
            break;
        }
        return S_OK;
    }

    HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        if (scanline0 == nullptr || pitch == nullptr) {
            return E_POINTER;
        }
        if (FAILED(shape_.lock2DFails)) {
            return shape_.lock2DFails;
        }
        std::lock_guard lock(mutex_);
        ++locks_;
        std::uint8_t* base = storage_->bytes.empty() ? &emptyByte_ : storage_->bytes.data();
        const auto rowPitch = static_cast<LONG>(storage_->pitch);
        if (shape_.bottomUp && shape_.height > 0) {
            *scanline0 = base + std::size_t{shape_.height - 1} * storage_->pitch;
            *pitch = -rowPitch;
        } else {
            *scanline0 = base;
            *pitch = rowPitch;
        }
        return S_OK;
    }

    HRESULT Unlock2D() override {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        std::lock_guard lock(mutex_);
        if (locks_ == 0) {
            TheWorld().unlocksWithoutLock.fetch_add(1, std::memory_order_relaxed);
            return MF_E_INVALIDREQUEST;
        }
        --locks_;
        return S_OK;
    }

protected:
    void OnFinalRelease() override {
        std::unique_ptr<Storage> storage;
        {
            std::lock_guard lock(mutex_);
            if (locks_ != 0) {
                TheWorld().buffersReleasedLocked.fetch_add(1, std::memory_order_relaxed);
            }
            storage = std::move(storage_);
            contiguous_ = {};
        }
        if (pool_ && storage) {
            pool_->Give(std::move(storage));
        }
        pool_.reset();
    }

private:
    static void SetLength(DWORD* out, DWORD value) {
        if (out != nullptr) {
            *out = value;
        }
    }

    std::mutex mutex_; // locks_, contiguous_, storage_ (after construction)
    std::unique_ptr<Storage> storage_;
    std::shared_ptr<StoragePool> pool_;
    const Shape shape_;
    int locks_ = 0;
    std::vector<std::uint8_t> contiguous_;
    std::uint8_t emptyByte_ = 0;
};

// ---- Sample --------------------------------------------------------------------

class SampleImpl : public AttributesImpl<IMFSample> {
public:
    SampleImpl(IMFMediaBuffer* buffer, HRESULT contiguousFails)
        : AttributesImpl(ObjectKind::Sample), buffer_(buffer), contiguousFails_(contiguousFails) {}

    void* Cast(REFIID iid) {
        if (iid == IID_IMFSample) {
            return static_cast<IMFSample*>(this);
        }
        return CastAttributes(iid);
    }

    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        if (buffer == nullptr) {
            return E_POINTER;
        }
        if (FAILED(contiguousFails_)) {
            return contiguousFails_;
        }
        buffer_->AddRef();
        *buffer = buffer_;
        return S_OK;
    }

protected:
    void OnFinalRelease() override { buffer_->Release(); }

private:
    IMFMediaBuffer* const buffer_; // counted reference
    const HRESULT contiguousFails_;
};

std::uint64_t FillKey(const PatternStyle& style, PictureMode mode, const FixedImage* fixed,
                      const YuvEncoding& encoding) {
    std::uint64_t key = 1469598103934665603ull;
    auto mix = [&key](std::uint64_t v) { key = (key ^ v) * 1099511628211ull; };
    mix(static_cast<std::uint64_t>(mode) + 1);
    mix((encoding.rec601 ? 1u : 0u) | (encoding.fullRange ? 2u : 0u));
    if (mode == PictureMode::FixedPicture) {
        mix(fixed ? fixed->version : 0);
    } else {
        mix(style.band[0] | (style.band[1] << 8) | (style.band[2] << 16));
        for (char c : style.label) {
            mix(static_cast<unsigned char>(c));
        }
    }
    return key == 0 ? 1 : key;
}

// Paints frame `frameNumber` of a picture into `canvas`, the picture memory
// of `storage`. Storage that already holds this picture (same content key)
// gets only what changes from frame to frame: the frame strip of the fast
// pattern, nothing of a fixed picture. Returns the rows [first, end) that
// were painted.
std::pair<std::uint32_t, std::uint32_t> PaintPicture(PictureMode picture, const PatternStyle& style,
                                                     const FixedImage* fixed,
                                                     std::uint64_t frameNumber, std::uint64_t key,
                                                     Storage& storage, const Canvas& canvas) {
    std::uint32_t first = 0;
    std::uint32_t end = canvas.height;
    switch (picture) {
    case PictureMode::MovingPattern:
        DrawPicture(picture, style, nullptr, frameNumber, canvas);
        storage.contentKey = 0;
        break;
    case PictureMode::FastPattern:
        if (storage.contentKey != key) {
            DrawFastBase(style, canvas);
            storage.contentKey = key;
        } else {
            FrameStripRows(canvas.width, canvas.height, first, end);
        }
        DrawFrameStrip(style, frameNumber, canvas);
        break;
    case PictureMode::FixedPicture:
        if (storage.contentKey != key) {
            DrawPicture(picture, style, fixed, frameNumber, canvas);
            storage.contentKey = key;
        } else {
            end = 0;
        }
        break;
    }
    return {first, end};
}

} // namespace

// ---- Media source ------------------------------------------------------------

MediaSourceImpl::MediaSourceImpl(std::shared_ptr<Device> device, std::uint64_t generation)
    : SimObject(ObjectKind::MediaSource), device_(std::move(device)), generation_(generation),
      sleepSerial_(device_->sleepSerial) {} // World::mutex is held by the creating function

void* MediaSourceImpl::Cast(REFIID iid) {
    if (iid == IID_IUnknown || iid == IID_IMFMediaSource) {
        return static_cast<IMFMediaSource*>(this);
    }
    return nullptr;
}

bool MediaSourceImpl::DeviceLostLocked() const {
    return device_->removed || device_->generation != generation_;
}

bool MediaSourceImpl::ShutDownLocked() {
    if (shutDown_) {
        return false;
    }
    shutDown_ = true;
    shutDownAt_ = Clock::now();
    if (device_->stats.openSources > 0) {
        --device_->stats.openSources;
    }
    World& world = TheWorld();
    world.deviceChanged.notify_all();
    world.statsChanged.notify_all();
    return true;
}

bool MediaSourceImpl::SleptLocked() const {
    return device_->sleepSerial != sleepSerial_;
}

HRESULT MediaSourceImpl::Shutdown() {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (!ShutDownLocked()) {
        return MF_E_SHUTDOWN;
    }
    ++device_->stats.shutdowns;
    return S_OK;
}

void MediaSourceImpl::OnFinalRelease() {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (ShutDownLocked()) {
        world.sourcesNotShutDown.fetch_add(1, std::memory_order_relaxed);
    }
}

// ---- Source reader -----------------------------------------------------------

struct ReaderImpl::Mode {
    NativeType native;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hasSize = false;
};

struct ReaderImpl::FramePlan {
    Mode mode;
    bool rgb = false;
    StrideLayout layout = StrideLayout::TopDown;
    bool has2D = false;
    std::uint32_t padding = 0;
    PictureMode picture = PictureMode::MovingPattern;
    PatternStyle style;
    std::shared_ptr<const FixedImage> fixed;
    std::uint64_t frameNumber = 0;
    std::optional<MFTIME> deviceTime; // MFSampleExtension_DeviceTimestamp
    HRESULT contiguousFails = 0;
    HRESULT lock2DFails = 0;
    bool shortBuffer = false;
    DeviceSpec::PaddedLength paddedLength = DeviceSpec::PaddedLength::Tight;
};

ReaderImpl::ReaderImpl(IMFMediaSource* sourceInterface, MediaSourceImpl* source,
                       const ReaderSettings& settings)
    : SimObject(ObjectKind::SourceReader), sourceInterface_(sourceInterface), source_(source),
      settings_(settings), pool_(std::make_shared<StoragePool>()) {
    sourceInterface_->AddRef();
    // World::mutex is held by the creating function.
    const Device& device = source_->GetDevice();
    nativeIndex_ = device.deviceSpec.defaultType;
    seenTypeChange_ = device.typeChangeSerial;
    TheWorld().readers.insert(this);
}

void* ReaderImpl::Cast(REFIID iid) {
    if (iid == IID_IUnknown || iid == IID_IMFSourceReader) {
        return static_cast<IMFSourceReader*>(this);
    }
    return nullptr;
}

void ReaderImpl::OnFinalRelease() {
    {
        World& world = TheWorld();
        std::lock_guard lock(world.mutex);
        source_->ShutDownLocked(); // the reader ends its source's use when released
        world.readers.erase(this);
        world.statsChanged.notify_all();
    }
    sourceInterface_->Release();
}

HRESULT ReaderImpl::CheckUsableLocked() const {
    if (source_->IsShutDownLocked()) {
        return MF_E_SHUTDOWN;
    }
    if (source_->DeviceLostLocked()) {
        return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    }
    return S_OK;
}

ReaderImpl::Mode ReaderImpl::CurrentModeLocked() const {
    Mode mode;
    const auto& types = source_->GetDevice().deviceSpec.nativeTypes;
    if (types.empty()) {
        return mode;
    }
    mode.native = types[std::min(nativeIndex_, types.size() - 1)];
    mode.hasSize = !mode.native.omitFrameSize;
    mode.width = mode.native.width;
    mode.height = mode.native.height;
    if (sizeOverridden_) {
        mode.hasSize = true;
        mode.width = overrideWidth_;
        mode.height = overrideHeight_;
    }
    return mode;
}

HRESULT ReaderImpl::GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    if (type == nullptr) {
        return E_POINTER;
    }
    if (!StreamOk(stream)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    NativeType native;
    {
        World& world = TheWorld();
        std::lock_guard lock(world.mutex);
        const HRESULT usable = CheckUsableLocked();
        if (FAILED(usable)) {
            return usable;
        }
        const auto& types = source_->GetDevice().deviceSpec.nativeTypes;
        if (index >= types.size()) {
            return MF_E_NO_MORE_TYPES;
        }
        native = types[index];
    }
    *type = NewNativeMediaType(native);
    return S_OK;
}

HRESULT ReaderImpl::GetCurrentMediaType(DWORD stream, IMFMediaType** type) {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    if (type == nullptr) {
        return E_POINTER;
    }
    if (!StreamOk(stream)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    Mode mode;
    bool rgb = false;
    StrideLayout layout = StrideLayout::TopDown;
    {
        World& world = TheWorld();
        std::lock_guard lock(world.mutex);
        const HRESULT usable = CheckUsableLocked();
        if (FAILED(usable)) {
            return usable;
        }
        Device& device = source_->GetDevice();
        if (device.deviceSpec.nativeTypes.empty()) {
            return MF_E_INVALIDREQUEST;
        }
        const HRESULT fault = TakeFault(device, Fault::CurrentTypeFails);
        if (FAILED(fault)) {
            return fault;
        }
        mode = CurrentModeLocked();
        if (staleCurrent_) {
            mode.width = staleWidth_;
            mode.height = staleHeight_;
            mode.hasSize = true;
        }
        if (decodedTo_) {
            mode.native.subtype = *decodedTo_;
        }
        rgb = rgbOutput_;
        layout = device.deviceSpec.stride;
    }
    NativeType described = mode.native;
    described.width = mode.width;
    described.height = mode.height;
    described.omitFrameSize = !mode.hasSize;
    if (rgb) {
        described.subtype = Subtype::RGB32;
        described.yuvMatrix.reset();
        described.nominalRange.reset();
    }
    auto* current = NewNativeMediaType(described);
    const Subtype output = described.subtype.value_or(Subtype::YUY2);
    if (rgb && layout != StrideLayout::Unreported) {
        const UINT32 rowBytes = mode.width * 4u; // wraps like the 32-bit attribute
        current->Store().Set(MF_MT_DEFAULT_STRIDE,
                             layout == StrideLayout::TopDown ? rowBytes : 0u - rowBytes);
    } else if (!rgb && layout != StrideLayout::Unreported &&
               (output == Subtype::YUY2 || output == Subtype::UYVY || output == Subtype::NV12)) {
        // Native YCbCr output is top row first, at the tight stride.
        current->Store().Set(MF_MT_DEFAULT_STRIDE,
                             static_cast<UINT32>(EncodedRowBytes(output, mode.width)));
    }
    *type = current;
    return S_OK;
}

HRESULT ReaderImpl::SetCurrentMediaType(DWORD stream, DWORD* /*reserved*/, IMFMediaType* type) {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    if (type == nullptr) {
        return E_POINTER;
    }
    if (!StreamOk(stream)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    UINT64 size = 0;
    UINT64 rate = 0;
    const bool hasMajor = SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major));
    const bool hasSubtype = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype));
    const bool hasSize = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size));
    const bool hasRate = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate));

    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    const HRESULT usable = CheckUsableLocked();
    if (FAILED(usable)) {
        return usable;
    }
    Device& device = source_->GetDevice();
    const auto& types = device.deviceSpec.nativeTypes;
    if (!hasMajor || major != MFMediaType_Video || !hasSubtype || types.empty()) {
        return MF_E_INVALIDMEDIATYPE;
    }

    auto recordRequest = [&device](Subtype requested) {
        auto& requests = device.stats.outputRequests;
        if (requests.size() >= 16) {
            requests.erase(requests.begin());
        }
        requests.push_back(requested);
    };

    const Negotiation negotiation = world.realism.negotiation;
    const bool strict = negotiation != Negotiation::Lenient;
    // Any successful request makes the current type describe the output
    // again (see ChangeNativeMode).
    auto granted = [this]() {
        staleCurrent_ = false;
        return S_OK;
    };

    if (subtype == MFVideoFormat_RGB32) {
        recordRequest(Subtype::RGB32);
        const HRESULT fault = TakeFault(device, Fault::Rgb32Refused);
        if (FAILED(fault)) {
            return fault;
        }
        const Mode mode = CurrentModeLocked();
        const bool nativeRgb = mode.native.subtype == Subtype::RGB32;
        if (!nativeRgb && (!settings_.videoProcessing || settings_.convertersDisabled)) {
            return MF_E_INVALIDMEDIATYPE; // nothing may convert
        }
        if (hasSize && size != ((UINT64{mode.width} << 32) | mode.height)) {
            return MF_E_INVALIDMEDIATYPE; // the processor does not scale here
        }
        granted();
        decodedTo_.reset();
        rgbOutput_ = true;
        device.stats.rgb32Output = true;
        world.statsChanged.notify_all();
        return S_OK;
    }

    // An output request: a type naming only the major type and an
    // uncompressed subtype. The stand-in converts between YCbCr layouts no
    // more than it scales, so only the current mode's own subtype is granted.
    const Subtype requestable[] = {Subtype::YUY2, Subtype::UYVY, Subtype::NV12};
    for (Subtype candidate : requestable) {
        if (hasSize || hasRate || subtype != SubtypeGuid(candidate)) {
            continue;
        }
        recordRequest(candidate);
        world.statsChanged.notify_all();
        const HRESULT fault = TakeFault(device, Fault::NativeOutputRefused);
        if (FAILED(fault)) {
            return fault;
        }
        const std::optional<Subtype> current = CurrentModeLocked().native.subtype;
        if (!strict) {
            if (current != candidate) {
                return MF_E_INVALIDMEDIATYPE;
            }
            rgbOutput_ = false;
            device.stats.rgb32Output = false;
            return granted();
        }
        const bool compressed =
            current == Subtype::MJPG || current == Subtype::H264 || current == Subtype::HEVC;
        if (compressed) {
            // A decoder gives the uncompressed subtype at the mode's size.
            decodedTo_ = candidate;
            rgbOutput_ = false;
            device.stats.rgb32Output = false;
            return granted();
        }
        if (negotiation == Negotiation::StrictRefuse) {
            return MF_E_INVALIDMEDIATYPE;
        }
        // StrictFirstMode: the device takes the first native mode of that
        // subtype, whatever its size.
        for (std::size_t j = 0; j < types.size(); ++j) {
            if (types[j].subtype == candidate) {
                nativeIndex_ = j;
                rgbOutput_ = false;
                decodedTo_.reset();
                sizeOverridden_ = false;
                started_ = false;
                device.stats.nativeTypeSet = static_cast<std::int32_t>(j);
                device.stats.rgb32Output = false;
                return granted();
            }
        }
        return MF_E_INVALIDMEDIATYPE;
    }

    for (std::size_t j = 0; j < types.size(); ++j) {
        const NativeType& t = types[j];
        const bool sameSubtype = t.subtype && SubtypeGuid(*t.subtype) == subtype;
        const bool sameSize =
            t.omitFrameSize ? !hasSize : hasSize && size == ((UINT64{t.width} << 32) | t.height);
        const bool sameRate = t.frameRate
                                  ? hasRate && rate == ((UINT64{t.frameRate->numerator} << 32) |
                                                        t.frameRate->denominator)
                                  : !hasRate;
        if (!sameSubtype || !sameSize || !sameRate) {
            continue;
        }
        const HRESULT fault = TakeFault(device, Fault::NativeTypeRefused);
        if (FAILED(fault)) {
            return fault;
        }
        nativeIndex_ = j;
        rgbOutput_ = false;
        decodedTo_.reset();
        sizeOverridden_ = false;
        started_ = false;
        device.stats.nativeTypeSet = static_cast<std::int32_t>(j);
        device.stats.rgb32Output = false;
        world.statsChanged.notify_all();
        return granted();
    }
    if (strict) {
        const bool known = subtype == MFVideoFormat_YUY2 || subtype == MFVideoFormat_UYVY ||
                           subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_MJPG ||
                           subtype == MFVideoFormat_H264 || subtype == MFVideoFormat_HEVC;
        if (!known) {
            return MF_E_TOPO_CODEC_NOT_FOUND; // RGB24 and the like: no converter
        }
    }
    return MF_E_INVALIDMEDIATYPE;
}

void ReaderImpl::NoteNativeChangeLocked(bool announce) {
    if (!staleCurrent_) {
        const Mode mode = CurrentModeLocked();
        staleCurrent_ = true;
        staleWidth_ = mode.width;
        staleHeight_ = mode.height;
    }
    pendingNativeFlag_ = pendingNativeFlag_ || announce;
}

bool ReaderImpl::StreamingOnLocked(std::uint32_t controller) const {
    return streaming_ && controller != 0 &&
           source_->GetDevice().deviceSpec.usbController == controller &&
           !source_->IsShutDownLocked() && !source_->DeviceLostLocked() && !source_->SleptLocked();
}

ReaderImpl::FramePlan ReaderImpl::PlanFrameLocked(std::uint64_t frameNumber) {
    Device& device = source_->GetDevice();
    FramePlan plan;
    plan.mode = CurrentModeLocked();
    if (decodedTo_) {
        plan.mode.native.subtype = *decodedTo_;
    }
    plan.rgb = rgbOutput_ || plan.mode.native.subtype == Subtype::RGB32;
    plan.layout = device.deviceSpec.stride;
    // A split sample is joined into a plain, tight buffer.
    plan.has2D = device.deviceSpec.has2DBuffer && !device.deviceSpec.splitSamples;
    plan.padding = device.deviceSpec.splitSamples ? 0 : device.deviceSpec.rowPadding;
    plan.paddedLength = device.deviceSpec.paddedLength;
    plan.picture = device.deviceSpec.picture;
    plan.style = StyleFor(device.deviceSpec);
    plan.fixed = device.fixed;
    plan.frameNumber = frameNumber;
    plan.contiguousFails = TakeFault(device, Fault::ContiguousFails);
    plan.lock2DFails = TakeFault(device, Fault::Lock2DFails);
    plan.shortBuffer = TakeFault(device, Fault::ShortBuffer) != 0;
    return plan;
}

HRESULT ReaderImpl::ReadSample(DWORD stream, DWORD /*controlFlags*/, DWORD* actualStream,
                               DWORD* flags, LONGLONG* timestamp, IMFSample** sample) {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    if (flags == nullptr || sample == nullptr) {
        return E_POINTER;
    }
    *flags = 0;
    *sample = nullptr;
    if (actualStream != nullptr) {
        *actualStream = 0;
    }
    if (!StreamOk(stream)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }

    World& world = TheWorld();
    std::unique_lock lock(world.mutex);
    Device& device = source_->GetDevice();
    ++device.stats.reads;
    delivered_ = false;
    world.statsChanged.notify_all();

    // Waits for a change of the device or until `until`, counted as pending.
    auto wait = [&](std::optional<Clock::time_point> until) {
        ++device.stats.pendingReads;
        world.statsChanged.notify_all();
        if (until) {
            world.deviceChanged.wait_until(lock, *until);
        } else {
            world.deviceChanged.wait(lock);
        }
        --device.stats.pendingReads;
        world.statsChanged.notify_all();
    };

    FramePlan plan;
    // The frame's device time stamp (MFGetSystemTime's clock): the moment it
    // was due, captureLatency before its delivery.
    MFTIME deviceTime = 0;
    for (;;) {
        if (source_->IsShutDownLocked()) {
            // See ShutdownRead: a pending read may outlive the Shutdown.
            // Losing the device ends it in every case.
            const Realism& realism = world.realism;
            if (realism.shutdownRead == ShutdownRead::EndsRead || source_->DeviceLostLocked()) {
                return MF_E_SHUTDOWN;
            }
            if (realism.shutdownRead == ShutdownRead::AfterDelay) {
                const Clock::time_point end =
                    source_->ShutDownAtLocked() + realism.shutdownReadDelay;
                if (Clock::now() >= end) {
                    return MF_E_SHUTDOWN;
                }
                wait(end);
            } else {
                wait(std::nullopt);
            }
            continue;
        }
        if (source_->DeviceLostLocked()) {
            *flags = MF_SOURCE_READERF_ERROR;
            return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
        }
        if (source_->SleptLocked()) {
            wait(std::nullopt); // silently, until shut down (as allowed) or lost
            continue;
        }
        if (firstRead_) {
            firstRead_ = false;
            if (const HRESULT hr = TakeFault(device, Fault::FirstReadFails); FAILED(hr)) {
                return hr;
            }
            if (device.deviceSpec.invalidatedAfterOpen > 0) {
                --device.deviceSpec.invalidatedAfterOpen;
                *flags = MF_SOURCE_READERF_ERROR;
                return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
            }
            const std::uint32_t controller = device.deviceSpec.usbController;
            const std::uint32_t limit = world.realism.streamsPerController;
            if (controller != 0 && limit != 0) {
                const auto streaming = static_cast<std::uint32_t>(std::count_if(
                    world.readers.begin(), world.readers.end(), [this, controller](auto* reader) {
                        return reader != this && reader->StreamingOnLocked(controller);
                    }));
                if (streaming >= limit) {
                    return MF_E_HW_MFT_FAILED_START_STREAMING; // out of USB bandwidth
                }
            }
        }
        if (const HRESULT hr = TakeFault(device, Fault::ReadFails); FAILED(hr)) {
            return hr;
        }
        if (TakeFault(device, Fault::ReadErrorFlag) != 0) {
            *flags = MF_SOURCE_READERF_ERROR;
            return S_OK;
        }
        if (TakeFault(device, Fault::ReadEndOfStream) != 0) {
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        if (device.deviceSpec.nativeTypes.empty()) {
            *flags = MF_SOURCE_READERF_ERROR;
            return MF_E_INVALIDREQUEST;
        }
        if (device.signal == Signal::LostBlocking) {
            started_ = false;
            wait(std::nullopt);
            continue;
        }
        if (started_ && startedUnder_ != world.pacing) {
            started_ = false; // the other pacing counts frames differently
        }
        startedUnder_ = world.pacing;
        if (world.pacing == Pacing::ProjectClock) {
            const NativeType& native = CurrentModeLocked().native;
            const std::int64_t nowNs = zelvane::SteadyNowNs();
            if (!started_) {
                started_ = true;
                std::int64_t firstNs = nowNs;
                if (!delayed_) {
                    delayed_ = true;
                    firstNs += std::chrono::nanoseconds(device.deviceSpec.firstFrameDelay).count();
                }
                nextFrame_ = GridSlot(firstNs, native);
            }
            const std::uint64_t slot = GridSlot(nowNs, native);
            if (slot < nextFrame_) {
                waitingForSlot_ = true;
                wait(Clock::now() + kClockPollInterval);
                waitingForSlot_ = false;
                continue;
            }
            nextFrame_ = slot + 1;
            if (timestamp != nullptr) {
                *timestamp = SlotTime(slot, native);
            }
            deviceTime = SlotTime(slot, native) -
                         static_cast<MFTIME>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 device.deviceSpec.captureLatency)
                                                 .count() /
                                             100);
        } else {
            const Clock::time_point now = Clock::now();
            if (!started_) {
                started_ = true;
                origin_ = now;
                if (!delayed_) {
                    delayed_ = true;
                    origin_ += device.deviceSpec.firstFrameDelay;
                }
                nextFrame_ = 0;
            }
            const std::chrono::nanoseconds period = FramePeriod(CurrentModeLocked().native);
            const Clock::time_point due = origin_ + period * static_cast<std::int64_t>(nextFrame_);
            if (now < due) {
                wait(due);
                continue;
            }
            // A late reader gets the newest frame; the ones it missed are gone.
            const auto behind = static_cast<std::uint64_t>((now - origin_) / period);
            const std::uint64_t index = std::max(nextFrame_, behind);
            nextFrame_ = index + 1;
            if (timestamp != nullptr) {
                *timestamp =
                    static_cast<LONGLONG>(period.count() / 100) * static_cast<LONGLONG>(index);
            }
            deviceTime = ToSampleClock(origin_ + period * static_cast<std::int64_t>(index) -
                                       device.deviceSpec.captureLatency);
        }
        if (device.signal == Signal::LostStreamTicks) {
            *flags = MF_SOURCE_READERF_STREAMTICK;
            return S_OK;
        }
        if (device.typeChangeSerial != seenTypeChange_) {
            seenTypeChange_ = device.typeChangeSerial;
            sizeOverridden_ = true;
            overrideWidth_ = device.changeWidth;
            overrideHeight_ = device.changeHeight;
            *flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED |
                      MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED;
        }
        if (pendingNativeFlag_) {
            pendingNativeFlag_ = false;
            *flags |= MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED;
        }
        streaming_ = true;
        plan = PlanFrameLocked(++device.frameCounter);
        if (device.deviceSpec.sampleTimes) {
            plan.deviceTime = deviceTime;
        }
        delivered_ = true;
        ++device.stats.framesDelivered;
        device.stats.lastFrameWidth = plan.mode.width;
        device.stats.lastFrameHeight = plan.mode.height;
        world.statsChanged.notify_all();
        break;
    }
    lock.unlock();

    const HRESULT made = MakeSample(plan, sample);
    if (FAILED(made)) {
        *flags |= MF_SOURCE_READERF_ERROR;
        return made;
    }
    // Taken once the sample is finished: the frame's publication, as a
    // consumer measures latency from it (FrameDeliveryTime).
    const std::int64_t deliveredNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    lock.lock();
    Device& owner = source_->GetDevice();
    owner.deliveries[owner.nextDelivery] = {plan.frameNumber, deliveredNs};
    owner.nextDelivery = (owner.nextDelivery + 1) % Device::kDeliveriesKept;
    return made;
}

bool ReaderImpl::BehindLocked(std::int64_t nowNs) const {
    if (source_->IsShutDownLocked() || source_->DeviceLostLocked()) {
        return false;
    }
    if (delivered_) {
        return true;
    }
    return waitingForSlot_ && GridSlot(nowNs, CurrentModeLocked().native) >= nextFrame_;
}

HRESULT ReaderImpl::MakeSample(const FramePlan& plan, IMFSample** sample) {
    const std::uint32_t width = plan.mode.width;
    const std::uint32_t height = plan.mode.height;
    BufferImpl::Shape shape;
    std::unique_ptr<Storage> storage;
    bool pooled = plan.rgb;

    if (plan.rgb) {
        const std::uint64_t rowBytes = std::uint64_t{width} * 4;
        const bool has2D = plan.has2D && !plan.shortBuffer;
        const std::uint64_t pitch = rowBytes + (has2D ? plan.padding : 0);
        if (pitch * height > kMaxFrameBytes || pitch > kMaxFrameBytes) {
            return E_OUTOFMEMORY;
        }
        const bool bottomUp = plan.layout != StrideLayout::TopDown;
        storage =
            pool_->Take(width, height, static_cast<std::uint32_t>(pitch), bottomUp, Subtype::RGB32);
        if (!storage) {
            storage = std::make_unique<Storage>();
            storage->bytes.assign(pitch * height, 0);
            storage->width = width;
            storage->height = height;
            storage->pitch = static_cast<std::uint32_t>(pitch);
            storage->bottomUp = bottomUp;
        }
        Canvas canvas;
        canvas.width = width;
        canvas.height = height;
        canvas.pitch =
            bottomUp ? -static_cast<std::ptrdiff_t>(pitch) : static_cast<std::ptrdiff_t>(pitch);
        canvas.top = storage->bytes.data() +
                     (bottomUp && height > 0 ? (height - 1) * pitch : std::uint64_t{0});
        PaintPicture(plan.picture, plan.style, plan.fixed.get(), plan.frameNumber,
                     FillKey(plan.style, plan.picture, plan.fixed.get(), YuvEncoding{}), *storage,
                     canvas);
        shape.has2D = has2D;
        shape.bottomUp = bottomUp;
        shape.rowBytes = static_cast<std::uint32_t>(rowBytes);
        shape.height = height;
        const std::uint64_t full = rowBytes * height;
        shape.currentLength =
            static_cast<DWORD>(plan.shortBuffer ? (full >= rowBytes ? full - rowBytes : 0) : full);
        shape.lock2DFails = plan.lock2DFails;
        shape.paddedLength = plan.paddedLength;
    } else if (const Subtype native = plan.mode.native.subtype.value_or(Subtype::YUY2);
               native == Subtype::YUY2 || native == Subtype::UYVY || native == Subtype::NV12) {
        // Native YCbCr output: the pattern encoded as the type states.
        const YuvEncoding encoding = EncodingFor(plan.mode.native, native, height);
        const std::uint64_t rowBytes = EncodedRowBytes(native, width);
        const std::uint32_t rows = EncodedRows(native, height);
        const bool has2D = plan.has2D && !plan.shortBuffer;
        const std::uint64_t pitch = rowBytes + (has2D ? plan.padding : 0);
        const std::uint64_t rgbBytes = std::uint64_t{width} * height * 4;
        if (pitch * rows > kMaxFrameBytes || rgbBytes > kMaxFrameBytes) {
            return E_OUTOFMEMORY;
        }
        storage = pool_->Take(width, height, static_cast<std::uint32_t>(pitch), false, native);
        if (!storage) {
            storage = std::make_unique<Storage>();
            storage->bytes.assign(pitch * rows, 0);
            storage->bgrx.assign(rgbBytes, 0);
            storage->width = width;
            storage->height = height;
            storage->pitch = static_cast<std::uint32_t>(pitch);
            storage->format = native;
        }
        Canvas canvas;
        canvas.width = width;
        canvas.height = height;
        canvas.pitch = static_cast<std::ptrdiff_t>(std::size_t{width} * 4);
        canvas.top = storage->bgrx.data();
        // Only the painted rows are encoded again.
        const auto [y0, y1] = PaintPicture(
            plan.picture, plan.style, plan.fixed.get(), plan.frameNumber,
            FillKey(plan.style, plan.picture, plan.fixed.get(), encoding), *storage, canvas);
        if (width > 0 && y0 < y1) {
            EncodeRows(encoding, storage->bgrx.data(), std::size_t{width} * 4, width, height,
                       storage->bytes.data(), static_cast<std::size_t>(pitch), y0, y1);
        }
        shape.has2D = has2D;
        shape.rowBytes = static_cast<std::uint32_t>(rowBytes);
        shape.height = rows;
        const std::uint64_t full = rowBytes * rows;
        shape.currentLength =
            static_cast<DWORD>(plan.shortBuffer ? (full >= rowBytes ? full - rowBytes : 0) : full);
        shape.lock2DFails = plan.lock2DFails;
        shape.paddedLength = plan.paddedLength;
        pooled = true;
    } else {
        // A compressed format the reader was not asked to decode: a dummy
        // payload.
        const std::uint64_t bytes =
            std::max<std::uint64_t>(1024, std::uint64_t{width} * height / 8);
        if (bytes > kMaxFrameBytes) {
            return E_OUTOFMEMORY;
        }
        storage = std::make_unique<Storage>();
        storage->bytes.assign(bytes, 0x80);
        storage->pitch = static_cast<std::uint32_t>(bytes); // never matches a pooled shape
        shape.rowBytes = storage->pitch;
        shape.height = 1;
        shape.currentLength = static_cast<DWORD>(bytes);
    }

    auto* buffer = new Com<BufferImpl>(std::move(storage), pooled ? pool_ : nullptr, shape);
    auto* made = new Com<SampleImpl>(static_cast<IMFMediaBuffer*>(buffer), plan.contiguousFails);
    made->Store().Set(kSampleFrameNumber, UINT64{plan.frameNumber});
    if (plan.deviceTime) {
        made->Store().Set(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(*plan.deviceTime));
    }
    *sample = made;
    return S_OK;
}

} // namespace mfsim::detail

namespace mfsim {

void SetPacing(Pacing pacing) {
    detail::World& world = detail::TheWorld();
    std::lock_guard lock(world.mutex);
    world.pacing = pacing;
    world.deviceChanged.notify_all();
}

bool WaitForReadersCaughtUp(std::chrono::milliseconds timeout) {
    detail::World& world = detail::TheWorld();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(world.mutex);
    for (;;) {
        const std::int64_t nowNs = zelvane::SteadyNowNs();
        const bool behind = std::any_of(
            world.readers.begin(), world.readers.end(),
            [nowNs](const detail::ReaderImpl* reader) { return reader->BehindLocked(nowNs); });
        if (!behind) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Counters change on every read and delivery; the clock is polled.
        world.statsChanged.wait_until(lock, std::min(deadline, now + detail::kClockPollInterval));
    }
}

} // namespace mfsim
