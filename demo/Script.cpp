// The show's script: a table of steps, each one an action that changes the
// world or the parameters and waits for what it promises, and a check of the
// picture it ends with. A new step is one row of the table (and its action
// and check when no existing one fits).
#include "Cameras.h"
#include "Checks.h"
#include "Show.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zelvane::demo {

namespace {

using namespace std::chrono_literals;
using testhost::Image;

// How long, in real time, a step waits for the picture it expects: cameras
// take a moment to be opened, and the demo also runs under the sanitizers.
constexpr std::chrono::milliseconds kPatience = 30s;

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
    kResize = 24,
    kFlipH = 25,
    kFormat = 23,
    kOnSignalLoss = 28,
    kShowStats = 29,
};
constexpr float kProgramView = 0, kQuad4 = 3, kRow4 = 6, kGrid8 = 7, kRow8 = 8;
constexpr float kFit = 0, kFill = 1, kNative = 3;
constexpr float kHoldLastFrame = 0, kShowSlate = 1, kBlack = 2, kTransparent = 3;

// ---- Where things are in the output --------------------------------------------

// The quadrants of "Quad 4", in tile order.
constexpr Area kQuadrant[4] = {
    {0.0, 0.5, 0.5, 1.0}, {0.5, 0.5, 1.0, 1.0}, {0.0, 0.0, 0.5, 0.5}, {0.5, 0.0, 1.0, 0.5}};
// The picture part of a quadrant: above its label, inside its frame.
Area TilePicture(const Area& tile) {
    const double w = tile.right - tile.left;
    const double h = tile.top - tile.bottom;
    return {tile.left + 0.04 * w, tile.bottom + 0.3 * h, tile.right - 0.04 * w,
            tile.top - 0.06 * h};
}
constexpr Area kLeftEdge{0.0, 0.3, 0.08, 0.7};
// The statistics line's corner, and the picture below it.
constexpr Area kStatsCorner{0.0, 0.88, 0.3, 1.0};
constexpr Area kBelowStats{0.0, 0.0, 1.0, 0.8};

// A 4:3 picture (the card: 720 x 576 stored, 16:15 pixels, 768 x 576 shown)
// in the 16:9 output, as each resize mode places it.
constexpr Area kCardFit{0.125, 0.0, 0.875, 1.0};
constexpr Area kCardFill{0.0, -1.0 / 6.0, 1.0, 7.0 / 6.0};
Area CardNative(const Image& image) {
    const double w = 768.0 / image.width;
    const double h = 576.0 / image.height;
    return {0.5 - w / 2, 0.5 - h / 2, 0.5 + w / 2, 0.5 + h / 2};
}

// The capture card in the input lists: its family, then its own name.
constexpr const char* kCardName = "Blackmagic: Blackmagic DeckLink Mini Recorder";
constexpr const char* kOfflineCardName = "Offline: Blackmagic: Blackmagic DeckLink Mini Recorder";
constexpr const char* kDrumName = "USB: Drum Cam";
constexpr const char* kInterviewName = "USB: Interview Cam";
constexpr const char* kDoorName = "USB: Door Cam";
constexpr const char* kMagewellName = "Magewell: Magewell USB Capture HDMI";
constexpr const char* kStageRightName = "USB: Stage Right Cam";
constexpr FFUInt32 kCam2Source = 13;

// ---- The steps ------------------------------------------------------------------

// What the steps share: the show, the devices once they are plugged in, and
// the card's device number once it is chosen.
struct Stage {
    Show& show;
    Cast cast;
    float cardNumber = 0.0f;

