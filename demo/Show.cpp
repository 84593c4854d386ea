#include "Show.h"

#include "Cameras.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

namespace zelvane::demo {

namespace {

using namespace std::chrono_literals;
using testhost::Image;

// The host's output rate.
constexpr std::chrono::nanoseconds kFrameInterval{1'000'000'000 / 60};

// How long a step waits for the picture it expects. Generous: cameras take
// a moment to connect, and the demo also runs under the sanitizers.
constexpr std::chrono::milliseconds kPatience = 20s;

std::string PictureName(int number, const std::string& name) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "frame-%04d-", number);
    return prefix + name + ".png";
}

// Reports a failure on stderr, after what stdout holds so far.
void Complain(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "demo: %s\n", text.c_str());
}

// Parameter indices and option values, as a host reads them from the
// plugin's parameter table.
enum Param : FFUInt32 {
    kCameras = 0,
    kCamera = 1,
    kView = 11,
    kCam1Source = 12,
    kCam4Source = 15,
    kTransition = 20,
    kFadeTime = 21,
    kRefreshInputs = 22,
    kFormat = 23,
    kResize = 24,
    kFlipH = 25,
    kOnSignalLoss = 28,
    kShowStats = 29,
};
constexpr float kProgramView = 0, kQuad4 = 3, kRow4 = 6, kGrid8 = 7, kRow8 = 8;
constexpr float kFit = 0, kFill = 1, kNative = 3;
constexpr float kHoldLastFrame = 0, kShowSlate = 1, kBlack = 2, kTransparent = 3;

// ---- Looking at the output ---------------------------------------------------

// A part of the picture in fractions of its width and height, y upward.
struct Area {
    double left = 0.0;
    double bottom = 0.0;
    double right = 1.0;
    double top = 1.0;
};
constexpr Area kWhole{};
constexpr Area kLeftEdge{0.0, 0.3, 0.08, 0.7};
// The quadrants of "Quad 4", in tile order.
constexpr Area kQuadrant[4] = {
    {0.0, 0.5, 0.5, 1.0}, {0.5, 0.5, 1.0, 1.0}, {0.0, 0.0, 0.5, 0.5}, {0.5, 0.0, 1.0, 0.5}};

// Calls `visit` for the pixels of `area` on a 4-pixel grid.
template <typename Visit> void Sample(const Image& image, const Area& area, Visit&& visit) {
    const int x0 = static_cast<int>(area.left * image.width);
    const int x1 = static_cast<int>(area.right * image.width);
    const int y0 = static_cast<int>(area.bottom * image.height);
    const int y1 = static_cast<int>(area.top * image.height);
    for (int y = y0; y < y1; y += 4) {
        for (int x = x0; x < x1; x += 4) {
            visit(image.At(x, y));
        }
    }
}

// Share of the sampled pixels of `area` that are visible and not near black.
double LitShare(const Image& image, const Area& area = kWhole) {
    int lit = 0;
    int all = 0;
    Sample(image, area, [&](const testhost::Rgba8& c) {
        ++all;
        lit += c.a > 128 && std::max({c.r, c.g, c.b}) > 40 ? 1 : 0;
    });
    return all > 0 ? static_cast<double>(lit) / all : 0.0;
}

// A camera picture fills most of `area`; a slate, black or a transparent
// output does not.
bool ShowsCamera(const Image& image, const Area& area = kWhole) {
    return LitShare(image, area) > 0.4;
}

bool IsOpaqueBlack(const Image& image) {
    bool black = true;
    Sample(image, kWhole, [&](const testhost::Rgba8& c) {
        black = black && testhost::Near(c, {0, 0, 0, 255}, 2);
    });
    return black;
}

bool IsTransparent(const Image& image) {
    bool clear = true;
    Sample(image, kWhole, [&](const testhost::Rgba8& c) { clear = clear && c.a == 0; });
    return clear;
}

