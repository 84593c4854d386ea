#include "HostFixture.h"

#include "support/Patience.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace plugintest {

std::int32_t ExpectedDeviceNumber(const std::string& id) {
    std::uint32_t hash = 2166136261u;
    for (const char c : id) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    return static_cast<std::int32_t>(hash % 99991u) + 1;
}

void RawSet(zelvane::testhost::PluginHost& host, FFInstanceID instance, FFUInt32 index,
            float value) {
    SetParameterStruct request{};
    request.ParameterNumber = index;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    FFMixed mixed{};
    mixed.UIntValue = bits;
    request.NewParameterValue = mixed;
    host.CallPointer(FF_SET_PARAMETER, &request, instance);
}

float RawGet(zelvane::testhost::PluginHost& host, FFInstanceID instance, FFUInt32 index) {
    const std::uint32_t bits = host.CallUInt(FF_GET_PARAMETER, index, instance).UIntValue;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void HostTest::SetUp() {
    std::string error;
    context = zelvane::testhost::GLContext::Create(kWidth, kHeight, &error);
    ASSERT_NE(context, nullptr) << error;
    host = zelvane::testhost::PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_EQ(host->Initialise(), FF_SUCCESS);
}

void HostTest::TearDown() {
    if (host && instance != nullptr) {
        EXPECT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
        instance = nullptr;
    }
    if (host) {
        for (const std::string& violation : host->TakeStateViolations()) {
            ADD_FAILURE() << "GL state: " << violation;
        }
    }
    host.reset();
    context.reset();
}

bool HostTest::FramesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Frame() != FF_SUCCESS) {
            return false;
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void HostTest::Instantiate() {
    instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr) << "the plugin refused the instance";
}

FFResult HostTest::Frame() {
    return host->ProcessFrame(instance);
}

void HostTest::Frames(int count) {
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(Frame(), FF_SUCCESS);
    }
}

void HostTest::Set(FFUInt32 index, float value) {
    ASSERT_EQ(host->SetFloat(instance, index, value), FF_SUCCESS) << index << " = " << value;
}

float HostTest::Get(FFUInt32 index) {
    return host->GetFloat(instance, index);
}

std::map<FFUInt32, FFUInt64> HostTest::TakeEvents() {
    std::map<FFUInt32, FFUInt64> events;
    for (const ParamEventStruct& event : host->PollEvents(instance)) {
        events[event.ParameterNumber] |= event.eventFlags;
    }
    return events;
}

std::vector<std::string> HostTest::ElementNames(FFUInt32 index) {
    std::vector<std::string> names;
    const FFUInt32 count = host->GetNumElements(index, instance);
    for (FFUInt32 e = 0; e < count; ++e) {
        names.push_back(host->GetElementName(index, e, instance).value_or("<none>"));
    }
    return names;
}

std::vector<float> HostTest::ElementValues(FFUInt32 index) {
    std::vector<float> values;
    const FFUInt32 count = host->GetNumElements(index, instance);
    for (FFUInt32 e = 0; e < count; ++e) {
        values.push_back(host->GetElementValue(index, e, instance).value_or(-1.0f));
    }
    return values;
}

bool HostTest::Visible(FFUInt32 index) {
    return host->GetVisibility(index, instance) == 1;
}

} // namespace plugintest
