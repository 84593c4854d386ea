// What the capture thread spends per 1920 x 1080 frame on the copy out of the
// Media Foundation buffer and the publication, measured through the source's
// own copy-and-publish path on real output buffers of the stand-in, next to a
// plain memcpy of the same number of bytes in the same run. Afterwards it
// counts the heap allocations per frame in the steady state (global operator
// new is replaced in this program).
//
// Run: zelvane_mf_bench [--benchmark_repetitions=5 ...]
#include "capture/mf/ComRef.h"
#include "capture/mf/MFSource.h"
#include "mfsim/World.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<std::uint64_t> gAllocations{0};

void* CountedAlloc(std::size_t size, std::size_t alignment) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) {
        size = 1;
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    return p;
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size, 0)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = CountedAlloc(size, static_cast<std::size_t>(alignment))) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size, 0);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using zelvane::ComRef;
using zelvane::MFSource;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;
constexpr DWORD kStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

// One RGB32 output buffer of a simulated 1080p camera, read once and reused.
struct DeviceFrame {
    ComRef<IMFMediaBuffer> buffer;
    std::int32_t stride = 0;
};

DeviceFrame ReadOneFrame(const char16_t* link, mfsim::StrideLayout layout, bool has2D) {
    mfsim::DeviceSpec deviceSpec;
    deviceSpec.friendlyName = u"Bench Cam";
    deviceSpec.symbolicLink = link;
    mfsim::NativeType mode;
    mode.width = kWidth;
    mode.height = kHeight;
    mode.frameRate = mfsim::Ratio{60, 1};
    deviceSpec.nativeTypes = {mode};
    deviceSpec.stride = layout;
    deviceSpec.has2DBuffer = has2D;
    deviceSpec.picture = mfsim::PictureMode::FastPattern;
    mfsim::AddDevice(deviceSpec);

    DeviceFrame frame;
    ComRef<IMFAttributes> attributes;
    MFCreateAttributes(attributes.Put(), 2);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link);
    ComRef<IMFMediaSource> source;
    if (FAILED(MFCreateDeviceSource(attributes.Get(), source.Put()))) {
        return frame;
    }
    ComRef<IMFAttributes> settings;
    MFCreateAttributes(settings.Put(), 1);
    settings->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    ComRef<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromMediaSource(source.Get(), settings.Get(), reader.Put()))) {
        source->Shutdown();
        return frame;
    }
    ComRef<IMFMediaType> rgb;
    MFCreateMediaType(rgb.Put());
    rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    reader->SetCurrentMediaType(kStream, nullptr, rgb.Get());
    ComRef<IMFMediaType> current;
    reader->GetCurrentMediaType(kStream, current.Put());
    UINT32 stride = 0;
    frame.stride = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))
                       ? static_cast<std::int32_t>(stride)
                       : -static_cast<std::int32_t>(kWidth * 4);
    for (int attempt = 0; attempt < 100 && !frame.buffer; ++attempt) {
        DWORD flags = 0;
        ComRef<IMFSample> sample;
        if (FAILED(reader->ReadSample(kStream, 0, nullptr, &flags, nullptr, sample.Put()))) {
            break;
        }
        if (sample) {
            sample->ConvertToContiguousBuffer(frame.buffer.Put());
        }
    }
    reader.Reset();
    source->Shutdown();
    return frame;
}

DeviceFrame* gFrame2D = nullptr;
DeviceFrame* gFrameLock = nullptr;

void BM_Memcpy1080p(benchmark::State& state) {
    BYTE* base = nullptr;
    DWORD maxLength = 0;
    DWORD length = 0;
    gFrame2D->buffer->Lock(&base, &maxLength, &length);
    std::vector<std::uint8_t> target(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), base, kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    gFrame2D->buffer->Unlock();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

// Copy and publication as the capture thread runs them, with a consumer that
// takes every frame (as a render thread polling each host frame would).
void CopyAndPublish(benchmark::State& state, DeviceFrame& frame) {
    MFSource source(u"bench");
    zelvane::CaptureFrame consumer;
    for (auto _ : state) {
        if (!source.DeliverBufferForTesting(frame.buffer.Get(), kWidth, kHeight, frame.stride)) {
            state.SkipWithError("frame dropped");
            break;
        }
        source.GetFrame(consumer);
        benchmark::DoNotOptimize(consumer.pixels);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void BM_CopyPublish1080p_2DBuffer(benchmark::State& state) {
    CopyAndPublish(state, *gFrame2D);
}
void BM_CopyPublish1080p_LockBottomUp(benchmark::State& state) {
    CopyAndPublish(state, *gFrameLock);
}

BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPublish1080p_2DBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPublish1080p_LockBottomUp)->Unit(benchmark::kMicrosecond);

double AllocationsPerFrame(DeviceFrame& frame) {
    MFSource source(u"bench");
    zelvane::CaptureFrame consumer;
    for (int i = 0; i < 50; ++i) { // fill the pool
        source.DeliverBufferForTesting(frame.buffer.Get(), kWidth, kHeight, frame.stride);
        source.GetFrame(consumer);
    }
    constexpr int kFrames = 500;
    const std::uint64_t before = gAllocations.load();
    for (int i = 0; i < kFrames; ++i) {
        source.DeliverBufferForTesting(frame.buffer.Get(), kWidth, kHeight, frame.stride);
        source.GetFrame(consumer);
    }
    return static_cast<double>(gAllocations.load() - before) / kFrames;
}

} // namespace

int main(int argc, char** argv) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    int status = 0;
    {
        DeviceFrame frame2D = ReadOneFrame(u"bench-2d", mfsim::StrideLayout::TopDown, true);
        DeviceFrame frameLock = ReadOneFrame(u"bench-lock", mfsim::StrideLayout::BottomUp, false);
        if (!frame2D.buffer || !frameLock.buffer) {
            std::fprintf(stderr, "the simulated camera delivered no frame\n");
            status = 1;
        } else {
            gFrame2D = &frame2D;
            gFrameLock = &frameLock;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            std::printf("\nSteady-state heap allocations per 1920x1080 frame "
                        "(copy + publish + consumer GetFrame):\n");
            std::printf("  through IMF2DBuffer:        %.3f\n", AllocationsPerFrame(frame2D));
            std::printf("  through Lock, bottom-up:    %.3f\n", AllocationsPerFrame(frameLock));
        }
    }
    if (SUCCEEDED(mf)) {
        MFShutdown();
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return status;
}
