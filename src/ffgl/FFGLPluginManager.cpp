#include "ffgl/FFGLPluginManager.h"

#include <algorithm>
#include <utility>

CFFGLPluginManager::CFFGLPluginManager() {
    zelvane::MutexLock guard(lock_);
    handedOut_.fill(names_.end());
}

CFFGLPluginManager::~CFFGLPluginManager() = default;

CFFGLPluginManager::ParamInfo* CFFGLPluginManager::Find(FFUInt32 index) {
    if (index >= params_.size() || !params_[index].declared) {
        return nullptr;
    }
    return &params_[index];
}

const CFFGLPluginManager::ParamInfo* CFFGLPluginManager::Find(FFUInt32 index) const {
    if (index >= params_.size() || !params_[index].declared) {
        return nullptr;
    }
    return &params_[index];
}

CFFGLPluginManager::ParamInfo& CFFGLPluginManager::Declare(FFUInt32 index, const char* name,
                                                           FFUInt32 type) {
    if (index >= params_.size()) {
        params_.resize(std::size_t{index} + 1);
    }
    ParamInfo& param = params_[index];
    DropNames(param.elementNames);
    param = ParamInfo{};
    param.name = name != nullptr ? name : "";
    param.type = type;
    param.declared = true;
    return param;
}

CFFGLPluginManager::NameRef CFFGLPluginManager::HoldName(std::string_view name) const {
    NameRef it = names_.find(name);
    if (it == names_.end()) {
        it = names_.emplace(std::string(name), 0).first;
    }
    ++it->second;
    return it;
}

void CFFGLPluginManager::DropName(NameRef name) const {
    if (name == names_.end()) {
        return;
    }
    if (--name->second == 0) {
        names_.erase(name);
    }
}

void CFFGLPluginManager::DropNames(std::vector<NameRef>& names) const {
    for (const NameRef name : names) {
        DropName(name);
    }
    names.clear();
}

// --- Queries ---

FFUInt32 CFFGLPluginManager::GetNumParams() const {
    zelvane::MutexLock guard(lock_);
    return static_cast<FFUInt32>(params_.size());
}

const char* CFFGLPluginManager::GetParamName(FFUInt32 index) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    return param != nullptr ? param->name.c_str() : nullptr;
}

FFUInt32 CFFGLPluginManager::GetParamType(FFUInt32 index) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    return param != nullptr ? param->type : FF_FAIL;
}

bool CFFGLPluginManager::GetParamDefault(FFUInt32 index, float& value) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr) {
        return false;
    }
    value = param->defaultValue;
    return true;
}

const char* CFFGLPluginManager::GetParamTextDefault(FFUInt32 index) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr || (param->type != FF_TYPE_TEXT && param->type != FF_TYPE_FILE)) {
        return nullptr;
    }
    return param->defaultText.c_str();
}

bool CFFGLPluginManager::GetParamRange(FFUInt32 index, float& min, float& max) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr) {
        min = 0.0f;
        max = 1.0f;
        return false;
    }
    min = param->rangeMin;
    max = param->rangeMax;
    return true;
}

FFUInt32 CFFGLPluginManager::GetNumParamElements(FFUInt32 index) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr) {
        return FF_FAIL;
    }
    if (param->type == FF_TYPE_OPTION) {
        return static_cast<FFUInt32>(param->elementNames.size());
    }
    return param->scalarElement ? 1u : 0u;
}

const char* CFFGLPluginManager::GetParamElementName(FFUInt32 index, FFUInt32 element) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr) {
        return nullptr;
    }
    if (param->type == FF_TYPE_OPTION) {
        // The text outlives the lock: the host may copy it while another
        // thread replaces the list. The handed-out ring holds the name, so
        // it stays for the next kHandedOutNames calls even if the list lets
        // go of it.
        if (element >= param->elementNames.size()) {
            return nullptr;
        }
        const NameRef name = param->elementNames[element];
        NameRef& slot = handedOut_[nextHandedOut_];
        nextHandedOut_ = (nextHandedOut_ + 1) % kHandedOutNames;
        ++name->second;
        DropName(slot);
        slot = name;
        return name->first.c_str();
    }
    return param->scalarElement && element == 0 ? "" : nullptr;
}

bool CFFGLPluginManager::GetParamElementValue(FFUInt32 index, FFUInt32 element,
                                              float& value) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr) {
        return false;
    }
    if (param->type == FF_TYPE_OPTION) {
        if (element >= param->elementValues.size()) {
            return false;
        }
        value = param->elementValues[element];
        return true;
    }
    if (param->scalarElement && element == 0) {
        value = param->defaultValue;
        return true;
    }
    return false;
}

FFUInt32 CFFGLPluginManager::GetParamVisibility(FFUInt32 index) const {
    zelvane::MutexLock guard(lock_);
    const ParamInfo* param = Find(index);
    if (param == nullptr) {
        return FF_FAIL;
    }
    return param->visible ? FF_TRUE : FF_FALSE;
}

