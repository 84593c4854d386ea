#include "Show.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace zelvane::demo {

namespace {

// The host's output rate.
constexpr std::chrono::nanoseconds kFrameInterval{1'000'000'000 / 60};

std::string PictureName(int number, const std::string& name) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "frame-%04d-", number);
    return prefix + name + ".png";
}

} // namespace

Show::Show(testhost::PluginHost& host, testhost::GLContext& context, FFInstanceID instance,
           std::filesystem::path outDir)
    : host_(host), context_(context), instance_(instance), outDir_(std::move(outDir)) {}

bool Show::Run(int frames) {
    // Paced against a deadline rather than by fixed sleeps, so slow frames
    // do not stretch the show.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        if (i > 0) {
            next += kFrameInterval;
            std::this_thread::sleep_until(next);
        }
        if (host_.ProcessFrame(instance_) != FF_SUCCESS) {
            std::fprintf(stderr, "demo: the plugin failed frame %d\n", frames_);
            return false;
        }
        ++frames_;
    }
    return true;
}

bool Show::Shoot(const std::string& name, int frames) {
    if (!Run(frames < 1 ? 1 : frames)) {
        return false;
    }
    const std::filesystem::path path = outDir_ / PictureName(pictures_, name);
    if (!context_.ReadOutput().SavePng(path.string())) {
        std::fprintf(stderr, "demo: cannot write %s\n", path.string().c_str());
        return false;
    }
    ++pictures_;
    std::printf("  wrote %s\n", path.filename().string().c_str());
    return true;
}

bool Show::Set(FFUInt32 index, float value) {
    return host_.SetFloat(instance_, index, value) == FF_SUCCESS;
}

bool RunShow(Show& show) {
    // The plugin with no camera attached: what a VJ sees before plugging
    // anything in. The scripted show with simulated cameras (cuts, fades,
    // every multiview, signal loss, hot-plug) extends this list.
    return show.Shoot("no-cameras", 3);
}

} // namespace zelvane::demo
