// A media buffer of the platform's interfaces over memory of an exact size,
// for feeding the Media Foundation source's frame copy by hand (unit tests)
// or with random records (the frame-copy fuzz target). Lock views the whole
// memory; Lock2D, when offered, hands out a chosen first row and pitch.
//
// The memory is one block of exactly Size() bytes (a zero-size block too is
// real and unreadable), so AddressSanitizer catches any read outside it. The
// object is not reference counted: it lives on the caller's stack for as
// long as the source may hold it. One thread only.
#pragma once

#include "capture/mf/MFSource.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace zelvane::fake {

class FakeMediaBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
public:
    DWORD currentLength = 0;
    bool offers2D = false;
    bool lockFails = false;
    bool lock2DFails = false;
    bool nullScanLine = false; // Lock2D succeeds without a first row
    std::size_t scanLine0Offset = 0;
    LONG pitch = 0;
    int locks = 0; // successful Lock and Lock2D calls
    int unlocks = 0;

    // Gives the memory `size` bytes: those it had, as far as they fit, then
    // `fill`.
    void Resize(std::size_t size, BYTE fill) {
        std::unique_ptr<BYTE[]> resized(new BYTE[size]);
        const std::size_t kept = std::min(size, size_);
        if (kept > 0) {
            std::memcpy(resized.get(), memory_.get(), kept);
        }
        std::memset(resized.get() + kept, fill, size - kept);
        memory_ = std::move(resized);
        size_ = size;
    }
    BYTE* Data() { return memory_.get(); }
    std::size_t Size() const { return size_; }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (offers2D && riid == IID_IMF2DBuffer) {
            *object = static_cast<IMF2DBuffer*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT Lock(BYTE** base, DWORD* maxLength, DWORD* current) override {
        if (lockFails) {
            return E_FAIL;
        }
        ++locks;
        *base = memory_.get();
        if (maxLength != nullptr) {
            *maxLength = static_cast<DWORD>(size_);
        }
        if (current != nullptr) {
            *current = currentLength;
        }
        return S_OK;
    }
    HRESULT Unlock() override {
        ++unlocks;
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* current) override {
        *current = currentLength;
        return S_OK;
    }
    HRESULT Lock2D(BYTE** scanLine0, LONG* outPitch) override {
        if (lock2DFails) {
            return E_FAIL;
        }
        ++locks;
        *scanLine0 = nullScanLine ? nullptr : memory_.get() + scanLine0Offset;
        *outPitch = pitch;
        return S_OK;
    }
    HRESULT Unlock2D() override {
        ++unlocks;
        return S_OK;
    }

private:
    std::unique_ptr<BYTE[]> memory_ = std::make_unique<BYTE[]>(0);
    std::size_t size_ = 0;
};

} // namespace zelvane::fake
