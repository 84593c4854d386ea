// What the capture thread spends per 1920 x 1080 frame on the copy out of the
// Media Foundation buffer and the publication, next to the floor: a plain
// memcpy of the same bytes into the same number of alternating destinations
// (as many as the source's pool hands out in the steady state), both run in
// this process, interleaved in rounds. Scenarios: 32-bit RGB top-down and
// bottom-up, YUY2 and NV12 as the devices deliver them, each with a warm
// source (the same device buffer every frame) and a cold one (eight device
// buffers in turn, 25 MB and more, past the last-level cache). Per frame: the
// bytes copied, thread CPU time (median and p95 of single frames), the
// ratio of the medians, and heap allocations (global operator new is
// counted). The ratio is printed only when both sides copied the same bytes.
//
// Run: zelvane_mf_bench [frames per side, default 400]
#include "../common/CountingNew.h"
#include "capture/mf/ComRef.h"
#include "capture/mf/MFSource.h"
#include "support/MFSourceProbe.h"
#include "mfsim/World.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

using zelvane::CaptureFrame;
using zelvane::ComRef;
using zelvane::MFSource;
using zelvane::OutputShape;
using zelvane::PixelLayout;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr DWORD kStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr std::size_t kColdBuffers = 8;
constexpr int kRounds = 20;

struct Scenario {
    const char* name;
    mfsim::Subtype subtype;
    mfsim::StrideLayout stride;
    bool has2D;
};

// Device buffers of one simulated camera, read through a real reader, and
// the output shape its current media type describes.
struct DeviceFrames {
    std::vector<ComRef<IMFMediaBuffer>> buffers;
    OutputShape shape;
};

std::int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

PixelLayout LayoutOf(const GUID& subtype) {
    if (subtype == MFVideoFormat_YUY2) {
        return PixelLayout::Yuy2;
    }
    if (subtype == MFVideoFormat_UYVY) {
        return PixelLayout::Packed422;
    }
    if (subtype == MFVideoFormat_NV12) {
        return PixelLayout::Nv12;
    }
    return PixelLayout::Bgra32;
}

DeviceFrames ReadFrames(const Scenario& scenario, const char16_t* link) {
    mfsim::DeviceSpec deviceSpec;
    deviceSpec.friendlyName = u"Bench Cam";
    deviceSpec.symbolicLink = link;
    mfsim::NativeType mode;
    mode.width = kWidth;
    mode.height = kHeight;
    mode.frameRate = mfsim::Ratio{1000, 1}; // no waiting between reads
    mode.subtype = scenario.subtype;
    deviceSpec.nativeTypes = {mode};
    deviceSpec.stride = scenario.stride;
    deviceSpec.has2DBuffer = scenario.has2D;
    deviceSpec.picture = mfsim::PictureMode::FastPattern;
    mfsim::AddDevice(deviceSpec);

    DeviceFrames frames;
    ComRef<IMFAttributes> attributes;
    MFCreateAttributes(attributes.Put(), 2);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link);
    ComRef<IMFMediaSource> source;
    if (FAILED(MFCreateDeviceSource(attributes.Get(), source.Put()))) {
        return frames;
    }
    ComRef<IMFAttributes> settings;
    MFCreateAttributes(settings.Put(), 1);
    settings->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    ComRef<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromMediaSource(source.Get(), settings.Get(), reader.Put()))) {
        source->Shutdown();
        return frames;
    }
    // The request the capture source makes: the native subtype as it is, or
    // 32-bit RGB for a device that delivers RGB.
    ComRef<IMFMediaType> request;
    MFCreateMediaType(request.Put());
    request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    request->SetGUID(MF_MT_SUBTYPE, mfsim::SubtypeGuid(scenario.subtype));
    reader->SetCurrentMediaType(kStream, nullptr, request.Get());
    ComRef<IMFMediaType> current;
    reader->GetCurrentMediaType(kStream, current.Put());
    GUID subtype = GUID_NULL;
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    frames.shape.layout = LayoutOf(subtype);
    frames.shape.width = kWidth;
    frames.shape.height = kHeight;
    UINT32 stride = 0;
    const auto rowBytes =
        static_cast<std::int32_t>(zelvane::PictureRowBytes(frames.shape.layout, kWidth));
    frames.shape.stride = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))
                              ? static_cast<std::int32_t>(stride)
                              : (frames.shape.layout == PixelLayout::Bgra32 ? -rowBytes : rowBytes);
    for (int attempt = 0; attempt < 1000 && frames.buffers.size() < kColdBuffers; ++attempt) {
        DWORD flags = 0;
        ComRef<IMFSample> sample;
        if (FAILED(reader->ReadSample(kStream, 0, nullptr, &flags, nullptr, sample.Put()))) {
            break;
        }
        if (sample) {
            ComRef<IMFMediaBuffer> buffer;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.Put())) && buffer) {
                frames.buffers.push_back(std::move(buffer));
            }
        }
    }
    reader.Reset();
    source->Shutdown();
    return frames;
}

