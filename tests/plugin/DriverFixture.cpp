#include "DriverFixture.h"

#include "plugin/DeviceNumbers.h"
#include "support/CaptureHubProbe.h"

namespace plugintest {

std::int32_t NumberOf(const std::string& id) {
    return plugin::HomeDeviceNumber(id);
}

void DriverTest::SetUp() {
    zelvane::testclock::Reset();
    zelvane::testclock::Freeze();
    std::string error;
    context = zelvane::testhost::GLContext::Create(kOutputWidth, kOutputHeight, &error);
    ASSERT_NE(context, nullptr) << error;
    family = std::make_shared<zelvane::fake::FakeDeviceFamily>("fake:");
    // Listed at once, not by a 3 s poll: tests say when devices change.
    family->needsPolling = false;
}

void DriverTest::TearDown() {
    if (plugin) {
        plugin->DeInitGL();
        plugin.reset();
    }
    hub.reset();
    context.reset();
    zelvane::testclock::Reset();
}

void DriverTest::Start() {
    hub = std::make_unique<zelvane::CaptureHub>(
        std::vector<zelvane::BackendFactory>{zelvane::fake::NoBackendFactory(), family->Factory()});
    plugin = MakeInstance();
}

std::unique_ptr<ZelvaneSDI> DriverTest::MakeInstance() {
    auto instance = std::make_unique<ZelvaneSDI>(*hub);
    // What the SDK does between the factory and InitGL.
    for (FFUInt32 i = 0; i < instance->GetNumParams(); ++i) {
        float value = 0.0f;
        EXPECT_TRUE(instance->GetParamDefault(i, value));
        EXPECT_EQ(instance->SetFloatParameter(i, value), FF_SUCCESS) << i;
    }
    const FFGLViewportStruct viewport{0, 0, kOutputWidth, kOutputHeight};
    context->BindOutput();
    EXPECT_EQ(instance->InitGL(&viewport), FF_SUCCESS);
    return instance;
}

FFResult DriverTest::Frame(ZelvaneSDI* instance) {
    ZelvaneSDI& target = instance != nullptr ? *instance : *plugin;
    context->BindOutput();
    context->ClearOutput(0.0f, 0.0f, 0.0f, 0.0f);
    ProcessOpenGLStruct gl{0, nullptr, context->OutputFramebuffer()};
    return target.ProcessOpenGL(&gl);
}

void DriverTest::Frames(int count) {
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(Frame(), FF_SUCCESS);
    }
}

void DriverTest::Set(FFUInt32 index, float value) {
    ASSERT_EQ(plugin->SetFloatParameter(index, value), FF_SUCCESS) << index;
}

void DriverTest::DevicesChanged() {
    hub->RequestRefresh();
    NextHubTurn();
}

void DriverTest::AddDevice(const std::string& id, const std::string& friendlyName,
                           const std::string& kind, bool isVirtual) {
    family->AddDevice(id, friendlyName, kind, isVirtual);
    if (hub) {
        DevicesChanged();
    }
}

void DriverTest::RemoveDevice(const std::string& id) {
    family->RemoveDevice(id);
    if (hub) {
        DevicesChanged();
    }
}

void DriverTest::NextHubTurn() {
    ASSERT_TRUE(zelvane::CaptureHubProbe::WaitForNextTurn(*hub)) << "the hub made no turn";
}

std::map<FFUInt32, FFUInt64> DriverTest::TakeEvents(ZelvaneSDI* instance) {
    ZelvaneSDI& target = instance != nullptr ? *instance : *plugin;
    std::vector<ParamEventStruct> records(64);
    GetParamEventsStruct request{static_cast<FFUInt32>(records.size()), records.data()};
    EXPECT_EQ(target.GetParamEvents(&request), FF_SUCCESS);
    std::map<FFUInt32, FFUInt64> events;
    for (FFUInt32 i = 0; i < request.numEvents; ++i) {
        events[records[i].ParameterNumber] |= records[i].eventFlags;
    }
    return events;
}

std::vector<std::string> DriverTest::ElementNames(FFUInt32 index) const {
    std::vector<std::string> names;
    const FFUInt32 count = plugin->GetNumParamElements(index);
    for (FFUInt32 e = 0; e < count; ++e) {
        const char* name = plugin->GetParamElementName(index, e);
        names.emplace_back(name != nullptr ? name : "<null>");
    }
    return names;
}

std::vector<float> DriverTest::ElementValues(FFUInt32 index) const {
    std::vector<float> values;
    const FFUInt32 count = plugin->GetNumParamElements(index);
    for (FFUInt32 e = 0; e < count; ++e) {
        float value = -1.0f;
        EXPECT_TRUE(plugin->GetParamElementValue(index, e, value));
        values.push_back(value);
    }
    return values;
}

zelvane::fake::FakeCaptureSource& DriverTest::SourceOf(int k) {
    static zelvane::fake::FakeCaptureSource none("none");
    if (!Slot(k).source) {
        ADD_FAILURE() << "slot " << k << " holds no source";
        return none;
    }
    return static_cast<zelvane::fake::FakeCaptureSource&>(*Slot(k).source);
}

void DriverTest::Publish(int k, std::uint8_t r, std::uint8_t g, std::uint8_t b, int width,
                         int height) {
    SourceOf(k).PublishFrame(width, height, b, g, r);
}

zelvane::testhost::Rgba8 DriverTest::OutputCentre() {
    return context->ReadPixel(kOutputWidth / 2, kOutputHeight / 2);
}

} // namespace plugintest
