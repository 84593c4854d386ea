// The layer's answers to global function codes, through the fake plugin's
// plugMain: records, the private prototype, parameter declarations, caps,
// thumbnail, and how invalid calls are refused.
#include "FakePluginFixture.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace fake {
namespace {

using zelvane::testhost::ParamDescription;

TEST_F(FakePluginTest, InfoRecordCutsTheIdToFourAndTheNameToSixteenCharacters) {
    const PluginInfoStruct* info = host->GetInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    EXPECT_EQ(std::string(info->PluginUniqueID, 4), "FAKE");
    // Sixteen characters and no terminator inside the field.
    EXPECT_EQ(std::string(info->PluginName, 16), "Fake Plugin With");
    EXPECT_EQ(info->PluginType, FF_SOURCE);

    const PluginExtendedInfoStruct* extended = host->GetExtendedInfo();
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->PluginMajorVersion, 7u);
    EXPECT_EQ(extended->PluginMinorVersion, 3u);
    EXPECT_STREQ(extended->Description, "A plugin for tests");
    EXPECT_STREQ(extended->About, "Nobody");
    EXPECT_EQ(extended->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(extended->FreeFrameExtendedDataBlock, nullptr);
}

TEST_F(FakePluginTest, RecordsAndThumbnailAreAnsweredWithoutCreatingThePrototype) {
    host->GetInfo();
    host->GetExtendedInfo();
    host->GetThumbnail();
    EXPECT_EQ(control->constructed, 0);
}

// Every global query that reads declarations creates the prototype once.
TEST_F(FakePluginTest, FirstGlobalQueryCreatesOnePrototypeThatDeinitialiseDeletes) {
    GetRangeStruct range{0, 0, 0};
    GetParameterElementNameStruct element{kMode, 0};
    GetFileParameterExtensionStruct extension{kTitle, 0};
    GetSeparatorElementIndexStruct separator{kMode, 0};
    char buffer[8] = {};
    GetStringStruct group{kLevel, {buffer, 7}};
    struct Query {
        FFUInt32 code;
        FFMixed input;
    };
    const std::vector<Query> queries = {
        {FF_GET_NUM_PARAMETERS, MixedRaw(0)},
        {FF_GET_PARAMETER_NAME, MixedRaw(0)},
        {FF_GET_PARAMETER_DEFAULT, MixedRaw(0)},
        {FF_GET_PLUGIN_CAPS, MixedRaw(FF_CAP_MAXIMUM_INPUT_FRAMES)},
        {FF_GET_PARAMETER_TYPE, MixedRaw(0)},
        {FF_GET_NUM_PARAMETER_ELEMENTS, MixedRaw(kMode)},
        {FF_GET_PARAMETER_USAGE, MixedRaw(0)},
        {FF_GET_PLUGIN_SHORT_NAME, MixedRaw(0)},
        {FF_GET_PARAMETER_ELEMENT_NAME, MixedRaw(reinterpret_cast<std::uintptr_t>(&element))},
        {FF_GET_PARAMETER_ELEMENT_VALUE, MixedRaw(reinterpret_cast<std::uintptr_t>(&element))},
        {FF_GET_RANGE, MixedRaw(reinterpret_cast<std::uintptr_t>(&range))},
        {FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, MixedRaw(kTitle)},
        {FF_GET_FILE_PARAMETER_EXTENSION, MixedRaw(reinterpret_cast<std::uintptr_t>(&extension))},
        {FF_GET_PARAMETER_VISIBILITY, MixedRaw(0)},
        {FF_GET_NUM_ELEMENT_SEPARATORS, MixedRaw(kMode)},
        {FF_GET_SEPARATOR_ELEMENT_INDEX, MixedRaw(reinterpret_cast<std::uintptr_t>(&separator))},
        {FF_GET_PARAM_GROUP, MixedRaw(reinterpret_cast<std::uintptr_t>(&group))},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE("code " + std::to_string(query.code));
        host->Deinitialise();
        control->reset();
        host->Call(query.code, query.input);
        host->Call(query.code, query.input);
        EXPECT_EQ(control->constructed, 1);
        host->Deinitialise();
        EXPECT_EQ(control->destroyed, 1);
    }
}

TEST_F(FakePluginTest, InitialiseRunsTheLibraryHookAndKeepsOnePrototypeForLaterQueries) {
    EXPECT_EQ(host->Initialise(), FF_SUCCESS);
    EXPECT_EQ(control->initialiseHookCalls, 1);
    EXPECT_EQ(control->constructed, 1);
    host->GetNumParameters();
    host->GetParameterName(0);
    EXPECT_EQ(control->constructed, 1);

    EXPECT_EQ(host->Deinitialise(), FF_SUCCESS);
    EXPECT_EQ(control->destroyed, 1);
    EXPECT_EQ(control->deinitialiseHookCalls, 1);
    // No instance and no GL work happened on the prototype.
    EXPECT_EQ(control->calls, (std::vector<std::string>{"construct", "destruct"}));
}

TEST_F(FakePluginTest, InitialiseFailsWhenTheFactoryCannotCreateThePrototype) {
    control->failFactory = true;
    EXPECT_EQ(host->Initialise(), FF_FAIL);
    control->failFactory = false;
    control->throwInFactory = true;
    EXPECT_EQ(host->Initialise(), FF_FAIL);
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_NUM_PARAMETERS, 0)), kFailRaw);
}

