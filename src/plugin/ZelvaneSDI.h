// The plugin class: one instance per host clip, a small live switcher for up
// to eight cameras.
//
// Threads: every operation runs on the host's calling thread (its render
// thread, with the instance's GL context current for InitGL, ProcessOpenGL
// and DeInitGL). SetFloatParameter may also be called while another thread of
// the host processes frames: the parameters are HostParameters', which
// guards them (see its header).
//
// Ownership: the instance holds one shared reference per bound slot source
// (given back with ReleaseSource in the destructor) and owns its renderer,
// which owns every GL object from InitGL (or first use) until DeInitGL. The
// instance decides what each frame shows (selection, transitions,
// signal-loss policy, tile order, texts) and hands the renderer a plain
// description of it. The record is private; tests reach it through an
// accessor of their own (tests/support/InstanceAccess.h).
#pragma once

#include "capture/CaptureModel.h"
#include "ffgl/FFGLPlugin.h"
#include "plugin/CameraSlot.h"
#include "plugin/HostParameters.h"
#include "plugin/ParamValues.h"
#include "plugin/Transition.h"
#include "render/FrameDescription.h"
#include "render/Renderer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {
class CaptureHub;
}
struct ZelvaneSDIAccess;

static_assert(kMaxCameras == render::kMaxSlots, "every camera slot has a picture slot");

class ZelvaneSDI : public CFFGLPlugin, private plugin::ParameterHost {
public:
    // The instance of a host clip: uses the process-wide capture hub.
    ZelvaneSDI();
    // An instance served by another hub (tests drive it with fake backends);
    // `hub` must outlive the instance.
    explicit ZelvaneSDI(zelvane::CaptureHub& hub);
    ~ZelvaneSDI() override;
    ZelvaneSDI(const ZelvaneSDI&) = delete;
    ZelvaneSDI& operator=(const ZelvaneSDI&) = delete;

