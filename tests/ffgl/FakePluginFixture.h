// Fixtures that load the fake plugin library through the test host.
#pragma once

#include "FakePlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace fake {

// All 64 bits of an answer.
inline std::uint64_t Raw(FFMixed value) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof(raw));
    return raw;
}

inline FFMixed MixedRaw(std::uint64_t raw) {
    FFMixed value;
    std::memcpy(&value, &raw, sizeof(value));
    return value;
}

inline FFUInt32 Bits(float value) {
    FFUInt32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

inline float FromBits(FFUInt32 bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

constexpr std::uint64_t kFailRaw = 0x00000000FFFFFFFFull;

// The fake plugin loaded, with no private prototype and all switches off.
class FakePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        host = zelvane::testhost::PluginHost::Load(FAKE_PLUGIN_PATH, &error);
        ASSERT_NE(host, nullptr) << error;
        auto controlFn =
            reinterpret_cast<FakePluginControlFn>(host->FindExport("FakePluginControl"));
        ASSERT_NE(controlFn, nullptr);
        control = controlFn();
        host->Deinitialise(); // drops a prototype an earlier test left behind
        control->reset();
    }

    std::unique_ptr<zelvane::testhost::PluginHost> host;
    Control* control = nullptr;
};

// The same with a current GL context of 64 x 32 for instances.
class FakePluginGLTest : public FakePluginTest {
protected:
    void SetUp() override {
        std::string error;
        context = zelvane::testhost::GLContext::Create(64, 32, &error);
        ASSERT_NE(context, nullptr) << error;
        FakePluginTest::SetUp();
    }

    void TearDown() override {
        // Instances go before the context they live on.
        host.reset();
        context.reset();
    }

    std::unique_ptr<zelvane::testhost::GLContext> context;
};

} // namespace fake
