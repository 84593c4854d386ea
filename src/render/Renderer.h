// The renderer of one plugin instance: takes camera frames into pictures and
// draws, per frame, the plain description its owner hands it (FrameDescription:
// which view, which layers, the fade's mix, the tiles and their labels). It
// decides nothing about what is shown.
//
// Threads: created, used and destroyed on the host's render thread; every
// call except the constructor, the destructor and the accessors needs the GL
// context of InitGL current. Nothing in it is shared with another thread.
//
// Ownership: it owns every GL object it creates (the two still
// buffers, the label, slate and statistics textures, two of each, and their
// pixel storage, the timer queries) from first use until DeInitGL, and its
// membership in the context's PictureStore (from InitGL) together with the
// picture entries its slots hold there. The composite programs belong to the
// store, shared by every renderer of the context: the first renderer's InitGL
// builds them, the last one's DeInitGL deletes them. DeInitGL deletes the rest
// in the current context; the destructor makes no GL call (a renderer destroyed
// without DeInitGL leaks its GL objects rather than touching a context that
// may be gone). A renderer may be initialised again after DeInitGL.
//
// GL state: Draw, CaptureStill, TakeFrame and DrawStats leave the host's state
// as they found it, except the viewport: Draw and DrawStats leave it at the
// rectangle they were given / found (the caller's own), and every texture
// unit they used has texture 0 bound, unit 0 active and program 0 in use.
// Blending is never touched; output alpha is straight.
#pragma once

#include "capture/CaptureModel.h"
#include "render/Compositor.h"
#include "render/FrameDescription.h"
#include "render/FrameUpload.h"
#include "render/Stats.h"
#include "render/TextOverlay.h"

#include <array>
#include <cstdint>
#include <memory>

namespace render {

class PictureStore;

// The two still buffers of a fade from a still: the current one may be on
// screen while the next still is taken into the other.
struct StillBuffers {
    std::array<GLuint, 2> fbo{};
    std::array<GLuint, 2> texture{};
    std::array<std::int32_t, 2> width{};
    std::array<std::int32_t, 2> height{};
    std::int32_t current = 0; // buffer the Still layer shows
};

class Renderer {
public:
    Renderer() = default;
    ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Joins the context's store, building its composite programs unless
    // another renderer of the context already did; false when that fails
    // (the renderer then holds nothing and draws nothing).
    bool InitGL();
    // Deletes every GL object and gives back every picture; each slot
    // forgets its picture and takes its next frame whatever its seq.
    void DeInitGL();
    bool IsReady() const { return ready_; }

    // --- Pictures ---
    // Starts a host frame's draw of this renderer, before its TakeFrame
    // calls: a camera another renderer of the context uploaded in the same
    // host frame is shown as that one uploaded it (see
    // PictureStore::BeginFrame), so each camera is uploaded once per host
    // frame however many instances draw it. Without BeginFrame every new
    // frame is taken.
    void BeginFrame();
    // Takes `frame`, the newest of slot k's `source`, as the slot's picture
    // unless its seq is the one last taken (the slot's picture is then only
    // marked as this host frame's, which the context's other renderers show
    // too). True when the slot now shows
    // another picture: `frame` (uploaded here, or found uploaded by another
    // renderer of the context), or the one another renderer uploaded in this
    // host frame. A refused frame (see UploadFrame) or an out-of-range slot
    // gives false and changes nothing.
    bool TakeFrame(int k, const std::shared_ptr<zelvane::CaptureSource>& source,
                   const zelvane::CaptureFrame& frame);
    // Slot k's `source` has published no frame: unless the slot already
    // shows that source's picture, this host frame shows none of it in any
    // renderer of the context, and a first frame arriving before the others
    // draw waits for the next host frame. The slot holds the source's entry
    // of the store meanwhile.
    void NoFrame(int k, const std::shared_ptr<zelvane::CaptureSource>& source);
    // The state of slot k's `source` in this host frame (see
    // PictureStore::HostFrameState): `observed`, the source's state now,
    // unless another renderer of the context told that source's state in
    // this host frame first. `observed` while no slot of the context holds
    // the source's entry (before TakeFrame or NoFrame), and for an
    // out-of-range slot.
    std::int32_t HostFrameState(int k, const std::shared_ptr<zelvane::CaptureSource>& source,
                                std::int32_t observed);
    // The context's current host frame (0 outside InitGL ... DeInitGL): a
    // state told in one stays the host frame's while this does not change.
    std::uint64_t HostFrame() const;
    // Slot k follows a new source: its next frame is taken whatever its seq.
    // With a new device, the picture stays only when keepPicture (it then
    // bridges the new device's start) and is no longer current.
    void SourceChanged(int k, bool newDevice, bool keepPicture);
    // What slot k shows (an empty record for an out-of-range slot).
    const SlotPicture& Picture(int k) const;

