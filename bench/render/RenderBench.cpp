// The renderer measured against the floor of what the machine can do, side by
// side in one process: the plugin, loaded through the test host with eight
// simulated 1920 x 1080 cameras at 30 fps in one pixel format (YUY2, NV12 or
// RGB32), and the floor (FloorRenderer.h), which reads the same cameras
// through readers of its own (FloorCapture.h) and draws the same pictures in
// the cheapest way. Per host tick (1/60 s) the plugin's frame and the
// floor's frame run one after the other, so both meet the same machine load.
// Several instances each draw into a framebuffer of their own, as a host
// gives each clip its own, and the floor's copies into the same ones.
//
// Per scenario it prints, for both: wall time per host frame including the
// GPU's work (glFinish before and after each side's frame; llvmpipe renders
// on its own threads, so the wait is the GPU work), and the render thread's
// CPU time over the same span (CLOCK_THREAD_CPUTIME_ID), median and p95;
// heap allocations (operator new) per frame on the render thread; the camera
// bytes uploaded (glTexImage2D / glTexSubImage2D of camera-sized planes,
// counted by interposing the GL entry points), and of them the bytes read
// from client memory, which the render thread hands the driver to copy (none
// for frames that go up from mapped pixel buffers); and the latency from a camera
// frame's delivery (the moment the device's ReadSample returned it,
// mfsim::FrameDeliveryTime) to the end of the host frame (after glFinish)
// whose output first shows it, read back from the frame number each device
// draws into its pictures. Both sides are held to the same checks: the same
// number of frames, at least the floor's bytes uploaded (within 2 %, or two
// frames per camera: each side's readers run on their own phase; bytes the
// plugin uploads beyond them are reported and count against it), and the
// same picture (OutputReading.h); a scenario that fails them gets no ratio
// and makes the program exit with 1.
//
// Usage: zelvane_render_bench [seconds per scenario, default 6] [yuy2|nv12|rgb32, default yuy2]
// (ZELVANE_BENCH_PLUGIN=path measures that plugin library instead of this build's)
#include "../common/CountingNew.h"
#include "FloorCapture.h"
#include "FloorRenderer.h"
#include "Geometry.h"
#include "OutputReading.h"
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
#include <memory>
#include <new>
#include <optional>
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

using zelvane::bench::CameraFormat;
using zelvane::bench::FloorCamera;
using zelvane::bench::FloorRenderer;
using zelvane::bench::FrameNumberReader;
using zelvane::bench::PictureCompare;
using zelvane::bench::PictureRect;
using zelvane::bench::TileRect;
using zelvane::testhost::GLContext;
using zelvane::testhost::PluginHost;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = zelvane::bench::kOutputWidth;
constexpr int kHeight = zelvane::bench::kOutputHeight;
constexpr int kCameras = 8;
constexpr auto kHostFrame = std::chrono::microseconds(16667);
constexpr double kFadeSeconds = 2.0;
constexpr std::uint64_t kWarmTicks = 10;
// Goals: GPU work per host frame (wall with glFinish) and render-thread CPU
// against the floor; latency against half a host frame plus 1 ms.
constexpr double kWallGoal = 1.20;
constexpr double kCpuGoal = 1.15;
constexpr double kLatencyGoalMs = 0.5 * 16.667 + 1.0;

double ThreadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1.0e6 + static_cast<double>(ts.tv_nsec) / 1.0e3;
}