// The patterns mark their top-left corner red (green shows there when the
// picture is mirrored). `left` is where the picture starts, as a fraction of
// the output's width; it fills the output's height.
bool TopLeftCornerIs(const Image& image, double left, testhost::Rgba8 colour) {
    const testhost::Rgba8 corner = image.At(static_cast<int>((left + 0.01) * image.width),
                                            static_cast<int>(0.99 * image.height));
    return testhost::Near(corner, colour, 40);
}
constexpr testhost::Rgba8 kMarkerRed{255, 0, 0, 255};
constexpr testhost::Rgba8 kMarkerGreen{0, 255, 0, 255};
// Where a 4:3 picture fitted into a 16:9 output starts.
constexpr double kPillarbox = 0.125;

// ---- The script --------------------------------------------------------------

// The capture card in the input lists: its family, then its own name.
constexpr const char* kCardName = "Blackmagic: Blackmagic DeckLink Mini Recorder";
constexpr const char* kOfflineCardName = "Offline: Blackmagic: Blackmagic DeckLink Mini Recorder";

// What the steps share: the show, the devices once they are plugged in, and
// the card's device number once it is chosen.
struct Stage {
    Show& show;
    Cast cast;
    float cardNumber = 0.0f;
};

// The value of the element of `index` named `name`, as a host finds a
// device in an input list by its display name.
std::optional<float> FindElement(Show& show, FFUInt32 index, const std::string& name) {
    for (const Show::Element& element : show.Elements(index)) {
        if (element.name == name) {
            return element.value;
        }
    }
    return std::nullopt;
}

void PrintElements(Show& show, FFUInt32 index, const char* label) {
    std::printf("      %s:\n", label);
    for (const Show::Element& element : show.Elements(index)) {
        std::printf("        %-56s %g\n", element.name.c_str(), static_cast<double>(element.value));
    }
}

bool CapturesCameras(Stage& stage) {
    stage.cast = AddCast();
    Show& show = stage.show;
    // The plugin lists devices by itself every 3 s; the button lists them now.
    if (!show.Press(kRefreshInputs) ||
        !show.RunUntil(
            "camera 1's picture, upright",
            [](const Image& i) { return ShowsCamera(i) && TopLeftCornerIs(i, 0.0, kMarkerRed); },
            kPatience)) {
        return false;
    }
    PrintElements(show, kCam1Source, "Cam 1 Source");
    PrintElements(show, kFormat, "Format (camera 1)");
    return true;
}

bool CutsToCamera2(Stage& stage) {
    return stage.show.Set(kCamera, 1) && stage.show.Run(2);
}

bool FadesToCamera3(Stage& stage) {
    Show& show = stage.show;
    return show.Set(kTransition, 1) && show.Set(kFadeTime, 1.0f) && show.Set(kCamera, 2) &&
           show.RunFor(480ms);
}

bool FinishesTheFade(Stage& stage) {
    return stage.show.RunFor(700ms) &&
           stage.show.RunUntil(
               "camera 3's picture, upright",
               [](const Image& i) { return ShowsCamera(i) && TopLeftCornerIs(i, 0.0, kMarkerRed); },
               kPatience);
}

bool ShowsQuad4(Stage& stage) {
    return stage.show.Set(kView, kQuad4) &&
           stage.show.RunUntil(
               "four camera tiles",
               [](const Image& image) {
                   return std::ranges::all_of(
                       kQuadrant, [&](const Area& area) { return ShowsCamera(image, area); });
               },
               kPatience);
}

bool ShowsRow4(Stage& stage) {
    return stage.show.Set(kView, kRow4) && stage.show.Run(3);
}

bool ShowsGrid8(Stage& stage) {
    Show& show = stage.show;
    return show.Set(kCameras, 8) && show.Set(kView, kGrid8) &&
           show.RunUntil(
               "four cameras on the top row",
               [](const Image& image) {
                   return ShowsCamera(image, {0.0, 0.55, 1.0, 0.95});
               },
               kPatience);
}

