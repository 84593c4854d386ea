// The plugin class: one instance per host clip, a small live switcher for up
// to eight cameras.
//
// Threads: every operation runs on the host's calling thread (its render
// thread, with the instance's GL context current for InitGL, ProcessOpenGL
// and DeInitGL). SetFloatParameter may also be called while another thread of
// the host processes frames; ParamValues is therefore guarded by paramMutex
// and boundMask is atomic. paramMutex and listMutex are never held together
// and never across a capture or hub call.
//
// Ownership: the instance holds one shared reference per bound slot source
// (given back with ReleaseSource in the destructor) and owns every GL object
// it created, from InitGL or first use until DeInitGL. The fields form the
// instance record and are public so that the renderer's free functions (which
// run inside ProcessOpenGL) can read and update them.
#pragma once

#include "capture/CaptureModel.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "plugin/CameraSlot.h"
#include "plugin/ParamValues.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zelvane {
class CaptureHub;
}
namespace render {
class PictureStore;
}

// Cached label texture of one slot (multiview tiles).
struct LabelCacheEntry {
    std::uint32_t texture = 0;
    std::int32_t width = 0; // of the label, at most textureWidth
    std::int32_t height = 0;
    std::int32_t textureWidth = 0; // of the texture's storage
    std::int32_t textureHeight = 0;
    std::string key;                  // text + colour tag it was rendered from
    std::vector<std::uint8_t> pixels; // reused by each re-render
};

class ZelvaneSDI : public CFFGLPlugin {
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
    // `serial` orders the "Cameras" values a rebuild is asked for: a request
    // older than the one the list was last built for is dropped, so two host
    // threads setting "Cameras" leave the list built for the later value.
    void RebuildCameraList(int count, bool notifyHost, std::uint64_t serial = 0);
    void RebuildSourceList(int k, float v);
    void RebuildFormatList();

    // --- Instance record ---
    std::mutex paramMutex;
    ParamValues params; // guarded by paramMutex
    bool hubRegistered = false;
    std::vector<zelvane::DeviceInfo> devices;
    std::map<std::int32_t, std::string> deviceNumbers;
    std::int64_t deviceListVersion = -1;
    std::array<CameraSlot, kMaxCameras> slots;
    std::int32_t programSlot = 0;
    bool selectionSettled = false;
    std::int32_t transitionKind = 0; // 0 none, 1 from old camera, 2 from a still
    std::int32_t transitionFrom = -1;
    std::int64_t transitionStart = 0;
    float transitionDuration = 0.0f;
    // Still buffers of the kind-2 fade.
    std::array<std::uint32_t, 2> stillFbo{};
    std::array<std::uint32_t, 2> stillTexture{};
    std::array<std::int32_t, 2> stillWidth{};
    std::array<std::int32_t, 2> stillHeight{};
    std::int32_t stillIndex = 0;
    std::int32_t formatsVersionSeen = -1;
    std::atomic<std::uint32_t> boundMask{0};
    std::mutex listMutex;
    std::int32_t cameraListCount = -1;  // guarded by listMutex
    std::uint64_t cameraListSerial = 0; // guarded by listMutex
    std::uint64_t camerasSerial = 0;    // guarded by paramMutex; counts "Cameras" values
    // Statistics line.
    std::uint32_t statsTexture = 0;
    std::int32_t statsTextureWidth = 0; // of the line, at most its storage's
    std::int32_t statsTextureHeight = 0;
    std::int32_t statsStorageWidth = 0;
    std::int32_t statsStorageHeight = 0;
    std::string statsKey;
    // Pixels of the statistics line, reused by each re-render (most frames
    // while the line is shown) so drawing it does not allocate.
    std::vector<std::uint8_t> statsPixels;
    std::vector<std::string> formatNames{"Auto"};
    std::array<LabelCacheEntry, kMaxCameras> labelCache;
    std::array<std::uint32_t, 8> statsQueries{};
    bool queriesCreated = false;
    std::int32_t statsFrame = 0;
    float gpuMs = -1.0f;
    float cpuMs = 0.0f;
    float latencyMs = -1.0f;
    FFGLScreenQuad screenQuad;
    FFGLShader compositeShader;
    FFGLShader unpackShader;
    // Camera pictures of this GL context, shared with the other instances
    // in it; joined on the first upload, left in DeInitGL.
    render::PictureStore* pictureStore = nullptr;
    std::uint32_t slateTexture = 0;
    std::string slateKey;
    // The slate's pixels as last uploaded; a text change repaints its rows.
    std::vector<std::uint8_t> slatePixels;
    bool glReady = false;

private:
    zelvane::CaptureHub& Hub() const;
    // Like ResolveSlotDevice, without a copy: points into `devices` or
    // `deviceNumbers` (valid until the next RefreshDeviceList), null for none.
    const std::string* FindSlotDevice(int k, float v) const;
    // Value events on "Camera" and "Cam 1" ... "Cam 8" (the radio group).
    void RaiseSelectionEvents();
    // Stores "Format" under paramMutex and raises its value event.
    void PublishFormatValue(std::int32_t formatIndex);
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
    void FoldLatency(const CameraSlot& slot);

    zelvane::CaptureHub* hub_ = nullptr; // null: CaptureHub::Instance()
    // Device number of devices[i] (0 when none could be given).
    std::vector<std::int32_t> deviceNumberList_;
    // The name of the device last listed under each number, for as long as
    // the instance lives: "Offline: " entries and absent chosen devices are
    // named by their own number, never by another device's name.
    std::map<std::int32_t, std::string> deviceNumberNames_;
};
