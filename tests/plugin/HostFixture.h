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

#include <functional>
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
    // Runs host frames (10 ms apart) until `done` holds (true), a frame fails
    // or the patience of support/Patience.h runs out (false, a hang): for
    // cameras delivering in real time.
    bool FramesUntil(const std::function<bool()>& done);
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

// A host's set and get calls without the test host's bookkeeping (which is
// not meant for two threads), for tests that call from a second thread.
void RawSet(zelvane::testhost::PluginHost& host, FFInstanceID instance, FFUInt32 index,
            float value);
float RawGet(zelvane::testhost::PluginHost& host, FFInstanceID instance, FFUInt32 index);

// 32-bit FNV-1a of the device id modulo 99991, plus 1: the number a device
// gets in the input lists when nothing collides with it.
std::int32_t ExpectedDeviceNumber(const std::string& id);

} // namespace plugintest