bool ShowsRow8(Stage& stage) {
    return stage.show.Set(kView, kRow8) && stage.show.Run(3);
}

bool ShowsStats(Stage& stage) {
    Show& show = stage.show;
    // Rates and times are averaged over about a second.
    return show.Set(kCameras, 4) && show.Set(kView, kProgramView) && show.Set(kShowStats, 1) &&
           show.RunFor(1500ms);
}

bool LosesSignalToBlack(Stage& stage) {
    Show& show = stage.show;
    if (!show.Set(kShowStats, 0) || !show.Set(kOnSignalLoss, kBlack) ||
        !mfsim::SetSignal(stage.cast.drum, mfsim::Signal::LostBlocking)) {
        return false;
    }
    // The camera counts as live for 1.2 s after its last frame.
    return show.RunFor(1300ms) && show.RunUntil("black", IsOpaqueBlack, kPatience);
}

bool LosesSignalToSlate(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kShowSlate) &&
           stage.show.RunUntil(
               "the slate", [](const Image& i) { return !IsOpaqueBlack(i) && !ShowsCamera(i); },
               kPatience);
}

bool LosesSignalToTransparency(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kTransparent) &&
           stage.show.RunUntil("a transparent output", IsTransparent, kPatience);
}

bool HoldsTheLastFrame(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kHoldLastFrame) &&
           stage.show.RunUntil(
               "the held picture", [](const Image& i) { return ShowsCamera(i); }, kPatience);
}

bool ShowsTheLossInQuad4(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kBlack) && stage.show.Set(kView, kQuad4) &&
           stage.show.RunUntil(
               "camera 3's black tile",
               [](const Image& image) {
                   // The upper half of the tile: its label sits at the bottom.
                   return ShowsCamera(image, kQuadrant[0]) &&
                          LitShare(image, {0.02, 0.26, 0.48, 0.48}) < 0.05;
               },
               kPatience);
}

bool ChoosesTheCaptureCard(Stage& stage) {
    Show& show = stage.show;
    // Cuts from here on: each picture shows one setting, not a mix.
    if (!mfsim::SetSignal(stage.cast.drum, mfsim::Signal::Present) || !show.Set(kTransition, 0)) {
        return false;
    }
    const std::optional<float> card = FindElement(show, kCam4Source, kCardName);
    if (!card) {
        Complain("\"Cam 4 Source\" does not list " + std::string(kCardName));
        return false;
    }
    stage.cardNumber = *card;
    std::printf("      Cam 4 Source = %g (%s)\n", static_cast<double>(*card), kCardName);
    // The card's 4:3 picture leaves bars at the sides of the 16:9 output
    // that the camera it replaces filled.
    return show.Set(kCam4Source, *card) && show.Set(kCamera, 3) &&
           show.Set(kOnSignalLoss, kBlack) && show.Set(kView, kProgramView) &&
           show.RunUntil(
               "the capture card's picture, upright",
               [](const Image& i) {
                   return ShowsCamera(i) && LitShare(i, kLeftEdge) < 0.05 &&
                          TopLeftCornerIs(i, kPillarbox, kMarkerRed);
               },
               kPatience);
}

bool FillsTheOutput(Stage& stage) {
    return stage.show.Set(kResize, kFill) &&
           stage.show.RunUntil(
               "a filled output", [](const Image& i) { return LitShare(i, kLeftEdge) > 0.5; },
               kPatience);
}

bool ShowsNativePixels(Stage& stage) {
    // 720 x 576 pixels leave margins only in an output larger than that.
    return stage.show.Set(kResize, kNative) &&
           stage.show.RunUntil(
               "the picture pixel for pixel",
               [](const Image& i) { return i.width <= 720 || LitShare(i, kLeftEdge) < 0.05; },
               kPatience);
}

