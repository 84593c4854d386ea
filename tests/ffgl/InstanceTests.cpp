// Instances of the fake plugin through plugMain with a real GL context:
// instantiation and its failure paths, parameters as bit patterns, the display
// text, events and element lists, host notifications, and exceptions.
#include "FakePluginFixture.h"
#include "support/Patience.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

namespace fake {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

std::vector<std::string> CallsWithout(const std::vector<std::string>& calls, const char* prefix) {
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) != 0) {
            kept.push_back(call);
        }
    }
    return kept;
}

TEST_F(FakePluginGLTest, InstantiatePushesEveryDefaultThroughTheSettersBeforeInitGL) {
    const FFGLViewportStruct viewport{0, 0, 64, 32};
    FFInstanceID instance = host->Instantiate(*context, viewport);
    ASSERT_NE(instance, nullptr);
    const std::vector<std::string> expected = {
        "construct", "set 0 0.25",   "set 1 1",  "set 2 1",   "set 3 0",
        "set 4 5",   "text 5 hello", "set 6 42", "set 7 0.5", "initgl 0 0 64 32",
    };
    EXPECT_EQ(control->calls, expected);
    const FFGLViewportStruct stored = control->viewport(instance);
    EXPECT_EQ(stored.width, 64u);
    EXPECT_EQ(stored.height, 32u);

    control->calls.clear();
    EXPECT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
    EXPECT_EQ(control->calls, (std::vector<std::string>{"deinitgl", "destruct"}));
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

TEST_F(FakePluginGLTest, FrameDrawnWithTheDefaultsReachesTheHostFramebuffer) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
    const zelvane::testhost::Image image = context->ReadOutput();
    // (Level 0.25, Count 42 / 100, Enabled, 1)
    const Rgba8 expected{64, 107, 255, 255};
    EXPECT_TRUE(Near(image.At(0, 0), expected, 1)) << image.At(0, 0);
    EXPECT_TRUE(Near(image.At(63, 31), expected, 1)) << image.At(63, 31);

    ASSERT_EQ(host->SetFloat(instance, kLevel, 1.0f), FF_SUCCESS);
    ASSERT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
    EXPECT_TRUE(Near(context->ReadPixel(10, 10), Rgba8{255, 107, 255, 255}, 1));
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

TEST_F(FakePluginGLTest, RefusedInstantiationDeletesTheObjectAndAnswersTheFailMarker) {
    struct Case {
        const char* name;
        void (*arm)(Control&);
        std::vector<std::string> calls; // "set" lines left out
    };
    const std::vector<Case> cases = {
        {"float setter refuses a default",
         [](Control& c) { c.failSetIndex = kMode; },
         {"construct", "destruct"}},
        {"text setter refuses a default",
         [](Control& c) { c.failSetIndex = kTitle; },
         {"construct", "text 5 hello", "destruct"}},
        {"setter throws", [](Control& c) { c.throwInSetFloat = true; }, {"construct", "destruct"}},
        {"InitGL fails",
         [](Control& c) { c.failInitGL = true; },
         {"construct", "text 5 hello", "initgl 0 0 64 32", "deinitgl", "destruct"}},
        {"InitGL throws",
         [](Control& c) { c.throwInInitGL = true; },
         {"construct", "text 5 hello", "initgl 0 0 64 32", "deinitgl", "destruct"}},
        {"factory fails", [](Control& c) { c.failFactory = true; }, {}},
        {"factory throws", [](Control& c) { c.throwInFactory = true; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control->reset();
        c.arm(*control);
        EXPECT_EQ(host->Instantiate(*context), nullptr);
        EXPECT_EQ(Raw(host->LastInstantiateResult()), kFailRaw);
        EXPECT_EQ(CallsWithout(control->calls, "set "), c.calls);
        EXPECT_EQ(control->constructed, control->destroyed);
    }
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

TEST_F(FakePluginGLTest, InstantiateWithoutViewportCreatesNothing) {
    EXPECT_EQ(Raw(host->CallPointer(FF_INSTANTIATE_GL, nullptr)), kFailRaw);
    EXPECT_EQ(control->constructed, 0);
}

TEST_F(FakePluginGLTest, FloatParametersRoundTripAsExactBitPatterns) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    const FFUInt32 patterns[] = {
        Bits(0.0f),
        Bits(-0.0f),
        Bits(0.1f),
        Bits(1.0f),
        Bits(123456.78f),
        0x00000001u, // smallest subnormal
        Bits(std::numeric_limits<float>::max()),
        Bits(-std::numeric_limits<float>::infinity()),
        0x7FC12345u, // quiet NaN with a payload
    };
    for (FFUInt32 pattern : patterns) {
        // The upper half of the value is garbage a host may leave there.
        SetParameterStruct set{kLevel, MixedRaw(0xA5A5A5A500000000ull | pattern)};
        EXPECT_EQ(Raw(host->CallPointer(FF_SET_PARAMETER, &set, instance)),
                  std::uint64_t{FF_SUCCESS});
        EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER, kLevel, instance)), pattern)
            << std::hex << pattern;
    }
    // An index the plugin refuses.
    EXPECT_EQ(host->SetFloat(instance, kNumParams, 1.0f), FF_FAIL);
}