std::int64_t SteadyNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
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
    std::vector<std::uint64_t> frameAllocations; // per frame
    std::uint64_t uploads = 0;                   // camera bytes
    std::uint64_t clientUploads = 0;             // of them, from client memory
    std::int64_t startNs = 0;                    // the last frame's start (steady clock)
    std::int64_t endNs = 0;                      // ... and its end
    // Latency from delivery to the end of the first frame showing it, ms,
    // and the part of it before that frame began (the frame's age when the
    // side could first take it).
    std::vector<double> latency;
    std::vector<double> ageAtStart;
    std::uint64_t unread = 0;    // pictures that should have shown a number and did not
    std::uint64_t forgotten = 0; // numbers whose delivery the device no longer kept
    // Per camera: the number shown last and whether the previous frame read it.
    std::vector<std::uint64_t> lastShown = std::vector<std::uint64_t>(kCameras, 0);
    std::vector<bool> readBefore = std::vector<bool>(kCameras, false);

    // Runs one frame of this side, counted and timed, the GPU's work
    // included: nothing queued before it is counted, everything it queued is.
    template <typename F> void Frame(F&& f) {
        glFinish();
        std::uint64_t allocated = 0;
        zelvane::bench::threadAllocationCounter = &allocated;
        uploadCounter = &uploads;
        clientCounter = &clientUploads;
        const double cpu0 = ThreadCpuUs();
        const Clock::time_point wall0 = Clock::now();
        f();
        glFinish();
        const Clock::time_point wall1 = Clock::now();
        const double cpu1 = ThreadCpuUs();
        // Stopped before this side's own bookkeeping allocates.
        zelvane::bench::threadAllocationCounter = nullptr;
        uploadCounter = nullptr;
        clientCounter = nullptr;
        cpu.push_back(cpu1 - cpu0);
        wall.push_back(std::chrono::duration<double, std::micro>(wall1 - wall0).count());
        startNs = SteadyNs(wall0);
        endNs = SteadyNs(wall1);
        allocations += allocated;
        frameAllocations.push_back(allocated);
    }
};

// A camera's picture on the output after a frame, where its frame number
// can be read (not while it is faded below 0.7).
struct Shown {
    int camera = 0;
    PictureRect where;
};

// Reads the numbers `shown` after the side's last frame and takes a latency
// sample for every number that is new since the frame before, when that
// frame's picture of the camera was read too (else the number may have been
// there already). Untimed: runs after the side's frame.
void Observe(Side& side, FrameNumberReader& reader, GLuint framebuffer,
             const std::vector<mfsim::DeviceId>& ids, const std::vector<Shown>& shown) {
    std::vector<bool> readNow(kCameras, false);
    for (const Shown& s : shown) {
        const std::optional<std::uint64_t> number = reader.Read(framebuffer, s.where);
        const auto k = static_cast<std::size_t>(s.camera);
        if (!number) {
            ++side.unread;
            continue;
        }
        readNow[k] = true;
        if (*number != side.lastShown[k]) {
            if (side.readBefore[k] && side.lastShown[k] != 0) {
                const std::optional<std::int64_t> delivered =
                    mfsim::FrameDeliveryTime(ids[k], *number);
                if (delivered) {
                    side.latency.push_back(static_cast<double>(side.endNs - *delivered) / 1.0e6);
                    side.ageAtStart.push_back(static_cast<double>(side.startNs - *delivered) /
                                              1.0e6);
                } else {
                    ++side.forgotten;
                }
            }
            side.lastShown[k] = *number;
        }
    }
    for (std::size_t k = 0; k < readNow.size(); ++k) {
        side.readBefore[k] = readNow[k];
    }
}

struct Row {
    std::string name;
    int instances = 1;
    int drawn = 0; // cameras drawn (uploaded when new)
    Side plugin;
    Side floor;
    // Plugin frames that began with a camera change (a host's action, not a
    // steady frame).
    std::vector<std::size_t> eventFrames;
    std::uint64_t ticks = 0;
    std::uint64_t lateTicks = 0; // ticks that began late (the two sides took longer than one)
    PictureCompare picture;
};

// Runs the plugin's frame and the floor's frame one after the other once per
// host frame for `seconds`, each followed (untimed) by `afterPlugin` /
// `afterFloor`.
// At least `minimumTicks` ticks (warm-ups: every job of the view has been
// drawn and its programs built, also on a slow machine).
template <typename Plugin, typename AfterPlugin, typename Floor, typename AfterFloor>
void RunPaced(double seconds, Row& row, Plugin&& plugin, AfterPlugin&& afterPlugin, Floor&& floor,
              AfterFloor&& afterFloor, std::uint64_t minimumTicks = 0) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    Clock::time_point next = Clock::now();
    while (Clock::now() < end || row.ticks < minimumTicks) {
        row.plugin.Frame(plugin);
        afterPlugin();
        row.floor.Frame(floor);
        afterFloor();
        ++row.ticks;
        next += kHostFrame;
        const Clock::time_point now = Clock::now();
        if (next > now) {
            std::this_thread::sleep_for(next - now);
        } else {
            next = now; // behind: no catching up in bursts
            ++row.lateTicks;
        }
    }
}