    const Still& StillOf(mfsim::DeviceId id) const { return cast.stills.at(id); }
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

// The slates a program camera can show, for telling them apart.
std::vector<Slate> StateSlates(int camera, const std::string& name) {
    const std::string who = "CAM " + std::to_string(camera) + ": " + name;
    return {{"CONNECTING", who},
            {"NO SIGNAL", who},
            {"INPUT OFFLINE", who + " - reconnect it or press Refresh Inputs"},
            {"INPUT ERROR", who},
            {"INPUT IN USE", who + " is used by Resolume or another app"},
            {"CAMERA ACCESS BLOCKED", "Allow Resolume Arena in Privacy & Security > Camera"}};
}

// Passes when the output shows the slate of `states` titled `title`.
std::string ShowsStateSlate(const Image& image, int camera, const std::string& name,
                            const std::string& title) {
    std::vector<Slate> others = StateSlates(camera, name);
    const auto mine = std::find_if(others.begin(), others.end(),
                                   [&](const Slate& slate) { return slate.title == title; });
    const Slate expected = *mine;
    others.erase(mine);
    return ShowsSlate(image, expected, others);
}

bool CapturesCameras(Stage& stage) {
    stage.cast = AddCast();
    Show& show = stage.show;
    // The plugin lists devices by itself every 3 s; the button lists them now.
    if (!show.Press(kRefreshInputs) ||
        !show.RunUntil(
            "camera 1's picture",
            [&](const Image& i) {
                return MatchesLayers(i, {{&stage.StillOf(stage.cast.stageLeft)}}).empty();
            },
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
    // The fade starts with the next frame; half its time later it is half-way.
    return show.Set(kTransition, 1) && show.Set(kFadeTime, 1.0f) && show.Set(kCamera, 2) &&
           show.Run(1) && show.RunFor(500ms);
}

bool FinishesTheFade(Stage& stage) {
    return stage.show.RunFor(600ms);
}

bool ShowsQuad4(Stage& stage) {
    return stage.show.Set(kView, kQuad4) && stage.show.Run(3);
}

bool ShowsRow4(Stage& stage) {
    return stage.show.Set(kView, kRow4) && stage.show.Run(3);
}

bool ShowsGrid8(Stage& stage) {
    return stage.show.Set(kCameras, 8) && stage.show.Set(kView, kGrid8) && stage.show.Run(3);
}

bool ShowsRow8(Stage& stage) {
    return stage.show.Set(kView, kRow8) && stage.show.Run(3);
}

bool ShowsStats(Stage& stage) {
    Show& show = stage.show;
    // Rates are measured over a second. The GPU time, measured by the GPU in
    // real time, joins the line from its fourth frame; the picture is taken
    // before, so that it is the same on every run.
    return show.Set(kCameras, 4) && show.Set(kView, kProgramView) && show.RunFor(1100ms) &&
           show.Set(kShowStats, 1) && show.Run(1);
}

bool LosesSignalToBlack(Stage& stage) {
    Show& show = stage.show;
    if (!show.Set(kShowStats, 0) || !show.Set(kOnSignalLoss, kBlack) ||
        !mfsim::SetSignal(stage.cast.drum, mfsim::Signal::LostBlocking)) {
        return false;
    }
    // The camera counts as live for 1.2 s after its last frame.
    return show.RunFor(1300ms);
}

bool LosesSignalToSlate(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kShowSlate) && stage.show.Run(1);
}

bool LosesSignalToTransparency(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kTransparent) && stage.show.Run(1);
}

bool HoldsTheLastFrame(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kHoldLastFrame) && stage.show.Run(1);
}

bool ShowsTheLossInQuad4(Stage& stage) {
    return stage.show.Set(kOnSignalLoss, kBlack) && stage.show.Set(kView, kQuad4) &&
           stage.show.Run(3);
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
    return show.Set(kCam4Source, *card) && show.Set(kCamera, 3) &&
           show.Set(kOnSignalLoss, kBlack) && show.Set(kView, kProgramView) &&
           show.RunUntil(
               "the capture card's picture",
               [&](const Image& i) {
                   return MatchesLayers(i, {{&stage.StillOf(stage.cast.deckLink), kCardFit}})
                       .empty();
               },
               kPatience);
}

bool FillsTheOutput(Stage& stage) {
    return stage.show.Set(kResize, kFill) && stage.show.Run(1);
}

bool ShowsNativePixels(Stage& stage) {
    return stage.show.Set(kResize, kNative) && stage.show.Run(1);
}

