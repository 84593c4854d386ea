// zelvane_stress: the plugin library loaded as a host loads it, N instances
// with all 8 camera slots, run for a given time against a simulated world
// that changes at random, with random parameter traffic from a second host
// thread. A plugMain call that does not return within the hang limit prints
// every thread's stack and fails the run. At the end: the threads are back
// to the count before the first instance, the stand-in's discipline checks
// are clean, and the figures (calls, frames, slowest calls, memory) are
// printed, closing with "stress checks: N passed, N failed".
//
// Memory: resident memory and heap in use are sampled every 5 s; after the
// warm-up (--warmup, by default a quarter of the run, at most 5 minutes) the
// second half's highest value is compared with the first half's. The
// figures are always printed; --memory-band P makes a rise of more than P %
// a failure (the resident figure only in builds without a sanitizer, see
// MemoryBand.h).
//
//   zelvane_stress [--seconds S] [--instances N] [--seed N] [--label TEXT]
//                  [--world chaos|fixed] [--memory-band P] [--warmup S]
//                  [--no-silent-mode-changes] [--hang-ms MS] [--plugin PATH]
//                  [--provoke-hang]   (the watchdog's own check: must fail)
//
// Threads: main is the host's render thread (the only GL thread: every
// instantiate, deinstantiate, frame and resize); "host-ui" sets and reads
// parameters of live instances through raw calls; "chaos" changes the
// world; the watchdog checks the in-flight calls. The instance list is
// guarded by instancesMutex: main changes it under the exclusive lock,
// host-ui calls an instance only under the shared lock.
#include "ChaosWorld.h"
#include "HostTraffic.h"
#include "Measures.h"
#include "MemoryBand.h"
#include "StressWorld.h"
#include "Watchdog.h"

#include "TestHost.h"
#include "mfsim/World.h"

#include <GL/glew.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::stress {
namespace {

using testhost::GLContext;
using testhost::PluginHost;

constexpr int kOutputWidth = 160;
constexpr int kOutputHeight = 90;
constexpr FFUInt32 kParamCameras = 0;
constexpr FFUInt32 kParamView = 11;
constexpr float kGrid8 = 7.0f;

struct Options {
    double seconds = 30.0;
    int instances = 2;
    std::uint64_t seed = 0;
    std::string label = "stress";
    bool silentModeChanges = true;
    int hangMs = 2000;
    bool provokeHang = false; // checks the watchdog: the render thread blocks in a tracked call
    std::string world = "chaos";
    double memoryBandPercent = 0.0; // 0: report the band only
    double warmupSeconds = -1.0;    // < 0: a quarter of the run, at most 300 s
    std::string plugin = ZELVANE_PLUGIN_PATH;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    options.seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << arg << '\n';
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seconds") {
            options.seconds = std::stod(value());
        } else if (arg == "--instances") {
            options.instances = std::max(1, std::stoi(value()));
        } else if (arg == "--seed") {
            options.seed = std::stoull(value());
        } else if (arg == "--label") {
            options.label = value();
        } else if (arg == "--no-silent-mode-changes") {
            options.silentModeChanges = false;
        } else if (arg == "--hang-ms") {
            options.hangMs = std::stoi(value());
        } else if (arg == "--provoke-hang") {
            options.provokeHang = true;
        } else if (arg == "--plugin") {
            options.plugin = value();
        } else if (arg == "--world") {
            options.world = value();
            if (options.world != "chaos" && options.world != "fixed") {
                std::cerr << "--world is chaos or fixed\n";
                std::exit(2);
            }
        } else if (arg == "--memory-band") {
            options.memoryBandPercent = std::stod(value());
        } else if (arg == "--warmup") {
            options.warmupSeconds = std::stod(value());
        } else {
            std::cerr << "unknown option " << arg << " (see the comment in StressMain.cpp)\n";
            std::exit(2);
        }
    }
    return options;
}

// Threads of the process except the one Mesa keeps per context for its
// shader cache once a shader was compiled ("<process>:disk$0"): that one is
// the driver's, not ours, and stays as long as the context.
int OurThreadCount() {
    int count = 0;
    for (const std::string& name : ThreadNames()) {
        count += name.find(":disk$") == std::string::npos ? 1 : 0;
    }
    return count;
}