TEST_F(FakePluginTest, ScanDescribesEveryDeclaredParameter) {
    const std::vector<ParamDescription> params = host->Scan();
    ASSERT_EQ(params.size(), std::size_t{kNumParams});
    struct Expected {
        const char* name;
        FFUInt32 type;
        float defaultValue;
        float min;
        float max;
        bool visible;
    };
    const Expected expected[kNumParams] = {
        {"Level", FF_TYPE_STANDARD, 0.25f, 0.0f, 1.0f, true},
        {"Gain", FF_TYPE_STANDARD, 1.0f, 0.0f, 4.0f, true}, // declared 3, clamped into 0..1
        {"Enabled", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f, true},
        {"Trigger", FF_TYPE_EVENT, 0.0f, 0.0f, 1.0f, true},
        {"Mode", FF_TYPE_OPTION, 5.0f, 0.0f, 1.0f, true},
        {"Title", FF_TYPE_TEXT, 0.0f, 0.0f, 1.0f, true},
        {"Count", FF_TYPE_INTEGER, 42.0f, 0.0f, 100.0f, true}, // only standard is clamped
        {"Hidden", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f, false},
    };
    for (FFUInt32 i = 0; i < kNumParams; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(params[i].name, expected[i].name);
        EXPECT_EQ(params[i].type, expected[i].type);
        EXPECT_EQ(params[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ(params[i].rangeMin, expected[i].min);
        EXPECT_EQ(params[i].rangeMax, expected[i].max);
        EXPECT_EQ(params[i].visible, expected[i].visible);
    }
    EXPECT_EQ(params[kTitle].defaultText, "hello");
    EXPECT_EQ(params[kMode].elementNames, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(params[kMode].elementValues, (std::vector<float>{0.0f, 5.0f, 7.0f}));
}

TEST_F(FakePluginTest, ElementCountsFollowHowEachParameterWasDeclared) {
    struct Case {
        FFUInt32 index;
        FFUInt32 count;
    };
    const Case cases[] = {
        {kLevel, 1}, {kEnabled, 0}, {kTrigger, 0},         {kMode, 3},
        {kTitle, 1}, {kCount, 1},   {kNumParams, FF_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host->GetNumElements(c.index), c.count) << "parameter " << c.index;
    }
    // The one element of a scalar parameter is unnamed and holds the default.
    EXPECT_EQ(host->GetElementName(kCount, 0), std::optional<std::string>(""));
    EXPECT_EQ(host->GetElementValue(kCount, 0), std::optional<float>(42.0f));
    EXPECT_EQ(host->GetElementName(kMode, 3), std::nullopt);
    EXPECT_EQ(host->GetElementValue(kMode, 3), std::nullopt);
    EXPECT_EQ(host->GetElementName(kEnabled, 0), std::nullopt);
}

TEST_F(FakePluginTest, UnknownParametersAreRefusedByEveryDeclarationQuery) {
    for (FFUInt32 index : {FFUInt32{kNumParams}, FFUInt32{1000}, FFUInt32{0xFFFFFFFFu}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(host->GetParameterName(index), std::nullopt);
        EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_DEFAULT, index)), kFailRaw);
        EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_TYPE, index)), kFailRaw);
        EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_USAGE, index)), kFailRaw);
        EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_VISIBILITY, index)), kFailRaw);
        // The neutral range is filled in, but the answer is not a success.
        float min = -5.0f;
        float max = -5.0f;
        EXPECT_FALSE(host->GetRange(index, min, max));
        EXPECT_EQ(min, 0.0f);
        EXPECT_EQ(max, 1.0f);
    }
}

