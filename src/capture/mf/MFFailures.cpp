#include "capture/mf/MFFailures.h"

#include <cstdint>

namespace zelvane {

InputState ClassifyFailure(HRESULT hr, InputState otherwise) {
    switch (static_cast<std::uint32_t>(hr)) {
    case static_cast<std::uint32_t>(MF_E_HW_MFT_FAILED_START_STREAMING):
    case static_cast<std::uint32_t>(MF_E_VIDEO_DEVICE_LOCKED):
    case static_cast<std::uint32_t>(MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED):
        return InputState::InUseElsewhere;
    case static_cast<std::uint32_t>(E_ACCESSDENIED):
        return InputState::AccessBlocked;
    default:
        return otherwise;
    }
}

const char* FailureText(InputState failure, const char* otherwise) {
    switch (failure) {
    case InputState::InUseElsewhere:
        return kTextInUse;
    case InputState::AccessBlocked:
        return kTextAccessBlocked;
    default:
        return otherwise;
    }
}

} // namespace zelvane