TEST_F(FakePluginGLTest, TextParametersAreCopiedFromTheHostBuffer) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host->GetText(instance, kTitle), std::optional<std::string>("hello"));
    char buffer[] = "camera one";
    EXPECT_EQ(host->SetText(instance, kTitle, buffer), FF_SUCCESS);
    buffer[0] = 'X'; // the host reuses its buffer after the call
    EXPECT_EQ(host->GetText(instance, kTitle), std::optional<std::string>("camera one"));
    EXPECT_EQ(host->GetDisplay(instance, kTitle), std::optional<std::string>("camera one"));
}

TEST_F(FakePluginGLTest, DisplayTextIsPrintfFloatCutToSixteenCharacters) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.25f, "0.250000"},
        {-1.5f, "-1.500000"},
        {12345678.0f, "12345678.000000"},   // 15 characters
        {123456792.0f, "123456792.000000"}, // exactly 16
        {1e20f, "1000000020040877"},        // cut
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(host->SetFloat(instance, kLevel, c.value), FF_SUCCESS);
        const FFMixed answer = host->CallUInt(FF_GET_PARAMETER_DISPLAY, kLevel, instance);
        ASSERT_NE(answer.PointerValue, nullptr);
        // The plugin's buffer is terminated even at 16 characters.
        EXPECT_STREQ(static_cast<const char*>(answer.PointerValue), c.text);
    }
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_DISPLAY, kNumParams, instance)), kFailRaw);
}

TEST_F(FakePluginGLTest, DisplayTextOfOneInstanceSurvivesACallOnAnother) {
    FFInstanceID first = host->Instantiate(*context);
    FFInstanceID second = host->Instantiate(*context);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    host->SetFloat(first, kLevel, 1.0f);
    host->SetFloat(second, kLevel, 2.0f);
    const auto* text = static_cast<const char*>(
        host->CallUInt(FF_GET_PARAMETER_DISPLAY, kLevel, first).PointerValue);
    host->CallUInt(FF_GET_PARAMETER_DISPLAY, kLevel, second);
    EXPECT_STREQ(text, "1.000000");
}

