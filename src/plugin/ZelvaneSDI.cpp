// Bootstrap implementation of the instance: declares nothing yet and draws
// nothing. Replaced by the parameter table, frame driver and slot binding.
#include "plugin/ZelvaneSDI.h"

ZelvaneSDI::ZelvaneSDI() = default;
ZelvaneSDI::~ZelvaneSDI() = default;

FFResult ZelvaneSDI::InitGL(const FFGLViewportStruct* viewport) {
    return CFFGLPlugin::InitGL(viewport);
}
FFResult ZelvaneSDI::DeInitGL() { return FF_SUCCESS; }
FFResult ZelvaneSDI::SetFloatParameter(FFUInt32, float) { return FF_FAIL; }
FFResult ZelvaneSDI::SetTextParameter(FFUInt32, const char*) { return FF_FAIL; }
float ZelvaneSDI::GetFloatParameter(FFUInt32) { return 0.0f; }
char* ZelvaneSDI::GetTextParameter(FFUInt32) {
    static char empty[1] = {0};
    return empty;
}
FFResult ZelvaneSDI::ProcessOpenGL(ProcessOpenGLStruct*) { return FF_SUCCESS; }

void ZelvaneSDI::RefreshDeviceList() {}
std::string ZelvaneSDI::ResolveSlotDevice(int, float) { return {}; }
void ZelvaneSDI::BindSlot(int, float) {}
void ZelvaneSDI::TouchSources(int) {}
void ZelvaneSDI::MeasureInputRates() {}
std::int32_t ZelvaneSDI::SlotInputState(int) { return 0; }
void ZelvaneSDI::RebuildCameraList(int, bool) {}
void ZelvaneSDI::RebuildSourceList(int, float) {}
void ZelvaneSDI::RebuildFormatList() {}
