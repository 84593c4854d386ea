#include "capture/mf/MFDeviceList.h"

#include "capture/mf/ActivateArray.h"
#include "capture/mf/ComRef.h"
#include "capture/mf/DeviceKinds.h"
#include "capture/mf/MFLibrary.h"

namespace zelvane {
namespace {

constexpr std::string_view kIdPrefix = "mf:";

// Releases a string the platform allocated with CoTaskMemAlloc.
struct TaskString {
    WCHAR* text = nullptr;
    TaskString() = default;
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(text); }
};

DeviceInfo Describe(const WCHAR* friendlyName, const WCHAR* symbolicLink) {
    const std::string name = friendlyName != nullptr ? WideToUtf8(friendlyName) : "Camera";
    const DeviceKind family = ClassifyDevice(name);
    DeviceInfo device;
    device.id = std::string(kIdPrefix) + WideToUtf8(symbolicLink);
    device.kind = family.kind;
    device.name = device.kind + ": " + name;
    device.isVirtual = family.isVirtual;
    device.autoSkip = family.autoSkip;
    device.backendIndex = -1;
    return device;
}

} // namespace

WString Utf8ToWide(const std::string& text) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (needed <= 1) {
        return {};
    }
    WString wide(static_cast<std::size_t>(needed) - 1, WCHAR{});
    // The terminator lands on the string's own terminating element.
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), needed) <= 0) {
        return {};
    }
    return wide;
}

std::string WideToUtf8(const WCHAR* text) {
    if (text == nullptr) {
        return {};
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(needed) - 1, '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), needed, nullptr, nullptr) <= 0) {
        return {};
    }
    return narrow;
}

std::vector<DeviceInfo> ListVideoDevices() {
    std::vector<DeviceInfo> devices;
    ComRef<IMFAttributes> filter;
    if (FAILED(MF().MFCreateAttributes(filter.Put(), 1)) || !filter) {
        return devices;
    }
    filter->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    // Owns the array and every entry not yet taken, so that an exception
    // while describing one device (allocation) releases all of them.
    ActivateArray activates;
    if (FAILED(
            MF().MFEnumDeviceSources(filter.Get(), activates.PutArray(), activates.PutCount()))) {
        return devices;
    }
    for (UINT32 i = 0; i < activates.Count(); ++i) {
        ComRef<IMFActivate> activate(activates.Take(i));
        if (!activate) {
            continue;
        }
        TaskString friendlyName;
        TaskString symbolicLink;
        UINT32 length = 0;
        // A failed read leaves the pointer null; that is all that is checked.
        activate->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &friendlyName.text,
                                     &length);
        activate->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                     &symbolicLink.text, &length);
        if (symbolicLink.text == nullptr) {
            continue;
        }
        devices.push_back(Describe(friendlyName.text, symbolicLink.text));
    }
    return devices;
}

bool IsDevicePresent(const WString& symbolicLink) {
    for (const DeviceInfo& device : ListVideoDevices()) {
        if (Utf8ToWide(device.id.substr(kIdPrefix.size())) == symbolicLink) {
            return true;
        }
    }
    return false;
}

} // namespace zelvane
