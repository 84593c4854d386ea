// Memory a consumer lends a capture source for its frames, so that the
// source's one copy of each picture lands where the consumer reads it from
// (for a GPU consumer: buffers its driver transfers from without a CPU copy
// on the consumer's thread). Backend-neutral; no platform or GL type here.
//
// Threads: the consumer creates the memory and lends it with
// CaptureSource::SetFrameMemory (any thread). The source's capture thread
// calls Take, once per frame; Take never waits. Holders of a region (the
// writing capture thread, published frames, their copies on any thread)
// hold its token; the consumer decides on its own thread when a region that
// no one holds may be handed out again.
//
// Ownership: the memory is shared (shared_ptr) by the consumer and the
// source it is lent to. A region's bytes stay valid memory for as long as
// any copy of its token lives; a region is never handed out twice while its
// token is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvane {

// One writable region of lent memory. Empty (bytes null) when none is free.
struct FrameRegion {
    std::uint8_t* bytes = nullptr;
    // While any copy lives the region stays valid and is not handed out again.
    std::shared_ptr<void> token;
};

class FrameMemory {
public:
    virtual ~FrameMemory() = default;

    // A region of at least `size` bytes that nobody holds, or an empty region
    // when none is free now or none is that large (the caller then copies the
    // frame into memory of its own). A request no region could meet may make
    // the consumer provide larger regions later. Capture thread; never waits;
    // thread-safe.
    virtual FrameRegion Take(std::size_t size) = 0;

protected:
    FrameMemory() = default;
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
};

} // namespace zelvane
