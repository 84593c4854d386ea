// What tests look at inside a render::Renderer: the GL objects it holds (still
// buffers, slate, labels, statistics line, GPU timer), the context's picture
// store it joined, and the composite programs, to draw with them directly.
// Render thread only, as the renderer itself.
#pragma once

#include "render/PictureStore.h"
#include "render/Renderer.h"

namespace render {

class RendererProbe {
public:
    static const StillBuffers& Stills(const Renderer& r) { return r.stills_; }
    static const SlateTexture& Slate(const Renderer& r) { return r.slate_; }
    // An empty record for an out-of-range slot.
    static const LabelTexture& Label(const Renderer& r, int k) {
        static const LabelTexture none{};
        if (k < 0 || k >= kMaxSlots) {
            return none;
        }
        return r.labels_[static_cast<std::size_t>(k)];
    }
    static const StatsLine& Stats(const Renderer& r) { return r.stats_; }
    static const GpuTimer& Timer(const Renderer& r) { return r.timer_; }
    // Smoothed GPU ms of the timed work; -1 until known.
    static float GpuMs(const Renderer& r) { return r.timer_.gpuMs; }
    // The context's picture store, null outside InitGL ... DeInitGL.
    static PictureStore* Store(const Renderer& r) { return r.store_; }
    // The context's composite programs; a set that is never built (so draws
    // draw nothing) outside InitGL ... DeInitGL.
    static CompositePrograms& Composite(Renderer& r) {
        static CompositePrograms none;
        return r.store_ != nullptr ? r.store_->Programs() : none;
    }
    static CompositeProgram& CompositeShader(Renderer& r) { return Composite(r).Generic(); }
};

} // namespace render