// The lowest address of a buffer's picture and its bytes (rows as they lie).
struct Block {
    const std::uint8_t* first = nullptr;
    std::size_t bytes = 0;
};

Block LockBlock(IMFMediaBuffer* buffer, const OutputShape& shape) {
    const std::int64_t rows = zelvane::PictureRows(shape.layout, shape.height);
    ComRef<IMF2DBuffer> buffer2d;
    buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Put()));
    if (buffer2d) {
        BYTE* scanLine0 = nullptr;
        LONG pitch = 0;
        if (SUCCEEDED(buffer2d->Lock2D(&scanLine0, &pitch))) {
            const std::int64_t step = pitch < 0 ? -std::int64_t{pitch} : pitch;
            const BYTE* first = pitch < 0 ? scanLine0 - (rows - 1) * step : scanLine0;
            return {first, static_cast<std::size_t>(step * rows)};
        }
    }
    BYTE* base = nullptr;
    DWORD maxLength = 0;
    DWORD length = 0;
    buffer->Lock(&base, &maxLength, &length);
    const std::int64_t step = shape.stride < 0 ? -std::int64_t{shape.stride} : shape.stride;
    return {base, static_cast<std::size_t>(step * rows)};
}

void UnlockBlock(IMFMediaBuffer* buffer) {
    ComRef<IMF2DBuffer> buffer2d;
    buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Put()));
    if (buffer2d) {
        buffer2d->Unlock2D();
    } else {
        buffer->Unlock();
    }
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures Summarise(std::vector<std::int64_t> samples) {
    if (samples.empty()) {
        return {};
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return static_cast<double>(samples[static_cast<std::size_t>(q * (samples.size() - 1))]) /
               1000.0;
    };
    return {at(0.5), at(0.95)};
}

struct Row {
    std::string scenario;
    std::size_t oursBytes = 0;
    std::size_t floorBytes = 0;
    std::size_t destinations = 0;
    Figures ours;
    Figures floor;
    double allocationsPerFrame = 0;
};

