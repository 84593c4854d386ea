// The discipline checks: every interface released exactly once, COM and
// Media Foundation start-ups paired per thread, CoTaskMem freed, sources
// shut down. Each check is proven by breaking the rule once.
#include "SimTestSupport.h"

#include <thread>

namespace mfsim::test {
namespace {

class DisciplineChecks : public SimTest {};

TEST_F(DisciplineChecks, LiveObjectsAreCountedPerKindUntilReleased) {
    AddDevice(Camera(u"Cam", u"cam"));
    const Discipline before = GetDiscipline();
    {
        Connection c = Open(u"cam");
        ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
        Read r = ReadOne(c.reader.Get());
        ASSERT_TRUE(r.sample);
        Ref<IMFMediaBuffer> buffer;
        ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
        const Discipline during = GetDiscipline();
        auto live = [&](ObjectKind kind) {
            const auto k = static_cast<std::size_t>(kind);
            return during.liveObjects[k] - before.liveObjects[k];
        };
        EXPECT_EQ(live(ObjectKind::MediaSource), 1);
        EXPECT_EQ(live(ObjectKind::SourceReader), 1);
        EXPECT_EQ(live(ObjectKind::Sample), 1);
        EXPECT_EQ(live(ObjectKind::Buffer), 1);
        EXPECT_NE(DisciplineProblems().find("live IMFSourceReader"), std::string::npos);
    }
    EXPECT_EQ(GetDiscipline().liveObjects, before.liveObjects);
}

TEST_F(DisciplineChecks, OverReleaseAndCallsOnReleasedObjectsAreCountedNotFatal) {
    IMFMediaType* type = nullptr;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    EXPECT_EQ(type->AddRef(), 2u);
    EXPECT_EQ(type->Release(), 1u);
    EXPECT_EQ(type->Release(), 0u);
    EXPECT_EQ(type->Release(), 0u); // one too many
    UINT32 value = 0;
    EXPECT_TRUE(FAILED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value)));
    EXPECT_EQ(type->AddRef(), 0u) << "a released object does not come back";

    const Discipline d = GetDiscipline();
    EXPECT_EQ(d.overReleases, 1u);
    EXPECT_EQ(d.callsOnReleased, 2u);
    EXPECT_NE(DisciplineProblems().find("Release on an already released object"),
              std::string::npos);
    Reset();
}

TEST_F(DisciplineChecks, TaskMemoryMustBeFreedOnceWithCoTaskMemFree) {
    AddDevice(Camera(u"Cam", u"cam"));
    Ref<IMFAttributes> attributes;
    ASSERT_EQ(MFCreateAttributes(attributes.Out(), 1), S_OK);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    ASSERT_EQ(MFEnumDeviceSources(attributes.Get(), &devices, &count), S_OK);
    ASSERT_EQ(count, 1u);
    WCHAR* name = nullptr;
    ASSERT_EQ(devices[0]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, nullptr),
              S_OK);
    devices[0]->Release();
    EXPECT_EQ(GetDiscipline().taskMemOutstanding, 2);

    CoTaskMemFree(name);
    CoTaskMemFree(devices);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(GetDiscipline().taskMemOutstanding, 0);
    CoTaskMemFree(name); // twice
    int local = 0;
    CoTaskMemFree(&local); // never handed out
    EXPECT_EQ(GetDiscipline().strayFrees, 2u);
    Reset();
}

TEST_F(DisciplineChecks, ASourceReleasedWithoutShutdownIsCountedUnlessAReaderShutItDown) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam"));
    {
        Connection c = Open(u"cam");
        ASSERT_EQ(c.readerResult, S_OK);
        c.reader.Reset(); // the reader shuts its source down when released
        EXPECT_EQ(GetDeviceStats(id).openSources, 0u);
        EXPECT_EQ(c.source->Shutdown(), MF_E_SHUTDOWN);
        c.source.Reset();
    }
    EXPECT_EQ(GetDiscipline().sourcesNotShutDown, 0u);

    Ref<IMFAttributes> attributes;
    ASSERT_EQ(MFCreateAttributes(attributes.Out(), 2), S_OK);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, u"cam");
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(MFCreateDeviceSource(attributes.Get(), &source), S_OK);
    EXPECT_EQ(GetDeviceStats(id).openSources, 1u);
    source->Release();
    EXPECT_EQ(GetDiscipline().sourcesNotShutDown, 1u);
    EXPECT_EQ(GetDeviceStats(id).openSources, 0u);
    Reset();
}

TEST_F(DisciplineChecks, LocksMustBePairedBeforeTheBufferGoes) {
    AddDevice(Camera(u"Cam", u"cam"));
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    Read r = ReadOne(c.reader.Get());
    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
    BYTE* base = nullptr;
    ASSERT_EQ(buffer->Lock(&base, nullptr, nullptr), S_OK);
    buffer.Reset();
    r.sample.Reset();
    const Discipline d = GetDiscipline();
    EXPECT_EQ(d.unlocksWithoutLock, 1u);
    EXPECT_EQ(d.buffersReleasedLocked, 1u);
    Reset();
}

TEST_F(DisciplineChecks, ComApartmentsFollowTheWindowsRules) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CurrentThreadBalance().com, 2) << "RPC_E_CHANGED_MODE is owed no CoUninitialize";
        CoUninitialize();
        CoUninitialize();
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(MFStartup(0x12345, MFSTARTUP_LITE), MF_E_BAD_STARTUP_VERSION);
        EXPECT_EQ(CurrentThreadBalance().com, 0);
        EXPECT_EQ(CurrentThreadBalance().mf, 0);
    }).join();
    const Discipline d = GetDiscipline();
    EXPECT_EQ(d.threadsEndedUnbalanced, 0u);
    EXPECT_EQ(d.unmatchedUninitialize, 0u);
}

TEST_F(DisciplineChecks, ThreadsThatEndUnbalancedOrCallWithoutStartupAreCounted) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
        // ends without MFShutdown and CoUninitialize
    }).join();
    std::thread([] {
        IMFAttributes* attributes = nullptr; // no COM, no MFStartup on this thread
        EXPECT_EQ(MFCreateAttributes(&attributes, 1), S_OK) << "another thread keeps MF started";
        attributes->Release();
        CoUninitialize();
        EXPECT_EQ(MFShutdown(), S_OK);
    }).join();
    const Discipline d = GetDiscipline();
    EXPECT_EQ(d.threadsEndedUnbalanced, 1u);
    EXPECT_EQ(d.callsWithoutCom, 1u);
    EXPECT_EQ(d.callsWithoutStartup, 1u);
    EXPECT_EQ(d.unmatchedUninitialize, 1u);
    EXPECT_EQ(d.unmatchedShutdown, 1u);
    Reset();
}

TEST(DisciplineWithoutPlatform, CreationFailsWhileNoThreadHasMediaFoundationStarted) {
    Reset();
    IMFAttributes* attributes = nullptr;
    EXPECT_EQ(MFCreateAttributes(&attributes, 1), MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_EQ(attributes, nullptr);
    IMFMediaType* type = nullptr;
    EXPECT_EQ(MFCreateMediaType(&type), MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_EQ(DisciplineProblems(), "");
}

} // namespace
} // namespace mfsim::test
