#include "MFWorldFixture.h"
#include "support/MFSourceProbe.h"

#include "capture/CaptureHub.h"
#include "capture/mf/MFDeviceList.h"
#include "plugin/library/BackendFactories.h"

#include <gtest/gtest.h>

namespace zelvane::mftest {
namespace {

using MFBackendTest = MFWorldTest;

TEST_F(MFBackendTest, EnumerateListsEveryDeviceInPlatformOrderWithItsFamily) {
    mfsim::AddDevice(Camera("HD Pro Webcam C920", "\\\\?\\usb#vid_046d&pid_082d#1"));
    mfsim::AddDevice(Camera("OBS Virtual Camera", "\\\\?\\root#obs#0000"));
    mfsim::AddDevice(Camera("DeckLink Mini Recorder", "\\\\?\\pci#bmd#1"));
    mfsim::DeviceSpec unnamed = Camera("", "\\\\?\\usb#unnamed");
    unnamed.friendlyName.reset();
    mfsim::AddDevice(unnamed);
    mfsim::DeviceSpec linkless = Camera("No Link Cam", "");
    linkless.symbolicLink.reset();
    mfsim::AddDevice(linkless);
    mfsim::AddDevice(Camera("Kamera \xC3\x84rger \xE6\x97\xA5", "\\\\?\\usb#\xC3\xA9t\xC3\xA9"));

    const std::vector<DeviceInfo> devices = backend.Enumerate();

    const struct {
        const char* id;
        const char* name;
        const char* kind;
        bool isVirtual;
        bool autoSkip;
    } expected[] = {
        {"mf:\\\\?\\usb#vid_046d&pid_082d#1", "USB: HD Pro Webcam C920", "USB", false, false},
        {"mf:\\\\?\\root#obs#0000", "Virtual: OBS Virtual Camera", "Virtual", true, false},
        {"mf:\\\\?\\pci#bmd#1", "Blackmagic: DeckLink Mini Recorder", "Blackmagic", false, true},
        {"mf:\\\\?\\usb#unnamed", "USB: Camera", "USB", false, false},
        {"mf:\\\\?\\usb#\xC3\xA9t\xC3\xA9", "USB: Kamera \xC3\x84rger \xE6\x97\xA5", "USB", false,
         false},
    };
    ASSERT_EQ(devices.size(), std::size(expected));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].id, expected[i].id);
        EXPECT_EQ(devices[i].name, expected[i].name);
        EXPECT_EQ(devices[i].kind, expected[i].kind);
        EXPECT_EQ(devices[i].isVirtual, expected[i].isVirtual);
        EXPECT_EQ(devices[i].autoSkip, expected[i].autoSkip);
        EXPECT_EQ(devices[i].backendIndex, -1);
    }
}

TEST_F(MFBackendTest, DuplicateNamesAndLinksAreAllListed) {
    mfsim::AddDevice(Camera("Cam", "link-a"));
    mfsim::AddDevice(Camera("Cam", "link-b"));
    mfsim::AddDevice(Camera("Other", "link-a"));

    const std::vector<DeviceInfo> devices = backend.Enumerate();

    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, devices[1].name);
    EXPECT_NE(devices[0].id, devices[1].id);
    EXPECT_EQ(devices[0].id, devices[2].id);
}

TEST_F(MFBackendTest, EnumerateWorksWhateverApartmentTheCallerIsIn) {
    mfsim::AddDevice(Camera("Cam", "link"));
    // A host render thread may live in a single-threaded apartment; the
    // listing runs on a thread of its own and is not affected.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(com));
    const std::vector<DeviceInfo> devices = backend.Enumerate();
    CoUninitialize();
    EXPECT_EQ(devices.size(), 1u);
    const mfsim::ThreadBalance balance = mfsim::CurrentThreadBalance();
    EXPECT_EQ(balance.com, 0);
    EXPECT_EQ(balance.mf, 0);
}

TEST_F(MFBackendTest, AFailingPlatformListingGivesAnEmptyList) {
    mfsim::AddDevice(Camera("Cam", "link"));
    for (mfsim::WorldFault fault :
         {mfsim::WorldFault::CreateAttributesFails, mfsim::WorldFault::EnumFails}) {
        mfsim::InjectWorldFault(fault, 1);
        EXPECT_TRUE(backend.Enumerate().empty());
        EXPECT_EQ(backend.Enumerate().size(), 1u) << "the fault hit only one listing";
    }
}

