// The renderer measured against the floor of what the machine can do, side by
// side in one process: the plugin, loaded through the test host with eight
// simulated 1920 x 1080 cameras at 30 fps, and a minimal loop that does the
// same useful work in the cheapest way the platform allows (each distinct
// camera uploaded once per new frame in the driver's preferred client format,
// the same tiles drawn by a trivial shader whose uniforms were looked up
// once, warm data). Per host tick (1/60 s) the plugin's frame and the floor's
// frame run one after the other, so both meet the same camera frames and the
// same machine load.
//
// Per scenario it prints, for both: render-thread CPU time per host frame
// (CLOCK_THREAD_CPUTIME_ID; llvmpipe rasterises on its own threads, so this
// is the work the render thread itself does) and wall time per host frame,
// median and p95; heap allocations (operator new) per frame on the render
// thread; and the camera uploads (glTexImage2D / glTexSubImage2D of a camera
// sized image, counted by interposing the GL entry points). The ratio is
// printed only when both sides did the same number of frames and uploads
// (within 2 %: a camera frame can arrive between the two sides' polls).
//
// Usage: zelvane_render_bench [seconds per scenario, default 6]
#include "../common/CountingNew.h"
#include "TestHost.h"
#include "mfsim/World.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// ------------------------------------------------- counting on the render thread

namespace {
// Set on the render thread while one side's frame runs.
thread_local std::uint64_t* uploadCounter = nullptr;
constexpr int kCameraUploadMinWidth = 900; // camera frames (or 4:2:2 halves)
constexpr int kCameraUploadMinHeight = 1000;

void CountUpload(GLsizei width, GLsizei height, const void* pixels) {
    if (uploadCounter != nullptr && pixels != nullptr && width >= kCameraUploadMinWidth &&
        height >= kCameraUploadMinHeight) {
        ++*uploadCounter;
    }
}

template <typename F> F NextSymbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
// NOLINTBEGIN: GL's own signatures.
__attribute__((visibility("default"))) void glTexSubImage2D(GLenum target, GLint level, GLint x,
                                                            GLint y, GLsizei width, GLsizei height,
                                                            GLenum format, GLenum type,
                                                            const void* pixels) {
    using Fn = void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
    static const Fn next = NextSymbol<Fn>("glTexSubImage2D");
    CountUpload(width, height, pixels);
    next(target, level, x, y, width, height, format, type, pixels);
}
__attribute__((visibility("default"))) void
glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
             GLint border, GLenum format, GLenum type, const void* pixels) {
    using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    static const Fn next = NextSymbol<Fn>("glTexImage2D");
    CountUpload(width, height, pixels);
    next(target, level, internalFormat, width, height, border, format, type, pixels);
}
// NOLINTEND
}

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