// Findings of the run, from any thread.
class Findings {
public:
    void Add(const std::string& check, const std::string& what) {
        std::lock_guard lock(mutex_);
        ++counts_[check];
        if (counts_[check] <= 5) {
            std::cerr << "stress: FINDING [" << check << "] " << what << '\n';
        }
    }
    std::uint64_t Of(const std::string& check) {
        std::lock_guard lock(mutex_);
        return counts_[check];
    }
    std::uint64_t Total() {
        std::lock_guard lock(mutex_);
        std::uint64_t total = 0;
        for (const auto& entry : counts_) {
            total += entry.second;
        }
        return total;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> counts_;
};

// The checks that make up the closing "stress checks: N passed, N failed" line.
const char* const kChecks[] = {"hang",    "call result", "gl state",
                               "threads", "discipline",  "memory band"};

class Run {
public:
    explicit Run(Options options) : options_(std::move(options)), rng_(options_.seed) {}
    int Main();

private:
    bool Start();
    void HostUiThread(std::uint64_t seed);
    void ChaosThread(std::uint64_t seed);
    void Frame(FFInstanceID instance);
    FFInstanceID Instantiate();
    void Deinstantiate(FFInstanceID instance);
    void SetOnRender(FFInstanceID instance, FFUInt32 index, float value);
    void CheckState(const char* what, const testhost::GLStateSnapshot& before);
    void PrintSummary(double minutes);
    void PrintMemory();
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    Options options_;
    std::mt19937_64 rng_;
    Findings findings_;
    std::unique_ptr<GLContext> context_;
    std::unique_ptr<PluginHost> host_;
    std::unique_ptr<Watchdog> watchdog_;
    CallTracker* renderTracker_ = nullptr;
    std::unique_ptr<HostTraffic> renderTraffic_;

    std::shared_mutex instancesMutex_;
    std::vector<FFInstanceID> instances_; // guarded by instancesMutex_ (written by main only)
    std::vector<double> times_;           // main only, per entry of instances_

    std::atomic<bool> stopHelpers_{false};
    LatencyLog renderLatency_; // main only
    LatencyLog uiLatency_;     // host-ui only until joined
    std::atomic<std::uint64_t> frames_{0};
    std::uint64_t instanceCycles_ = 0;
    std::unique_ptr<StressWorld> world_;
    std::vector<std::pair<double, std::int64_t>> rss_;
    MemoryBand memory_; // main only
    ArenaFigures arenasAtEnd_;
    int baselineThreads_ = 0;
    int endThreads_ = 0;
    std::string endThreadNames_;
    std::uint64_t stalls_ = 0;
    std::int64_t longestStallMs_ = 0;
    std::string discipline_;
};

bool Run::Start() {
    std::string error;
    context_ = GLContext::Create(kOutputWidth, kOutputHeight, &error);
    if (!context_) {
        std::cerr << "stress: no GL context: " << error << '\n';
        return false;
    }
    host_ = PluginHost::Load(options_.plugin, &error);
    if (!host_) {
        std::cerr << "stress: cannot load " << options_.plugin << ": " << error << '\n';
        return false;
    }
    host_->Scan();
    renderTraffic_ = std::make_unique<HostTraffic>(*host_, options_.seed ^ 0x5157);
    return true;
}

void Run::CheckState(const char* what, const testhost::GLStateSnapshot& before) {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        findings_.Add("gl state", std::string(what) + " left GL error " + std::to_string(error));
    }
    for (const std::string& line : testhost::DiffGLState(before, testhost::CaptureGLState())) {
        findings_.Add("gl state", std::string(what) + ": " + line);
    }
}

FFInstanceID Run::Instantiate() {
    FFGLViewportStruct viewport{0, 0, kOutputWidth, kOutputHeight};
    if (Uniform(0, 9) == 0) {
        viewport = FFGLViewportStruct{
            static_cast<FFUInt32>(Uniform(0, 20)), static_cast<FFUInt32>(Uniform(0, 20)),
            static_cast<FFUInt32>(Uniform(0, 3) == 0 ? 1 : Uniform(1, 400)),
            static_cast<FFUInt32>(Uniform(1, 300))};
    }
    const auto before = testhost::CaptureGLState();
    const std::int64_t start = NowNs();
    FFMixed result;
    {
        CallGuard guard(*renderTracker_, "instantiate (code 18)");
        result = host_->CallPointer(18, &viewport);
    }
    renderLatency_.Add("instantiate", NowNs() - start);
    CheckState("instantiate", before);
    const auto raw = reinterpret_cast<std::uintptr_t>(result.PointerValue);
    if (raw == 0 || raw == FF_FAIL) {
        findings_.Add("call result", "instantiate refused");
        return nullptr;
    }
    return result.PointerValue;
}