bool FlipsHorizontally(Stage& stage) {
    return stage.show.Set(kResize, kFit) && stage.show.Set(kFlipH, 1) && stage.show.Run(1);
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
            "the INPUT OFFLINE slate",
            [](const Image& i) {
                return ShowsStateSlate(i, 4, kCardName, "INPUT OFFLINE").empty();
            },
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
               "camera 4's tile",
               [](const Image& i) { return ShowsCamera(i, TilePicture(kQuadrant[3])); }, kPatience);
}

bool ShowsTheCaptureCardAgain(Stage& stage) {
    return stage.show.Set(kView, kProgramView) && stage.show.Run(1);
}

// Lists the devices now and puts the one named `name` on camera 4 by hand.
bool ChoosesForCamera4(Stage& stage, const char* name) {
    Show& show = stage.show;
    if (!show.Press(kRefreshInputs)) {
        return false;
    }
    std::optional<float> device;
    if (!show.RunUntil(
            std::string("\"Cam 4 Source\" entry ") + name,
            [&](const Image&) {
                return (device = FindElement(show, kCam4Source, name)).has_value();
            },
            kPatience)) {
        return false;
    }
    std::printf("      Cam 4 Source = %g (%s)\n", static_cast<double>(*device), name);
    return show.Set(kCam4Source, *device);
}

// Waits, with the clock standing still, for camera 4's slate titled `title`.
bool AwaitsCamera4Slate(Stage& stage, const char* name, const char* title) {
    return stage.show.RunUntil(
        std::string("\"") + title + "\" slate",
        [&](const Image& i) { return ShowsStateSlate(i, 4, name, title).empty(); }, kPatience);
}

bool PlugsInABusyCamera(Stage& stage) {
    AddBusyCamera(stage.cast);
    return ChoosesForCamera4(stage, kInterviewName) &&
           AwaitsCamera4Slate(stage, kInterviewName, "INPUT IN USE");
}

bool ShowsTheBusyCameraInQuad4(Stage& stage) {
    return stage.show.Set(kView, kQuad4) && stage.show.Run(3);
}

bool FreesTheBusyCamera(Stage& stage) {
    Show& show = stage.show;
    // The other application lets go; the plugin's next retry (paced in real
    // time) gets the picture without anyone pressing a button.
    return mfsim::ClearFaults(stage.cast.interview) && show.Set(kView, kProgramView) &&
           show.RunUntil(
               "the freed camera's picture",
               [&](const Image& i) {
                   return MatchesLayers(i, {{&stage.StillOf(stage.cast.interview)}}).empty();
               },
               kPatience);
}

bool PlugsInABlockedCamera(Stage& stage) {
    AddBlockedCamera(stage.cast);
    return ChoosesForCamera4(stage, kDoorName) &&
           AwaitsCamera4Slate(stage, kDoorName, "CAMERA ACCESS BLOCKED");
}

// How long the card stays CONNECTING before it counts as having no signal.
constexpr std::chrono::milliseconds kFirstFrameGrace = 3s;

bool PlugsInACableLessCard(Stage& stage) {
    Show& show = stage.show;
    AddCableLessCard(stage.cast);
    // The clock stands still until the card is connected and waits for its
    // first frame, so the grace period starts on the same tick on every run.
    if (!ChoosesForCamera4(stage, kMagewellName) ||
        !show.RunUntil(
            "a read waiting on the capture card",
            [&](const Image&) {
                return mfsim::GetDeviceStats(stage.cast.magewell).pendingReads > 0;
            },
            kPatience)) {
        return false;
    }
    // Not before the grace period is over: a camera may be slow to start.
    if (!show.RunFor(kFirstFrameGrace - 100ms) || !show.Run(1)) {
        return false;
    }
    if (ShowsStateSlate(show.Output(), 4, kMagewellName, "NO SIGNAL").empty()) {
        Complain("NO SIGNAL before the card had its 3 s for a first frame");
        return false;
    }
    return show.RunFor(200ms);
}