TEST_F(MFBackendTest, OpenAcceptsOnlyTheExactLowerCasePrefix) {
    const struct {
        const char* id;
        bool opens;
        const char16_t* link;
    } cases[] = {
        {"mf:", true, u""},
        {"mf:\\\\?\\usb#cam", true, u"\\\\?\\usb#cam"},
        {"mf:\xC3\xA9", true, u"\u00E9"},
        {"MF:\\\\?\\usb#cam", false, u""},
        {"Mf:abc", false, u""},
        {"ds:abc", false, u""},
        {"mf", false, u""},
        {"", false, u""},
        {" mf:abc", false, u""},
    };
    for (const auto& c : cases) {
        DeviceInfo device;
        device.id = c.id;
        std::shared_ptr<CaptureSource> source = backend.Open(device);
        ASSERT_EQ(source != nullptr, c.opens) << '"' << c.id << '"';
        if (source) {
            auto* mf = dynamic_cast<MFSource*>(source.get());
            ASSERT_NE(mf, nullptr);
            EXPECT_EQ(MFSourceProbe::SymbolicLink(*mf), WString(c.link)) << '"' << c.id << '"';
            EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));
            EXPECT_EQ(source->GetFormats(), std::vector<std::string>{"Auto"});
            EXPECT_EQ(source->GetFormatsVersion(), 0);
        }
    }
    EXPECT_TRUE(backend.NeedsPolling());
}

TEST_F(MFBackendTest, OpenTouchesNoDevice) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "link"));
    DeviceInfo device;
    device.id = "mf:link";
    std::shared_ptr<CaptureSource> source = backend.Open(device);
    ASSERT_NE(source, nullptr);
    source.reset();
    EXPECT_EQ(mfsim::GetDeviceStats(id).openAttempts, 0u);
}

TEST_F(MFBackendTest, TextConversionsRoundTripAndTreatNullAndEmptyAsEmpty) {
    const char* samples[] = {"plain", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                             "\xF0\x9F\x8E\xA5 cam" /* outside the BMP: a surrogate pair */};
    for (const char* sample : samples) {
        const WString wide = Utf8ToWide(sample);
        EXPECT_FALSE(wide.empty());
        EXPECT_EQ(WideToUtf8(wide.c_str()), sample);
    }
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x8E\xA5").size(), 2u);
    EXPECT_TRUE(Utf8ToWide("").empty());
    EXPECT_EQ(WideToUtf8(nullptr), "");
    const WString empty;
    EXPECT_EQ(WideToUtf8(empty.c_str()), "");
}

TEST_F(MFBackendTest, DevicePresenceComparesTheWholeLinkCaseSensitively) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "\\\\?\\USB#Cam\xC3\xA9"));
    mfsim::AddDevice(Camera("Cam 2", "other"));
    const struct {
        const char16_t* link;
        bool present;
    } cases[] = {
        {u"\\\\?\\USB#Cam\u00E9", true},   {u"other", true},
        {u"\\\\?\\usb#cam\u00E9", false},  {u"\\\\?\\USB#Cam", false},
        {u"\\\\?\\USB#Cam\u00E9 ", false}, {u"", false},
    };
    OnPlatformThread([&] {
        for (const auto& c : cases) {
            EXPECT_EQ(IsDevicePresent(WString(c.link)), c.present);
        }
        mfsim::Unplug(id);
        EXPECT_FALSE(IsDevicePresent(WString(cases[0].link)));
    });
}

// The production factory list through the real hub: the first factory
// yields no backend, so Media Foundation is the hub's only backend and its
// devices carry position 0.
TEST_F(MFBackendTest, TheProductionHubListsAndCapturesASimulatedDevice) {
    // Nobody marks the source as used: with the project clock standing still
    // the hub does not park it however slowly its first frame comes.
    testclock::Freeze();
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Elgato Cam Link 4K", "cam-link"));
    {
        CaptureHub hub(ProductionBackendFactories());
        hub.AddUser();
        const std::vector<DeviceInfo> devices = hub.GetDevices();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].id, "mf:cam-link");
        EXPECT_EQ(devices[0].name, "Elgato: Elgato Cam Link 4K");
        EXPECT_EQ(devices[0].backendIndex, 0);

        SourceLease source = hub.AcquireSource("mf:cam-link");
        ASSERT_NE(source, nullptr);
        CaptureFrame frame;
        EXPECT_TRUE(WaitUntil([&] { return source->GetFrame(frame); }));
        EXPECT_EQ(frame.width, 64);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
        hub.ReleaseSource(source);
        hub.RemoveUser();
    }
    EXPECT_EQ(mfsim::GetDeviceStats(id).openSources, 0u);
}

} // namespace
} // namespace zelvane::mftest
