// The instance's parameters as the host sees them: the table of thirty
// parameters, their current values, and the element lists that change while
// the plugin runs ("Camera", the eight input lists, "Format").
//
// Threads: the only part of the instance that host threads touch. Set, Get
// and AnnounceHost run on any host thread, also while another host thread
// draws a frame; the other operations run on the render thread.
//
// Ownership: the values (`params`, guarded by paramMutex), the "Camera" list
// state (guarded by listMutex), the mask of bound cameras (atomic, written by
// the render thread for "Next Camera"), and the lists last given to the host
// (render thread). paramMutex and listMutex are never held together, and
// neither is held while the host is told anything (ParameterHost).
//
// Calls: only ParameterHost, the instance's link to the SDK's parameter
// records. The frame works on a copy of the values (TakeSnapshot).
#pragma once

#include "capture/CaptureModel.h"
#include "common/ThreadSafety.h"
#include "ffgl/FFGL.h"
#include "plugin/ParamValues.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ZelvaneSDIAccess;

namespace plugin {

// What HostParameters tells the host through the SDK's parameter records
// (the instance implements it by forwarding to its base class).
class ParameterHost {
public:
    virtual void DeclareOption(FFUInt32 index, const char* name, FFUInt32 elementCount,
                               float defaultValue) = 0;
    virtual void DeclareElement(FFUInt32 index, FFUInt32 element, const char* name,
                                float value) = 0;
    virtual void DeclareSwitch(FFUInt32 index, const char* name, FFUInt32 type,
                               bool defaultValue) = 0;
    virtual void DeclareRange(FFUInt32 index, const char* name, float defaultValue, float min,
                              float max) = 0;
    virtual void ShowParameter(FFUInt32 index, bool visible, bool notifyHost) = 0;
    virtual void PublishElements(FFUInt32 index, const std::vector<std::string>& names,
                                 const std::vector<float>& values, bool notifyHost) = 0;
    virtual void RaiseValueEvent(FFUInt32 index) = 0;

protected:
    ~ParameterHost() = default;
};

class HostParameters {
public:
    // Declares the table and the initial lists ("Cam 1" ... "Cam 4" shown).
    // Touches neither the capture hub nor OpenGL: the SDK also builds a
    // private instance just to answer the host's parameter queries.
    explicit HostParameters(ParameterHost& host);
    HostParameters(const HostParameters&) = delete;
    HostParameters& operator=(const HostParameters&) = delete;

    // --- Host threads ---
    FFResult Set(FFUInt32 index, float value) ZELVANE_EXCLUDES(paramMutex, listMutex);
    float Get(FFUInt32 index) ZELVANE_EXCLUDES(paramMutex);
    // The host's name as it announced itself (FF_SET_HOSTINFO); the frame
    // sees it from its next snapshot on.
    void AnnounceHost(const char* name) ZELVANE_EXCLUDES(paramMutex);

    // --- Render thread ---
    // The values for one frame; clears the one-shot requests and takes the
    // host's name when it announced a new one.
    ParamValues TakeSnapshot() ZELVANE_EXCLUDES(paramMutex);
    // The host's name as of the last snapshot.
    std::string_view HostName() const { return hostName_; }
    std::array<float, kMaxCameras> SourceValues() ZELVANE_EXCLUDES(paramMutex);
    // Cameras with a device (bit k: slot k), for "Next Camera".
    void SetBoundMask(std::uint32_t mask) { boundMask.store(mask); }
    // A "Camera" value beyond the count: camera 1 goes on program.
    void ResetCamera() ZELVANE_EXCLUDES(paramMutex);
    // Value events on "Camera" and "Cam 1" ... "Cam 8" (the radio group).
    void RaiseSelectionEvents();
    // Stores "Format" and raises its value event.
    void PublishFormatValue(std::int32_t formatIndex) ZELVANE_EXCLUDES(paramMutex);
    // Slot k's Source value becomes `replacement` (a moved device's new
    // number) unless the host set another value since `expected`; raises
    // its value event. True when stored.
    bool ReplaceSourceValue(int k, float expected, float replacement) ZELVANE_EXCLUDES(paramMutex);
    // Slot k's input list for Source value `v`: "Auto", "Off", each listed
    // device with a number (`numbers` runs parallel to `devices`, 0 = none),
    // and, when `offlineDevice` is set, the "Offline: " entry of a chosen
    // device that is not listed. Published only when it changed.
    void PublishInputList(int k, float v, std::span<const zelvane::DeviceInfo> devices,
                          std::span<const std::int32_t> numbers,
                          std::optional<std::string_view> offlineDevice);
    // The "Format" list of the program camera's `formats` (its source's list,
    // empty for none) with its choice `formatIndex`. Published only when it
    // changed.
    void PublishFormatList(std::vector<std::string> formats, std::int32_t formatIndex);

    // `serial` orders the "Cameras" values a rebuild is asked for: a request
    // older than the one the list was last built for is dropped, so two host
    // threads setting "Cameras" leave the list built for the later value.
    void RebuildCameraList(int count, bool notifyHost, std::uint64_t serial = 0)
        ZELVANE_EXCLUDES(listMutex);

private:
    ParameterHost& host_;

    zelvane::Mutex paramMutex;
    ParamValues params ZELVANE_GUARDED_BY(paramMutex);
    // Counts "Cameras" values, to order their list rebuilds.
    std::uint64_t camerasSerial ZELVANE_GUARDED_BY(paramMutex) = 0;
    // The host's name as announced, and how many times it was announced.
    std::string announcedHostName_ ZELVANE_GUARDED_BY(paramMutex);
    std::uint64_t hostNameSerial_ ZELVANE_GUARDED_BY(paramMutex) = 0;
    std::uint64_t hostNameSeen_ = 0; // render thread
    std::string hostName_;           // render thread

    zelvane::Mutex listMutex;
    std::int32_t cameraListCount ZELVANE_GUARDED_BY(listMutex) = -1;
    std::uint64_t cameraListSerial ZELVANE_GUARDED_BY(listMutex) = 0;

    // Written by the render thread, read by "Next Camera".
    std::atomic<std::uint32_t> boundMask{0};

    // The lists last given to the host (render thread; the constructor
    // writes the first ones).
    std::array<std::vector<std::string>, kMaxCameras> sourceNames_;
    std::array<std::vector<float>, kMaxCameras> sourceElementValues_;
    std::vector<std::string> formatNames_{"Auto"};

    friend struct ::ZelvaneSDIAccess;
};

} // namespace plugin