bool LosesAnAutomaticCamera(Stage& stage) {
    Show& show = stage.show;
    // Camera 2 took Stage Right Cam by itself; unplugged, it shows its own
    // loss, never the next camera in Windows' list.
    if (!show.Set(kCamera, 1) || !mfsim::Unplug(stage.cast.stageRight) ||
        !show.Press(kRefreshInputs) ||
        !show.RunUntil(
            "camera 2's INPUT OFFLINE slate",
            [](const Image& i) {
                return ShowsStateSlate(i, 2, kStageRightName, "INPUT OFFLINE").empty();
            },
            kPatience)) {
        return false;
    }
    PrintElements(show, kCam2Source, "Cam 2 Source");
    return true;
}

bool FindsTheMovedCameraAgain(Stage& stage) {
    Show& show = stage.show;
    // Plugged into another USB port: a new device path and number, the same
    // name; camera 2 follows it there.
    MoveStageRightCam(stage.cast);
    if (!show.Press(kRefreshInputs) ||
        !show.RunUntil(
            "Stage Right Cam's picture from its new port",
            [&](const Image& i) {
                return MatchesLayers(i, {{&stage.StillOf(stage.cast.stageRightMoved)}}).empty();
            },
            kPatience)) {
        return false;
    }
    PrintElements(show, kCam2Source, "Cam 2 Source");
    return true;
}

// ---- The checks -----------------------------------------------------------------

using Check = std::string (*)(const Stage&, const Image&);

std::string Black(const Stage&, const Image& i) {
    return IsOpaqueBlack(i) ? "" : "the output is not opaque black";
}

std::string Transparent(const Stage&, const Image& i) {
    return IsTransparent(i) ? "" : "the output is not transparent";
}

std::string Camera1(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.stageLeft)}});
}

std::string Camera2(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.stageRight)}});
}

std::string Camera3(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.drum)}});
}

std::string HalfCamera2HalfCamera3(const Stage& s, const Image& i) {
    return MatchesLayers(i,
                         {{&s.StillOf(s.cast.stageRight), kWhole, false, 0.5},
                          {&s.StillOf(s.cast.drum), kWhole, false, 0.5}},
                         kWhole, 3);
}

// Every tile of the listed ones shows a camera; every other one does not.
std::string TilesLit(const Image& i, const std::vector<Area>& tiles, unsigned litMask) {
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const bool lit = ShowsCamera(i, tiles[t]);
        const bool wanted = ((litMask >> t) & 1u) != 0;
        if (lit != wanted) {
            return "tile " + std::to_string(t + 1) + (wanted ? " shows no camera" : " is not dark");
        }
    }
    return {};
}

std::vector<Area> QuadTiles() {
    std::vector<Area> tiles;
    for (const Area& q : kQuadrant) {
        tiles.push_back(TilePicture(q));
    }
    return tiles;
}

// `count` tiles side by side in one row, `rows` rows filling the output
// height; each tile's picture part.
std::vector<Area> RowTiles(int count, double bottom, double top) {
    std::vector<Area> tiles;
    for (int t = 0; t < count; ++t) {
        const double left = static_cast<double>(t) / count;
        const double right = static_cast<double>(t + 1) / count;
        const double w = right - left;
        const double h = top - bottom;
        tiles.push_back({left + 0.1 * w, bottom + 0.35 * h, right - 0.1 * w, top - 0.1 * h});
    }
    return tiles;
}

std::string Quad4AllLive(const Stage&, const Image& i) {
    return TilesLit(i, QuadTiles(), 0xF);
}

std::string Row4AllLive(const Stage&, const Image& i) {
    return TilesLit(i, RowTiles(4, 0.375, 0.625), 0xF);
}

std::string Grid8FirstFourLive(const Stage&, const Image& i) {
    std::vector<Area> tiles = RowTiles(4, 0.5, 1.0);
    const std::vector<Area> lower = RowTiles(4, 0.0, 0.5);
    tiles.insert(tiles.end(), lower.begin(), lower.end());
    return TilesLit(i, tiles, 0x0F);
}

std::string Row8FirstFourLive(const Stage&, const Image& i) {
    return TilesLit(i, RowTiles(8, 0.4375, 0.5625), 0x0F);
}