TEST_F(FakePluginGLTest, EventsArePolledBySizeThenCapacityAndLeaveTheRestQueued) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host->PendingEventCount(instance), 0u);

    control->raiseEvent(instance, kLevel, FF_EVENT_FLAG_VALUE);
    control->raiseEvent(instance, kMode, FF_EVENT_FLAG_ELEMENTS);
    control->raiseEvent(instance, kLevel, FF_EVENT_FLAG_VISIBILITY); // ORs into the record
    control->raiseEvent(instance, kCount, FF_EVENT_FLAG_VALUE);
    control->raiseEvent(instance, kNumParams, FF_EVENT_FLAG_VALUE); // unknown: dropped
    control->raiseEvent(instance, kTrigger, 0);                     // no flags: nothing
    EXPECT_EQ(host->PendingEventCount(instance), 3u);

    // Room for two: two records written, numEvents tells how many.
    ParamEventStruct events[3] = {};
    GetParamEventsStruct request{2, events};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAMETER_EVENTS, &request, instance)),
              std::uint64_t{FF_SUCCESS});
    ASSERT_EQ(request.numEvents, 2u);
    std::map<FFUInt32, FFUInt64> received;
    for (FFUInt32 i = 0; i < request.numEvents; ++i) {
        received[events[i].ParameterNumber] = events[i].eventFlags;
    }
    EXPECT_EQ(host->PendingEventCount(instance), 1u);
    for (const ParamEventStruct& event : host->PollEvents(instance)) {
        received[event.ParameterNumber] = event.eventFlags;
    }
    const std::map<FFUInt32, FFUInt64> expected = {
        {kLevel, FF_EVENT_FLAG_VALUE | FF_EVENT_FLAG_VISIBILITY},
        {kMode, FF_EVENT_FLAG_ELEMENTS},
        {kCount, FF_EVENT_FLAG_VALUE},
    };
    EXPECT_EQ(received, expected);
    EXPECT_EQ(host->PendingEventCount(instance), 0u);

    // Room for none: nothing written, nothing lost.
    control->raiseEvent(instance, kLevel, FF_EVENT_FLAG_VALUE);
    GetParamEventsStruct empty{0, events};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAMETER_EVENTS, &empty, instance)),
              std::uint64_t{FF_SUCCESS});
    EXPECT_EQ(empty.numEvents, 0u);
    EXPECT_EQ(host->PendingEventCount(instance), 1u);
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAMETER_EVENTS, nullptr, instance)), kFailRaw);
}

TEST_F(FakePluginGLTest, VisibilityRaisesAnEventOnlyWhenItChanges) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    control->setVisibility(instance, kLevel, true, true); // already visible
    EXPECT_EQ(host->PendingEventCount(instance), 0u);
    control->setVisibility(instance, kLevel, false, false); // changed, host not told
    EXPECT_EQ(host->PendingEventCount(instance), 0u);
    EXPECT_EQ(host->GetVisibility(kLevel, instance), 0u);
    control->setVisibility(instance, kHidden, true, true);
    const std::vector<ParamEventStruct> events = host->PollEvents(instance);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ParameterNumber, FFUInt32{kHidden});
    EXPECT_EQ(events[0].eventFlags, FF_EVENT_FLAG_VISIBILITY);
    EXPECT_EQ(host->GetVisibility(kHidden, instance), 1u);
    // The declarations the host scanned are unchanged.
    EXPECT_EQ(host->GetVisibility(kHidden), 0u);
    EXPECT_EQ(host->GetVisibility(kLevel), 1u);
}