// ---------------------------------------------------------------- the plugin

// Each plugin frame as the host asks for it. The test host clears the output
// before each instance's frame unless told not to: that clear is the host's
// work, not the plugin's, and the floor's frames have none, so here the host
// does not clear (the plugin's views draw every pixel of the output).
zelvane::testhost::FrameOptions PluginFrameOptions() {
    zelvane::testhost::FrameOptions options;
    options.clear = false;
    return options;
}

enum Param : FFUInt32 {
    kCamerasParam = 0,
    kCameraParam = 1,
    kViewParam = 11,
    kTransitionParam = 20,
    kFadeTimeParam = 21,
};

std::u16string CameraLink(int k) {
    return mfsim::Utf16("\\\\?\\usb#vid_bench&pid_000" + std::to_string(k));
}

std::vector<mfsim::DeviceId> AddCameras(CameraFormat format) {
    std::vector<mfsim::DeviceId> ids;
    for (int k = 0; k < kCameras; ++k) {
        mfsim::DeviceSpec deviceSpec;
        deviceSpec.friendlyName = mfsim::Utf16("Bench Cam " + std::to_string(k + 1));
        deviceSpec.symbolicLink = CameraLink(k);
        mfsim::NativeType type;
        type.width = zelvane::bench::kCameraWidth;
        type.height = zelvane::bench::kCameraHeight;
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

std::uint64_t CameraFrameBytes(CameraFormat format) {
    const std::uint64_t pixels =
        std::uint64_t{zelvane::bench::kCameraWidth} * zelvane::bench::kCameraHeight;
    return format == CameraFormat::Rgb32
               ? pixels * 4
               : (format == CameraFormat::Yuy2 ? pixels * 2 : pixels * 3 / 2);
}

// The same bytes within 2 %, or within two frames of each drawn camera (the
// two sides' readers deliver on phases of their own).
// Camera bytes of the plugin against the floor's: Same within 2 % or two
// frames of each drawn camera (the two sides' readers deliver on phases of
// their own); More when the plugin uploaded beyond that (bytes it uploads and
// the floor does not need for the same picture: they count against the
// plugin, so the ratio stands); Less when it uploaded less than the floor
// (the sides did not do the same work).
enum class Uploads { Same, More, Less };
Uploads CompareUploads(const Row& row, std::uint64_t frameBytes) {
    const double plugin = static_cast<double>(row.plugin.uploads);
    const double floor = static_cast<double>(row.floor.uploads);
    const double allowed =
        std::max(0.02 * floor, 2.0 * row.drawn * static_cast<double>(frameBytes));
    if (row.floor.uploads == 0 || plugin < floor - allowed) {
        return Uploads::Less;
    }
    return plugin > floor + allowed ? Uploads::More : Uploads::Same;
}

bool SameUploads(const Row& row, std::uint64_t frameBytes) {
    return CompareUploads(row, frameBytes) != Uploads::Less;
}

bool SameWork(const Row& row, std::uint64_t frameBytes) {
    return row.plugin.cpu.size() == row.floor.cpu.size() && SameUploads(row, frameBytes) &&
           row.picture.Same();
}

// Allocations in the plugin's steady frames (all but eventFrames), and in
// how many of them; the event frames' allocations.
struct Allocations {
    std::uint64_t steady = 0;
    std::uint64_t steadyFrames = 0;
    std::uint64_t events = 0;
};
Allocations PluginAllocations(const Row& row) {
    Allocations a;
    const std::vector<std::uint64_t>& perFrame = row.plugin.frameAllocations;
    for (std::size_t i = 0; i < perFrame.size(); ++i) {
        if (std::find(row.eventFrames.begin(), row.eventFrames.end(), i) != row.eventFrames.end()) {
            a.events += perFrame[i];
        } else {
            a.steady += perFrame[i];
            a.steadyFrames += perFrame[i] > 0 ? 1 : 0;
        }
    }
    return a;
}

const char* PassFail(bool pass) {
    return pass ? "pass" : "FAIL";
}

void PrintTables(const std::vector<Row>& rows, double seconds, const char* cameras, GLenum format,
                 std::uint64_t frameBytes) {
    std::printf("Per host frame (60 Hz), 8 simulated %s cameras 1920x1080 at 30 fps, %.0f s per "
                "scenario; wall includes the GPU's work (glFinish on both sides); RGB32 floor "
                "uploads as %s\n",
                cameras, seconds, format == GL_RGBA ? "GL_RGBA + swizzle" : "GL_BGRA");
    std::printf("%-22s %6s %5s | %17s %17s %6s | %17s %17s %6s | %7s %7s | %15s | %15s\n",
                "scenario", "frames", "late", "plugin wall us", "floor wall us", "ratio",
                "plugin CPU us", "floor CPU us", "ratio", "alloc/f", "floor", "camera MB p/f",
                "client MB p/f");
    std::printf("%-22s %6s %5s | %17s %17s %6s | %17s %17s %6s | %7s %7s | %15s | %15s\n", "", "",
                "%", "median / p95", "median / p95", "median", "median / p95", "median / p95",
                "median", "plugin", "", "plugin / floor", "plugin / floor");
    for (const Row& row : rows) {
        const Spread pc = Summarise(row.plugin.cpu);
        const Spread fc = Summarise(row.floor.cpu);
        const Spread pw = Summarise(row.plugin.wall);
        const Spread fw = Summarise(row.floor.wall);
        const double frames = std::max(1.0, static_cast<double>(row.plugin.cpu.size()));
        char wallRatio[16] = "  n/a";
        char cpuRatio[16] = "  n/a";
        if (SameWork(row, frameBytes) && fw.median > 0 && fc.median > 0) {
            std::snprintf(wallRatio, sizeof(wallRatio), "%6.2f", pw.median / fw.median);
            std::snprintf(cpuRatio, sizeof(cpuRatio), "%6.2f", pc.median / fc.median);
        }
        std::printf("%-22s %6zu %5.0f | %8.0f / %6.0f %8.0f / %6.0f %6s | %8.0f / %6.0f %8.0f / "
                    "%6.0f %6s | %7.2f %7.2f | %6.2f / %6.2f | %6.2f / %6.2f\n",
                    row.name.c_str(), row.plugin.cpu.size(),
                    100.0 * static_cast<double>(row.lateTicks) /
                        std::max(1.0, static_cast<double>(row.ticks)),
                    pw.median, pw.p95, fw.median, fw.p95, wallRatio, pc.median, pc.p95, fc.median,
                    fc.p95, cpuRatio, static_cast<double>(row.plugin.allocations) / frames,
                    static_cast<double>(row.floor.allocations) / frames,
                    static_cast<double>(row.plugin.uploads) / 1.0e6 / frames,
                    static_cast<double>(row.floor.uploads) / 1.0e6 / frames,
                    static_cast<double>(row.plugin.clientUploads) / 1.0e6 / frames,
                    static_cast<double>(row.floor.clientUploads) / 1.0e6 / frames);
    }

    std::printf(
        "\nLatency, ms: from a camera frame's delivery (its ReadSample returned) to the end "
        "of the host frame (after glFinish) whose output first shows it; 'at start': the "
        "part before that frame began\n");
    std::printf("%-22s | %29s | %29s | %8s | %13s\n", "scenario", "plugin median / p95 (n)",
                "floor median / p95 (n)", "plugin -", "<= 9.33 ms");
    std::printf("%-22s | %29s | %29s | %8s | %13s\n", "", "at start", "at start", "floor",
                "plugin floor");
    for (const Row& row : rows) {
        const Spread pl = Summarise(row.plugin.latency);
        const Spread fl = Summarise(row.floor.latency);
        const Spread pa = Summarise(row.plugin.ageAtStart);
        const Spread fa = Summarise(row.floor.ageAtStart);
        std::printf("%-22s | %6.2f / %6.2f (%5zu) %6.2f | %6.2f / %6.2f (%5zu) %6.2f | %8.2f | "
                    "%6s %6s\n",
                    row.name.c_str(), pl.median, pl.p95, row.plugin.latency.size(), pa.median,
                    fl.median, fl.p95, row.floor.latency.size(), fa.median, pl.median - fl.median,
                    PassFail(!row.plugin.latency.empty() && pl.median <= kLatencyGoalMs),
                    PassFail(!row.floor.latency.empty() && fl.median <= kLatencyGoalMs));
        if (row.plugin.unread + row.floor.unread + row.plugin.forgotten + row.floor.forgotten > 0) {
            std::printf("%-22s   (numbers not read: plugin %llu, floor %llu; deliveries no longer "
                        "kept: plugin %llu, floor %llu)\n",
                        "", static_cast<unsigned long long>(row.plugin.unread),
                        static_cast<unsigned long long>(row.floor.unread),
                        static_cast<unsigned long long>(row.plugin.forgotten),
                        static_cast<unsigned long long>(row.floor.forgotten));
        }
    }

    std::printf("\nSame work and goals (wall <= %.2f x floor, CPU <= %.2f x floor, latency median "
                "<= %.2f ms, 0 allocations per steady frame):\n",
                kWallGoal, kCpuGoal, kLatencyGoalMs);
    for (const Row& row : rows) {
        const Spread pc = Summarise(row.plugin.cpu);
        const Spread fc = Summarise(row.floor.cpu);
        const Spread pw = Summarise(row.plugin.wall);
        const Spread fw = Summarise(row.floor.wall);
        const Spread pl = Summarise(row.plugin.latency);
        const bool same = SameWork(row, frameBytes);
        std::printf("%-22s picture %s (%llu px compared, max diff %d), bytes %s, frames %s",
                    row.name.c_str(), row.picture.Same() ? "same" : "DIFFERS",
                    static_cast<unsigned long long>(row.picture.compared),
                    row.picture.maxDifference,
                    CompareUploads(row, frameBytes) == Uploads::Same
                        ? "same"
                        : (CompareUploads(row, frameBytes) == Uploads::More
                               ? "more on the plugin's side (counted against it)"
                               : "FEWER ON THE PLUGIN'S SIDE"),
                    row.plugin.cpu.size() == row.floor.cpu.size() ? "same" : "DIFFER");
        if (same) {
            std::printf(" | wall %s, CPU %s", PassFail(pw.median <= kWallGoal * fw.median),
                        PassFail(pc.median <= kCpuGoal * fc.median));
        } else {
            std::printf(" | NO RATIO: the two sides did not do the same work");
        }
        const Allocations allocations = PluginAllocations(row);
        std::printf(", latency %s, allocations %s (%llu in %llu of %zu steady frames",
                    PassFail(!row.plugin.latency.empty() && pl.median <= kLatencyGoalMs),
                    PassFail(allocations.steady == 0),
                    static_cast<unsigned long long>(allocations.steady),
                    static_cast<unsigned long long>(allocations.steadyFrames),
                    row.plugin.cpu.size() - row.eventFrames.size());
        if (!row.eventFrames.empty()) {
            std::printf("; %llu in the %zu frames of a camera change",
                        static_cast<unsigned long long>(allocations.events),
                        row.eventFrames.size());
        }
        std::printf(")\n");
        if (!row.picture.Same()) {
            std::printf("%-22s PICTURES DIFFER: %llu of %llu compared pixels (of %llu) beyond +-2; "
                        "worst at (%d, %d): plugin %d %d %d %d, floor %d %d %d %d\n",
                        "", static_cast<unsigned long long>(row.picture.differing),
                        static_cast<unsigned long long>(row.picture.compared),
                        static_cast<unsigned long long>(row.picture.inside), row.picture.worstX,
                        row.picture.worstY, row.picture.pluginAt[0], row.picture.pluginAt[1],
                        row.picture.pluginAt[2], row.picture.pluginAt[3], row.picture.floorAt[0],
                        row.picture.floorAt[1], row.picture.floorAt[2], row.picture.floorAt[3]);
        }
    }
}

double Smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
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
    const std::uint64_t frameBytes = CameraFrameBytes(cameraFormat);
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
    const std::vector<mfsim::DeviceId> ids = AddCameras(cameraFormat);
    FrameNumberReader numbers;
    if (!numbers.Learn(ids[0], &error)) {
        std::fprintf(stderr, "render bench: cannot read the cameras' frame numbers: %s\n",
                     error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<FloorCamera>> floorCameras;
    for (int k = 0; k < kCameras; ++k) {
        floorCameras.push_back(std::make_unique<FloorCamera>(CameraLink(k)));
    }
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
    FloorRenderer floor(cameraFormat, kCameras);
    const GLuint output = context->OutputFramebuffer();
    // Each instance draws into a framebuffer of its own, as a host gives each
    // clip its own, and the floor's copies into the same ones: the first is
    // the context's output (observed and compared), the others are made as
    // instances are added. (Into one framebuffer, a software rasterizer drops
    // a bin's earlier commands where a later opaque draw covers the whole
    // bin, and the copies would measure how much of each copy it can drop.)
    std::vector<GLuint> clipTargets{output};
    std::vector<GLuint> clipTextures;
    const auto addClipTarget = [&] {
        GLuint texture = 0;
        GLuint framebuffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            std::fprintf(stderr, "render bench: no framebuffer for another clip\n");
            std::exit(1);
        }
        context->BindOutput();
        clipTextures.push_back(texture);
        clipTargets.push_back(framebuffer);
    };

    // The floor's uploads: camera k's newest frame when it is new.
    std::vector<std::uint64_t> uploadedSeq(kCameras, 0);
    const auto uploadIfNew = [&](int k) {
        const std::shared_ptr<const FloorCamera::Frame> frame =
            floorCameras[static_cast<std::size_t>(k)]->Latest();
        if (frame && frame->seq != uploadedSeq[static_cast<std::size_t>(k)]) {
            floor.Upload(k, frame->bytes);
            uploadedSeq[static_cast<std::size_t>(k)] = frame->seq;
        }
    };
    const auto pluginFrame = [&] {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            zelvane::testhost::FrameOptions options = PluginFrameOptions();
            options.framebuffer = clipTargets[i];
            host->ProcessFrame(instances[i], options);
        }
        context->BindOutput();
    };
    const auto setView = [&](float view) {
        for (const FFInstanceID instance : instances) {
            host->SetFloat(instance, kViewParam, view);
        }
    };
    // The floor's multiview: `drawn` cameras uploaded when new, then the
    // background and the tiles of each instance, each in its clip's
    // framebuffer.
    const auto floorTiles = [&](const std::vector<TileRect>& tiles, int drawn, int box,
                                int copies) {
        context->BindOutput();
        for (int k = 0; k < drawn; ++k) {
            uploadIfNew(k);
        }
        for (int c = 0; c < copies; ++c) {
            glBindFramebuffer(GL_FRAMEBUFFER, clipTargets[static_cast<std::size_t>(c)]);
            floor.Clear();
            for (int k = 0; k < drawn; ++k) {
                floor.Draw(k, k, 0.0f, false, box, tiles[static_cast<std::size_t>(k)]);
            }
        }
        floor.EndFrame();
        context->BindOutput();
    };
    const auto shownTiles = [](const std::vector<TileRect>& tiles, int drawn) {
        std::vector<Shown> shown;
        for (int k = 0; k < drawn; ++k) {
            shown.push_back({k, zelvane::bench::Fit(tiles[static_cast<std::size_t>(k)])});
        }
        return shown;
    };
    // One more tick, untimed, with both outputs read back and compared.
    std::vector<std::uint8_t> pluginImage;
    std::vector<std::uint8_t> floorImage;
    const auto comparePictures = [&](Row& row, auto&& plugin, auto&& floorSide,
                                     const std::vector<TileRect>& tiles) {
        std::this_thread::sleep_for(kHostFrame);
        plugin();
        glFinish();
        zelvane::bench::ReadRgba(output, 0, 0, kWidth, kHeight, pluginImage);
        floorSide();
        glFinish();
        zelvane::bench::ReadRgba(output, 0, 0, kWidth, kHeight, floorImage);
        row.picture = zelvane::bench::ComparePictures(pluginImage, floorImage, tiles);
    };
    const auto nothing = [] {};

    // Warm-up: the cameras open and deliver, labels and textures are made.
    setView(7.0f);
    {
        Row warm;
        const std::uint64_t before = zelvane::bench::allocationsTotal.load();
        RunPaced(3.0, warm, pluginFrame, nothing, nothing, nothing);
        std::printf(
            "Warm-up: %llu heap allocations in the process, %llu of them on the render "
            "thread in the plugin's %zu frames (the count sees the plugin library)\n",
            static_cast<unsigned long long>(zelvane::bench::allocationsTotal.load() - before),
            static_cast<unsigned long long>(warm.plugin.allocations), warm.plugin.cpu.size());
    }
    for (const auto& camera : floorCameras) {
        if (camera->Failed() || !camera->Latest()) {
            std::fprintf(stderr, "render bench: the floor cannot read a camera\n");
            return 1;
        }
    }

    std::vector<Row> rows;

    // Program view with a 2 s fade restarted (0 <-> 1) as soon as the plugin
    // has drawn the end of the last one, so a fade from the old camera's live
    // picture runs nearly all the time (a change while a fade still runs
    // would fade from a still instead). The camera is changed between host
    // frames (untimed); the floor fades the same two pictures by the same
    // weight, the smoothstep of the time since the start of the plugin's
    // frame that began the fade.
    {
        setView(0.0f);
        host->SetFloat(instances[0], kTransitionParam, 1.0f);
        host->SetFloat(instances[0], kFadeTimeParam, static_cast<float>(kFadeSeconds));
        int camera = 0;
        int previous = 1;
        Clock::time_point fadeStart = Clock::now() - std::chrono::seconds(10);
        double mix = 1.0;
        bool stillFading = false;
        bool changePending = false;
        bool changedThisFrame = false;
        bool endDrawn = false;
        const auto plugin = [&] {
            const Clock::time_point now = Clock::now();
            changedThisFrame = changePending;
            if (changePending) {
                changePending = false;
                fadeStart = now;
            }
            const double since = std::chrono::duration<double>(now - fadeStart).count();
            mix = Smoothstep(since / kFadeSeconds);
            host->ProcessFrame(instances[0], PluginFrameOptions());
            endDrawn = since >= kFadeSeconds + 0.02;
            // The plugin judges the fade's end at its own frame's time, a
            // little after `now`: a fade it found over by then needs no
            // second camera, and the floor's frame does the same.
            stillFading =
                std::chrono::duration<double>(Clock::now() - fadeStart).count() < kFadeSeconds;
        };
        const auto floorSide = [&] {
            context->BindOutput();
            const bool fading = mix < 1.0 && stillFading;
            if (fading) {
                uploadIfNew(previous);
            }
            uploadIfNew(camera);
            if (fading) {
                floor.Draw(previous, camera, static_cast<float>(mix), true, 0,
                           zelvane::bench::FullOutput());
            } else {
                floor.Draw(camera, camera, 0.0f, false, 0, zelvane::bench::FullOutput());
            }
            floor.EndFrame();
        };
        const auto changeWhenEnded = [&] {
            if (endDrawn) {
                endDrawn = false;
                previous = camera;
                camera = 1 - camera;
                host->SetFloat(instances[0], kCameraParam, static_cast<float>(camera));
                changePending = true;
            }
        };
        const auto shown = [&] {
            std::vector<Shown> s;
            const PictureRect all = zelvane::bench::Fit(zelvane::bench::FullOutput());
            if (mix >= 0.7) {
                s.push_back({camera, all});
            } else if (mix <= 0.3) {
                s.push_back({previous, all});
            }
            return s;
        };
        Row warm;
        RunPaced(2.5, warm, plugin, nothing, floorSide, changeWhenEnded, kWarmTicks);
        Row row;
        row.name = "Program, fading";
        row.drawn = 2;
        RunPaced(
            seconds, row, plugin,
            [&] {
                if (changedThisFrame) {
                    row.eventFrames.push_back(row.plugin.cpu.size() - 1);
                }
                Observe(row.plugin, numbers, output, ids, shown());
            },
            floorSide,
            [&] {
                Observe(row.floor, numbers, output, ids, shown());
                changeWhenEnded();
            });
        comparePictures(row, plugin, floorSide, {});
        rows.push_back(std::move(row));
        host->SetFloat(instances[0], kTransitionParam, 0.0f);
    }

    // Quad 4 with 8 bound cameras: four drawn, four only polled.
    {
        setView(3.0f);
        const std::vector<TileRect> tiles = zelvane::bench::Tiles(2, 2);
        const auto floorSide = [&] { floorTiles(tiles, 4, 2, 1); };
        Row warm;
        RunPaced(1.0, warm, pluginFrame, nothing, floorSide, nothing, kWarmTicks);
        Row row;
        row.name = "Quad 4, 8 bound";
        row.drawn = 4;
        const std::vector<Shown> shown = shownTiles(tiles, 4);
        RunPaced(
            seconds, row, pluginFrame, [&] { Observe(row.plugin, numbers, output, ids, shown); },
            floorSide, [&] { Observe(row.floor, numbers, output, ids, shown); });
        comparePictures(row, pluginFrame, floorSide, tiles);
        rows.push_back(std::move(row));
    }

    // Grid 8 with 1, 2 and 4 instances in one context, each drawing into its
    // clip's framebuffer, against as many floor frames that share their
    // uploads.
    for (const int count : {1, 2, 4}) {
        while (static_cast<int>(instances.size()) < count) {
            addInstance(7.0f);
            addClipTarget();
        }
        setView(7.0f);
        const std::vector<TileRect> tiles = zelvane::bench::Tiles(4, 2);
        const auto floorSide = [&] { floorTiles(tiles, 8, 1, count); };
        Row warm;
        RunPaced(2.0, warm, pluginFrame, nothing, floorSide, nothing, kWarmTicks);
        Row row;
        row.name = "Grid 8, " + std::to_string(count) + " instance" + (count > 1 ? "s" : "");
        row.instances = count;
        row.drawn = 8;
        const std::vector<Shown> shown = shownTiles(tiles, 8);
        RunPaced(
            seconds, row, pluginFrame, [&] { Observe(row.plugin, numbers, output, ids, shown); },
            floorSide, [&] { Observe(row.floor, numbers, output, ids, shown); });
        comparePictures(row, pluginFrame, floorSide, tiles);
        rows.push_back(std::move(row));
    }

    PrintTables(rows, seconds, formatName.c_str(), floor.BgraFormat(), frameBytes);
    bool allSame = true;
    for (const Row& row : rows) {
        allSame = allSame && SameWork(row, frameBytes);
    }
    if (!allSame) {
        std::printf("\nrender bench: FAILED: a scenario's two sides did not do the same work\n");
    }
    for (const FFInstanceID instance : instances) {
        host->Deinstantiate(instance);
    }
    host->Deinitialise();
    floorCameras.clear();
    glDeleteFramebuffers(static_cast<GLsizei>(clipTargets.size() - 1), clipTargets.data() + 1);
    glDeleteTextures(static_cast<GLsizei>(clipTextures.size()), clipTextures.data());
    return allSame ? 0 : 1;
}
