// libFuzzer target: the Media Foundation source's copy of one output buffer
// into a published frame (MFSourceProbe::DeliverBuffer, the capture
// thread's own copy and publication), with frame records of random sizes,
// strides, layouts and buffer lengths.
//
// Each input describes a buffer as a device would hand it out: a picture of
// its own size (which may differ from the size the source was told, as after
// a mode change the driver did not announce), rows at its own pitch, top-down
// or bottom-up, with or without 2-D access, and a current length up to the
// memory it really has. The buffer is consistent in itself, as real ones are:
// its memory covers its own rows and its lengths never exceed its memory.
// Only the size, stride and layout the source believes are free. Memory
// outside the buffer is not readable (AddressSanitizer), so any copy that
// trusts the wrong numbers is caught.
#include "capture/mf/MFSource.h"
#include "support/MFSourceProbe.h"
#include "support/FakeMediaBuffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);

    // The buffer's own picture and layout.
    const std::uint32_t bufferWidth = data.ConsumeIntegralInRange<std::uint32_t>(0, 96);
    const std::uint32_t bufferHeight = data.ConsumeIntegralInRange<std::uint32_t>(0, 96);
    const std::uint32_t padding = data.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    const bool bottomUp = data.ConsumeBool();
    const std::size_t rowStep = std::size_t{bufferWidth} * 4 + padding;
    const std::size_t slack = data.ConsumeIntegralInRange<std::size_t>(0, 64);

    zelvane::fake::FakeMediaBuffer buffer;
    // A buffer that does not even hold its own rows (the short-buffer fault)
    // is possible too: the memory is then cut short, and the 2-D view, which
    // would lie about it, is not offered.
    const bool cut = data.ConsumeIntegralInRange<int>(0, 7) == 0;
    std::size_t memorySize = rowStep * bufferHeight + slack;
    if (cut) {
        memorySize = data.ConsumeIntegralInRange<std::size_t>(0, memorySize);
    }
    buffer.Resize(memorySize, 0xA5);
    for (std::size_t i = 0; i < memorySize; i += 7) {
        buffer.Data()[i] = static_cast<BYTE>(i);
    }
    buffer.currentLength = static_cast<DWORD>(
        data.ConsumeBool() ? memorySize : data.ConsumeIntegralInRange<std::size_t>(0, memorySize));
    buffer.offers2D = !cut && bufferHeight > 0 && data.ConsumeBool();
    buffer.lock2DFails = data.ConsumeIntegralInRange<int>(0, 7) == 0;
    buffer.nullScanLine = data.ConsumeIntegralInRange<int>(0, 15) == 0;
    buffer.lockFails = data.ConsumeIntegralInRange<int>(0, 15) == 0;
    buffer.pitch = static_cast<LONG>(bottomUp ? -static_cast<std::int64_t>(rowStep)
                                              : static_cast<std::int64_t>(rowStep));
    buffer.scanLine0Offset = bottomUp && bufferHeight > 0 ? rowStep * (bufferHeight - 1) : 0;

    // What the source believes: usually the buffer's own picture, often not.
    // The source never configures a zero size, so it never believes one.
    std::uint32_t width = std::max<std::uint32_t>(bufferWidth, 1);
    std::uint32_t height = std::max<std::uint32_t>(bufferHeight, 1);
    std::int64_t stride =
        bottomUp ? -static_cast<std::int64_t>(rowStep) : static_cast<std::int64_t>(rowStep);
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        break;
    case 1:
        width = data.ConsumeIntegralInRange<std::uint32_t>(1, 128);
        height = data.ConsumeIntegralInRange<std::uint32_t>(1, 128);
        stride = (data.ConsumeBool() ? -1 : 1) * static_cast<std::int64_t>(width) * 4;
        break;
    case 2:
        width = data.ConsumeIntegralInRange<std::uint32_t>(1, 128);
        height = data.ConsumeIntegralInRange<std::uint32_t>(1, 128);
        stride = data.ConsumeIntegral<std::int32_t>();
        break;
    default:
        stride = data.ConsumeIntegral<std::int32_t>();
        break;
    }

    zelvane::MFSource source(u"fuzz");
    const int deliveries = data.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < deliveries; ++i) {
        zelvane::MFSourceProbe::DeliverBuffer(source, &buffer, width, height,
                                              static_cast<std::int32_t>(stride));
        zelvane::CaptureFrame frame;
        if (source.GetFrame(frame) && frame.pixels != nullptr) {
            // Every byte of the published picture must be readable.
            const std::size_t bytesOut =
                static_cast<std::size_t>(frame.rowBytes) * static_cast<std::size_t>(frame.height);
            std::uint32_t sum = 0;
            for (std::size_t b = 0; b < bytesOut; b += 61) {
                sum += frame.pixels[b];
            }
            volatile std::uint32_t sink = sum;
            (void)sink;
        }
    }
    if (buffer.locks != buffer.unlocks) {
        // Every lock that succeeded must be undone.
        std::fprintf(stderr,
                     "frame copy: %d successful locks but %d unlocks (2-D view offered: %d, "
                     "Lock2D hands out a null first line: %d)\n",
                     buffer.locks, buffer.unlocks, buffer.offers2D, buffer.nullScanLine);
        std::abort();
    }
    return 0;
}