FFResult CFFGLPluginManager::GetParamEvents(GetParamEventsStruct* request) {
    if (request == nullptr) {
        return FF_FAIL;
    }
    zelvane::MutexLock guard(lock_);
    if (request->events == nullptr) {
        request->numEvents = static_cast<FFUInt32>(pendingEvents_.size());
        return FF_SUCCESS;
    }
    // Records the host has no room for stay queued for its next poll.
    FFUInt32 written = 0;
    auto it = pendingEvents_.begin();
    while (it != pendingEvents_.end() && written < request->numEvents) {
        request->events[written].ParameterNumber = it->first;
        request->events[written].eventFlags = it->second;
        ++written;
        it = pendingEvents_.erase(it);
    }
    request->numEvents = written;
    return FF_SUCCESS;
}

// --- Declarations ---

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type,
                                      bool defaultValue) {
    zelvane::MutexLock guard(lock_);
    ParamInfo& param = Declare(index, name, type);
    param.defaultValue = defaultValue ? 1.0f : 0.0f;
}

void CFFGLPluginManager::SetParamInfof(FFUInt32 index, const char* name, FFUInt32 type,
                                       float defaultValue) {
    zelvane::MutexLock guard(lock_);
    ParamInfo& param = Declare(index, name, type);
    if (type == FF_TYPE_STANDARD) {
        // Hosts treat a standard parameter's default as a 0..1 fraction.
        // (NaN fails both comparisons and would survive std::clamp.)
        defaultValue = defaultValue >= 0.0f ? std::min(defaultValue, 1.0f) : 0.0f;
    }
    param.defaultValue = defaultValue;
    param.scalarElement = true;
}

void CFFGLPluginManager::SetTextParamInfo(FFUInt32 index, const char* name, FFUInt32 type,
                                          const char* defaultText) {
    zelvane::MutexLock guard(lock_);
    ParamInfo& param = Declare(index, name, type);
    param.defaultText = defaultText != nullptr ? defaultText : "";
    // A text parameter has the one unnamed element, a file parameter none.
    param.scalarElement = type == FF_TYPE_TEXT;
}

void CFFGLPluginManager::SetOptionParamInfo(FFUInt32 index, const char* name, FFUInt32 numElements,
                                            float defaultValue) {
    zelvane::MutexLock guard(lock_);
    ParamInfo& param = Declare(index, name, FF_TYPE_OPTION);
    param.defaultValue = defaultValue;
    param.elementNames.reserve(numElements);
    for (FFUInt32 i = 0; i < numElements; ++i) {
        param.elementNames.push_back(HoldName(std::string_view()));
    }
    param.elementValues.resize(numElements);
    for (FFUInt32 i = 0; i < numElements; ++i) {
        param.elementValues[i] = static_cast<float>(i);
    }
}

void CFFGLPluginManager::SetParamElementInfo(FFUInt32 index, FFUInt32 element, const char* name,
                                             float value) {
    zelvane::MutexLock guard(lock_);
    ParamInfo* param = Find(index);
    if (param == nullptr || param->type != FF_TYPE_OPTION ||
        element >= param->elementNames.size()) {
        return;
    }
    const NameRef held = HoldName(name != nullptr ? name : "");
    DropName(param->elementNames[element]);
    param->elementNames[element] = held;
    param->elementValues[element] = value;
}

void CFFGLPluginManager::SetParamRange(FFUInt32 index, float min, float max) {
    zelvane::MutexLock guard(lock_);
    if (ParamInfo* param = Find(index)) {
        param->rangeMin = min;
        param->rangeMax = max;
    }
}

void CFFGLPluginManager::SetParamVisibility(FFUInt32 index, bool visible, bool notifyHost) {
    zelvane::MutexLock guard(lock_);
    ParamInfo* param = Find(index);
    if (param == nullptr || param->visible == visible) {
        return;
    }
    param->visible = visible;
    if (notifyHost) {
        pendingEvents_[index] |= FF_EVENT_FLAG_VISIBILITY;
    }
}

void CFFGLPluginManager::SetParamElements(FFUInt32 index, const std::vector<std::string>& names,
                                          const std::vector<float>& values, bool notifyHost) {
    if (names.size() != values.size()) {
        return;
    }
    zelvane::MutexLock guard(lock_);
    ParamInfo* param = Find(index);
    if (param == nullptr || param->type != FF_TYPE_OPTION) {
        return;
    }
    // The new list's names are held before the old list's are dropped, so
    // a name in both is neither freed nor stored again.
    std::vector<NameRef> held;
    held.reserve(names.size());
    for (const std::string& name : names) {
        held.push_back(HoldName(name));
    }
    DropNames(param->elementNames);
    param->elementNames = std::move(held);
    param->elementValues = values;
    if (notifyHost) {
        pendingEvents_[index] |= FF_EVENT_FLAG_ELEMENTS;
    }
}

void CFFGLPluginManager::RaiseParamEvent(FFUInt32 index, FFUInt64 flags) {
    zelvane::MutexLock guard(lock_);
    if (flags == 0 || Find(index) == nullptr) {
        return;
    }
    pendingEvents_[index] |= flags;
}
