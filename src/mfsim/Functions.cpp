// The Media Foundation creation functions of the stand-in.
#include "Capture.h"

#include <thread>

using namespace mfsim;
using namespace mfsim::detail;

namespace {

HRESULT TakeWorldFault(World& world, WorldFault fault, HRESULT fallback) {
    FaultSlot& slot = world.worldFaults[static_cast<std::size_t>(fault)];
    if (slot.remaining == 0) {
        return S_OK;
    }
    if (slot.remaining > 0) {
        --slot.remaining;
    }
    return FAILED(slot.result) ? slot.result : fallback;
}

} // namespace

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
    if (ppMFAttributes == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT hr = CheckPlatformCall(); FAILED(hr)) {
        return hr;
    }
    World& world = TheWorld();
    {
        std::lock_guard lock(world.mutex);
        if (const HRESULT hr =
                TakeWorldFault(world, WorldFault::CreateAttributesFails, E_OUTOFMEMORY);
            FAILED(hr)) {
            return hr;
        }
        ++world.stats.attributeStores;
    }
    *ppMFAttributes = new Com<AttributesObject>();
    return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    if (ppMFType == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT hr = CheckPlatformCall(); FAILED(hr)) {
        return hr;
    }
    *ppMFType = new Com<MediaTypeObject>();
    return S_OK;
}

HRESULT MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate,
                            UINT32* pcSourceActivate) {
    if (pAttributes == nullptr || pppSourceActivate == nullptr || pcSourceActivate == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT hr = CheckPlatformCall(); FAILED(hr)) {
        return hr;
    }
    GUID sourceType = GUID_NULL;
    if (FAILED(pAttributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &sourceType))) {
        return E_INVALIDARG;
    }
    // Realism::enumerationDelay: the listing itself takes time.
    std::this_thread::sleep_for(GetRealism().enumerationDelay);

    struct Entry {
        std::optional<std::u16string> name;
        std::optional<std::u16string> link;
    };
    std::vector<Entry> entries;
    World& world = TheWorld();
    {
        std::lock_guard lock(world.mutex);
        if (const HRESULT hr = TakeWorldFault(world, WorldFault::EnumFails, E_FAIL); FAILED(hr)) {
            return hr;
        }
        ++world.stats.enumerations;
        world.statsChanged.notify_all();
        if (sourceType == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
            for (const auto& device : world.devices) {
                if (device->plugged) {
                    entries.push_back(
                        {device->deviceSpec.friendlyName, device->deviceSpec.symbolicLink});
                }
            }
        }
    }

    if (entries.empty()) {
        *pppSourceActivate = nullptr;
        *pcSourceActivate = 0;
        return S_OK;
    }
    // An array of interface pointers, sized as such.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    auto** array = static_cast<IMFActivate**>(AllocTaskMem(entries.size() * sizeof(IMFActivate*)));
    if (array == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* activate = new Com<ActivateObject>();
        AttributeStore& store = activate->Store();
        store.Set(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                  MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        if (entries[i].name) {
            store.Set(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, *entries[i].name);
        }
        if (entries[i].link) {
            store.Set(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, *entries[i].link);
        }
        array[i] = activate;
    }
    *pppSourceActivate = array;
    *pcSourceActivate = static_cast<UINT32>(entries.size());
    return S_OK;
}

HRESULT MFCreateDeviceSource(IMFAttributes* pAttributes, IMFMediaSource** ppSource) {
    if (pAttributes == nullptr || ppSource == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT hr = CheckPlatformCall(); FAILED(hr)) {
        return hr;
    }
    GUID sourceType = GUID_NULL;
    if (const HRESULT hr = pAttributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &sourceType);
        FAILED(hr)) {
        return hr;
    }
    if (sourceType != MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
        return E_INVALIDARG;
    }
    WCHAR* text = nullptr;
    if (const HRESULT hr = pAttributes->GetAllocatedString(
            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &text, nullptr);
        FAILED(hr)) {
        return hr;
    }
    const std::u16string link(text);
    CoTaskMemFree(text);
    // Realism::deviceCreationDelay: the call blocks, and nothing ends it early.
    std::this_thread::sleep_for(GetRealism().deviceCreationDelay);

    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    std::shared_ptr<Device> chosen;
    for (const auto& device : world.devices) {
        if (device->deviceSpec.symbolicLink == link &&
            (!chosen || (!chosen->plugged && device->plugged))) {
            chosen = device;
        }
    }
    if (!chosen) {
        return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    }
    ++chosen->stats.openAttempts;
    world.statsChanged.notify_all();
    if (!chosen->plugged) {
        return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    }
    if (const HRESULT hr = TakeFault(*chosen, Fault::OpenRefused); FAILED(hr)) {
        return hr;
    }
    if (chosen->deviceSpec.exclusive && chosen->stats.openSources > 0) {
        return MF_E_HW_MFT_FAILED_START_STREAMING;
    }
    ++chosen->stats.opens;
    ++chosen->stats.openSources;
    chosen->stats.maxOpenSources =
        std::max(chosen->stats.maxOpenSources, chosen->stats.openSources);
    *ppSource = new Com<MediaSourceImpl>(chosen, chosen->generation);
    return S_OK;
}

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* pMediaSource,
                                            IMFAttributes* pAttributes,
                                            IMFSourceReader** ppSourceReader) {
    if (pMediaSource == nullptr || ppSourceReader == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT hr = CheckPlatformCall(); FAILED(hr)) {
        return hr;
    }
    auto* source = dynamic_cast<MediaSourceImpl*>(pMediaSource);
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    if (!source->CheckAlive()) {
        return E_UNEXPECTED;
    }
    ReaderSettings settings;
    if (pAttributes != nullptr) {
        settings.attributesGiven = true;
        UINT32 value = 0;
        settings.videoProcessing =
            SUCCEEDED(pAttributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &value)) &&
            value != 0;
        value = 0;
        settings.convertersDisabled =
            SUCCEEDED(pAttributes->GetUINT32(MF_READWRITE_DISABLE_CONVERTERS, &value)) &&
            value != 0;
        value = 0;
        settings.lowLatency =
            SUCCEEDED(pAttributes->GetUINT32(MF_LOW_LATENCY, &value)) && value != 0;
    }

    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (source->IsShutDownLocked()) {
        return MF_E_SHUTDOWN;
    }
    if (source->DeviceLostLocked()) {
        return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    }
    Device& device = source->GetDevice();
    if (const HRESULT hr = TakeFault(device, Fault::ReaderRefused); FAILED(hr)) {
        return hr;
    }
    ++device.stats.readersCreated;
    device.stats.lastReader = settings;
    device.stats.nativeTypeSet = -1;
    device.stats.rgb32Output = false;
    world.statsChanged.notify_all();
    *ppSourceReader = new Com<ReaderImpl>(pMediaSource, source, settings);
    return S_OK;
}
