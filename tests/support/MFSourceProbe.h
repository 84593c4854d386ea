// Hand-fed buffers and private state of an MFSource, for tests, the frame-copy
// fuzz target and the capture benchmark. One thread at a time per source, and
// only while the source is not running.
#pragma once

#include "capture/mf/FrameCopy.h"
#include "capture/mf/CaptureTime.h"
#include "capture/mf/MFSource.h"
#include "common/Clock.h"

#include <cstddef>
#include <cstdint>

namespace zelvane {

class MFSourceProbe {
public:
    static constexpr std::uint64_t kProbeRun = ~std::uint64_t{0};

    // Copies and publishes one output buffer on the calling thread exactly as
    // the capture thread does, for an output of the given shape (the matrix
    // and range of YCbCr layouts by the size rule), with the capture time
    // taken from `sample` when given. False while the source is running, for
    // a shape no frame can describe, and when the frame is dropped.
    static bool DeliverBuffer(MFSource& source, IMFMediaBuffer* buffer, const OutputShape& shape,
                              IMFSample* sample = nullptr) {
        if ((source.session && source.session->Running()) ||
            !SizeFitsFrame(shape.width, shape.height)) {
            return false;
        }
        PictureFormat format;
        format.output = shape;
        format.rec601 = shape.height < 720;
        // Published as a run of its own that nothing else uses, into the
        // memory lent to the source when there is some.
        source.state->Open(kProbeRun);
        const std::shared_ptr<FrameMemory> lent = source.state->BeginLentWrite(kProbeRun);
        bool published = false;
        {
            const CopiedPicture picture =
                CopyPicture(buffer, shape, source.state->pool, nullptr, lent.get());
            if (picture.fits && picture.Data() != nullptr) {
                source.state->PublishFrame(kProbeRun, picture, format,
                                           CaptureTimeNs(sample, SteadyNowNs()));
                published = true;
            }
        }
        if (lent) {
            source.state->EndLentWrite();
        }
        return published;
    }
    // The same for a 32-bit RGB output of the given size and stated stride.
    static bool DeliverBuffer(MFSource& source, IMFMediaBuffer* buffer, std::uint32_t width,
                              std::uint32_t height, std::int32_t stride) {
        return DeliverBuffer(source, buffer,
                             OutputShape{PixelLayout::Bgra32, width, height, stride});
    }
    static std::size_t PooledBufferCount(MFSource& source) {
        return source.state->pool.PooledCount();
    }
    static const WString& SymbolicLink(const MFSource& source) { return source.symbolicLink; }
};

} // namespace zelvane
