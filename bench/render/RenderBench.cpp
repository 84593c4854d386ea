// Render-thread CPU time per ProcessOpenGL of the plugin, loaded through the
// test host with eight simulated 1920 x 1080 cameras at 30 fps, in "Grid 8"
// and in the Program view with a cross-fade running, next to a minimal loop in
// the same run that uploads the same camera frames (each camera whose device
// delivered a new frame) and makes the same number of draws with a trivial
// shader. Per host tick (1/60 s) the plugin's frame and the minimal frame run
// one after the other, so both meet the same frames and the same load.
//
// CPU time is the calling thread's own (CLOCK_THREAD_CPUTIME_ID): llvmpipe
// rasterises on its worker threads, so what is measured is the work the
// render thread itself does (uploads, state changes, text, bookkeeping),
// which is what a host's render thread would pay on a GPU as well.
//
// Usage: zelvane_render_bench [seconds per scenario, default 6]
#include "TestHost.h"
#include "mfsim/World.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::PluginHost;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCameras = 8;
constexpr auto kHostFrame = std::chrono::microseconds(16667);

double ThreadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1.0e6 + static_cast<double>(ts.tv_nsec) / 1.0e3;
}

struct Figures {
    double meanUs = 0;
    double medianUs = 0;
    double p95Us = 0;
    int frames = 0;
};

Figures Summarise(std::vector<double> samples) {
    Figures f;
    if (samples.empty()) {
        return f;
    }
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) {
        sum += s;
    }
    f.frames = static_cast<int>(samples.size());
    f.meanUs = sum / static_cast<double>(samples.size());
    f.medianUs = samples[samples.size() / 2];
    f.p95Us = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    return f;
}

// Runs the plugin's frame and the minimal frame one after the other once per
// host frame for `seconds`, each timed on its own (thread CPU time), so both
// meet the same camera frames and the same machine load. `prepare` runs
// untimed before the minimal frame.
template <typename Plugin, typename Prepare, typename Minimal>
std::pair<Figures, Figures> RunPaced(double seconds, Plugin&& plugin, Prepare&& prepare,
                                     Minimal&& minimal) {
    std::vector<double> pluginSamples;
    std::vector<double> minimalSamples;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    Clock::time_point next = Clock::now();
    while (Clock::now() < end) {
        double before = ThreadCpuUs();
        plugin();
        pluginSamples.push_back(ThreadCpuUs() - before);
        prepare();
        before = ThreadCpuUs();
        minimal();
        minimalSamples.push_back(ThreadCpuUs() - before);
        next += kHostFrame;
        const Clock::time_point now = Clock::now();
        if (next > now) {
            std::this_thread::sleep_for(next - now);
        } else {
            next = now; // behind: no catching up in bursts
        }
    }
    return {Summarise(std::move(pluginSamples)), Summarise(std::move(minimalSamples))};
}

// ---------------------------------------------------------------- minimal loop

const char* const kVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kFragment = R"(#version 410 core
uniform sampler2D uA;
uniform sampler2D uB;
uniform float uMix;
in vec2 uv;
out vec4 fragColor;
void main() {
    fragColor = mix(texture(uA, uv), texture(uB, uv), uMix);
}
)";

