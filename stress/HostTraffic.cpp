#include "HostTraffic.h"

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace zelvane::stress {

namespace {

constexpr FFUInt32 kParamCount = 30;

// Reads a text the plugin returned without trusting its terminator.
std::size_t Touch(const void* text) {
    if (text == nullptr || reinterpret_cast<std::uintptr_t>(text) == 0xFFFFFFFFu) {
        return 0;
    }
    return strnlen(static_cast<const char*>(text), 4096);
}

} // namespace

FFUInt32 HostTraffic::RandomIndex() {
    if (Uniform(0, 60) == 0) {
        return static_cast<FFUInt32>(Uniform(30, 40));
    }
    return static_cast<FFUInt32>(Uniform(0, kParamCount - 1));
}

float HostTraffic::RandomValue(FFInstanceID instance, FFUInt32 index) {
    const int roll = Uniform(0, 99);
    if (roll < 55) {
        // An element of the instance's own list, as a host's menu sends it.
        const FFUInt32 count = host_.GetNumElements(index, instance);
        if (count != FF_FAIL && count > 0 && count < 100000) {
            GetParameterElementNameStruct query{
                index, static_cast<FFUInt32>(Uniform(0, static_cast<int>(count) - 1))};
            const FFMixed value = host_.CallPointer(36, &query, instance);
            if (value.UIntValue != FF_FAIL) {
                return std::bit_cast<float>(value.UIntValue);
            }
        }
    }
    if (roll < 80) {
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_);
    }
    if (roll < 92) {
        return static_cast<float>(Uniform(-2, 12));
    }
    static const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::lowest(),
                                std::numeric_limits<float>::denorm_min(),
                                -0.0f,
                                1e9f,
                                -1e9f,
                                100000.0f,
                                99991.0f,
                                4294967296.0f,
                                -2147483904.0f};
    return odd[Uniform(0, static_cast<int>(std::size(odd)) - 1)];
}

void HostTraffic::SetRaw(FFInstanceID instance, FFUInt32 index, float value) {
    SetParameterStruct set{};
    set.ParameterNumber = index;
    set.NewParameterValue.UIntValue = std::bit_cast<FFUInt32>(value);
    host_.CallPointer(8, &set, instance);
}

const char* HostTraffic::RandomCall(FFInstanceID instance) {
    const FFUInt32 index = RandomIndex();
    switch (Uniform(0, 11)) {
    case 0:
    case 1:
    case 2:
        SetRaw(instance, index, RandomValue(instance, index));
        return "set parameter";
    case 3:
        host_.CallUInt(9, index, instance);
        return "get parameter";
    case 4:
        Touch(host_.CallUInt(7, index, instance).PointerValue);
        return "get display";
    case 5: {
        const FFUInt32 count = host_.CallUInt(31, index, instance).UIntValue;
        GetParameterElementNameStruct query{
            index, count == FF_FAIL || count == 0
                       ? 0u
                       : static_cast<FFUInt32>(Uniform(0, static_cast<int>(count)))};
        Touch(host_.CallPointer(35, &query, instance).PointerValue);
        return "element name";
    }
    case 6:
        host_.CallUInt(45, index, instance);
        return "visibility";
    case 7: {
        GetParamEventsStruct events{0, nullptr};
        host_.CallPointer(46, &events, instance);
        std::vector<ParamEventStruct> records(events.numEvents > 4096 ? 4096 : events.numEvents);
        events.numEvents = static_cast<FFUInt32>(records.size());
        events.events = records.data();
        host_.CallPointer(46, &events, instance);
        return "events";
    }
    case 8: {
        char text[64];
        GetStringStruct query{index, StringBufferStruct{text, sizeof text}};
        host_.CallPointer(51, &query, instance);
        return "display name";
    }
    case 9: {
        GetRangeStruct range{index, 0.0f, 0.0f};
        host_.CallPointer(41, &range, nullptr);
        return "range";
    }
    case 10: {
        const FFUInt32 count = host_.CallUInt(31, index, instance).UIntValue;
        const FFUInt32 shown = count == FF_FAIL || count > 1000 ? 0 : count;
        for (FFUInt32 e = 0; e < shown; ++e) {
            GetParameterElementNameStruct query{index, e};
            Touch(host_.CallPointer(35, &query, instance).PointerValue);
        }
        return "element list";
    }
    default:
        // The most common knob a show operator turns.
        SetRaw(instance, 1, static_cast<float>(Uniform(0, 8)));
        return "set camera";
    }
}

} // namespace zelvane::stress
