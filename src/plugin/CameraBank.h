// The instance's eight camera slots and the devices behind them: its copy of
// the hub's device list with the device numbers, the devices it remembers by
// number, which device each slot follows, binding each slot to a shared
// source, polling the sources into the renderer, their rates and formats.
//
// Threads: render thread only (the constructor and destructor on the host's
// thread, without GL). Sources are reached through their thread-safe
// operations; their parking state, which the hub keeps, only through each
// slot's lease (SourceLease: Touch, IsParked).
//
// Ownership: the device list, numbers and remembered devices, the slots and
// one lease per bound slot source (given back to the hub on
// rebinding and in the destructor), and the instance's registration as a hub
// user. Others see a slot only as a SlotView.
//
// Calls: the capture hub; the renderer's picture operations (Picture,
// SourceChanged, TakeFrame, HostFrameState, HostFrame: a drawn slot's state
// is the one its context's host frame judges it by); HostParameters'
// render-thread operations for the values a slot changes (a moved device's
// number, the program camera's "Format" value and list).
#pragma once

#include "capture/CaptureModel.h"
#include "plugin/CameraSlot.h"
#include "plugin/HostParameters.h"
#include "plugin/ParamValues.h"
#include "plugin/SlotView.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {
class CaptureHub;
}
namespace render {
class Renderer;
}
struct ZelvaneSDIAccess;

namespace plugin {

class CameraBank {
public:
    // Devices neither listed nor chosen whose names are still remembered, so
    // that a slot set to one soon after it went still names it.
    static constexpr std::size_t kRememberedAwayDevices = 32;

    // `hub` null: the process-wide hub, reached only when first needed (the
    // SDK's private query instance never reaches it). `hub` and `renderer`
    // outlive the bank.
    CameraBank(zelvane::CaptureHub* hub, render::Renderer& renderer);
    ~CameraBank();
    CameraBank(const CameraBank&) = delete;
    CameraBank& operator=(const CameraBank&) = delete;

    // Counts the instance as a hub user (once).
    void Register();

    // --- Devices ---
    // Copies the hub's device list and renumbers it when its version changed;
    // `chosen` are the Source values, whose devices stay remembered.
    void RefreshDeviceList(const std::array<float, kMaxCameras>& chosen);
    // Before the bind pass: automatic slots keep following their devices,
    // free automatic slots take free devices, moved devices are found again
    // (a chosen slot's Source value, in `snapshot` and in `parameters`,
    // becomes the new number). Does nothing while the list and the values
    // are as at the last call.
    void FollowDevices(ParamValues& snapshot, int n, HostParameters& parameters);
    // Device id that slot k follows for Source value v; empty for none.
    std::string ResolveSlotDevice(int k, float v) const;
    // "Refresh Inputs": the hub lists again and restarts failed sources.
    void RequestRefresh();
    // Publishes slot k's input list for Source value v.
    void PublishInputList(int k, float v, HostParameters& parameters) const;
    bool NoDevices() const { return devices_.empty(); }
    std::string_view PlatformHint() const { return platformHint_; }

    // --- Slots ---
    // Slot k follows Source value v. `program` is the frame's program
    // camera; `programChanged` when it changed this frame (its "Format"
    // value is then published by FollowProgramFormat).
    void BindSlot(int k, float v, int program, bool programChanged, HostParameters& parameters);
    // Keeps the first n slots' sources from being parked.
    void TouchSources(int n);
    // The program camera's format choice after the selection: a "Format"
    // value that arrived with a change belongs to the new camera, else
    // "Format" shows the new camera's own choice.
    void FollowProgramFormat(int program, bool changed, const ParamValues& snapshot,
                             HostParameters& parameters);
    // Tells each source its format and keeps the "Format" list in step with
    // the program camera's source.
    void ApplyFormats(int program, HostParameters& parameters);
    void MeasureInputRates();
    // Takes the newest frame of slot k's source into the renderer; true when
    // the slot shows a new frame. The slot's state, as Describe tells it,
    // is then the one the context's host frame judges the source by, until
    // the next host frame.
    bool Poll(int k);
    // Arrival of the newest frame slot k took (0: none).
    std::int64_t LastFrameTime(int k) const;
    // True when slot k is bound to a device.
    bool Assigned(int k) const;
    // Bit k: slot k (k < n) is bound to a device.
    std::uint32_t AssignedMask(int n) const;
    // The views of all slots at `now`. The source's status text is read
    // for the texts that may show it: a live slot's label, and the
    // statistics line of slot `statusSlot` (-1: none).
    void Describe(std::array<SlotView, kMaxCameras>& views, std::int64_t now, int statusSlot);

private:
    friend struct ::ZelvaneSDIAccess;

    // A device listed under a number at some time in the instance's life.
    struct KnownDevice {
        std::string id;
        std::string name;
        std::string kind;
    };

    zelvane::CaptureHub& Hub() const;
    // InputState (as i32) to show for slot k.
    std::int32_t SlotInputState(int k);
    // Records slot k's state as its context's host frame judges it (Poll).
    void TellHostFrameState(int k);
    // The display name of slot k.
    const std::string& DisplayName(int k) const;
    // Points into `devices_` or `deviceNumbers_` (valid until the next
    // RefreshDeviceList), null for none.
    const std::string* FindSlotDevice(int k, float v) const;
    void ForgetUnusedDeviceNames(const std::array<float, kMaxCameras>& chosen);
    const KnownDevice* FindKnownDevice(const std::string& id) const;
    // The one listed device of `absent`'s kind and name, or -1 (none, or
    // more than one).
    int FindLookAlike(const KnownDevice& absent) const;
    void MoveToLookAlike(int k, const KnownDevice& absent, int device, ParamValues& snapshot,
                         HostParameters& parameters);
    // Sets slot.autoFormatIndex for its source's current format list.
    void DecideAutoFormat(CameraSlot& slot);

    zelvane::CaptureHub* hub_; // null: CaptureHub::Instance()
    render::Renderer& renderer_;
    bool hubRegistered_ = false;

    std::vector<zelvane::DeviceInfo> devices_;
    std::string platformHint_; // with `devices_`: what to install when capture is missing
    std::map<std::int32_t, std::string> deviceNumbers_;
    std::int64_t deviceListVersion_ = -1;
    // Device number of devices_[i] (0 when none could be given).
    std::vector<std::int32_t> deviceNumberList_;
    // The device last listed under each number, while the number is listed,
    // chosen in a slot's Source value or followed by a slot, and for the last
    // kRememberedAwayDevices numbers that were none of these: "Offline: "
    // entries and absent chosen devices are named by their own number, never
    // by another device's name, and a moved device is recognised by its kind
    // and name.
    std::map<std::int32_t, KnownDevice> knownNumbers_;
    // When each number of knownNumbers_ was last listed, chosen or followed
    // (counts device-list changes).
    std::map<std::int32_t, std::uint64_t> deviceNumberSeen_;
    std::uint64_t deviceListChanges_ = 0;
    // Inputs of the last FollowDevices decision.
    std::int64_t followedListVersion_ = -1;
    int followedCount_ = -1;
    std::array<float, kMaxCameras> followedValues_{};

    std::array<CameraSlot, kMaxCameras> slots_;
    // The program source's format list version the "Format" list was built
    // for (-1: rebuild).
    std::int32_t formatsVersionSeen_ = -1;
    // Status texts the views point into.
    std::array<std::string, kMaxCameras> statusTexts_;
};

} // namespace plugin