std::string StatsOverCamera3(const Stage& s, const Image& i) {
    if (std::string wrong = MatchesLayers(i, {{&s.StillOf(s.cast.drum)}}, kBelowStats);
        !wrong.empty()) {
        return wrong;
    }
    // The line: light text on its dark box.
    int box = 0;
    int text = 0;
    const int x1 = static_cast<int>(kStatsCorner.right * i.width);
    for (int y = static_cast<int>(kStatsCorner.bottom * i.height); y < i.height; ++y) {
        for (int x = 0; x < x1; ++x) {
            const testhost::Rgba8 c = i.At(x, y);
            box += testhost::Near(c, {10, 10, 12, 255}, 6) ? 1 : 0;
            text += std::min({c.r, c.g, c.b}) > 200 ? 1 : 0;
        }
    }
    return box > 0 && text > 0 ? "" : "no statistics line in the top-left corner";
}

std::string NoSignalSlate(const Stage&, const Image& i) {
    return ShowsStateSlate(i, 3, kDrumName, "NO SIGNAL");
}

std::string OfflineSlate(const Stage&, const Image& i) {
    return ShowsStateSlate(i, 4, kCardName, "INPUT OFFLINE");
}

std::string BusySlate(const Stage&, const Image& i) {
    return ShowsStateSlate(i, 4, kInterviewName, "INPUT IN USE");
}

std::string Camera4Freed(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.interview)}});
}

std::string BlockedSlate(const Stage&, const Image& i) {
    return ShowsStateSlate(i, 4, kDoorName, "CAMERA ACCESS BLOCKED");
}

std::string CardNoSignalSlate(const Stage&, const Image& i) {
    return ShowsStateSlate(i, 4, kMagewellName, "NO SIGNAL");
}

std::string AutomaticCameraOffline(const Stage&, const Image& i) {
    return ShowsStateSlate(i, 2, kStageRightName, "INPUT OFFLINE");
}

std::string MovedCameraFound(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.stageRightMoved)}});
}

std::string Quad4Camera3Dark(const Stage&, const Image& i) {
    return TilesLit(i, QuadTiles(), 0xB);
}

std::string Quad4Camera4Dark(const Stage&, const Image& i) {
    return TilesLit(i, QuadTiles(), 0x7);
}

std::string CardFitted(const Stage& s, const Image& i) {
    if (LitShare(i, kLeftEdge) > 0.05) {
        return "the bars beside the 4:3 picture are not dark";
    }
    return MatchesLayers(i, {{&s.StillOf(s.cast.deckLink), kCardFit}});
}

std::string CardFilled(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.deckLink), kCardFill}});
}

std::string CardNative(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.deckLink), CardNative(i)}});
}

std::string CardMirrored(const Stage& s, const Image& i) {
    return MatchesLayers(i, {{&s.StillOf(s.cast.deckLink), kCardFit, true}});
}

struct Step {
    const char* picture;
    const char* caption;
    bool (*action)(Stage&);
    Check check;
};