TEST_F(FakePluginGLTest, ElementListsAreReplacedOnlyForOptionParametersWithMatchingLengths) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    struct Case {
        const char* name;
        FFUInt32 index;
        std::vector<std::string> names;
        std::vector<float> values;
    };
    const std::vector<Case> ignored = {
        {"lengths differ", kMode, {"X", "Y"}, {1.0f}},
        {"not an option parameter", kLevel, {"X"}, {1.0f}},
        {"unknown parameter", kNumParams, {"X"}, {1.0f}},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        control->setElements(instance, c.index, c.names, c.values, true);
        EXPECT_EQ(host->PendingEventCount(instance), 0u);
        EXPECT_EQ(host->DescribeParameter(kMode, instance).elementNames,
                  (std::vector<std::string>{"A", "B", "C"}));
    }

    control->setElements(instance, kMode, {"Off", "On"}, {100000.0f, 1.0f}, true);
    const auto mode = host->DescribeParameter(kMode, instance);
    EXPECT_EQ(mode.elementNames, (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(mode.elementValues, (std::vector<float>{100000.0f, 1.0f}));
    const std::vector<ParamEventStruct> events = host->PollEvents(instance);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ParameterNumber, FFUInt32{kMode});
    EXPECT_EQ(events[0].eventFlags, FF_EVENT_FLAG_ELEMENTS);

    // Without notification the list changes silently; without an instance
    // the host still reads the declared list.
    control->setElements(instance, kMode, {"Only"}, {3.0f}, false);
    EXPECT_EQ(host->PendingEventCount(instance), 0u);
    EXPECT_EQ(host->GetNumElements(kMode, instance), 1u);
    EXPECT_EQ(host->GetNumElements(kMode), 3u);
}

TEST_F(FakePluginGLTest, HostNotificationsReachTheInstance) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);

    double time = 12.5;
    EXPECT_EQ(Raw(host->CallPointer(FF_SET_TIME, &time, instance)), std::uint64_t{FF_SUCCESS});
    EXPECT_EQ(control->hostTime(instance), 12.5);

    SetBeatinfoStruct beat{128.0f, 0.75f};
    EXPECT_EQ(host->CallPointer(FF_SET_BEATINFO, &beat, instance).UIntValue, FF_SUCCESS);
    float bpm = 0.0f;
    float phase = 0.0f;
    control->beat(instance, bpm, phase);
    EXPECT_EQ(bpm, 128.0f);
    EXPECT_EQ(phase, 0.75f);

    char name[] = "Arena";
    char version[] = "7.20";
    SetHostinfoStruct info{name, version};
    EXPECT_EQ(host->CallPointer(FF_SET_HOSTINFO, &info, instance).UIntValue, FF_SUCCESS);
    name[0] = '?'; // copied, not kept
    EXPECT_EQ(control->hostInfo(instance), "Arena|7.20");
    SetHostinfoStruct nothing{nullptr, nullptr};
    EXPECT_EQ(host->CallPointer(FF_SET_HOSTINFO, &nothing, instance).UIntValue, FF_SUCCESS);
    EXPECT_EQ(control->hostInfo(instance), "|");

    EXPECT_EQ(host->CallUInt(FF_SET_SAMPLERATE, 48000, instance).UIntValue, FF_SUCCESS);
    EXPECT_EQ(control->sampleRate(instance), 48000u);

    EXPECT_EQ(host->Resize(instance, FFGLViewportStruct{0, 0, 32, 16}), FF_SUCCESS);
    EXPECT_EQ(control->viewport(instance).width, 32u);

    // A source has no inputs, so no input index is valid.
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_INPUT_STATUS, 0, instance)), kFailRaw);
    EXPECT_EQ(Raw(host->CallUInt(FF_CONNECT, 0, instance)), std::uint64_t{FF_SUCCESS});
    EXPECT_EQ(Raw(host->CallUInt(FF_DISCONNECT, 0, instance)), std::uint64_t{FF_SUCCESS});
    // Nothing can be switched on; the answer is the one hosts know.
    EXPECT_EQ(
        Raw(host->CallUInt(FF_ENABLE_PLUGIN_CAP, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, instance)),
        kFailRaw);
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

TEST_F(FakePluginGLTest, InstanceCallsRefuseANullStruct) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    const FFUInt32 codes[] = {FF_SET_PARAMETER,
                              FF_PROCESS_OPENGL,
                              FF_SET_TIME,
                              FF_RESIZE,
                              FF_SET_PARAMETER_ELEMENT_VALUE,
                              FF_SET_BEATINFO,
                              FF_SET_HOSTINFO,
                              FF_GET_PARAMETER_EVENTS,
                              FF_GET_PARAM_DISPLAY_NAME};
    for (FFUInt32 code : codes) {
        EXPECT_EQ(Raw(host->CallPointer(code, nullptr, instance)), kFailRaw) << "code " << code;
    }
    EXPECT_EQ(control->hostTime(instance), 0.0);
}

