// Owner of the device array MFEnumDeviceSources hands out: releases every
// IMFActivate still held and frees the array exactly once, also when the
// code walking it throws midway. Used on the enumerating thread only.
#pragma once

#include "capture/mf/MFPlatform.h"

#include <utility>

namespace zelvane {

class ActivateArray {
public:
    ActivateArray() = default;
    ~ActivateArray() { Reset(); }
    ActivateArray(const ActivateArray&) = delete;
    ActivateArray& operator=(const ActivateArray&) = delete;

    // Out-parameters for MFEnumDeviceSources; anything held is released first.
    IMFActivate*** PutArray() {
        Reset();
        return &items;
    }
    UINT32* PutCount() { return &count; }

    UINT32 Count() const { return items != nullptr ? count : 0; }
    bool Empty() const { return Count() == 0; }
    // Hands entry i over to the caller (who releases it); the slot is left
    // empty so that it is not released again.
    IMFActivate* Take(UINT32 i) { return std::exchange(items[i], nullptr); }

    void Reset() {
        if (items == nullptr) {
            return;
        }
        for (UINT32 i = 0; i < count; ++i) {
            if (items[i] != nullptr) {
                std::exchange(items[i], nullptr)->Release();
            }
        }
        CoTaskMemFree(std::exchange(items, nullptr));
        count = 0;
    }

private:
    IMFActivate** items = nullptr;
    UINT32 count = 0;
};

} // namespace zelvane
