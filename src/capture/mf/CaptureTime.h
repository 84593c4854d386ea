// When a delivered sample was captured, on the project's steady clock.
//
// A capture device's media source stamps each sample with
// MFSampleExtension_DeviceTimestamp: the capture moment in 100 ns units of
// the clock MFGetSystemTime reads (the system's performance counter). The
// sample time proper (IMFSample::GetSampleTime, ReadSample's time stamp)
// counts from the start of streaming and says nothing about the clock. The
// stamp's age on that clock, read at once, is subtracted from the steady
// clock's reading of the same moment.
//
// Pure function of its arguments and the two clocks; any thread.
#pragma once

#include "capture/mf/MFPlatform.h"

#include <cstdint>

namespace zelvane {

// A stamp older than this (or from the future) is not believed: such a
// device does not stamp on the system's clock.
inline constexpr std::int64_t kMaxCaptureAgeNs = 5'000'000'000;

// The capture moment of `sample` in steady ns, given `arrivalNs`, the steady
// reading taken when its copy finished; `arrivalNs` itself when the sample
// is null, has no device stamp, or has one that is not believable.
std::int64_t CaptureTimeNs(IMFSample* sample, std::int64_t arrivalNs);

// The same rule on raw numbers: `deviceStamp` and `systemNow` in 100 ns of
// the device clock.
std::int64_t MapDeviceStamp(std::uint64_t deviceStamp, std::int64_t systemNow,
                            std::int64_t arrivalNs);

} // namespace zelvane