TEST_F(FakePluginGLTest, DisplayNamesAreNeverOverriddenAndNeedAKnownParameter) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    char buffer[5] = {'x', 'x', 'x', 'x', '\0'};
    GetStringStruct request{kLevel, {buffer, 4}};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAM_DISPLAY_NAME, &request, instance)),
              std::uint64_t{FF_SUCCESS});
    EXPECT_STREQ(buffer, "xxxx");
    GetStringStruct unknown{kNumParams, {buffer, 4}};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAM_DISPLAY_NAME, &unknown, instance)), kFailRaw);
}

TEST_F(FakePluginGLTest, ExceptionsInsideThePluginBecomeFailAndTheInstanceLivesOn) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    control->throwInProcess = true;
    EXPECT_EQ(host->ProcessFrame(instance), FF_FAIL);
    control->throwInSetFloat = true;
    EXPECT_EQ(host->SetFloat(instance, kLevel, 0.5f), FF_FAIL);
    control->throwInProcess = false;
    control->throwInSetFloat = false;
    EXPECT_EQ(host->SetFloat(instance, kLevel, 0.5f), FF_SUCCESS);
    EXPECT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
    EXPECT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
    EXPECT_EQ(control->destroyed, 1);
}

TEST_F(FakePluginGLTest, InstancesKeepTheirOwnValuesAndElementLists) {
    FFInstanceID first = host->Instantiate(*context);
    FFInstanceID second = host->Instantiate(*context);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    host->SetFloat(first, kCount, 7.0f);
    control->setElements(second, kMode, {"Z"}, {9.0f}, true);
    EXPECT_EQ(host->GetFloat(first, kCount), 7.0f);
    EXPECT_EQ(host->GetFloat(second, kCount), 42.0f);
    EXPECT_EQ(host->GetNumElements(kMode, first), 3u);
    EXPECT_EQ(host->GetNumElements(kMode, second), 1u);
    EXPECT_EQ(host->PendingEventCount(first), 0u);
    EXPECT_EQ(host->PendingEventCount(second), 1u);
}

// Events may be raised on another thread while the host polls.
TEST_F(FakePluginGLTest, EventsRaisedOnAnotherThreadAreAllDeliveredOnce) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        for (int i = 0; i < kRounds; ++i) {
            control->raiseEvent(instance, kLevel + static_cast<FFUInt32>(i % 4),
                                FFUInt64{1} << (i % 4));
            if (i % 3 == 0) {
                control->setElements(instance, kMode, {"A", "B"}, {0.0f, 1.0f}, true);
            }
        }
        done = true;
    });
    std::map<FFUInt32, FFUInt64> flags;
    std::size_t polls = 0;
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool finished = done.load();
        for (const ParamEventStruct& event : host->PollEvents(instance, 2)) {
            flags[event.ParameterNumber] |= event.eventFlags;
            ++polls;
        }
        // The count is read under the same lock the replacement takes.
        // (Names read during replacement: ElementNameTests.cpp.)
        const FFUInt32 count = host->GetNumElements(kMode, instance);
        EXPECT_TRUE(count == 3 || count == 2) << count;
        if (finished && host->PendingEventCount(instance) == 0) {
            break;
        }
    }
    raiser.join();
    EXPECT_GT(polls, 0u);
    const std::map<FFUInt32, FFUInt64> expected = {
        {kLevel, 1}, {kGain, 2}, {kEnabled, 4}, {kTrigger, 8}, {kMode, FF_EVENT_FLAG_ELEMENTS},
    };
    EXPECT_EQ(flags, expected);
    EXPECT_EQ(host->PendingEventCount(instance), 0u);
}

} // namespace
} // namespace fake
