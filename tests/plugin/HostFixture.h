// Fixture of the tests that drive the plugin library as a host does: the
// test host loads it, scans it and makes one instance on a headless GL
// context; every call goes through plugMain. The test host checks that each
// call hands the GL state back as it found it; the fixture fails a test that
// left violations.
//
// Threads: the test thread owns the context and the host; tests that call
// the plugin from a second thread use the host's raw calls only.
#pragma once

#include "TestHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plugintest {

class HostTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 36;

    void SetUp() override;
    void TearDown() override;

    // Instantiates (code 18) on the fixture's context.
    void Instantiate();
    FFResult Frame();
    void Frames(int count);
    void Set(FFUInt32 index, float value);
    float Get(FFUInt32 index);
    // Pending parameter events, taken (index -> OR-ed flags).
    std::map<FFUInt32, FFUInt64> TakeEvents();
    std::vector<std::string> ElementNames(FFUInt32 index);
    std::vector<float> ElementValues(FFUInt32 index);
    bool Visible(FFUInt32 index);

    std::unique_ptr<zelvane::testhost::GLContext> context;
    std::unique_ptr<zelvane::testhost::PluginHost> host;
    FFInstanceID instance = nullptr;
};

// 32-bit FNV-1a of the device id modulo 99991, plus 1: the number a device
// gets in the input lists when nothing collides with it.
std::int32_t ExpectedDeviceNumber(const std::string& id);

} // namespace plugintest
