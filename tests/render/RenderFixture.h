// Shared fixture of the render tests: the test host's headless OpenGL 4.1
// core context, one for the whole test program, an output framebuffer
// standing in for the host's, and a ZelvaneSDI instance whose renderer is
// initialised here (no plugMain), so tests can draw through the renderer
// directly or plan a frame as the instance does (ZelvaneSDIAccess) and draw
// that. Slots get scripted sources (ScriptedSource) instead of sources from
// the hub. A failing test leaves PNG pictures of the output in
// the working directory (the build folder).
//
// Threads: everything runs on the test's thread; ScriptedSource is only
// touched from it as well.
#pragma once

#include "capture/CaptureHub.h"
#include "capture/CaptureModel.h"
#include "plugin/ZelvaneSDI.h"
#include "render/Renderer.h"
#include "support/InstanceAccess.h"
#include "support/SourceLeaseProbe.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rendertest {

using Access = ZelvaneSDIAccess;

// A capture source that returns exactly the frame and the state the test set.
class ScriptedSource final : public zelvane::CaptureSource {
public:
    void Start() override {}
    void Stop() override {}
    bool GetFrame(zelvane::CaptureFrame& out) override {
        ++getFrameCalls;
        if (!hasFrame) {
            return false;
        }
        out = frame;
        return true;
    }
    std::int32_t GetState() override { return static_cast<std::int32_t>(state); }
    std::string GetStatusText() override { return statusText; }
    std::vector<std::string> GetFormats() override { return {"Auto"}; }
    void SetFormat(std::int32_t) override {}

    // With `takesMemory`, memory lent to the source is kept and Publish
    // copies into a free region of it (the capture side's one copy), else
    // into memory of its own.
    bool SetFrameMemory(const std::shared_ptr<zelvane::FrameMemory>& lent) override {
        memory = takesMemory ? lent : nullptr;
        return takesMemory;
    }

    // Publishes a Bgra32 picture owned by the frame record.
    void PublishBgra(int width, int height, const std::vector<std::uint8_t>& bgra,
                     int rowBytes = 0);
    // Publishes a raw frame of any layout (the pixels are copied).
    void Publish(const zelvane::CaptureFrame& shape, const std::vector<std::uint8_t>& bytes);
    // Publishes a solid opaque colour (R, G, B).
    void PublishSolid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

    bool hasFrame = false;
    zelvane::CaptureFrame frame;
    zelvane::InputState state = zelvane::InputState::Live;
    std::string statusText;
    int getFrameCalls = 0;
    std::uint64_t nextSeq = 1;
    bool takesMemory = false;
    std::shared_ptr<zelvane::FrameMemory> memory; // lent now, if any
    int lentFrames = 0;                           // frames published into lent memory
};

struct Rgba8 {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba8&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgba8& c);

// True when every channel differs by at most `tolerance`.
bool Near(Rgba8 a, Rgba8 b, int tolerance = 1);

// Makes the shared context current (created on first use). Fails the test
// when no context can be made.
void EnsureContext();

// Pixels of a framebuffer region, bottom row first as glReadPixels gives them.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba8> pixels;
    Rgba8 At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Reads a texture's level 0 as draws sample it (swizzle applied), through a
// copy pass into a temporary framebuffer.
Picture ReadTexture(GLuint texture, int width, int height);
// Writes a picture as PNG (top row first) into the working directory.
void SavePng(const Picture& picture, const std::string& name);

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // (Re)creates the output framebuffer with this size, cleared to `clear`,
    // bound to GL_FRAMEBUFFER with the viewport over it.
    void MakeOutput(int width, int height, Rgba8 clear = {0, 0, 0, 0});
    Picture ReadOutput() const;
    Rgba8 OutputAt(int x, int y) const;

    // Slot k shows `source` (the slot looks bound to device `deviceId`).
    std::shared_ptr<ScriptedSource> AttachSource(int k, const std::string& deviceId = "test:cam");
    // Slot k takes its source's frame into its picture, as the instance
    // does for a drawn slot; true when it shows a new frame.
    bool Poll(int k);
    // The instance's renderer.
    render::Renderer& Renderer() { return Access::Renderer(*instance); }
    CameraSlot& SlotOf(int k) { return Access::Slots(*instance)[static_cast<std::size_t>(k)]; }
    const render::SlotPicture& PictureOf(int k) { return Renderer().Picture(k); }
    // Slot k's picture as the compositor samples it, texel for texel (Native
    // 1:1, no flips), row 0 = texture row 0, as ReadTexture gives a texture;
    // YCbCr pictures converted. Bindings and viewport are kept.
    Picture ShownPicture(int k);
    // The Program view as the instance plans it now (its transition
    // advanced), drawn into (x, y, w, h), as a host frame of its own (the
    // slots' states are read afresh).
    void DrawProgramView(int x, int y, int w, int h);
    // A multiview of `layout` as the instance plans it, drawn into the
    // current viewport as a host frame of its own.
    void DrawMultiview(int layout);

    std::unique_ptr<zelvane::CaptureHub> hub;
    std::unique_ptr<ZelvaneSDI> instance;
    ParamValues snapshot;
    GLuint outputFbo = 0;
    GLuint outputTexture = 0;
    int outputWidth = 0;
    int outputHeight = 0;
};

} // namespace rendertest
