// The host's parameter calls, handed to HostParameters, and the instance's
// link to the SDK's parameter records (ParameterHost). Any host thread.
#include "plugin/ZelvaneSDI.h"

FFResult ZelvaneSDI::SetFloatParameter(FFUInt32 index, float value) {
    return parameters_.Set(index, value);
}

float ZelvaneSDI::GetFloatParameter(FFUInt32 index) {
    return parameters_.Get(index);
}

FFResult ZelvaneSDI::SetTextParameter(FFUInt32, const char*) {
    return FF_FAIL;
}

char* ZelvaneSDI::GetTextParameter(FFUInt32) {
    // No parameter is of text type; the host gets an empty text it must not
    // write to.
    static char empty[1] = {'\0'};
    return empty;
}

FFResult ZelvaneSDI::SetHostInfo(const char* name, const char*) {
    // Kept for the slates that name the host.
    parameters_.AnnounceHost(name);
    return FF_SUCCESS;
}

void ZelvaneSDI::DeclareOption(FFUInt32 index, const char* name, FFUInt32 elementCount,
                               float defaultValue) {
    SetOptionParamInfo(index, name, elementCount, defaultValue);
}

void ZelvaneSDI::DeclareElement(FFUInt32 index, FFUInt32 element, const char* name, float value) {
    SetParamElementInfo(index, element, name, value);
}

void ZelvaneSDI::DeclareSwitch(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue) {
    SetParamInfo(index, name, type, defaultValue);
}

void ZelvaneSDI::DeclareRange(FFUInt32 index, const char* name, float defaultValue, float min,
                              float max) {
    SetParamInfof(index, name, FF_TYPE_STANDARD, defaultValue);
    SetParamRange(index, min, max);
}

void ZelvaneSDI::ShowParameter(FFUInt32 index, bool visible, bool notifyHost) {
    SetParamVisibility(index, visible, notifyHost);
}

void ZelvaneSDI::PublishElements(FFUInt32 index, const std::vector<std::string>& names,
                                 const std::vector<float>& values, bool notifyHost) {
    SetParamElements(index, names, values, notifyHost);
}

void ZelvaneSDI::RaiseValueEvent(FFUInt32 index) {
    RaiseParamEvent(index, FF_EVENT_FLAG_VALUE);
}
