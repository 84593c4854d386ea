// The renderer measured against the floor of what the machine can do, side by
// side in one process: the plugin, loaded through the test host with eight
// simulated 1920 x 1080 cameras at 30 fps in one pixel format (YUY2, NV12 or
// RGB32), and a minimal loop that does the same useful work in the cheapest
// way the platform allows: each distinct camera uploaded once per new frame,
// the same bytes in the same layout (YUY2 as one RGBA8 texel per pixel pair,
// NV12 as an R8 and an RG8 plane, RGB32 in the driver's preferred client
// format), converted to RGB where it is sampled, the same pictures drawn with
// the same anti-aliasing (a 4 x 4 box for a picture shrunk about four times,
// from 2 x 2 taps between texels; one exact pixel at 1:1) by one small program
// per layout whose uniforms were looked up once. Per host tick (1/60 s) the
// plugin's frame and the floor's frame run one after the other, so both meet
// the same camera frames and the same machine load.
//
// Per scenario it prints, for both: wall time per host frame including the
// GPU's work (glFinish before and after each side's frame; llvmpipe renders
// on its own threads, so the wait is the GPU work), and the render thread's
// CPU time over the same span (CLOCK_THREAD_CPUTIME_ID), median and p95;
// heap allocations (operator new) per frame on the render thread; and the
// camera bytes uploaded (glTexImage2D / glTexSubImage2D of camera-sized
// planes, counted by interposing the GL entry points), and of them the bytes
// read from client memory, which the render thread hands the driver to copy
// (none for frames that go up from mapped pixel buffers). Ratios are printed
// only when both sides did the same number of frames and uploaded the same
// bytes (within 2 %: a camera frame can arrive between the two sides' polls).
//
// Usage: zelvane_render_bench [seconds per scenario, default 6] [yuy2|nv12|rgb32, default yuy2]
// (ZELVANE_BENCH_PLUGIN=path measures that plugin library instead of this build's)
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
// Of those, the bytes read from client memory (no pixel-unpack buffer bound):
// what the render thread hands the driver to copy.
thread_local std::uint64_t* clientCounter = nullptr;
// Camera planes: frames, 4:2:2 pair textures (960 wide) and NV12 chroma
// planes (960 x 540); no label, slate or statistics texture is this large.
constexpr int kCameraUploadMinWidth = 900;
constexpr int kCameraUploadMinHeight = 500;

std::uint64_t BytesPerTexel(GLenum format) {
    switch (format) {
    case GL_RED:
        return 1;
    case GL_RG:
        return 2;
    default:
        return 4;
    }
}

