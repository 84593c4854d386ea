/*
 * Opens a camera by its symbolic link on a thread of its own, reads samples in a loop and
 * publishes each as a shared frame whose buffer stays locked. The constructor starts the thread,
 * Run does the Media Foundation work from startup to shutdown, and the destructor clears the run
 * flag and joins. Latest copies the shared pointer under the mutex, so a caller's frame stays
 * valid while Run replaces it.
 */
#include "FloorCapture.h"

#include <utility>

namespace zelvane::bench {

namespace {

constexpr DWORD kStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

template <class T> void Release(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

FloorCamera::Frame::~Frame() {
    if (buffer != nullptr) {
        buffer->Unlock();
        buffer->Release();
    }
}

// thread_ is the last member, so the flags, the mutex and latest_ are built before Run starts to
// use them.
FloorCamera::FloorCamera(std::u16string symbolicLink)
    : link_(std::move(symbolicLink)), thread_([this] { Run(); }) {}

FloorCamera::~FloorCamera() {
    running_.store(false);
    thread_.join(); // a read returns within one frame period
}

std::shared_ptr<const FloorCamera::Frame> FloorCamera::Latest() const {
    MutexLock lock(mutex_);
    return latest_;
}

void FloorCamera::Run() {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const bool mf = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    IMFAttributes* attributes = nullptr;
    IMFMediaSource* source = nullptr;
    IMFSourceReader* reader = nullptr;
    IMFMediaType* native = nullptr;
    bool ok = SUCCEEDED(MFCreateAttributes(&attributes, 2));
    if (ok) {
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                              link_.c_str());
        ok = SUCCEEDED(MFCreateDeviceSource(attributes, &source));
    }
    Release(attributes);
    // Each step runs only if those before it succeeded, so a failed open skips the loop and falls
    // through to the shared cleanup.
    ok = ok && SUCCEEDED(MFCreateSourceReaderFromMediaSource(source, nullptr, &reader));
    // The device's own mode as it is: no conversion anywhere.
    ok = ok && SUCCEEDED(reader->GetNativeMediaType(kStream, 0, &native));
    ok = ok && SUCCEEDED(reader->SetCurrentMediaType(kStream, nullptr, native));
    Release(native);
    std::uint64_t seq = 0;
    while (ok && running_.load()) {
        DWORD flags = 0;
        IMFSample* sample = nullptr;
        if (FAILED(reader->ReadSample(kStream, 0, nullptr, &flags, nullptr, &sample)) ||
            (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0) {
            Release(sample);
            ok = false;
            break;
        }
        // A successful read may carry no sample, for example at a gap in the stream; going round
        // again also checks running_.
        if (sample == nullptr) {
            continue;
        }
        auto frame = std::make_shared<Frame>();
        UINT64 number = 0;
        sample->GetUINT64(mfsim::kSampleFrameNumber, &number);
        frame->number = number;
        BYTE* bytes = nullptr;
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&frame->buffer)) &&
            SUCCEEDED(frame->buffer->Lock(&bytes, nullptr, nullptr))) {
            frame->bytes = bytes;
            frame->seq = ++seq;
            MutexLock lock(mutex_);
            latest_ = std::move(frame);
        } else {
            // Release nulls the pointer, so ~Frame does not unlock a buffer whose Lock failed.
            Release(frame->buffer);
        }
        Release(sample);
    }
    // A stop through running_ leaves ok true, so only an open or read error counts as a failure.
    failed_.store(!ok);
    {
        MutexLock lock(mutex_);
        latest_.reset(); // a frame the render thread still holds goes with it
    }
    Release(reader);
    if (source != nullptr) {
        source->Shutdown();
    }
    Release(source);
    if (mf) {
        MFShutdown();
    }
    if (com) {
        CoUninitialize();
    }
}

} // namespace zelvane::bench
