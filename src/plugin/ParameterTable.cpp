// The parameter table: the thirty parameters in host order, declared by the
// constructor. The constructor touches neither the capture hub nor OpenGL:
// the SDK also builds a private instance of this class just to answer the
// host's parameter queries.
#include "plugin/ZelvaneSDI.h"

#include <span>
#include <string>

namespace {

struct Element {
    const char* name;
    float value;
};

constexpr Element kCamerasElements[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},
                                        {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
// Initial "Camera" list; RebuildCameraList keeps it in step with "Cameras".
constexpr Element kCameraElements[] = {{"Cam 1", 0}, {"Cam 2", 1}, {"Cam 3", 2}, {"Cam 4", 3}};
constexpr Element kViewElements[] = {{"Program (full)", kViewProgram},
                                     {"Quad 4", kViewQuad4},
                                     {"Row 4", kViewRow4},
                                     {"Grid 8", kViewGrid8},
                                     {"Row 8", kViewRow8}};
constexpr Element kTransitionElements[] = {{"Cut", 0}, {"Fade", 1}};
constexpr Element kFormatElements[] = {{"Auto", 0}};
constexpr Element kResizeElements[] = {{"Fit", 0}, {"Fill", 1}, {"Native 1:1", 3}};
constexpr Element kDeinterlaceElements[] = {{"Auto", 0}, {"On", 1}, {"Off", 2}};
constexpr Element kSignalLossElements[] = {
    {"Hold Last Frame", 0}, {"Show Slate", 1}, {"Black", 2}, {"Transparent", 3}};

// Option parameters other than the per-camera ones, in index order.
struct OptionRow {
    FFUInt32 index;
    const char* name;
    float defaultValue;
    std::span<const Element> elements;
};

constexpr OptionRow kOptionRows[] = {
    {kParamCameras, "Cameras", 4, kCamerasElements},
    {kParamCamera, "Camera", 0, kCameraElements},
    {kParamView, "View", kViewProgram, kViewElements},
    {kParamTransition, "Transition", 0, kTransitionElements},
    {kParamFormat, "Format", 0, kFormatElements},
    {kParamResize, "Resize", 0, kResizeElements},
    {kParamDeinterlace, "Deinterlace", 0, kDeinterlaceElements},
    {kParamSignalLoss, "On Signal Loss", 2, kSignalLossElements},
};

// Boolean and event parameters other than the camera buttons.
struct SwitchRow {
    FFUInt32 index;
    const char* name;
    FFUInt32 type;
};

constexpr SwitchRow kSwitchRows[] = {
    {kParamNextCamera, "Next Camera", FF_TYPE_EVENT},
    {kParamRefreshInputs, "Refresh Inputs", FF_TYPE_EVENT},
    {kParamFlipH, "Flip H", FF_TYPE_BOOLEAN},
    {kParamFlipV, "Flip V", FF_TYPE_BOOLEAN},
    {kParamShowStats, "Show Stats", FF_TYPE_BOOLEAN},
};

std::string AutoInputName(int k) {
    return "Auto (input " + std::to_string(k + 1) + ")";
}

} // namespace

ZelvaneSDI::ZelvaneSDI() {
    for (const OptionRow& row : kOptionRows) {
        SetOptionParamInfo(row.index, row.name, static_cast<FFUInt32>(row.elements.size()),
                           row.defaultValue);
        for (std::size_t e = 0; e < row.elements.size(); ++e) {
            SetParamElementInfo(row.index, static_cast<FFUInt32>(e), row.elements[e].name,
                                row.elements[e].value);
        }
    }
    for (const SwitchRow& row : kSwitchRows) {
        SetParamInfo(row.index, row.name, row.type, false);
    }
    SetParamInfof(kParamFadeTime, "Fade Time", FF_TYPE_STANDARD, 0.5f);
    SetParamRange(kParamFadeTime, 0.0f, 2.0f);

    for (int k = 0; k < kMaxCameras; ++k) {
        const std::string camera = "Cam " + std::to_string(k + 1);
        SetParamInfo(kParamCam1 + k, camera.c_str(), FF_TYPE_BOOLEAN, k == 0);

        const std::string source = camera + " Source";
        const std::string autoName = AutoInputName(k);
        SetOptionParamInfo(kParamCam1Source + k, source.c_str(), 2, 0.0f);
        SetParamElementInfo(kParamCam1Source + k, 0, autoName.c_str(), 0.0f);
        SetParamElementInfo(kParamCam1Source + k, 1, "Off", kSourceOff);
        slots[k].sourceNames = {autoName, "Off"};
        slots[k].sourceElementValues = {0.0f, kSourceOff};
    }

    // A source plugin: no video inputs.
    SetMinInputs(0);
    SetMaxInputs(0);

    // Shows "Cam 1" ... "Cam 4" and their input lists, hides the others.
    RebuildCameraList(4, false);
}

ZelvaneSDI::ZelvaneSDI(zelvane::CaptureHub& hub) : ZelvaneSDI() {
    hub_ = &hub;
}
