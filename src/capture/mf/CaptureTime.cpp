#include "capture/mf/CaptureTime.h"

#include "capture/mf/MFLibrary.h"

namespace zelvane {

std::int64_t MapDeviceStamp(std::uint64_t deviceStamp, std::int64_t systemNow,
                            std::int64_t arrivalNs) {
    if (deviceStamp > static_cast<std::uint64_t>(INT64_MAX)) {
        return arrivalNs;
    }
    const std::int64_t stamp = static_cast<std::int64_t>(deviceStamp);
    if (systemNow < stamp || systemNow - stamp > kMaxCaptureAgeNs / 100) {
        return arrivalNs;
    }
    return arrivalNs - (systemNow - stamp) * 100;
}

std::int64_t CaptureTimeNs(IMFSample* sample, std::int64_t arrivalNs) {
    if (sample == nullptr) {
        return arrivalNs;
    }
    UINT64 stamp = 0;
    if (FAILED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp))) {
        return arrivalNs;
    }
    return MapDeviceStamp(stamp, MF().MFGetSystemTime(), arrivalNs);
}

} // namespace zelvane
