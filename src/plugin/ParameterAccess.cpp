// The host's parameter operations. They run on the host's calling thread,
// possibly while another host thread processes frames: ParamValues is only
// touched under paramMutex, boundMask is read atomically, and the camera list
// and the parameter events are changed after paramMutex is released.
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"

#include <algorithm>
#include <cmath>

namespace {

// Mathematical modulo for the camera walk (c may be any stored value).
int Wrap(int value, int count) {
    const int r = value % count;
    return r < 0 ? r + count : r;
}

// The camera "Next Camera" moves to from camera c, given the bound cameras.
int NextCamera(int c, int count, std::uint32_t boundMask) {
    if (boundMask == 0) {
        return Wrap(c + 1, count);
    }
    for (int step = 1; step <= count; ++step) {
        const int candidate = Wrap(c + step, count);
        if ((boundMask >> candidate) & 1u) {
            return candidate;
        }
    }
    return c;
}

} // namespace

FFResult ZelvaneSDI::SetFloatParameter(FFUInt32 index, float value) {
    if (index >= kParamCount) {
        return FF_FAIL;
    }
    // A NaN has no meaning for any parameter: it changes nothing and is
    // reported as refused.
    if (std::isnan(value)) {
        return FF_FAIL;
    }

    bool selectionChanged = false;
    int newCameraCount = 0; // > 0: rebuild the "Camera" list for it
    std::uint64_t camerasOrder = 0;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        ParamValues& p = params;
        const bool pressed = plugin::IsPressed(value);
        const int count = plugin::CameraCount(p.camerasValue);
        switch (index) {
        case kParamCameras: {
            newCameraCount = plugin::CameraCount(value);
            p.camerasValue = static_cast<float>(newCameraCount);
            camerasOrder = ++camerasSerial;
            if (plugin::IntegerPart(p.cameraValue) >= newCameraCount) {
                p.cameraValue = 0.0f;
                selectionChanged = true;
            }
            break;
        }
        case kParamCamera: {
            const float stored = plugin::LimitOptionValue(value);
            selectionChanged = plugin::IntegerPart(stored) != plugin::IntegerPart(p.cameraValue);
            p.cameraValue = stored;
            break;
        }
        case kParamNextCamera:
            if (pressed) {
                const int c = plugin::IntegerPart(p.cameraValue);
                p.cameraValue = static_cast<float>(NextCamera(c, count, boundMask.load()));
                p.selectionTouched = true;
                selectionChanged = true;
            }
            break;
        case kParamView:
            p.viewValue = plugin::LimitOptionValue(value);
            break;
        case kParamTransition:
            p.transitionValue = plugin::LimitOptionValue(value);
            break;
        case kParamFadeTime:
            p.fadeTime = std::clamp(value, 0.0f, 2.0f);
            break;
        case kParamRefreshInputs:
            if (pressed) {
                p.refreshRequested = true;
            }
            break;
        case kParamFormat:
            // Kept as an index: below 0 is automatic, beyond the limit would
            // only pad the Format list.
            p.formatValue = std::clamp(value, 0.0f, static_cast<float>(plugin::kMaxFormatIndex));
            p.formatTouched = true;
            break;
        case kParamResize:
            p.resizeValue = plugin::LimitOptionValue(value);
            break;
        case kParamFlipH:
            p.flipH = pressed;
            break;
        case kParamFlipV:
            p.flipV = pressed;
            break;
        case kParamDeinterlace:
            p.deinterlaceValue = plugin::LimitOptionValue(value);
            break;
        case kParamSignalLoss:
            p.signalLossValue = plugin::LimitOptionValue(value);
            break;
        case kParamShowStats:
            p.showStats = pressed;
            break;
        default:
            if (index >= kParamCam1 && index < kParamCam1 + kMaxCameras) {
                const int camera = static_cast<int>(index - kParamCam1); // 0-based
                if (pressed && camera < count) {
                    selectionChanged = plugin::IntegerPart(p.cameraValue) != camera;
                    p.cameraValue = static_cast<float>(camera);
                }
                p.selectionTouched = true;
            } else if (index >= kParamCam1Source && index < kParamCam1Source + kMaxCameras) {
                // Not checked against the list: a device number restored
                // while its device is absent is kept (shown as "Offline: ").
                p.sourceValues[index - kParamCam1Source] = plugin::LimitOptionValue(value);
            }
            break;
        }
    }

    if (newCameraCount > 0) {
        RebuildCameraList(newCameraCount, true, camerasOrder);
    }
    if (selectionChanged) {
        RaiseSelectionEvents();
    }
    return FF_SUCCESS;
}

float ZelvaneSDI::GetFloatParameter(FFUInt32 index) {
    std::lock_guard<std::mutex> lock(paramMutex);
    const ParamValues& p = params;
    switch (index) {
    case kParamCameras:
        return p.camerasValue;
    case kParamCamera:
        return std::trunc(p.cameraValue);
    case kParamNextCamera:
    case kParamRefreshInputs:
        return 0.0f;
    case kParamView:
        return p.viewValue;
    case kParamTransition:
        return p.transitionValue;
    case kParamFadeTime:
        return p.fadeTime;
    case kParamFormat:
        return p.formatValue;
    case kParamResize:
        return p.resizeValue;
    case kParamFlipH:
        return p.flipH ? 1.0f : 0.0f;
    case kParamFlipV:
        return p.flipV ? 1.0f : 0.0f;
    case kParamDeinterlace:
        return p.deinterlaceValue;
    case kParamSignalLoss:
        return p.signalLossValue;
    case kParamShowStats:
        return p.showStats ? 1.0f : 0.0f;
    default:
        if (index >= kParamCam1 && index < kParamCam1 + kMaxCameras) {
            const float camera = static_cast<float>(index - kParamCam1);
            return std::trunc(p.cameraValue) == camera ? 1.0f : 0.0f;
        }
        if (index >= kParamCam1Source && index < kParamCam1Source + kMaxCameras) {
            return p.sourceValues[index - kParamCam1Source];
        }
        return 0.0f;
    }
}

FFResult ZelvaneSDI::SetTextParameter(FFUInt32, const char*) {
    return FF_FAIL;
}

char* ZelvaneSDI::GetTextParameter(FFUInt32) {
    // No parameter is of text type; the host gets an empty text it must not
    // write to.
    static char empty[1] = {'\0'};
    return empty;
}

void ZelvaneSDI::RaiseSelectionEvents() {
    RaiseParamEvent(kParamCamera, FF_EVENT_FLAG_VALUE);
    for (int k = 0; k < kMaxCameras; ++k) {
        RaiseParamEvent(kParamCam1 + k, FF_EVENT_FLAG_VALUE);
    }
}

void ZelvaneSDI::PublishFormatValue(std::int32_t formatIndex) {
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        params.formatValue = static_cast<float>(formatIndex);
    }
    RaiseParamEvent(kParamFormat, FF_EVENT_FLAG_VALUE);
}