bool FlipsHorizontally(Stage& stage) {
    return stage.show.Set(kResize, kFit) && stage.show.Set(kFlipH, 1) &&
           stage.show.RunUntil(
               "the mirrored card",
               [](const Image& i) { return TopLeftCornerIs(i, kPillarbox, kMarkerGreen); },
               kPatience);
}

bool UnplugsTheCaptureCard(Stage& stage) {
    Show& show = stage.show;
    if (!show.Set(kFlipH, 0) || !show.Set(kOnSignalLoss, kShowSlate) ||
        !mfsim::Unplug(stage.cast.deckLink) || !show.Press(kRefreshInputs)) {
        return false;
    }
    // The chosen card stays selectable, under its number, as an "Offline: "
    // entry while it is away.
    if (!show.RunUntil(
            "the card's \"Offline: \" entry",
            [&](const Image&) {
                return FindElement(show, kCam4Source, kOfflineCardName) == stage.cardNumber;
            },
            kPatience) ||
        !show.RunUntil(
            "the slate", [](const Image& i) { return !IsOpaqueBlack(i) && !ShowsCamera(i); },
            kPatience)) {
        return false;
    }
    PrintElements(show, kCam4Source, "Cam 4 Source");
    return true;
}

bool ShowsTheUnpluggedCardInQuad4(Stage& stage) {
    return stage.show.Set(kView, kQuad4) && stage.show.Run(3);
}

bool PlugsTheCaptureCardBack(Stage& stage) {
    Show& show = stage.show;
    return mfsim::Plug(stage.cast.deckLink) && show.Press(kRefreshInputs) &&
           show.RunUntil(
               "camera 4's tile", [](const Image& i) { return ShowsCamera(i, kQuadrant[3]); },
               kPatience);
}

bool ShowsTheCaptureCardAgain(Stage& stage) {
    return stage.show.Set(kView, kProgramView) &&
           stage.show.RunUntil(
               "the capture card's picture", [](const Image& i) { return ShowsCamera(i); },
               kPatience);
}

struct Step {
    const char* picture;
    const char* caption;
    bool (*action)(Stage&);
};

// Each step changes the world or the parameters, waits for the picture it
// promises and shoots it.
constexpr Step kSteps[] = {
    {"no-cameras", "No camera plugged in: black (On Signal Loss = Black)",
     [](Stage& stage) { return stage.show.Run(2); }},
    {"program-cam1", "Six devices found: Program view of camera 1, Stage Left Cam 1920x1080",
     CapturesCameras},
    {"cut-cam2", "Cut to camera 2: Stage Right Cam 1280x720 (the virtual camera is skipped)",
     CutsToCamera2},
    {"fade-mid-cam3", "Half-way through a 1 s fade to camera 3, Drum Cam (the card is skipped)",
     FadesToCamera3},
    {"fade-done-cam3", "Fade complete: Drum Cam, upright although its buffers are bottom-up",
     FinishesTheFade},
    {"quad4", "Quad 4: cameras 1-4 with labels, program camera 3 framed red", ShowsQuad4},
    {"row4", "Row 4: the four cameras side by side", ShowsRow4},
    {"grid8", "Grid 8 with Cameras = 8: cameras 5-8 have no input and show their labels",
     ShowsGrid8},
    {"row8", "Row 8: eight narrow columns, cameras 1-4 first", ShowsRow8},
    {"program-stats", "Program view with Show Stats: camera 3's format, latency, GPU and CPU time",
     ShowsStats},
    {"loss-black", "Drum Cam loses its signal; after 1.2 s On Signal Loss = Black shows black",
     LosesSignalToBlack},
    {"loss-slate", "On Signal Loss = Show Slate: NO SIGNAL, CAM 3: USB: Drum Cam",
     LosesSignalToSlate},
    {"loss-transparent", "On Signal Loss = Transparent: nothing drawn (alpha 0)",
     LosesSignalToTransparency},
    {"loss-hold", "On Signal Loss = Hold Last Frame: Drum Cam's last picture, frozen",
     HoldsTheLastFrame},
    {"loss-quad4", "Quad 4 during the loss (Black): camera 3's tile black, labelled NO SIGNAL",
     ShowsTheLossInQuad4},
    {"card-fit", "Cam 4 Source = the capture card, by hand: PAL 720x576 fitted at 4:3, clear sides",
     ChoosesTheCaptureCard},
    {"card-fill", "Resize = Fill: the 4:3 picture fills the 16:9 output, top and bottom cut",
     FillsTheOutput},
    {"card-native", "Resize = Native 1:1: the card centred, 768x576 with its 16:15 pixels",
     ShowsNativePixels},
    {"card-flip-h", "Flip H, Resize = Fit: the card mirrored, green corner top-left",
     FlipsHorizontally},
    {"card-unplugged", "Card unplugged, Refresh Inputs, Show Slate: INPUT OFFLINE",
     UnplugsTheCaptureCard},
    {"card-unplugged-quad4", "Quad 4: program camera 4's tile black, labelled OFFLINE",
     ShowsTheUnpluggedCardInQuad4},
    {"card-replugged-quad4", "Card plugged back in, Refresh Inputs: camera 4 live again",
     PlugsTheCaptureCardBack},
    {"card-replugged", "Program view: camera 4 back on the capture card", ShowsTheCaptureCardAgain},
};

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
            Complain("the plugin failed frame " + std::to_string(frames_));
            return false;
        }
        ++frames_;
    }
    return true;
}