void Run::Deinstantiate(FFInstanceID instance) {
    const auto before = testhost::CaptureGLState();
    const std::int64_t start = NowNs();
    FFResult result;
    {
        CallGuard guard(*renderTracker_, "deinstantiate (code 19)");
        result = host_->CallUInt(19, 0, instance).UIntValue;
    }
    renderLatency_.Add("deinstantiate", NowNs() - start);
    CheckState("deinstantiate", before);
    if (result != FF_SUCCESS) {
        findings_.Add("call result", "deinstantiate failed");
    }
}

void Run::SetOnRender(FFInstanceID instance, FFUInt32 index, float value) {
    SetParameterStruct set{};
    set.ParameterNumber = index;
    set.NewParameterValue.UIntValue = std::bit_cast<FFUInt32>(value);
    const auto before = testhost::CaptureGLState();
    const std::int64_t start = NowNs();
    {
        CallGuard guard(*renderTracker_, "set parameter (code 8) on the render thread");
        host_->CallPointer(8, &set, instance);
    }
    renderLatency_.Add("set parameter (render thread)", NowNs() - start);
    CheckState("set parameter", before);
}

void Run::Frame(FFInstanceID instance) {
    context_->BindOutput();
    if (Uniform(0, 30) == 0) {
        // Odd viewports: offset, tiny, larger than the output.
        glViewport(Uniform(0, 40), Uniform(0, 40), Uniform(1, 3) == 1 ? 1 : Uniform(1, 320),
                   Uniform(1, 200));
    }
    context_->ClearOutput(0.0f, 0.0f, 0.0f, 0.0f);
    const std::size_t slot = static_cast<std::size_t>(
        std::find(instances_.begin(), instances_.end(), instance) - instances_.begin());
    double& time = times_[slot];
    time += 1.0 / 60.0;
    if (Uniform(0, 500) == 0) {
        time = Uniform(0, 1) == 0 ? time - 5.0 : time + 3600.0; // host clock jumps
    }
    double sent = time;
    {
        CallGuard guard(*renderTracker_, "set time (code 20)");
        host_->CallPointer(20, &sent, instance);
    }
    ProcessOpenGLStruct gl{0, nullptr, context_->OutputFramebuffer()};
    const auto before = testhost::CaptureGLState();
    const std::int64_t start = NowNs();
    FFResult result;
    {
        CallGuard guard(*renderTracker_, "ProcessOpenGL (code 17)");
        result = host_->CallPointer(17, &gl, instance).UIntValue;
    }
    renderLatency_.Add("ProcessOpenGL", NowNs() - start);
    frames_.fetch_add(1);
    CheckState("ProcessOpenGL", before);
    if (result != FF_SUCCESS) {
        findings_.Add("call result", "ProcessOpenGL failed");
    }
}

void Run::HostUiThread(std::uint64_t seed) {
    CallTracker& tracker = watchdog_->Track("host-ui");
    HostTraffic traffic(*host_, seed);
    while (!stopHelpers_.load()) {
        {
            std::shared_lock lock(instancesMutex_);
            if (!instances_.empty()) {
                const FFInstanceID instance = instances_[static_cast<std::size_t>(
                    traffic.Uniform(0, static_cast<int>(instances_.size()) - 1))];
                const std::int64_t start = NowNs();
                const char* what = nullptr;
                {
                    CallGuard guard(tracker, "a parameter call from the host-ui thread");
                    what = traffic.RandomCall(instance);
                }
                uiLatency_.Add(std::string("host-ui ") + what, NowNs() - start);
            }
        }
        if (traffic.Uniform(0, 3) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(traffic.Uniform(100, 3000)));
        }
    }
}

void Run::ChaosThread(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    while (!stopHelpers_.load()) {
        world_->Step();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(rng)));
    }
}

