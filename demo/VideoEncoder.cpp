/*
 * Turns a series of equally sized RGBA pictures into a video by feeding them through a pipe to a
 * child ffmpeg process. Start checks the settings, builds the argument vector, spawns the child
 * and hands the pipe's writing end and the process id to a new encoder. Write then pushes pictures
 * into that pipe, and Finish closes it, reaps the child and renames the partial file. The
 * destructor does the closing and reaping for an encoder that never got that far. `pid_` and
 * `input_` carry the state between these calls: each drops to -1 once it is used up.
 */
#include "VideoEncoder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace zelvane::demo {

namespace {

// Takes the code as an argument because the posix_spawn family returns its error, while pipe2,
// write and waitpid leave theirs in errno.
std::string SystemError(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

// The spawn attributes and file actions, released on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Destroying an object whose init failed or never ran is undefined, so each flag is set only
    // after its init returned 0.
    bool actionsReady = false;
    bool attributesReady = false;

    ~SpawnSetup() {
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

} // namespace

VideoEncoder::StartResult VideoEncoder::Start(const Settings& settings,
                                              std::unique_ptr<VideoEncoder>& encoder,
                                              std::string& error) {
    // An encoder still held by the caller is ended first, which waits for its ffmpeg and removes
    // its partial file before a new one can use the same name.
    encoder.reset();
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0 || settings.pictureMs <= 0 || settings.framesPerSecond <= 0) {
        error = "the video needs a positive, even size and positive times";
        return StartResult::Failed;
    }

    // "file:" and an absolute path: ffmpeg reads neither an option (a name
    // starting with '-') nor another protocol ("name:...") into the name.
    std::error_code fsError;
    std::filesystem::path partial = settings.file;
    // Appends to the whole name, so "show.mp4" becomes "show.mp4.partial". That ending tells
    // ffmpeg no format, which is why the arguments name mp4 explicitly.
    partial += ".partial";
    partial = std::filesystem::absolute(partial, fsError);
    if (fsError) {
        error = "cannot resolve " + settings.file.string() + ": " + fsError.message();
        return StartResult::Failed;
    }
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    // A fraction keeps the rate exact: 1500 ms gives "1000/1500", two thirds of a picture per
    // second, so each lasts 1.5 s.
    const std::string inputRate = "1000/" + std::to_string(settings.pictureMs);
    const std::string outputRate = std::to_string(settings.framesPerSecond);
    const std::string output = "file:" + partial.string();
    // The input's last picture lasts as long as the others, so the video is
    // pictures x pictureMs long (plus at most one output frame).
    const std::vector<std::string> arguments = {"ffmpeg",     "-hide_banner", "-nostdin",
                                                "-loglevel",  "error",        "-y",
                                                "-f",         "rawvideo",     "-pixel_format",
                                                "rgba",       "-video_size",  size,
                                                "-framerate", inputRate,      "-i",
                                                "pipe:0",     "-r",           outputRate,
                                                "-c:v",       "libx264",      "-preset",
                                                "veryfast",   "-tune",        "stillimage",
                                                "-pix_fmt",   "yuv420p",      "-movflags",
                                                "+faststart", "-f",           "mp4",
                                                output};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        // These pointers borrow from `arguments`, which must stay alive and unchanged until
        // posix_spawnp has returned.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // A dead ffmpeg makes write() fail with EPIPE instead of ending the demo.
    std::signal(SIGPIPE, SIG_IGN);

    int pipeEnds[2];
    // Without close-on-exec ffmpeg would inherit the writing end of its own input and never see it
    // end.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = SystemError("cannot make a pipe for ffmpeg", errno);
        return StartResult::Failed;
    }
    SpawnSetup setup;
    // From here `rc` carries the first error past the remaining steps, so ffmpeg is spawned only
    // when the whole setup worked.
    int rc = posix_spawn_file_actions_init(&setup.actions);
    setup.actionsReady = rc == 0;
    if (rc == 0) {
        // dup2 clears close-on-exec on the copy; both pipe ends close on exec.
        rc = posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[0], STDIN_FILENO);
    }
    if (rc == 0) {
        rc = posix_spawnattr_init(&setup.attributes);
        setup.attributesReady = rc == 0;
    }
    // An ignored signal stays ignored across exec, so the child must be told to restore SIGPIPE.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    // What the demo has printed comes before anything ffmpeg prints.
    std::fflush(stdout);
    if (rc == 0) {
        rc = posix_spawnp(&pid, "ffmpeg", &setup.actions, &setup.attributes, argv.data(), environ);
    }
    // The child has its own copy by now. Were this one kept open, a write after ffmpeg's death
    // would fill the pipe and block instead of failing with EPIPE.
    close(pipeEnds[0]);
    if (rc != 0) {
        close(pipeEnds[1]);
        if (rc == ENOENT) {
            error = "ffmpeg is not on the PATH";
            return StartResult::NotInstalled;
        }
        error = SystemError("cannot start ffmpeg", rc);
        return StartResult::Failed;
    }
    encoder.reset(new VideoEncoder(settings, std::move(partial), pid, pipeEnds[1]));
    return StartResult::Started;
}

