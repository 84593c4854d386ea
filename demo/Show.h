// The demo's scripted show: one plugin instance driven frame by frame as a
// host drives it, with chosen frames written as PNG pictures.
//
// Threads: everything runs on the demo's main thread, where the GL context is
// current. The simulated cameras deliver frames on threads of their own
// inside the Media Foundation stand-in.
#pragma once

#include "TestHost.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvane::demo {

class Show {
public:
    // Borrows the host, its context and a live instance for the show's
    // lifetime. Pictures go to `outDir`, which must exist.
    Show(testhost::PluginHost& host, testhost::GLContext& context, FFInstanceID instance,
         std::filesystem::path outDir);

    // Draws `frames` host frames, spaced by the host's frame interval in
    // real time so that capture threads and the plugin's time rules see the
    // show run as on stage. Returns false when the plugin fails a frame.
    bool Run(int frames);

    // Draws frames as Run does for `duration` of real time (at least one frame).
    bool RunFor(std::chrono::milliseconds duration);

    // Draws frames as Run does until `done` holds for the output picture or
    // `timeout` of real time has passed. On a timeout prints what was awaited
    // (`what`) and returns false, as it does when a frame fails.
    bool RunUntil(const std::string& what, const std::function<bool(const testhost::Image&)>& done,
                  std::chrono::milliseconds timeout);

    // Draws `frames` frames as Run does and writes the last picture as
    // "frame-NNNN-<name>.png" (NNNN counts the pictures), printing its file
    // name and `caption`. Returns false when a frame fails or the file
    // cannot be written.
    bool Shoot(const std::string& name, const std::string& caption, int frames = 1);

    // Sets a parameter of the instance by index, as the host does between
    // frames. Returns false when the plugin refuses.
    bool Set(FFUInt32 index, float value);
    // An event parameter pressed and released before the next frame.
    bool Press(FFUInt32 index);

    struct Element {
        std::string name;
        float value = 0.0f;
    };
    // The element list of an option parameter as the instance publishes it now.
    std::vector<Element> Elements(FFUInt32 index);

    int PicturesWritten() const { return pictures_; }
    // Host frames drawn so far.
    int FramesDrawn() const { return frames_; }

private:
    testhost::PluginHost& host_;
    testhost::GLContext& context_;
    FFInstanceID instance_;
    std::filesystem::path outDir_;
    int pictures_ = 0;
    int frames_ = 0;
};

// The script: what the demo shows, in order, with simulated devices that it
// plugs in, breaks and removes again before returning. Stops at the first
// step that fails, after writing that step's picture, and returns false; the
// pictures written so far stay.
bool RunShow(Show& show);

} // namespace zelvane::demo