// The memory figures and, with --memory-band, their check.
void Run::PrintMemory() {
    const double warmup = options_.warmupSeconds >= 0.0 ? options_.warmupSeconds
                                                        : std::min(300.0, options_.seconds / 4.0);
    const MemoryBand::Result band = memory_.Evaluate(warmup);
    const bool asserted = options_.memoryBandPercent > 0.0;
    if (!band.enough) {
        std::printf("  memory band: too few samples after the %.0f s warm-up to compare halves\n",
                    warmup);
        if (asserted) {
            findings_.Add("memory band", "the run is too short for the band it should check");
        }
    } else {
        const auto mib = [](double bytes) { return bytes / 1048576.0; };
        std::printf("  memory band after a %.0f s warm-up: first half %.0f-%.0f s (%zu samples), "
                    "second half %.0f-%.0f s (%zu samples)\n",
                    warmup, band.first.from, band.first.to, band.first.samples, band.second.from,
                    band.second.to, band.second.samples);
        std::printf("    heap in use (%s): max %.1f MiB, then max %.1f MiB (%+.1f %%)\n",
                    HeapCounter(), mib(static_cast<double>(band.first.maxHeapBytes)),
                    mib(static_cast<double>(band.second.maxHeapBytes)), band.heapGrowthPercent);
        std::printf("    resident: max %.1f MiB, then max %.1f MiB (%+.1f %%)%s\n",
                    static_cast<double>(band.first.maxResidentKiB) / 1024.0,
                    static_cast<double>(band.second.maxResidentKiB) / 1024.0,
                    band.residentGrowthPercent,
                    ResidentBandMeaningful() ? "" : " (sanitizer build: reported, not checked)");
        if (asserted) {
            std::printf("    band checked: at most %+.1f %%\n", options_.memoryBandPercent);
            if (band.heapGrowthPercent > options_.memoryBandPercent) {
                findings_.Add("memory band", "heap in use rose " +
                                                 std::to_string(band.heapGrowthPercent) +
                                                 " % from the first half to the second");
            }
            if (ResidentBandMeaningful() &&
                band.residentGrowthPercent > options_.memoryBandPercent) {
                findings_.Add("memory band", "resident memory rose " +
                                                 std::to_string(band.residentGrowthPercent) +
                                                 " % from the first half to the second");
            }
        } else {
            std::printf("    band reported, not checked (--memory-band P checks it)\n");
        }
    }
    std::printf("  arenas at the end of the traffic: %s\n", DescribeArenas(arenasAtEnd_).c_str());
}