    // --- Drawing ---
    // Draws `frame` into the viewport (x, y, w, h) of the bound framebuffer.
    void Draw(const FrameDescription& frame, int x, int y, int w, int h);
    // Draws the Program view of `frame` into the spare still buffer (w x h,
    // each 1 ... kMaxFrameDimension) and makes it the Still layer's picture.
    // False, and the current still kept, for a size out of range or a buffer
    // the driver cannot render to.
    bool CaptureStill(const FrameDescription& frame, int w, int h);
    // The statistics line over the current viewport.
    void DrawStats(const StatsDescription& values);

    // --- GPU timing (only while the statistics line is shown) ---
    // The smoothed GPU time of the work between Begin and End is part of the
    // statistics line.
    void BeginGpuTimer() { render::BeginGpuTimer(timer_); }
    void EndGpuTimer() { render::EndGpuTimer(timer_); }

private:
    // Tests look at the GL objects it holds (tests/support/RendererProbe.h).
    friend class RendererProbe;

    PictureStore& JoinStore();
    // The context's composite programs; only while the renderer is in the
    // store (Draw's views check it).
    CompositePrograms& Programs();
    // The layer a choice stands for (the slate is brought up to date).
    LayerDesc Layer(const FrameDescription& frame, const LayerChoice& choice);
    void DrawProgram(const FrameDescription& frame, int x, int y, int w, int h);
    void DrawMultiview(const FrameDescription& frame, int x, int y, int w, int h);

    bool ready_ = false;
    PictureStore* store_ = nullptr;     // joined in InitGL (or the first frame), left in DeInitGL
    std::uint64_t drawnGeneration_ = 0; // host frame of the store this renderer last drew in
    bool shareHostFrame_ = false;       // set by BeginFrame
    std::array<SlotPicture, kMaxSlots> pictures_{};
    // The entry each slot holds for its source while that source has no
    // frame yet (NoFrame); given back once the slot shows the source's
    // picture, or follows another source.
    std::array<SourcePicture*, kMaxSlots> waiting_{};
    StillBuffers stills_;
    SlateTexture slate_;
    std::array<LabelTexture, kMaxSlots> labels_{};
    StatsLine stats_;
    GpuTimer timer_;
};

// Camera layer of a slot's picture under the settings.
LayerDesc CameraLayer(const SlotPicture& picture, const PictureSettings& settings);

// Border and label of a multiview tile of tileWidth x tileHeight pixels
// showing `label` (null: none); the label texture must be up to date.
CompositeOptions TileOverlay(const LabelTexture* label, bool isProgram, int tileWidth,
                             int tileHeight);

struct TileRect {
    std::int32_t slot = -1;                  // -1 = empty tile
    std::int32_t x = 0, y = 0, w = 0, h = 0; // relative to the viewport, y upward
};

// Number of tiles of a layout (any unknown layout is Quad 4).
int TileCount(std::int32_t layout);
// Tile rectangles (before the gap inset) of a layout for a W x H viewport, in
// tile order; `order` gives the slot shown by each tile (-1 = none).
std::array<TileRect, 8> LayoutTiles(int layout, int W, int H,
                                    const std::array<std::int32_t, 8>& order, int& tileCount);

} // namespace render