// Each step changes the world or the parameters, waits for the picture it
// promises, shoots it and checks it.
constexpr Step kSteps[] = {
    {"no-cameras", "No camera plugged in: black (On Signal Loss = Black)",
     [](Stage& stage) { return stage.show.Run(2); }, Black},
    {"program-cam1", "Six devices found: Program view of camera 1, Stage Left Cam 1920x1080",
     CapturesCameras, Camera1},
    {"cut-cam2", "Cut to camera 2: Stage Right Cam 1280x720 (the virtual camera is skipped)",
     CutsToCamera2, Camera2},
    {"fade-mid-cam3", "Exactly half-way through a 1 s fade to camera 3, Drum Cam", FadesToCamera3,
     HalfCamera2HalfCamera3},
    {"fade-done-cam3", "Fade complete: Drum Cam (the card is skipped), upright from bottom-up rows",
     FinishesTheFade, Camera3},
    {"quad4", "Quad 4: cameras 1-4 with labels, program camera 3 framed red", ShowsQuad4,
     Quad4AllLive},
    {"row4", "Row 4: the four cameras side by side", ShowsRow4, Row4AllLive},
    {"grid8", "Grid 8 with Cameras = 8: cameras 5-8 have no input and show their labels",
     ShowsGrid8, Grid8FirstFourLive},
    {"row8", "Row 8: eight narrow columns, cameras 1-4 first", ShowsRow8, Row8FirstFourLive},
    {"program-stats", "Show Stats: camera 3's format and rate, in->out latency and CPU time",
     ShowsStats, StatsOverCamera3},
    {"loss-black", "Drum Cam loses its signal; after 1.2 s On Signal Loss = Black shows black",
     LosesSignalToBlack, Black},
    {"loss-slate", "On Signal Loss = Show Slate: NO SIGNAL, CAM 3: USB: Drum Cam",
     LosesSignalToSlate, NoSignalSlate},
    {"loss-transparent", "On Signal Loss = Transparent: nothing drawn (alpha 0)",
     LosesSignalToTransparency, Transparent},
    {"loss-hold", "On Signal Loss = Hold Last Frame: Drum Cam's last picture, frozen",
     HoldsTheLastFrame, Camera3},
    {"loss-quad4", "Quad 4 during the loss (Black): camera 3's tile black, labelled NO SIGNAL",
     ShowsTheLossInQuad4, Quad4Camera3Dark},
    {"card-fit", "Cam 4 Source = the capture card, by hand: PAL 720x576 fitted at 4:3, clear sides",
     ChoosesTheCaptureCard, CardFitted},
    {"card-fill", "Resize = Fill: the 4:3 picture fills the 16:9 output, top and bottom cut",
     FillsTheOutput, CardFilled},
    {"card-native", "Resize = Native 1:1: the card centred, 768x576 with its 16:15 pixels",
     ShowsNativePixels, CardNative},
    {"card-flip-h", "Flip H, Resize = Fit: the card mirrored, green corner top-left",
     FlipsHorizontally, CardMirrored},
    {"card-unplugged", "Card unplugged, Refresh Inputs, Show Slate: INPUT OFFLINE",
     UnplugsTheCaptureCard, OfflineSlate},
    {"card-unplugged-quad4", "Quad 4: program camera 4's tile black, labelled OFFLINE",
     ShowsTheUnpluggedCardInQuad4, Quad4Camera4Dark},
    {"card-replugged-quad4", "Card plugged back in, Refresh Inputs: camera 4 live again",
     PlugsTheCaptureCardBack, Quad4AllLive},
    {"card-replugged", "Program view: camera 4 back on the capture card", ShowsTheCaptureCardAgain,
     CardFitted},
    {"busy-slate", "Cam 4 Source = Interview Cam, held by another app: INPUT IN USE",
     PlugsInABusyCamera, BusySlate},
    {"busy-quad4", "Quad 4: the busy camera's tile black, labelled IN USE ELSEWHERE",
     ShowsTheBusyCameraInQuad4, Quad4Camera4Dark},
    {"busy-freed", "The other app lets go: Interview Cam's picture, without a button pressed",
     FreesTheBusyCamera, Camera4Freed},
    {"blocked-slate", "Cam 4 Source = Door Cam, blocked by Windows privacy: CAMERA ACCESS BLOCKED",
     PlugsInABlockedCamera, BlockedSlate},
    {"nocable-slate", "Cam 4 Source = an HDMI card without a cable: NO SIGNAL after 3 s",
     PlugsInACableLessCard, CardNoSignalSlate},
    {"lost-auto-slate", "Camera 2 (automatic) unplugged: INPUT OFFLINE, not the next camera",
     LosesAnAutomaticCamera, AutomaticCameraOffline},
    {"moved-found", "Stage Right Cam plugged into another USB port: camera 2 finds it again",
     FindsTheMovedCameraAgain, MovedCameraFound},
};

} // namespace

bool RunShow(Show& show) {
    Stage stage{show, {}};
    bool ok = true;
    for (const Step& step : kSteps) {
        ok = step.action(stage);
        // The picture is taken also after a failed step: it shows what went wrong.
        ok = show.Shoot(step.picture, step.caption) && ok;
        if (ok) {
            const std::string wrong = step.check(stage, show.LastPicture());
            if (!wrong.empty()) {
                Complain("picture \"" + std::string(step.picture) +
                         "\" breaks its promise: " + wrong);
                ok = false;
            }
        }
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