VideoEncoder::VideoEncoder(const Settings& settings, std::filesystem::path partial, pid_t pid,
                           int input)
    : settings_(settings), partial_(std::move(partial)), pid_(pid), input_(input) {}

VideoEncoder::~VideoEncoder() {
    // Still positive only when Finish has not reaped the child. Waiting comes before the removal,
    // so ffmpeg can no longer create or write the file afterwards.
    if (pid_ > 0) {
        std::string ignored;
        Wait(ignored);
        std::error_code fsError;
        std::filesystem::remove(partial_, fsError);
    }
}

bool VideoEncoder::Write(const std::vector<std::uint8_t>& rgba, std::string& error) {
    // Widened before multiplying, so the product is not computed in int; a 4 x 2 picture needs 32
    // bytes.
    const std::size_t expected =
        static_cast<std::size_t>(settings_.width) * static_cast<std::size_t>(settings_.height) * 4;
    if (rgba.size() != expected) {
        error = "a video picture of " + std::to_string(rgba.size()) + " bytes, not " +
                std::to_string(expected);
        return false;
    }
    if (input_ < 0) {
        error = "the video is already finished";
        return false;
    }
    std::size_t done = 0;
    while (done < rgba.size()) {
        // A pipe may take only part of a picture, so the loop goes on from the first byte not yet
        // accepted.
        const ssize_t n = write(input_, rgba.data() + done, rgba.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno == EPIPE ? std::string("ffmpeg stopped reading its input")
                                   : SystemError("cannot write to ffmpeg", errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int VideoEncoder::Wait(std::string& error) {
    // Must come before waitpid: ffmpeg reads until its input ends, so with the pipe open both
    // processes would wait for each other.
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Cleared whatever waitpid said, since a reaped id may be given to another process and must
    // not be waited for again.
    pid_ = -1;
    if (waited < 0) {
        error = SystemError("cannot wait for ffmpeg", errno);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        error = "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    // An exit status lies between 0 and 255, so it cannot be confused with the -1 returned above.
    return WEXITSTATUS(status);
}

bool VideoEncoder::Finish(std::string& error) {
    if (pid_ <= 0) {
        error = "the video is already finished";
        return false;
    }
    const int status = Wait(error);
    std::error_code fsError;
    if (status != 0) {
        // For -1, Wait has already put the reason in `error`, which is kept.
        if (status > 0) {
            error = "ffmpeg failed with exit status " + std::to_string(status);
        }
        std::filesystem::remove(partial_, fsError);
        return false;
    }
    // Both names lie in the same folder, so this replaces an older video in one step without
    // copying.
    std::filesystem::rename(partial_, settings_.file, fsError);
    if (fsError) {
        error = "cannot move the video to " + settings_.file.string() + ": " + fsError.message();
        std::filesystem::remove(partial_, fsError);
        return false;
    }
    return true;
}

} // namespace zelvane::demo