Row Measure(const char* name, DeviceFrames& frames, bool cold, int framesPerSide) {
    Row row;
    row.scenario = name;
    MFSource source(u"bench");
    CaptureFrame consumer;
    const std::size_t sources = cold ? frames.buffers.size() : 1;

    // Warm-up: fills the pool and shows how many buffers it alternates.
    std::set<const std::uint8_t*> seen;
    for (int i = 0; i < 60; ++i) {
        zelvane::MFSourceProbe::DeliverBuffer(source, frames.buffers[i % sources].Get(),
                                              frames.shape);
        source.GetFrame(consumer);
        if (i >= 30) {
            seen.insert(consumer.pixels);
        }
    }
    row.destinations = seen.size();
    row.oursBytes = std::size_t(consumer.rowBytes) *
                    std::size_t(zelvane::PictureRows(frames.shape.layout, kHeight));

    std::vector<Block> blocks;
    for (std::size_t i = 0; i < sources; ++i) {
        const Block block = LockBlock(frames.buffers[i].Get(), frames.shape);
        row.floorBytes = block.bytes; // the same for every buffer of the scenario
        blocks.push_back(block);
    }
    std::vector<std::vector<std::uint8_t>> destinations(
        row.destinations, std::vector<std::uint8_t>(row.floorBytes, 1));

    std::vector<std::int64_t> ours;
    std::vector<std::int64_t> floor;
    const int perRound = std::max(1, framesPerSide / kRounds);
    ours.reserve(static_cast<std::size_t>(perRound * kRounds));
    floor.reserve(static_cast<std::size_t>(perRound * kRounds));
    std::uint64_t allocations = 0;
    std::size_t n = 0;
    std::size_t d = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t before = zelvane::bench::allocationsTotal.load();
        for (int i = 0; i < perRound; ++i, ++n) {
            const std::int64_t t0 = ThreadCpuNs();
            zelvane::MFSourceProbe::DeliverBuffer(source, frames.buffers[n % sources].Get(),
                                                  frames.shape);
            source.GetFrame(consumer);
            ours.push_back(ThreadCpuNs() - t0);
        }
        allocations += zelvane::bench::allocationsTotal.load() - before;
        for (int i = 0; i < perRound; ++i, ++n, ++d) {
            const Block& block = blocks[n % sources];
            std::uint8_t* target = destinations[d % destinations.size()].data();
            const std::int64_t t0 = ThreadCpuNs();
            std::memcpy(target, block.first, block.bytes);
            asm volatile("" : : "r"(target) : "memory");
            floor.push_back(ThreadCpuNs() - t0);
        }
    }
    for (std::size_t i = 0; i < sources; ++i) {
        UnlockBlock(frames.buffers[i].Get());
    }
    row.ours = Summarise(std::move(ours));
    row.floor = Summarise(std::move(floor));
    row.allocationsPerFrame = static_cast<double>(allocations) / (kRounds * perRound);
    return row;
}

} // namespace

int main(int argc, char** argv) {
    const int framesPerSide = argc > 1 ? std::max(20, std::atoi(argv[1])) : 400;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    int status = 0;
    const Scenario scenarios[] = {
        {"RGB32 top-down", mfsim::Subtype::RGB32, mfsim::StrideLayout::TopDown, true},
        {"RGB32 bottom-up", mfsim::Subtype::RGB32, mfsim::StrideLayout::BottomUp, true},
        {"YUY2", mfsim::Subtype::YUY2, mfsim::StrideLayout::TopDown, true},
        {"NV12", mfsim::Subtype::NV12, mfsim::StrideLayout::TopDown, true},
    };
    std::vector<Row> rows;
    {
        int n = 0;
        for (const Scenario& scenario : scenarios) {
            const std::u16string link = u"bench-" + mfsim::Utf16(std::to_string(n++));
            DeviceFrames frames = ReadFrames(scenario, link.c_str());
            if (frames.buffers.size() < kColdBuffers) {
                std::fprintf(stderr, "%s: the simulated camera delivered too few frames\n",
                             scenario.name);
                status = 1;
                continue;
            }
            rows.push_back(Measure((std::string(scenario.name) + ", warm").c_str(), frames, false,
                                   framesPerSide));
            rows.push_back(Measure((std::string(scenario.name) + ", cold").c_str(), frames, true,
                                   framesPerSide));
        }
    }
    std::printf("Capture thread per 1920x1080 frame: copy + publish + a consumer's GetFrame "
                "(ours)\nnext to memcpy of the same bytes into as many alternating destinations "
                "(floor);\nthread CPU time in microseconds, %d frames per side in %d interleaved "
                "rounds.\n\n",
                framesPerSide / kRounds * kRounds, kRounds);
    std::printf("%-24s %10s %5s %17s %17s %7s %12s\n", "scenario", "bytes", "dest",
                "ours med / p95", "floor med / p95", "ratio", "allocs/frame");
    for (const Row& row : rows) {
        char ratio[16] = "n/a";
        if (row.oursBytes == row.floorBytes && row.floor.median > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f", row.ours.median / row.floor.median);
        } else {
            status = 1; // different work: no ratio
        }
        std::printf("%-24s %10zu %5zu %8.0f / %6.0f %8.0f / %6.0f %7s %12.3f\n",
                    row.scenario.c_str(), row.oursBytes, row.destinations, row.ours.median,
                    row.ours.p95, row.floor.median, row.floor.p95, ratio, row.allocationsPerFrame);
    }
    if (SUCCEEDED(mf)) {
        MFShutdown();
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return status;
}
