// The demo's scripted show: one plugin instance driven frame by frame as a
// host drives it, with chosen frames written as PNG pictures.
//
// Time: the show runs on the project clock, frozen and stepped by the show
// itself, never on the wall clock. Each host frame moves the clock by exactly
// one sixtieth of a second (rounded up to the nanosecond, counted from the
// show's start, which is a whole second), and the simulated cameras are paced
// by the same clock: before a frame is drawn, every camera has delivered the
// frames whose time has come and the plugin has taken them. Waits for
// something that needs no time (a device being opened, a list being read)
// draw frames with the clock standing still. So every picture is the same on
// every run and machine, whatever the load.
//
// Threads: everything runs on the demo's main thread, where the GL context is
// current. The simulated cameras deliver frames on the plugin's capture
// threads, inside the Media Foundation stand-in.
#pragma once

#include "TestHost.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvane::demo {

// Host frames per second of project time.
inline constexpr int kFramesPerSecond = 60;

class Show {
public:
    // Borrows the host, its context and a live instance for the show's
    // lifetime. Pictures go to `outDir`, which must exist. Freezes the
    // project clock on a whole second and puts the stand-in's cameras on it;
    // the destructor lets both run freely again.
    Show(testhost::PluginHost& host, testhost::GLContext& context, FFInstanceID instance,
         std::filesystem::path outDir);
    ~Show();
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;

    // Draws `frames` host frames, each one tick of the clock later than the
    // one before. Returns false when the plugin fails a frame or a camera
    // does not catch up with the clock within the patience (real time).
    bool Run(int frames);
    // Draws frames as Run does for `duration` of project time (rounded down
    // to whole frames, at least one).
    bool RunFor(std::chrono::milliseconds duration);

    // Draws frames with the clock standing still until `done` holds for the
    // output picture or `timeout` of real time has passed. On a timeout
    // prints what was awaited (`what`) and returns false, as it does when a
    // frame fails.
    bool RunUntil(const std::string& what, const std::function<bool(const testhost::Image&)>& done,
                  std::chrono::milliseconds timeout);

    // Draws one more frame with the clock standing still and writes it as
    // "frame-NNNN-<name>.png" (NNNN counts the pictures), printing its file
    // name and `caption`. The picture is kept for LastPicture() and the
    // contact sheet. Returns false when the frame fails or the file cannot be
    // written.
    bool Shoot(const std::string& name, const std::string& caption);
    const testhost::Image& LastPicture() const { return shots_.back().image; }
    // The output of the frame drawn last, without writing it.
    testhost::Image Output() const;

    // Writes every picture shot so far, reduced and tiled with its name, as
    // one PNG. False when the file cannot be written.
    bool WriteContactSheet(const std::filesystem::path& file) const;

    enum class VideoResult {
        Written,
        NotWritten, // no ffmpeg, or no pictures: a line on stdout says so
        Failed,     // the reason is on stderr
    };
    // Writes every picture shot so far, 1.5 s each with its number and name
    // in a band below it, as an H.264 MP4 through ffmpeg (VideoEncoder.h).
    // An older `file` is removed first, whatever the result.
    VideoResult WriteVideo(const std::filesystem::path& file) const;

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

    int PicturesWritten() const { return static_cast<int>(shots_.size()); }
    // Host frames drawn so far, and clock ticks taken.
    int FramesDrawn() const { return frames_; }
    std::int64_t Ticks() const { return ticks_; }

private:
    bool DrawFrame();
    // Moves the clock one tick on and waits for the cameras to catch up.
    bool Tick();

    struct Shot {
        std::string name;
        testhost::Image image;
    };

    testhost::PluginHost& host_;
    testhost::GLContext& context_;
    FFInstanceID instance_;
    std::filesystem::path outDir_;
    std::vector<Shot> shots_;
    int frames_ = 0;
    std::int64_t startNs_ = 0; // the clock's reading at tick 0
    std::int64_t ticks_ = 0;
};

// The script: what the demo shows, in order, with simulated devices that it
// plugs in, breaks and removes again before returning. Each step ends with a
// picture that is checked against what its name promises; the show stops at
// the first step that fails (its picture is still written) and returns false.
bool RunShow(Show& show);

} // namespace zelvane::demo
