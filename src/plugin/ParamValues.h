// Parameter indices and the instance's current parameter values. The frame
// driver copies ParamValues into a per-frame snapshot under paramMutex; the
// renderer reads only that snapshot.
#pragma once

#include <array>
#include <string_view>
#include <cstdint>

// Parameter numbers as the host sees them (0 ... 29).
enum ParamIndex : std::uint32_t {
    kParamCameras = 0,
    kParamCamera = 1,
    kParamCam1 = 2, // ... kParamCam1 + 7 = "Cam 8"
    kParamNextCamera = 10,
    kParamView = 11,
    kParamCam1Source = 12, // ... kParamCam1Source + 7 = "Cam 8 Source"
    kParamTransition = 20,
    kParamFadeTime = 21,
    kParamRefreshInputs = 22,
    kParamFormat = 23,
    kParamResize = 24,
    kParamFlipH = 25,
    kParamFlipV = 26,
    kParamDeinterlace = 27,
    kParamSignalLoss = 28,
    kParamShowStats = 29,
    kParamCount = 30,
};

inline constexpr int kMaxCameras = 8;
// Element value of "Off" in every input list.
inline constexpr float kSourceOff = 100000.0f;
// How a chosen device is named when this instance never saw its name (its
// "Offline: " entry and its slate).
inline constexpr std::string_view kSavedInputName = "saved input";
// Element values of "View".
inline constexpr int kViewProgram = 0;
inline constexpr int kViewQuad4 = 3;
inline constexpr int kViewRow4 = 6;
inline constexpr int kViewGrid8 = 7;
inline constexpr int kViewRow8 = 8;

struct ParamValues {
    float camerasValue = 4.0f;                     // (0) already clamped to 1 ... 8
    float cameraValue = 0.0f;                      // (1)
    std::array<float, kMaxCameras> sourceValues{}; // (12 ... 19)
    float transitionValue = 0.0f;                  // (20)
    float viewValue = 0.0f;                        // (11)
    bool showStats = false;                        // (29)
    float fadeTime = 0.5f;                         // (21) clamped to 0 ... 2
    float formatValue = 0.0f;                      // (23) >= 0
    float resizeValue = 0.0f;                      // (24)
    float signalLossValue = 2.0f;                  // (28)
    bool flipH = false;                            // (25)
    bool flipV = false;                            // (26)
    float deinterlaceValue = 0.0f;                 // (27)
    bool refreshRequested = false;                 // one-shot, cleared by the driver
    bool formatTouched = false;                    // one-shot
    bool selectionTouched = false;                 // one-shot
};
