// Owning reference to a COM interface: releases it exactly once. Used only
// on the thread that obtained the interface; not shared between threads.
#pragma once

#include <utility>

namespace zelvane {

template <typename T> class ComRef {
public:
    ComRef() = default;
    // Adopts a reference the caller already owns (no AddRef).
    explicit ComRef(T* adopted) : ptr(adopted) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            ptr = std::exchange(other.ptr, nullptr);
        }
        return *this;
    }

    T* Get() const { return ptr; }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    // Releases the held reference and returns the slot for an out-parameter.
    T** Put() {
        Reset();
        return &ptr;
    }
    // Gives up ownership without releasing.
    T* Detach() { return std::exchange(ptr, nullptr); }
    void Reset() {
        if (T* held = std::exchange(ptr, nullptr)) {
            held->Release();
        }
    }

private:
    T* ptr = nullptr;
};

} // namespace zelvane
