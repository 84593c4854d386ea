// Device listing through MFEnumDeviceSources: order, strings, missing
// attributes, plug state and the enumeration faults.
#include "SimTestSupport.h"

#include <optional>

namespace mfsim::test {
namespace {

struct Listed {
    std::optional<std::u16string> name;
    std::optional<std::u16string> link;
};

// Lists the devices the way the capture code does, freeing everything.
HRESULT List(std::vector<Listed>& out,
             const GUID& sourceType = MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
    Ref<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.Out(), 1);
    if (FAILED(hr)) {
        return hr;
    }
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, sourceType);
    IMFActivate** devices = nullptr;
    UINT32 count = 99;
    hr = MFEnumDeviceSources(attributes.Get(), &devices, &count);
    if (FAILED(hr)) {
        return hr;
    }
    if (count == 0) {
        EXPECT_EQ(devices, nullptr);
    }
    for (UINT32 i = 0; i < count; ++i) {
        Listed entry;
        for (auto [key, field] :
             {std::pair{&MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &entry.name},
              std::pair{&MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &entry.link}}) {
            WCHAR* text = nullptr;
            UINT32 length = 12345;
            if (SUCCEEDED(devices[i]->GetAllocatedString(*key, &text, &length))) {
                EXPECT_EQ(length, std::u16string(text).size());
                *field = std::u16string(text);
            } else {
                EXPECT_EQ(text, nullptr) << "a failed read leaves the pointer as it was";
                EXPECT_EQ(length, 12345u);
            }
            CoTaskMemFree(text);
        }
        out.push_back(entry);
        devices[i]->Release();
    }
    CoTaskMemFree(devices);
    return S_OK;
}

class Enumeration : public SimTest {};

TEST_F(Enumeration, ListsPluggedDevicesInTheOrderTheyWereAddedWithTheirExactStrings) {
    DeviceSpec noName = Camera(u"", u"\\\\?\\usb#noname");
    noName.friendlyName.reset();
    DeviceSpec noLink = Camera(u"Linkless", u"");
    noLink.symbolicLink.reset();
    AddDevice(Camera(u"Zeta Cam", u"\\\\?\\usb#zeta"));
    AddDevice(Camera(u"\u00C9cran \u6444\u50CF \U0001F3A5", u"\\\\?\\usb#\u00E9"));
    AddDevice(noName);
    AddDevice(noLink);
    AddDevice(Camera(u"Zeta Cam", u"\\\\?\\usb#zeta")); // duplicates stay duplicates

    std::vector<Listed> listed;
    ASSERT_EQ(List(listed), S_OK);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].name, u"Zeta Cam");
    EXPECT_EQ(listed[0].link, u"\\\\?\\usb#zeta");
    EXPECT_EQ(listed[1].name, u"\u00C9cran \u6444\u50CF \U0001F3A5");
    EXPECT_EQ(listed[1].link, u"\\\\?\\usb#\u00E9");
    EXPECT_EQ(listed[2].name, std::nullopt);
    EXPECT_EQ(listed[2].link, u"\\\\?\\usb#noname");
    EXPECT_EQ(listed[3].name, u"Linkless");
    EXPECT_EQ(listed[3].link, std::nullopt);
    EXPECT_EQ(listed[4].link, listed[0].link);
    EXPECT_EQ(GetWorldStats().enumerations, 1u);
}

TEST_F(Enumeration, AnEmptyWorldListsNothingWithANullArray) {
    std::vector<Listed> listed;
    EXPECT_EQ(List(listed), S_OK);
    EXPECT_TRUE(listed.empty());
}

TEST_F(Enumeration, OnlyVideoCaptureIsListed) {
    AddDevice(Camera(u"Cam", u"link"));
    const GUID otherSourceType{0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::vector<Listed> listed;
    EXPECT_EQ(List(listed, otherSourceType), S_OK);
    EXPECT_TRUE(listed.empty());
}

TEST_F(Enumeration, UnpluggedDevicesLeaveTheListAndComeBackAtTheirPlace) {
    const DeviceId a = AddDevice(Camera(u"A", u"a"));
    const DeviceId b = AddDevice(Camera(u"B", u"b"));
    AddDevice(Camera(u"C", u"c"));
    std::vector<Listed> listed;

    ASSERT_TRUE(Unplug(b));
    ASSERT_EQ(List(listed), S_OK);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name, u"C");

    ASSERT_TRUE(Plug(b));
    listed.clear();
    ASSERT_EQ(List(listed), S_OK);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, u"B");

    ASSERT_TRUE(RemoveDevice(a));
    EXPECT_FALSE(RemoveDevice(a));
    EXPECT_FALSE(Plug(a));
    listed.clear();
    ASSERT_EQ(List(listed), S_OK);
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_FALSE(GetDeviceStats(a).exists);
}

TEST_F(Enumeration, InjectedFailuresHitTheNextCallsOnlyAndUseTheirCode) {
    AddDevice(Camera(u"A", u"a"));
    std::vector<Listed> listed;

    InjectWorldFault(WorldFault::CreateAttributesFails, 1);
    EXPECT_EQ(List(listed), E_OUTOFMEMORY);
    InjectWorldFault(WorldFault::EnumFails, 2, MF_E_SHUTDOWN);
    EXPECT_EQ(List(listed), MF_E_SHUTDOWN);
    EXPECT_EQ(List(listed), MF_E_SHUTDOWN);
    EXPECT_EQ(List(listed), S_OK);
    EXPECT_EQ(listed.size(), 1u);

    InjectWorldFault(WorldFault::EnumFails, kAlways, S_FALSE); // a success code is no failure
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(List(listed), E_FAIL);
    }
    InjectWorldFault(WorldFault::EnumFails, 0);
    EXPECT_EQ(List(listed), S_OK);
    EXPECT_EQ(GetWorldStats().enumerations, 2u);
}

TEST_F(Enumeration, AttributeStoresAreTypedAndReportMissingKeys) {
    Ref<IMFAttributes> store;
    ASSERT_EQ(MFCreateAttributes(store.Out(), 1), S_OK);
    ASSERT_EQ(store->SetUINT32(MF_LOW_LATENCY, 7), S_OK);
    ASSERT_EQ(store->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{1920} << 32) | 1080), S_OK);
    ASSERT_EQ(store->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, u"n"), S_OK);

    UINT32 u32 = 42;
    UINT64 u64 = 42;
    GUID guid = MF_MT_SUBTYPE;
    EXPECT_EQ(store->GetUINT32(MF_LOW_LATENCY, &u32), S_OK);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(store->GetUINT64(MF_MT_FRAME_SIZE, &u64), S_OK);
    EXPECT_EQ(u64 >> 32, 1920u);
    EXPECT_EQ(store->GetUINT32(MF_MT_FRAME_SIZE, &u32), MF_E_INVALIDTYPE);
    EXPECT_EQ(store->GetUINT64(MF_MT_FRAME_RATE, &u64), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(store->GetGUID(MF_MT_SUBTYPE, &guid), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(guid, MF_MT_SUBTYPE) << "outputs stay untouched on failure";
    EXPECT_EQ(store->GetUINT32(MF_LOW_LATENCY, nullptr), E_POINTER);
    EXPECT_EQ(store->SetString(MF_LOW_LATENCY, nullptr), E_POINTER);

    IMFMediaType* notAType = nullptr;
    EXPECT_EQ(store->QueryInterface(IID_IMFMediaType, reinterpret_cast<void**>(&notAType)),
              E_NOINTERFACE);
    EXPECT_EQ(notAType, nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(store->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);
}

} // namespace
} // namespace mfsim::test
