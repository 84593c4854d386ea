// Writes an H.264 video (MP4, yuv420p, so that every player takes it) of still
// pictures, each held for the same time, through the `ffmpeg` program found
// on the PATH. ffmpeg runs as a child process started from an argument vector
// (no shell, so no file name is ever parsed as a command) and reads the
// pictures as raw RGBA on its standard input.
//
// The video is written to "<file>.partial" and renamed to `file` only when
// ffmpeg has finished without an error, so a failed run never leaves a
// truncated video under the final name.
//
// Threads: one thread creates the encoder, writes its pictures and finishes
// it. Starting an encoder sets the process to ignore SIGPIPE (so that writing
// to an ffmpeg that has died returns an error instead of ending the process);
// ffmpeg itself gets the default action back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvane::demo {

class VideoEncoder {
public:
    struct Settings {
        std::filesystem::path file;
        int width = 0; // even, as yuv420p needs
        int height = 0;
        int pictureMs = 1500;     // how long each picture is shown
        int framesPerSecond = 25; // of the video written
    };

    enum class StartResult {
        Started,
        NotInstalled, // no ffmpeg on the PATH
        Failed,
    };

    // Starts ffmpeg. On anything but Started, `encoder` stays empty and
    // `error` says why.
    static StartResult Start(const Settings& settings, std::unique_ptr<VideoEncoder>& encoder,
                             std::string& error);

    // An encoder that was not finished is finished here and its partial file
    // removed.
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Hands one picture to ffmpeg: width x height RGBA pixels, top row first.
    // False, with `error` set, when the size is wrong or ffmpeg stopped
    // reading.
    bool Write(const std::vector<std::uint8_t>& rgba, std::string& error);

    // Ends the input, waits for ffmpeg and moves the video into place. False,
    // with `error` set, when ffmpeg failed (its own message is on stderr) or
    // the file cannot be moved; the partial file is removed then.
    bool Finish(std::string& error);

private:
    VideoEncoder(const Settings& settings, std::filesystem::path partial, pid_t pid, int input);
    // Closes the input and waits for ffmpeg; its exit status, or -1 with
    // `error` set when it did not exit normally.
    int Wait(std::string& error);

    Settings settings_;
    std::filesystem::path partial_;
    pid_t pid_ = -1;
    int input_ = -1; // the writing end of ffmpeg's standard input
};

} // namespace zelvane::demo