TEST_F(FakePluginTest, DefaultsTravelAsFloatBitsAndTextDefaultsAsPointers) {
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_DEFAULT, kLevel)), Bits(0.25f));
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_DEFAULT, kCount)), Bits(42.0f));
    const FFMixed text = host->CallUInt(FF_GET_PARAMETER_DEFAULT, kTitle);
    EXPECT_STREQ(static_cast<const char*>(text.PointerValue), "hello");
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_USAGE, kLevel)), FF_USAGE_STANDARD);
}

TEST_F(FakePluginTest, IndexArgumentsIgnoreTheUpperHalfOfTheValue) {
    const FFMixed answer =
        host->Call(FF_GET_PARAMETER_NAME, MixedRaw(0xDEADBEEF00000000ull | kGain));
    ASSERT_NE(answer.PointerValue, nullptr);
    EXPECT_STREQ(static_cast<const char*>(answer.PointerValue), "Gain");
    EXPECT_EQ(Raw(host->Call(FF_GET_PARAMETER_TYPE, MixedRaw(0xFFFFFFFF00000000ull | kMode))),
              FFUInt32{FF_TYPE_OPTION});
}

TEST_F(FakePluginTest, CapsAnswerSetTimeAndNoInputsForASource) {
    struct Case {
        FFUInt32 cap;
        FFUInt32 answer;
    };
    const Case cases[] = {
        {FF_CAP_SET_TIME, 1},
        {FF_CAP_MINIMUM_INPUT_FRAMES, 0},
        {FF_CAP_MAXIMUM_INPUT_FRAMES, 0},
        {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, 0},
        {4, 0}, // the retired processOpenGL cap
        {0, 0},
        {99, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Raw(host->CallUInt(FF_GET_PLUGIN_CAPS, c.cap)), c.answer) << "cap " << c.cap;
    }
}

TEST_F(FakePluginTest, RetiredAndUnknownCodesFailWithTheUpperHalfZeroed) {
    const FFUInt32 codes[] = {1, 3, 11, 12, 14, 24, 30, 52, 100, 0xFFFFFFFFu};
    for (FFUInt32 code : codes) {
        EXPECT_EQ(Raw(host->CallUInt(code, 0)), kFailRaw) << "code " << code;
        // Garbage in every argument changes nothing.
        EXPECT_EQ(Raw(host->Call(code, MixedRaw(~0ull), nullptr)), kFailRaw) << "code " << code;
    }
}

TEST_F(FakePluginTest, IntegerAnswersHaveTheUpperHalfZeroed) {
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_NUM_PARAMETERS, 0)), std::uint64_t{kNumParams});
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_TYPE, kMode)), std::uint64_t{FF_TYPE_OPTION});
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_PARAMETER_VISIBILITY, kHidden)), 0u);
    EXPECT_EQ(Raw(host->CallUInt(FF_INITIALISE_V2, 0)), std::uint64_t{FF_SUCCESS});
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_NUM_ELEMENT_SEPARATORS, kMode)), 0u);
    GetSeparatorElementIndexStruct separator{kMode, 0};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_SEPARATOR_ELEMENT_INDEX, &separator)), kFailRaw);
    EXPECT_EQ(Raw(host->CallUInt(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, kTitle)), 0u);
    GetFileParameterExtensionStruct extension{kTitle, 0};
    EXPECT_EQ(host->CallPointer(FF_GET_FILE_PARAMETER_EXTENSION, &extension).PointerValue, nullptr);
    EXPECT_EQ(host->CallUInt(FF_GET_PLUGIN_SHORT_NAME, 0).PointerValue, nullptr);
}