void Run::PrintSummary(double minutes) {
    std::printf("\n==> Stress summary (%s, seed %" PRIu64 ")\n", options_.label.c_str(),
                options_.seed);
    std::printf("  instances: %d x 8 slots, %" PRIu64 " instance cycles\n", options_.instances,
                instanceCycles_);
    if (world_) {
        std::uint64_t changes = 0;
        std::printf("  world changes:");
        for (const auto& [what, count] : world_->Counts()) {
            std::printf(" %s %" PRIu64 ";", what.c_str(), count);
            changes += count;
        }
        std::printf(" total %" PRIu64 "\n", changes);
    }
    const std::uint64_t calls = renderLatency_.Count() + uiLatency_.Count();
    std::printf("  slowest calls (count, median, p99, max in ms):\n");
    for (const auto& [kind, s] : renderLatency_.Summarise()) {
        std::printf("    %-36s %9zu %8.2f %8.2f %8.2f\n", kind.c_str(), s.count, s.medianMs,
                    s.p99Ms, s.maxMs);
    }
    for (const auto& [kind, s] : uiLatency_.Summarise()) {
        std::printf("    %-36s %9zu %8.2f %8.2f %8.2f\n", kind.c_str(), s.count, s.medianMs,
                    s.p99Ms, s.maxMs);
    }
    if (!rss_.empty()) {
        std::int64_t peak = 0;
        for (const auto& sample : rss_) {
            peak = std::max(peak, sample.second);
        }
        const std::vector<std::pair<double, std::int64_t>> secondHalf(
            rss_.begin() + static_cast<std::ptrdiff_t>(rss_.size() / 2), rss_.end());
        std::printf("  rss: first %.1f MiB, last %.1f MiB, peak %.1f MiB, trend over the second "
                    "half %+.2f MiB/min (%zu samples)\n",
                    static_cast<double>(rss_.front().second) / 1024.0,
                    static_cast<double>(rss_.back().second) / 1024.0,
                    static_cast<double>(peak) / 1024.0, SlopeMiBPerMinute(secondHalf), rss_.size());
    }
    PrintMemory();
    std::printf("  stalls: %" PRIu64 " calls busy on the CPU past %d ms, the longest %" PRId64
                " ms\n",
                stalls_, options_.hangMs, longestStallMs_);
    std::printf("  threads: %d before the first instance, %d after the last (%s)\n",
                baselineThreads_, endThreads_, endThreadNames_.c_str());
    std::printf("  discipline: %s\n", discipline_.empty() ? "clean" : discipline_.c_str());
    int passed = 0;
    int failed = 0;
    for (const char* check : kChecks) {
        const std::uint64_t count = findings_.Of(check);
        std::printf("  check %-12s %s (%" PRIu64 " findings)\n", check,
                    count == 0 ? "ok" : "FAILED", count);
        (count == 0 ? passed : failed)++;
    }
    std::printf("stress totals: %s: %.1f min, %" PRIu64 " calls, %" PRIu64 " frames, %" PRIu64
                " findings\n",
                options_.label.c_str(), minutes, calls, frames_.load(), findings_.Total());
    std::printf("stress checks: %d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
}

int Run::Main() {
    std::printf("stress: %s, %d instances x 8 slots, %.0f s, seed %" PRIu64 ", %s world%s\n",
                options_.label.c_str(), options_.instances, options_.seconds, options_.seed,
                options_.world.c_str(),
                options_.silentModeChanges ? "" : ", no silent mode changes");
    std::fflush(stdout);
    if (!Start()) {
        std::printf("stress checks: 0 passed, 1 failed\n");
        return 1;
    }
    // ThreadSanitizer starts a background thread of its own with the
    // process's first thread; one started and joined here makes it part of
    // the baseline, not a thread of ours left after the last instance.
    std::thread([] {}).join();
    baselineThreads_ = OurThreadCount();
    const std::int64_t runStart = NowNs();
    watchdog_ =
        std::make_unique<Watchdog>(std::chrono::milliseconds(options_.hangMs), [this, runStart] {
            // Only atomics here: the other threads are still running.
            std::printf("stress totals: %s: %.1f min, %" PRIu64 " frames, 1 finding (a hang)\n",
                        options_.label.c_str(), static_cast<double>(NowNs() - runStart) / 60e9,
                        frames_.load());
            std::printf("stress checks: 0 passed, 1 failed\n");
            std::fflush(stdout);
        });
    renderTracker_ = &watchdog_->Track("render (main)");

    ChaosOptions chaos;
    chaos.silentModeChanges = options_.silentModeChanges;
    world_ = MakeWorld(options_.world, options_.seed ^ 0xC4A05, chaos);
    world_->Populate(6);

    for (int i = 0; i < options_.instances; ++i) {
        if (FFInstanceID instance = Instantiate()) {
            std::unique_lock lock(instancesMutex_);
            instances_.push_back(instance);
            times_.push_back(0.0);
        }
    }
    for (FFInstanceID instance : instances_) {
        SetOnRender(instance, kParamCameras, 8.0f);
        SetOnRender(instance, kParamView, kGrid8);
    }

    if (options_.provokeHang) {
        CallGuard guard(*renderTracker_, "a call that blocks (--provoke-hang)");
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.hangMs * 3));
    }
    std::thread ui([this] { HostUiThread(options_.seed ^ 0x11); });
    std::thread chaosThread([this] { ChaosThread(options_.seed ^ 0x22); });

    const std::int64_t durationNs = static_cast<std::int64_t>(options_.seconds * 1e9);
    std::int64_t nextRss = runStart;
    std::int64_t nextFrame = runStart;
    while (NowNs() - runStart < durationNs) {
        // A host frame: every instance once, about 60 times a second.
        for (std::size_t i = 0; i < instances_.size(); ++i) {
            Frame(instances_[i]);
        }
        const int roll = Uniform(0, 999);
        if (roll < 60 && !instances_.empty()) {
            const FFInstanceID instance = instances_[static_cast<std::size_t>(
                Uniform(0, static_cast<int>(instances_.size()) - 1))];
            const FFUInt32 index = renderTraffic_->RandomIndex();
            SetOnRender(instance, index, renderTraffic_->RandomValue(instance, index));
        } else if (roll < 63 && !instances_.empty()) {
            // Cameras back to 8 now and then, so that all slots stay busy.
            for (FFInstanceID instance : instances_) {
                SetOnRender(instance, kParamCameras, 8.0f);
            }
        } else if (roll < 66 && !instances_.empty()) {
            const FFGLViewportStruct viewport{0, 0, static_cast<FFUInt32>(Uniform(1, 400)),
                                              static_cast<FFUInt32>(Uniform(1, 300))};
            const auto before = testhost::CaptureGLState();
            {
                CallGuard guard(*renderTracker_, "resize (code 23)");
                host_->CallPointer(23, &viewport, instances_.front());
            }
            CheckState("resize", before);
        } else if (roll < 68 && !instances_.empty()) {
            // An instance goes (the host removes a clip) and a new one comes.
            const std::size_t which =
                static_cast<std::size_t>(Uniform(0, static_cast<int>(instances_.size()) - 1));
            const FFInstanceID leaving = instances_[which];
            {
                std::unique_lock lock(instancesMutex_);
                instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(which));
                times_.erase(times_.begin() + static_cast<std::ptrdiff_t>(which));
            }
            Deinstantiate(leaving);
            if (FFInstanceID instance = Instantiate()) {
                {
                    std::unique_lock lock(instancesMutex_);
                    instances_.push_back(instance);
                    times_.push_back(0.0);
                }
                SetOnRender(instance, kParamCameras, 8.0f);
                SetOnRender(instance, kParamView, kGrid8);
            }
            ++instanceCycles_;
        }
        const std::int64_t now = NowNs();
        if (now >= nextRss) {
            rss_.emplace_back(static_cast<double>(now - runStart) / 1e9, ResidentKiB());
            memory_.Sample(rss_.back().first, rss_.back().second, HeapInUseBytes());
            nextRss += 5'000'000'000;
        }
        nextFrame += 16'666'667;
        if (nextFrame > NowNs()) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(nextFrame - NowNs()));
        } else {
            nextFrame = NowNs();
        }
    }

    stopHelpers_ = true;
    ui.join();
    chaosThread.join();
    arenasAtEnd_ = Arenas();
    const double minutes = static_cast<double>(NowNs() - runStart) / 60e9;

    // Settle: no faults, every signal back, a second of frames; then the
    // instances go, last one last.
    world_->Calm();
    for (int frame = 0; frame < 60; ++frame) {
        for (FFInstanceID instance : instances_) {
            Frame(instance);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    while (!instances_.empty()) {
        const FFInstanceID leaving = instances_.back();
        {
            std::unique_lock lock(instancesMutex_);
            instances_.pop_back();
            times_.pop_back();
        }
        Deinstantiate(leaving);
    }
    {
        CallGuard guard(*renderTracker_, "deinitialise (code 2)");
        host_->CallUInt(2, 0);
    }
    // The watchdog's own thread goes too before threads are counted.
    stalls_ = watchdog_->Stalls();
    longestStallMs_ = watchdog_->LongestStallMs();
    watchdog_.reset();
    renderTracker_ = nullptr;
    endThreads_ = OurThreadCount();
    for (int wait = 0; wait < 300 && endThreads_ > baselineThreads_; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        endThreads_ = OurThreadCount();
    }
    for (const std::string& name : ThreadNames()) {
        endThreadNames_ += (endThreadNames_.empty() ? "" : ", ") + name;
    }
    if (endThreads_ != baselineThreads_) {
        findings_.Add("threads", std::to_string(endThreads_) +
                                     " threads after the last instance, " +
                                     std::to_string(baselineThreads_) +
                                     " before the first: " + endThreadNames_);
    }
    world_->RemoveAll();
    // Capture threads handed over by Stop (reads the world never gave back)
    // end once their devices are gone; give them a moment.
    discipline_ = mfsim::DisciplineProblems();
    for (int wait = 0; wait < 300 && !discipline_.empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        discipline_ = mfsim::DisciplineProblems();
    }
    if (!discipline_.empty()) {
        findings_.Add("discipline", discipline_);
    }
    PrintSummary(minutes);
    host_.reset();
    context_.reset();
    return findings_.Total() == 0 ? 0 : 1;
}

} // namespace
} // namespace zelvane::stress

// LeakSanitizer's scan of dynamic TLS (the blocks glibc gives each thread for
// libraries loaded with dlopen, here the plugin's, Mesa's and LLVM's) can read
// a block's bounds wrongly and crash its tracer at exit, after a clean run
// (google/sanitizers#1322, a "DTLS" range of impossible bounds in the log).
// Without the interception, the heap, stacks and static TLS are still
// scanned. ASAN_OPTIONS given at run time still apply on top.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    zelvane::stress::Run run(zelvane::stress::ParseOptions(argc, argv));
    return run.Main();
}