double WallUs() {
    return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

struct Spread {
    double median = 0;
    double p95 = 0;
};

Spread Summarise(std::vector<double> samples) {
    Spread s;
    if (samples.empty()) {
        return s;
    }
    std::sort(samples.begin(), samples.end());
    s.median = samples[samples.size() / 2];
    s.p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    return s;
}

// What one side did over a run.
struct Side {
    std::vector<double> cpu;
    std::vector<double> wall;
    std::uint64_t allocations = 0;
    std::uint64_t uploads = 0;
    // Runs one frame of this side, counted and timed.
    template <typename F> void Frame(F&& f) {
        zelvane::bench::threadAllocationCounter = &allocations;
        uploadCounter = &uploads;
        const double cpu0 = ThreadCpuUs();
        const double wall0 = WallUs();
        f();
        wall.push_back(WallUs() - wall0);
        cpu.push_back(ThreadCpuUs() - cpu0);
        zelvane::bench::threadAllocationCounter = nullptr;
        uploadCounter = nullptr;
    }
};

// Runs the plugin's frame and the floor's frame one after the other once per
// host frame for `seconds`. `prepare` runs untimed between them.
template <typename Plugin, typename Prepare, typename Floor>
std::pair<Side, Side> RunPaced(double seconds, Plugin&& plugin, Prepare&& prepare, Floor&& floor) {
    Side pluginSide;
    Side floorSide;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    Clock::time_point next = Clock::now();
    while (Clock::now() < end) {
        pluginSide.Frame(plugin);
        prepare();
        floorSide.Frame(floor);
        next += kHostFrame;
        const Clock::time_point now = Clock::now();
        if (next > now) {
            std::this_thread::sleep_for(next - now);
        } else {
            next = now; // behind: no catching up in bursts
        }
    }
    return {std::move(pluginSide), std::move(floorSide)};
}

// ---------------------------------------------------------------- the floor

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

// The least a renderer of the same pictures has to do: each distinct camera
// uploaded once per new frame into existing storage in the driver's
// preferred client format (red and blue swapped by the swizzle when that is
// GL_RGBA), two textures per camera used in turn, and the same draws.
class Floor {
public:
    Floor() {
        program_ = CompileProgram();
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, "uA"), 0);
        glUniform1i(glGetUniformLocation(program_, "uB"), 1);
        mixLocation_ = glGetUniformLocation(program_, "uMix");
        glUseProgram(0);
        glGenVertexArrays(1, &vao_);
        GLint preferred = GL_BGRA;
        if (GLEW_VERSION_4_3 || GLEW_ARB_internalformat_query2) {
            glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_TEXTURE_IMAGE_FORMAT, 1, &preferred);
        }
        format_ = preferred == GL_RGBA ? GL_RGBA : GL_BGRA;
        textures_.resize(2 * kCameras);
        glGenTextures(2 * kCameras, textures_.data());
        pixels_.resize(kCameras);
        for (int k = 0; k < kCameras; ++k) {
            pixels_[k].resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
            for (std::size_t i = 0; i < pixels_[k].size(); ++i) {
                pixels_[k][i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(k));
            }
        }
        for (std::size_t t = 0; t < textures_.size(); ++t) {
            glBindTexture(GL_TEXTURE_2D, textures_[t]);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            if (format_ == GL_RGBA) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
            }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        current_.assign(kCameras, 0);
    }
    ~Floor() {
        glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glDeleteVertexArrays(1, &vao_);
        glDeleteProgram(program_);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    GLenum Format() const { return format_; }

    void Upload(int k) {
        current_[k] = 1 - current_[k];
        glBindTexture(GL_TEXTURE_2D, Texture(k));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, format_, GL_UNSIGNED_BYTE,
                        pixels_[k].data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void Draw(int a, int b, float mix, int x, int y, int w, int h) {
        glViewport(x, y, w, h);
        glUseProgram(program_);
        glUniform1f(mixLocation_, mix);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, Texture(b));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Texture(a));
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    void EndFrame() {
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glViewport(0, 0, kWidth, kHeight);
    }

private:
    GLuint Texture(int k) const {
        return textures_[static_cast<std::size_t>(2 * k + current_[static_cast<std::size_t>(k)])];
    }

    GLuint program_ = 0;
    GLint mixLocation_ = -1;
    GLuint vao_ = 0;
    GLenum format_ = GL_BGRA;
    std::vector<GLuint> textures_;
    std::vector<int> current_;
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

struct Row {
    std::string name;
    Side plugin;
    Side floor;
};

void PrintTable(const std::vector<Row>& rows, double seconds, GLenum format) {
    std::printf("Render thread per host frame (60 Hz), 8 simulated cameras 1920x1080 at 30 fps, "
                "%.0f s per scenario; floor uploads as %s\n",
                seconds, format == GL_RGBA ? "GL_RGBA + swizzle" : "GL_BGRA");
    std::printf("%-22s %6s | %17s %17s %6s | %17s %17s | %7s %7s | %13s\n", "scenario", "frames",
                "plugin CPU us", "floor CPU us", "ratio", "plugin wall us", "floor wall us",
                "alloc/f", "floor", "uploads p/f");
    std::printf("%-22s %6s | %17s %17s %6s | %17s %17s | %7s %7s | %13s\n", "", "", "median / p95",
                "median / p95", "median", "median / p95", "median / p95", "plugin", "", "");
    for (const Row& row : rows) {
        const Spread pc = Summarise(row.plugin.cpu);
        const Spread fc = Summarise(row.floor.cpu);
        const Spread pw = Summarise(row.plugin.wall);
        const Spread fw = Summarise(row.floor.wall);
        const double frames = static_cast<double>(row.plugin.cpu.size());
        const bool sameFrames = row.plugin.cpu.size() == row.floor.cpu.size();
        const double uploadGap = std::fabs(static_cast<double>(row.plugin.uploads) -
                                           static_cast<double>(row.floor.uploads));
        const bool sameUploads =
            uploadGap <= 0.02 * static_cast<double>(std::max<std::uint64_t>(row.floor.uploads, 1));
        char ratio[16] = "  n/a";
        if (sameFrames && sameUploads && fc.median > 0) {
            std::snprintf(ratio, sizeof(ratio), "%6.2f", pc.median / fc.median);
        }
        std::printf("%-22s %6zu | %8.0f / %6.0f %8.0f / %6.0f %6s | %8.0f / %6.0f %8.0f / %6.0f | "
                    "%7.2f %7.2f | %6llu/%6llu\n",
                    row.name.c_str(), row.plugin.cpu.size(), pc.median, pc.p95, fc.median, fc.p95,
                    ratio, pw.median, pw.p95, fw.median, fw.p95,
                    frames > 0 ? static_cast<double>(row.plugin.allocations) / frames : 0.0,
                    frames > 0 ? static_cast<double>(row.floor.allocations) / frames : 0.0,
                    static_cast<unsigned long long>(row.plugin.uploads),
                    static_cast<unsigned long long>(row.floor.uploads));
        if (!sameFrames || !sameUploads) {
            std::printf("%-22s no ratio: the two sides did not do the same work\n", "");
        }
    }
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
    std::vector<FFInstanceID> instances;
    const auto addInstance = [&](float view) {
        const FFInstanceID instance = host->Instantiate(*context);
        if (instance == nullptr) {
            std::fprintf(stderr, "render bench: no instance\n");
            std::exit(1);
        }
        host->SetFloat(instance, kCamerasParam, 8.0f);
        host->SetFloat(instance, kViewParam, view);
        instances.push_back(instance);
    };
    addInstance(0.0f);
    Floor floor;
    const auto nothing = [] {};
    const auto pluginFrame = [&] {
        for (const FFInstanceID instance : instances) {
            host->ProcessFrame(instance);
        }
    };
    const auto setView = [&](float view) {
        for (const FFInstanceID instance : instances) {
            host->SetFloat(instance, kViewParam, view);
        }
    };
    // The floor's frame: `drawn` cameras uploaded when they have a new frame,
    // then the tiles of each instance.
    const auto floorTiles = [&](int drawn, int columns, int rows, int copies) {
        context->BindOutput();
        context->ClearOutput(0, 0, 0, 0);
        for (int k = 0; k < drawn; ++k) {
            if (newFrames[k]) {
                floor.Upload(k);
            }
        }
        for (int c = 0; c < copies; ++c) {
            floor.Draw(0, 0, 0.0f, 0, 0, kWidth, kHeight);
            for (int k = 0; k < columns * rows; ++k) {
                const int x = (k % columns) * kWidth / columns;
                const int y = (rows - 1 - k / columns) * kHeight / rows;
                floor.Draw(k, k, 0.0f, x + 2, y + 2, kWidth / columns - 5, kHeight / rows - 5);
            }
        }
        floor.EndFrame();
    };
    // Warm-up: the cameras open and deliver, labels and textures are made.
    setView(7.0f);
    RunPaced(3.0, pluginFrame, nothing, nothing);

    std::vector<Row> rows;
    const auto update = [&] { newFrames.Update(); };

    // Program view with a 2 s fade restarted (0 <-> 1) as each one ends, so a
    // fade from the old camera's live picture runs nearly all the time.
    setView(0.0f);
    host->SetFloat(instances[0], kTransitionParam, 1.0f);
    host->SetFloat(instances[0], kFadeTimeParam, 2.0f);
    RunPaced(1.0, pluginFrame, nothing, nothing);
    newFrames.Update();
    int camera = 0;
    Clock::time_point nextSwitch = Clock::now();
    auto fade = RunPaced(
        seconds,
        [&] {
            if (Clock::now() >= nextSwitch) {
                camera = 1 - camera;
                host->SetFloat(instances[0], kCameraParam, static_cast<float>(camera));
                nextSwitch = Clock::now() + std::chrono::milliseconds(2050);
            }
            host->ProcessFrame(instances[0]);
        },
        update,
        [&] {
            context->BindOutput();
            context->ClearOutput(0, 0, 0, 0);
            for (int k = 0; k < 2; ++k) {
                if (newFrames[k]) {
                    floor.Upload(k);
                }
            }
            floor.Draw(0, 1, 0.5f, 0, 0, kWidth, kHeight);
            floor.EndFrame();
        });
    rows.push_back({"Program, fading", std::move(fade.first), std::move(fade.second)});
    host->SetFloat(instances[0], kTransitionParam, 0.0f);

    // Quad 4 with 8 bound cameras: four drawn, four only polled.
    setView(3.0f);
    RunPaced(1.0, pluginFrame, nothing, nothing);
    newFrames.Update();
    auto quad = RunPaced(seconds, pluginFrame, update, [&] { floorTiles(4, 2, 2, 1); });
    rows.push_back({"Quad 4, 8 bound", std::move(quad.first), std::move(quad.second)});

    for (const int count : {1, 2, 4}) {
        while (static_cast<int>(instances.size()) < count) {
            addInstance(7.0f);
        }
        setView(7.0f);
        RunPaced(2.0, pluginFrame, nothing, nothing);
        newFrames.Update();
        auto grid = RunPaced(seconds, pluginFrame, update, [&] { floorTiles(8, 4, 2, count); });
        rows.push_back({"Grid 8, " + std::to_string(count) + " instance" + (count > 1 ? "s" : ""),
                        std::move(grid.first), std::move(grid.second)});
    }

    PrintTable(rows, seconds, floor.Format());
    for (const FFInstanceID instance : instances) {
        host->Deinstantiate(instance);
    }
    host->Deinitialise();
    return 0;
}