bool Show::RunFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        if (!Run(1)) {
            return false;
        }
        std::this_thread::sleep_for(kFrameInterval);
    } while (std::chrono::steady_clock::now() < end);
    return true;
}

bool Show::RunUntil(const std::string& what,
                    const std::function<bool(const testhost::Image&)>& done,
                    std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!Run(1)) {
            return false;
        }
        if (done(context_.ReadOutput())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            Complain("no " + what + " after " + std::to_string(timeout.count()) + " ms");
            return false;
        }
        std::this_thread::sleep_for(kFrameInterval);
    }
}

bool Show::Shoot(const std::string& name, const std::string& caption, int frames) {
    if (!Run(frames < 1 ? 1 : frames)) {
        return false;
    }
    const std::string file = PictureName(pictures_, name);
    if (!context_.ReadOutput().SavePng((outDir_ / file).string())) {
        Complain("cannot write " + (outDir_ / file).string());
        return false;
    }
    ++pictures_;
    std::printf("  %-36s %s\n", file.c_str(), caption.c_str());
    return true;
}

bool Show::Set(FFUInt32 index, float value) {
    return host_.SetFloat(instance_, index, value) == FF_SUCCESS;
}

bool Show::Press(FFUInt32 index) {
    return Set(index, 1.0f) && Set(index, 0.0f);
}

std::vector<Show::Element> Show::Elements(FFUInt32 index) {
    std::vector<Element> elements;
    const FFUInt32 count = host_.GetNumElements(index, instance_);
    for (FFUInt32 e = 0; e < count; ++e) {
        elements.push_back({host_.GetElementName(index, e, instance_).value_or(""),
                            host_.GetElementValue(index, e, instance_).value_or(0.0f)});
    }
    return elements;
}

bool RunShow(Show& show) {
    Stage stage{show, {}};
    bool ok = true;
    for (const Step& step : kSteps) {
        ok = step.action(stage);
        // The picture is taken also after a failed step: it shows what went wrong.
        ok = show.Shoot(step.picture, step.caption) && ok;
        if (!ok) {
            Complain("step \"" + std::string(step.picture) + "\" failed");
            break;
        }
    }
    // The devices go before the instance does; its sources see them vanish
    // as unplugged devices, which they handle.
    RemoveCast(stage.cast);
    return ok;
}

} // namespace zelvane::demo