    FFResult InitGL(const FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    FFResult SetFloatParameter(FFUInt32 index, float value) override;
    FFResult SetTextParameter(FFUInt32 index, const char* value) override;
    float GetFloatParameter(FFUInt32 index) override;
    char* GetTextParameter(FFUInt32 index) override;
    FFResult ProcessOpenGL(ProcessOpenGLStruct* gl) override;
    FFResult SetHostInfo(const char* name, const char* version) override;

    // --- Camera slots and input binding (render thread) ---
    // Copies the hub's device list and renumbers it when its version changed.
    void RefreshDeviceList();
    // Device id that slot k follows for Source value v; empty for none.
    std::string ResolveSlotDevice(int k, float v);
    void BindSlot(int k, float v);
    void TouchSources(int n);
    void MeasureInputRates();
    // InputState (as i32) to show for slot k.
    std::int32_t SlotInputState(int k);

    // --- Element lists ---
    void RebuildSourceList(int k, float v);
    void RebuildFormatList();
    // Forgets the remembered names of device numbers that are neither listed
    // now nor chosen in a slot, beyond the kRememberedAwayDevices that left
    // last (called when the device list changed).
    void ForgetUnusedDeviceNames();
    // Devices neither listed nor chosen whose names are still remembered, so
    // that a slot set to one soon after it went still names it.
    static constexpr std::size_t kRememberedAwayDevices = 32;

private:
    friend struct ZelvaneSDIAccess;

    // A device listed under a number at some time in the instance's life.
    struct KnownDevice {
        std::string id;
        std::string name;
        std::string kind;
    };

    zelvane::CaptureHub& Hub() const;
    // --- Which device each slot follows (DeviceFollowing.cpp) ---
    // Before the bind pass: automatic slots keep following their devices,
    // free automatic slots take free devices, moved devices are found again
    // (a chosen slot's Source value, in `snapshot` and the instance, becomes
    // the new number). Does nothing while the list and the values are as at
    // the last call.
    void FollowDevices(ParamValues& snapshot, int n);
    const KnownDevice* FindKnownDevice(const std::string& id) const;
    // The one listed device of `absent`'s kind and name, or -1 (none, or
    // more than one).
    int FindLookAlike(const KnownDevice& absent) const;
    void MoveToLookAlike(int k, const KnownDevice& absent, int device, ParamValues& snapshot);
    // --- Host ---
    // What the slates call the host: its own name once it gave one, else
    // `fallback`.
    std::string_view HostName(std::string_view fallback) const;
    // Like ResolveSlotDevice, without a copy: points into `devices` or
    // `deviceNumbers` (valid until the next RefreshDeviceList), null for none.
    const std::string* FindSlotDevice(int k, float v) const;
    // Steps of ProcessOpenGL.
    // The camera the frame will put on program (a value beyond the count
    // means camera 1).
    static int SelectedCamera(const ParamValues& snapshot, int cameraCount);
    void RunSelectionStep(const ParamValues& snapshot, int cameraCount);
    // Called before the bind pass. oldStaysBound: the old camera keeps its
    // source this frame, so a fade may run from its live picture.
    void DecideTransition(const ParamValues& snapshot, int oldSlot, bool oldStaysBound, int width,
                          int height);
    void RunFormatStep();
    // Sets slot.autoFormatIndex for its source's current format list.
    void DecideAutoFormat(CameraSlot& slot);
    void FoldLatency(const CameraSlot& slot);
    // Folds the time since `t0` (steady ns, the start of the frame call)
    // into the smoothed CPU figure.
    void FoldCpuTime(std::int64_t t0);
    // The statistics line's values for the program camera.
    const render::StatsDescription& PlanStats();
    // Takes the newest frame of slot k's source into the renderer; true when
    // the slot shows a new frame.
    bool PollSlot(int k);

    // --- What a frame shows (FramePlan.cpp) ---
    // True when slot k's picture is on air under the signal-loss rules.
    bool CameraShown(int k, const ParamValues& snapshot, std::int64_t now);
    // Slot k's picture, or what replaces it.
    render::LayerChoice CameraOrReplacement(int k, const ParamValues& snapshot, std::int64_t now);
    // Fills frame_ with the Program view at `progress`.
    void PlanProgramFrame(const ParamValues& snapshot, const plugin::TransitionProgress& progress,
                          std::int64_t now);
    // Slot shown by each multiview tile in order (-1 = none): the first n
    // slots, those with an assigned device first.
    std::array<std::int32_t, kMaxCameras> TileOrder(const ParamValues& snapshot) const;
    // Fills frame_ with the multiview `layout` showing `order`.
    void PlanMultiviewFrame(std::int32_t layout, const std::array<std::int32_t, kMaxCameras>& order,
                            const ParamValues& snapshot, std::int64_t now);

    // --- Texts (ViewTexts.cpp) ---
    // The state the texts describe for slot k: a bound camera whose source is
    // parked (idle until the host draws the clip again) is reconnecting.
    zelvane::InputState ShownState(int k, std::int64_t now);
    // The display name of slot k: the listed device's name, else the
    // remembered one.
    const std::string& DisplayName(int k) const;
    // Slot k's size and rate ("1920x1080 59.94 fps"), else its source's
    // status text; into `out`.
    void AppendFormatText(int k, std::string& out);
    // Title and subtitle of the slate for the program slot's state.
    void ComposeSlate(std::int64_t now, std::string& title, std::string& subtitle);
    // The label text of slot k's tile.
    void ComposeTileLabel(int k, bool isProgram, std::int64_t now, std::string& out);

    // --- ParameterHost: forwards to the SDK's parameter records ---
    void DeclareOption(FFUInt32 index, const char* name, FFUInt32 elementCount,
                       float defaultValue) override;
    void DeclareElement(FFUInt32 index, FFUInt32 element, const char* name, float value) override;
    void DeclareSwitch(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue) override;
    void DeclareRange(FFUInt32 index, const char* name, float defaultValue, float min,
                      float max) override;
    void ShowParameter(FFUInt32 index, bool visible, bool notifyHost) override;
    void PublishElements(FFUInt32 index, const std::vector<std::string>& names,
                         const std::vector<float>& values, bool notifyHost) override;
    void RaiseValueEvent(FFUInt32 index) override;

    // --- Instance record ---
    plugin::HostParameters parameters_{*this};
    bool hubRegistered = false;
    std::vector<zelvane::DeviceInfo> devices;
    std::string platformHint; // with `devices`: what to install when capture is missing
    std::map<std::int32_t, std::string> deviceNumbers;
    std::int64_t deviceListVersion = -1;
    std::array<CameraSlot, kMaxCameras> slots;
    std::int32_t programSlot = 0;
    bool selectionSettled = false;
    plugin::Transition transition;
    std::int32_t formatsVersionSeen = -1;
    // Statistics figures (render thread).
    float cpuMs = 0.0f;
    float latencyMs = -1.0f;
    // Pictures and drawing; GL objects from InitGL until DeInitGL.
    render::Renderer renderer;
    bool glReady = false;
    // What the current frame shows and the statistics line's values, reused
    // from frame to frame so building them does not allocate.
    render::FrameDescription frame_;
    render::StatsDescription stats_;

    zelvane::CaptureHub* hub_ = nullptr; // null: CaptureHub::Instance()
    // Device number of devices[i] (0 when none could be given).
    std::vector<std::int32_t> deviceNumberList_;
    // The device last listed under each number, while the number is listed,
    // chosen in a slot's Source value or followed by a slot, and for the last
    // kRememberedAwayDevices numbers that were none of these: "Offline: "
    // entries and absent chosen devices are named by their own number, never
    // by another device's name, and a moved device is recognised by its kind
    // and name.
    std::map<std::int32_t, KnownDevice> knownNumbers_;
    // Inputs of the last FollowDevices decision.
    std::int64_t followedListVersion_ = -1;
    int followedCount_ = -1;
    std::array<float, kMaxCameras> followedValues_{};
    // The host's name as it announced it, as of the last frame.
    std::string hostName_; // render thread
    // When each number of knownNumbers_ was last listed, chosen or followed
    // (counts device-list changes).
    std::map<std::int32_t, std::uint64_t> deviceNumberSeen_;
    std::uint64_t deviceListChanges_ = 0;
};