void CountUpload(GLsizei width, GLsizei height, GLenum format, const void* pixels) {
    if (uploadCounter == nullptr || width < kCameraUploadMinWidth ||
        height < kCameraUploadMinHeight || (width == 1280 && height == 720)) {
        return;
    }
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    if (pixels == nullptr && unpackBuffer == 0) {
        return; // storage only
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) *
                                static_cast<std::uint64_t>(height) * BytesPerTexel(format);
    *uploadCounter += bytes;
    if (unpackBuffer == 0) {
        *clientCounter += bytes;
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
    CountUpload(width, height, format, pixels);
    next(target, level, x, y, width, height, format, type, pixels);
}
__attribute__((visibility("default"))) void
glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
             GLint border, GLenum format, GLenum type, const void* pixels) {
    using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    static const Fn next = NextSymbol<Fn>("glTexImage2D");
    CountUpload(width, height, format, pixels);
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
    std::uint64_t uploads = 0;       // camera bytes
    std::uint64_t clientUploads = 0; // of them, from client memory
    // Runs one frame of this side, counted and timed, the GPU's work
    // included: nothing queued before it is counted, everything it queued is.
    template <typename F> void Frame(F&& f) {
        glFinish();
        zelvane::bench::threadAllocationCounter = &allocations;
        uploadCounter = &uploads;
        clientCounter = &clientUploads;
        const double cpu0 = ThreadCpuUs();
        const double wall0 = WallUs();
        f();
        glFinish();
        wall.push_back(WallUs() - wall0);
        cpu.push_back(ThreadCpuUs() - cpu0);
        zelvane::bench::threadAllocationCounter = nullptr;
        uploadCounter = nullptr;
        clientCounter = nullptr;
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
// LAYOUT 0 RGBA, 1 YUY2 (one RGBA8 texel per pixel pair: Y0 Cb Y1 Cr), 2
// NV12 (R8 luma, RG8 chroma). BOX 0: the exact pixel under uv (pictures at
// 1:1); BOX 1: a 4 x 4 box from 2 x 2 taps, each the 2 x 2 texels around a
// corner (odd corners, so a 4:2:2 tap reads one pair and an NV12 tap one
// chroma block); BOX 2: one such tap, a 2 x 2 box (pictures shrunk about
// twice). FADE 1: a second picture mixed in by uMix.
const char* const kFragmentBody = R"(
uniform sampler2D uA;
uniform sampler2D uAc;
uniform sampler2D uB;
uniform sampler2D uBc;
uniform float uMix;
uniform vec2 uSize;
in vec2 uv;
out vec4 fragColor;
vec3 conv(vec3 c) {
#if LAYOUT == 0
    return c;
#else
    float y = (c.x * 255.0 - 16.0) / 219.0;
    float u = (c.y * 255.0 - 128.0) / 224.0;
    float v = (c.z * 255.0 - 128.0) / 224.0;
    return clamp(vec3(y + 1.5748 * v, y - 0.187324 * u - 0.468124 * v, y + 1.8556 * u), 0.0, 1.0);
#endif
}
vec3 pixel(sampler2D s, sampler2D c, ivec2 p) {
#if LAYOUT == 0
    return texelFetch(s, p, 0).rgb;
#elif LAYOUT == 1
    vec4 t = texelFetch(s, ivec2(p.x / 2, p.y), 0);
    if ((p.x & 1) == 0) {
        return vec3(t.r, t.g, t.a);
    }
    vec4 n = texelFetch(s, ivec2(min(p.x / 2 + 1, int(uSize.x) / 2 - 1), p.y), 0);
    return vec3(t.b, 0.5 * (t.g + n.g), 0.5 * (t.a + n.a));
#else
    return vec3(texelFetch(s, p, 0).r, texelFetch(c, p / 2, 0).rg);
#endif
}
// The 2 x 2 texels around the odd corner (x, y) (between pixels x - 1 and x).
vec3 corner(sampler2D s, sampler2D c, ivec2 k) {
#if LAYOUT == 0
    return textureLod(s, vec2(k) / uSize, 0.0).rgb;
#elif LAYOUT == 1
    int pair = (k.x - 1) / 2;
    vec4 a = texelFetch(s, ivec2(pair, k.y - 1), 0);
    vec4 b = texelFetch(s, ivec2(pair, min(k.y, int(uSize.y) - 1)), 0);
    vec4 m = 0.5 * (a + b);
    return vec3(0.5 * (m.r + m.b), m.g, m.a);
#else
    return vec3(textureLod(s, vec2(k) / uSize, 0.0).r, texelFetch(c, (k - 1) / 2, 0).rg);
#endif
}
vec3 picture(sampler2D s, sampler2D c) {
    vec2 st = vec2(uv.x, 1.0 - uv.y);
    vec2 p = st * uSize;
#if BOX == 0
    return conv(pixel(s, c, ivec2(min(p, uSize - 1.0))));
#elif BOX == 2
    ivec2 k = clamp(2 * ivec2(floor(p * 0.5)) + 1, ivec2(1), ivec2(uSize) - 1);
    return conv(corner(s, c, k));
#else
    vec3 sum = vec3(0.0);
    for (int i = -1; i <= 1; i += 2) {
        for (int j = -1; j <= 1; j += 2) {
            ivec2 k = 2 * ivec2(floor((p + vec2(float(i), float(j))) * 0.5)) + 1;
            k = clamp(k, ivec2(1), ivec2(uSize) - 1);
            sum += corner(s, c, k);
        }
    }
    return conv(0.25 * sum);
#endif
}
void main() {
    vec3 a = picture(uA, uAc);
#if FADE == 1
    a = mix(a, picture(uB, uBc), uMix);
#endif
    fragColor = vec4(a, 1.0);
}
)";

GLuint CompileProgram(int layout, int box, int fade) {
    const std::string fragment = "#version 410 core\n#define LAYOUT " + std::to_string(layout) +
                                 "\n#define BOX " + std::to_string(box) + "\n#define FADE " +
                                 std::to_string(fade) + "\n" + kFragmentBody;
    const auto stage = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[2048] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            std::fprintf(stderr, "render bench: floor shader: %s\n", log);
            std::exit(1);
        }
        return shader;
    };
    const GLuint vs = stage(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = stage(GL_FRAGMENT_SHADER, fragment.c_str());
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

enum class CameraFormat { Yuy2, Nv12, Rgb32 };

// The least a renderer of the same pictures has to do (see the top).
class Floor {
public:
    explicit Floor(CameraFormat format) {
        layout_ = format == CameraFormat::Rgb32 ? 0 : (format == CameraFormat::Yuy2 ? 1 : 2);
        for (int box = 0; box < 3; ++box) {
            for (int fade = 0; fade < 2; ++fade) {
                Program& p = programs_[box][fade];
                p.name = CompileProgram(layout_, box, fade);
                glUseProgram(p.name);
                glUniform1i(glGetUniformLocation(p.name, "uA"), 0);
                glUniform1i(glGetUniformLocation(p.name, "uAc"), 1);
                glUniform1i(glGetUniformLocation(p.name, "uB"), 2);
                glUniform1i(glGetUniformLocation(p.name, "uBc"), 3);
                glUniform2f(glGetUniformLocation(p.name, "uSize"), static_cast<float>(kWidth),
                            static_cast<float>(kHeight));
                p.mix = glGetUniformLocation(p.name, "uMix");
            }
        }
        glUseProgram(0);
        glGenVertexArrays(1, &vao_);
        GLint preferred = GL_BGRA;
        if (GLEW_VERSION_4_3 || GLEW_ARB_internalformat_query2) {
            glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_TEXTURE_IMAGE_FORMAT, 1, &preferred);
        }
        bgraFormat_ = preferred == GL_RGBA ? GL_RGBA : GL_BGRA;
        textures_.resize(2 * kCameras);
        chroma_.resize(2 * kCameras);
        glGenTextures(2 * kCameras, textures_.data());
        glGenTextures(2 * kCameras, chroma_.data());
        std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
        if (format == CameraFormat::Yuy2) {
            bytes = static_cast<std::size_t>(kWidth) * kHeight * 2;
        } else if (format == CameraFormat::Nv12) {
            bytes = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
        }
        pixels_.resize(kCameras);
        for (int k = 0; k < kCameras; ++k) {
            pixels_[k].resize(bytes);
            for (std::size_t i = 0; i < pixels_[k].size(); ++i) {
                pixels_[k][i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(k));
            }
        }
        for (std::size_t t = 0; t < textures_.size(); ++t) {
            glBindTexture(GL_TEXTURE_2D, textures_[t]);
            if (layout_ == 0) {
                glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
                if (bgraFormat_ == GL_RGBA) {
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
                }
            } else if (layout_ == 1) {
                glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth / 2, kHeight);
            } else {
                glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, kWidth, kHeight);
            }
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindTexture(GL_TEXTURE_2D, chroma_[t]);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RG8, kWidth / 2, kHeight / 2);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        current_.assign(kCameras, 0);
    }
    ~Floor() {
        glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glDeleteTextures(static_cast<GLsizei>(chroma_.size()), chroma_.data());
        glDeleteVertexArrays(1, &vao_);
        for (auto& row : programs_) {
            for (Program& p : row) {
                glDeleteProgram(p.name);
            }
        }
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    GLenum BgraFormat() const { return bgraFormat_; }

    void Upload(int k) {
        current_[k] = 1 - current_[k];
        const std::uint8_t* bytes = pixels_[k].data();
        glBindTexture(GL_TEXTURE_2D, Texture(k));
        if (layout_ == 0) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, bgraFormat_, GL_UNSIGNED_BYTE,
                            bytes);
        } else if (layout_ == 1) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            bytes);
        } else {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RED, GL_UNSIGNED_BYTE,
                            bytes);
            glBindTexture(GL_TEXTURE_2D, Chroma(k));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight / 2, GL_RG,
                            GL_UNSIGNED_BYTE, bytes + static_cast<std::size_t>(kWidth) * kHeight);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Picture a (faded into b by mix when fade) into (x, y, w, h); box: 0 at
    // 1:1, 1 shrunk about four times, 2 about twice.
    void Draw(int a, int b, float mix, bool fade, int box, int x, int y, int w, int h) {
        const Program& p = programs_[box][fade ? 1 : 0];
        glViewport(x, y, w, h);
        glUseProgram(p.name);
        if (fade) {
            glUniform1f(p.mix, mix);
            glActiveTexture(GL_TEXTURE3);
            glBindTexture(GL_TEXTURE_2D, Chroma(b));
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_2D, Texture(b));
        }
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, Chroma(a));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Texture(a));
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // The background of a multiview: a clear, no draw.
    void Clear(int w, int h) {
        glViewport(0, 0, w, h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }
    void EndFrame() {
        glBindVertexArray(0);
        for (GLenum unit : {GL_TEXTURE3, GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
            glActiveTexture(unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glUseProgram(0);
        glViewport(0, 0, kWidth, kHeight);
    }

private:
    struct Program {
        GLuint name = 0;
        GLint mix = -1;
    };
    GLuint Texture(int k) const {
        return textures_[static_cast<std::size_t>(2 * k + current_[static_cast<std::size_t>(k)])];
    }
    GLuint Chroma(int k) const {
        return layout_ == 2 ? chroma_[static_cast<std::size_t>(
                                  2 * k + current_[static_cast<std::size_t>(k)])]
                            : 0;
    }

    int layout_ = 0;
    Program programs_[3][2];
    GLuint vao_ = 0;
    GLenum bgraFormat_ = GL_BGRA;
    std::vector<GLuint> textures_;
    std::vector<GLuint> chroma_;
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

std::vector<mfsim::DeviceId> AddCameras(CameraFormat format) {
    std::vector<mfsim::DeviceId> ids;
    for (int k = 0; k < kCameras; ++k) {
        mfsim::DeviceSpec deviceSpec;
        deviceSpec.friendlyName = mfsim::Utf16("Bench Cam " + std::to_string(k + 1));
        deviceSpec.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_bench&pid_000" + std::to_string(k));
        mfsim::NativeType type;
        type.width = kWidth;
        type.height = kHeight;
        type.frameRate = mfsim::Ratio{30, 1};
        type.subtype =
            format == CameraFormat::Rgb32
                ? mfsim::Subtype::RGB32
                : (format == CameraFormat::Nv12 ? mfsim::Subtype::NV12 : mfsim::Subtype::YUY2);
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

void PrintTable(const std::vector<Row>& rows, double seconds, const char* cameras, GLenum format) {
    std::printf("Per host frame (60 Hz), 8 simulated %s cameras 1920x1080 at 30 fps, %.0f s per "
                "scenario; wall includes the GPU's work (glFinish on both sides); RGB32 floor "
                "uploads as %s\n",
                cameras, seconds, format == GL_RGBA ? "GL_RGBA + swizzle" : "GL_BGRA");
    std::printf("%-22s %6s | %17s %17s %6s | %17s %17s %6s | %7s %7s | %15s | %15s\n", "scenario",
                "frames", "plugin wall us", "floor wall us", "ratio", "plugin CPU us",
                "floor CPU us", "ratio", "alloc/f", "floor", "camera MB p/f", "client MB p/f");
    std::printf("%-22s %6s | %17s %17s %6s | %17s %17s %6s | %7s %7s | %15s | %15s\n", "", "",
                "median / p95", "median / p95", "median", "median / p95", "median / p95", "median",
                "plugin", "", "", "plugin / floor");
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
        char wallRatio[16] = "  n/a";
        char cpuRatio[16] = "  n/a";
        if (sameFrames && sameUploads && fw.median > 0 && fc.median > 0) {
            std::snprintf(wallRatio, sizeof(wallRatio), "%6.2f", pw.median / fw.median);
            std::snprintf(cpuRatio, sizeof(cpuRatio), "%6.2f", pc.median / fc.median);
        }
        const double mb = 1.0e6 * std::max(frames, 1.0);
        std::printf("%-22s %6zu | %8.0f / %6.0f %8.0f / %6.0f %6s | %8.0f / %6.0f %8.0f / %6.0f "
                    "%6s | %7.2f %7.2f | %6.2f / %6.2f | %6.2f / %6.2f\n",
                    row.name.c_str(), row.plugin.cpu.size(), pw.median, pw.p95, fw.median, fw.p95,
                    wallRatio, pc.median, pc.p95, fc.median, fc.p95, cpuRatio,
                    frames > 0 ? static_cast<double>(row.plugin.allocations) / frames : 0.0,
                    frames > 0 ? static_cast<double>(row.floor.allocations) / frames : 0.0,
                    static_cast<double>(row.plugin.uploads) / mb,
                    static_cast<double>(row.floor.uploads) / mb,
                    static_cast<double>(row.plugin.clientUploads) / mb,
                    static_cast<double>(row.floor.clientUploads) / mb);
        if (!sameFrames || !sameUploads) {
            std::printf("%-22s no ratio: the two sides did not upload the same bytes\n", "");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 6.0;
    const std::string formatName = argc > 2 ? argv[2] : "yuy2";
    CameraFormat cameraFormat = CameraFormat::Yuy2;
    if (formatName == "nv12") {
        cameraFormat = CameraFormat::Nv12;
    } else if (formatName == "rgb32") {
        cameraFormat = CameraFormat::Rgb32;
    } else if (formatName != "yuy2") {
        std::fprintf(stderr, "render bench: camera format yuy2, nv12 or rgb32\n");
        return 1;
    }
    std::string error;
    const auto context = GLContext::Create(kWidth, kHeight, &error);
    if (!context) {
        std::fprintf(stderr, "render bench: no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    // ZELVANE_BENCH_PLUGIN measures another build of the plugin (an earlier
    // version, for a before-and-after table) against the same floor.
    const char* pluginOverride = std::getenv("ZELVANE_BENCH_PLUGIN");
    auto host = PluginHost::Load(
        pluginOverride != nullptr && *pluginOverride != '\0' ? pluginOverride : ZELVANE_PLUGIN_PATH,
        &error);
    if (!host || host->Initialise() != FF_SUCCESS) {
        std::fprintf(stderr, "render bench: cannot load the plugin: %s\n", error.c_str());
        return 1;
    }
    host->SetStateChecks(false);
    NewFrames newFrames(AddCameras(cameraFormat));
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
    Floor floor(cameraFormat);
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
        for (int k = 0; k < drawn; ++k) {
            if (newFrames[k]) {
                floor.Upload(k);
            }
        }
        for (int c = 0; c < copies; ++c) {
            floor.Clear(kWidth, kHeight);
            for (int k = 0; k < columns * rows; ++k) {
                const int x = (k % columns) * kWidth / columns;
                const int y = (rows - 1 - k / columns) * kHeight / rows;
                floor.Draw(k, k, 0.0f, false, columns * rows > 4 ? 1 : 2, x + 2, y + 2,
                           kWidth / columns - 5, kHeight / rows - 5);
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
            for (int k = 0; k < 2; ++k) {
                if (newFrames[k]) {
                    floor.Upload(k);
                }
            }
            floor.Draw(0, 1, 0.5f, true, 0, 0, 0, kWidth, kHeight);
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

    PrintTable(rows, seconds, formatName.c_str(), floor.BgraFormat());
    for (const FFInstanceID instance : instances) {
        host->Deinstantiate(instance);
    }
    host->Deinitialise();
    return 0;
}