GLuint CompileProgram() {
    const auto stage = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vs = stage(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = stage(GL_FRAGMENT_SHADER, kFragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// The least a renderer of the same pictures has to do: the same uploads on
// the same cadence (GL_BGRA sub-image updates of existing storage) and the
// same draws, without text, fitting, state saving or signal-loss logic.
class MinimalRenderer {
public:
    MinimalRenderer() {
        program_ = CompileProgram();
        glGenVertexArrays(1, &vao_);
        textures_.resize(kCameras);
        glGenTextures(kCameras, textures_.data());
        pixels_.resize(kCameras);
        for (int k = 0; k < kCameras; ++k) {
            pixels_[k].resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
            for (std::size_t i = 0; i < pixels_[k].size(); ++i) {
                pixels_[k][i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(k));
            }
            glBindTexture(GL_TEXTURE_2D, textures_[k]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         pixels_[k].data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~MinimalRenderer() {
        glDeleteTextures(kCameras, textures_.data());
        glDeleteVertexArrays(1, &vao_);
        glDeleteProgram(program_);
    }

    // Uploads camera k when its simulated device delivered a frame since the
    // last poll (the plugin uploads the same frames: a new seq each time).
    void Poll(int k, bool newFrame) {
        if (!newFrame) {
            return;
        }
        glBindTexture(GL_TEXTURE_2D, textures_[k]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE,
                        pixels_[k].data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void Draw(int a, int b, float mix, int x, int y, int w, int h) {
        glViewport(x, y, w, h);
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "uA"), 0);
        glUniform1i(glGetUniformLocation(program_, "uB"), 1);
        glUniform1f(glGetUniformLocation(program_, "uMix"), mix);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, textures_[b]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures_[a]);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }

private:
    GLuint program_ = 0;
    GLuint vao_ = 0;
    std::vector<GLuint> textures_;
    std::vector<std::vector<std::uint8_t>> pixels_;
};

// ---------------------------------------------------------------- the plugin

enum Param : FFUInt32 {
    kCamerasParam = 0,
    kCameraParam = 1,
    kViewParam = 11,
    kTransitionParam = 20,
    kFadeTimeParam = 21,
};

std::vector<mfsim::DeviceId> AddCameras() {
    std::vector<mfsim::DeviceId> ids;
    for (int k = 0; k < kCameras; ++k) {
        mfsim::DeviceSpec deviceSpec;
        deviceSpec.friendlyName = mfsim::Utf16("Bench Cam " + std::to_string(k + 1));
        deviceSpec.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_bench&pid_000" + std::to_string(k));
        mfsim::NativeType type;
        type.width = kWidth;
        type.height = kHeight;
        type.frameRate = mfsim::Ratio{30, 1};
        deviceSpec.nativeTypes = {type};
        deviceSpec.picture = mfsim::PictureMode::FastPattern;
        ids.push_back(mfsim::AddDevice(deviceSpec));
    }
    return ids;
}

// Which cameras delivered a frame since the last call.
class NewFrames {
public:
    explicit NewFrames(std::vector<mfsim::DeviceId> ids)
        : ids_(std::move(ids)), delivered_(ids_.size(), 0), fresh_(ids_.size(), false) {}
    void Update() {
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            const std::uint64_t count = mfsim::GetDeviceStats(ids_[k]).framesDelivered;
            fresh_[k] = count != delivered_[k];
            delivered_[k] = count;
        }
    }
    bool operator[](int k) const { return fresh_[static_cast<std::size_t>(k)]; }

private:
    std::vector<mfsim::DeviceId> ids_;
    std::vector<std::uint64_t> delivered_;
    std::vector<bool> fresh_;
};

void Print(const char* name, const Figures& plugin, const Figures& minimal) {
    std::printf("%-22s plugin  mean %8.1f us  median %8.1f us  p95 %8.1f us  (%d frames)\n", name,
                plugin.meanUs, plugin.medianUs, plugin.p95Us, plugin.frames);
    std::printf("%-22s minimal mean %8.1f us  median %8.1f us  p95 %8.1f us  (%d frames)\n", "",
                minimal.meanUs, minimal.medianUs, minimal.p95Us, minimal.frames);
    std::printf("%-22s ratio of means %.2f, of medians %.2f\n", "",
                minimal.meanUs > 0 ? plugin.meanUs / minimal.meanUs : 0.0,
                minimal.medianUs > 0 ? plugin.medianUs / minimal.medianUs : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 6.0;
    std::string error;
    const auto context = GLContext::Create(kWidth, kHeight, &error);
    if (!context) {
        std::fprintf(stderr, "render bench: no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    auto host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
    if (!host || host->Initialise() != FF_SUCCESS) {
        std::fprintf(stderr, "render bench: cannot load the plugin: %s\n", error.c_str());
        return 1;
    }
    host->SetStateChecks(false);
    NewFrames newFrames(AddCameras());
    const FFInstanceID instance = host->Instantiate(*context);
    if (instance == nullptr) {
        std::fprintf(stderr, "render bench: no instance\n");
        return 1;
    }
    host->SetFloat(instance, kCamerasParam, 8.0f);
    host->SetFloat(instance, kViewParam, 7.0f); // "Grid 8"
    MinimalRenderer minimal;
    const auto frame = [&] { host->ProcessFrame(instance); };
    const auto nothing = [] {};
    // Warm-up: the cameras open and deliver, labels and textures are made.
    RunPaced(3.0, frame, nothing, nothing);

    std::printf("Render thread CPU time per frame, 8 cameras 1920x1080 at 30 fps, host at 60 Hz, "
                "%.0f s per run\n",
                seconds);

    // Grid 8: every camera with a new frame uploaded, background + 8 tile draws.
    const auto grid = RunPaced(
        seconds, frame, [&] { newFrames.Update(); },
        [&] {
            context->BindOutput();
            context->ClearOutput(0, 0, 0, 0);
            for (int k = 0; k < kCameras; ++k) {
                minimal.Poll(k, newFrames[k]);
            }
            minimal.Draw(0, 0, 0.0f, 0, 0, kWidth, kHeight);
            for (int k = 0; k < kCameras; ++k) {
                const int x = (k % 4) * kWidth / 4;
                const int y = k < 4 ? kHeight / 2 : 0;
                minimal.Draw(k, k, 0.0f, x + 2, y + 2, kWidth / 4 - 5, kHeight / 2 - 5);
            }
            glViewport(0, 0, kWidth, kHeight);
        });
    Print("Grid 8", grid.first, grid.second);

    // Program view with a 2 s fade restarted (0 <-> 1) as each one ends, so a
    // fade from the old camera's live picture runs nearly all the time: the
    // two cameras uploaded, one draw mixing them.
    host->SetFloat(instance, kViewParam, 0.0f);
    host->SetFloat(instance, kTransitionParam, 1.0f);
    host->SetFloat(instance, kFadeTimeParam, 2.0f);
    RunPaced(1.0, frame, nothing, nothing);
    int camera = 0;
    Clock::time_point nextSwitch = Clock::now();
    const auto fade = RunPaced(
        seconds,
        [&] {
            if (Clock::now() >= nextSwitch) {
                camera = 1 - camera;
                host->SetFloat(instance, kCameraParam, static_cast<float>(camera));
                nextSwitch = Clock::now() + std::chrono::milliseconds(2050);
            }
            host->ProcessFrame(instance);
        },
        [&] { newFrames.Update(); },
        [&] {
            context->BindOutput();
            context->ClearOutput(0, 0, 0, 0);
            minimal.Poll(0, newFrames[0]);
            minimal.Poll(1, newFrames[1]);
            minimal.Draw(0, 1, 0.5f, 0, 0, kWidth, kHeight);
        });
    Print("Program view, fading", fade.first, fade.second);

    host->Deinstantiate(instance);
    host->Deinitialise();
    return 0;
}