TEST_F(FakePluginTest, InstanceCodesWithoutAnInstanceFail) {
    double time = 1.0;
    SetParameterStruct set{kLevel, MixedRaw(Bits(0.5f))};
    ProcessOpenGLStruct gl{0, nullptr, 0};
    GetParamEventsStruct events{0, nullptr};
    char buffer[8] = {};
    GetStringStruct name{kLevel, {buffer, 7}};
    struct Call {
        FFUInt32 code;
        const void* pointer;
    };
    const Call calls[] = {
        {FF_GET_PARAMETER_DISPLAY, nullptr},
        {FF_SET_PARAMETER, &set},
        {FF_GET_PARAMETER, nullptr},
        {FF_GET_INPUT_STATUS, nullptr},
        {FF_PROCESS_OPENGL, &gl},
        {FF_DEINSTANTIATE_GL, nullptr},
        {FF_SET_TIME, &time},
        {FF_CONNECT, nullptr},
        {FF_DISCONNECT, nullptr},
        {FF_GET_PARAMETER_EVENTS, &events},
        {FF_ENABLE_PLUGIN_CAP, nullptr},
        {FF_GET_PARAM_DISPLAY_NAME, &name},
        {FF_SET_SAMPLERATE, nullptr},
    };
    for (const Call& call : calls) {
        EXPECT_EQ(Raw(host->CallPointer(call.code, call.pointer, nullptr)), kFailRaw)
            << "code " << call.code;
    }
    EXPECT_EQ(control->constructed, 0);
}

TEST_F(FakePluginTest, GlobalStructCodesRefuseANullStruct) {
    const FFUInt32 codes[] = {FF_GET_RANGE, FF_GET_THUMBNAIL, FF_GET_PARAM_GROUP,
                              FF_GET_PARAMETER_ELEMENT_VALUE, FF_INSTANTIATE_GL};
    for (FFUInt32 code : codes) {
        EXPECT_EQ(Raw(host->CallPointer(code, nullptr)), kFailRaw) << "code " << code;
    }
    EXPECT_EQ(host->CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, nullptr).PointerValue, nullptr);
}

TEST_F(FakePluginTest, GroupNamesAreCopiedWithoutTerminatorAndRefusedWithoutRoom) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    GetStringStruct request{kLevel, {buffer, 3}};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAM_GROUP, &request)), std::uint64_t{FF_SUCCESS});
    // No parameter is grouped: nothing written, not even a terminator.
    EXPECT_EQ(std::string(buffer, 4), "xxxx");

    GetStringStruct noRoom{kLevel, {buffer, 0}};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAM_GROUP, &noRoom)), kFailRaw);
    GetStringStruct noBuffer{kLevel, {nullptr, 8}};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAM_GROUP, &noBuffer)), kFailRaw);
    GetStringStruct unknown{kNumParams, {buffer, 3}};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_PARAM_GROUP, &unknown)), kFailRaw);
}

TEST_F(FakePluginTest, ThumbnailSizeQueryWritesNoPixelsAndTheCopyKeepsWordOrder) {
    GetThumbnailStruct sizeQuery{0, 0, nullptr};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_THUMBNAIL, &sizeQuery)), std::uint64_t{FF_SUCCESS});
    EXPECT_EQ(sizeQuery.width, 4u);
    EXPECT_EQ(sizeQuery.height, 2u);

    // A buffer one word longer than needed: the extra word stays untouched.
    std::array<std::uint32_t, 9> pixels;
    pixels.fill(0xCDCDCDCDu);
    GetThumbnailStruct copy{0, 0, pixels.data()};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_THUMBNAIL, &copy)), std::uint64_t{FF_SUCCESS});
    const std::array<std::uint32_t, 9> expected = {0x11223344u, 0x55667788u, 0x99AABBCCu,
                                                   0xDDEEFF00u, 0x01020304u, 0xA0B0C0D0u,
                                                   0xFF000080u, 0x00FF00FFu, 0xCDCDCDCDu};
    EXPECT_EQ(pixels, expected);
}

TEST_F(FakePluginTest, MissingThumbnailFailsWithZeroSize) {
    control->setThumbnail(0, 0, nullptr);
    GetThumbnailStruct request{7, 7, nullptr};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_THUMBNAIL, &request)), kFailRaw);
    EXPECT_EQ(request.width, 0u);
    EXPECT_EQ(request.height, 0u);
}

TEST_F(FakePluginTest, LogCallbackIsExportedAndAcceptsNull) {
    ASSERT_TRUE(host->ExportsSetLogCallback());
    EXPECT_TRUE(host->SetLogCallback([](const char*) {}));
    EXPECT_TRUE(host->SetLogCallback(nullptr));
}

} // namespace
} // namespace fake
