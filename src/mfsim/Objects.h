// Building blocks of the stand-in's COM objects (internal).
//
// An object is `new Com<Impl>(...)`, where Impl derives from the interfaces
// it offers and from SimObject, and provides Cast(iid). Com<> adds the
// IUnknown methods for every interface base at once. Objects start with one
// reference (the one handed to the caller) and are counted live per kind.
//
// The final Release runs OnFinalRelease() (drops what the object holds) and
// moves the object to the world's quarantine, where it stays readable for
// the next few thousand releases: a further Release is counted as an
// over-release and any other call as a call on a released object, instead of
// touching freed memory.
#pragma once

#include "WorldState.h"

#include <mutex>
#include <string>
#include <variant>

namespace mfsim::detail {

class SimObject {
public:
    explicit SimObject(ObjectKind kind);
    SimObject(const SimObject&) = delete;
    SimObject& operator=(const SimObject&) = delete;
    virtual ~SimObject();

    ULONG AddRefImpl();
    ULONG ReleaseImpl();
    // False (and counted) when the object has been released already.
    bool CheckAlive() const;

protected:
    // Runs once, on the thread of the final Release, without any world lock.
    virtual void OnFinalRelease() {}

private:
    std::atomic<std::uint32_t> refs_{1};
    ObjectKind kind_;
};

template <class Impl> class Com final : public Impl {
public:
    using Impl::Impl;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!this->CheckAlive()) {
            return E_UNEXPECTED;
        }
        void* found = this->Cast(iid);
        if (found == nullptr) {
            return E_NOINTERFACE;
        }
        this->AddRefImpl();
        *out = found;
        return S_OK;
    }
    ULONG AddRef() override { return this->AddRefImpl(); }
    ULONG Release() override { return this->ReleaseImpl(); }
};

// A typed key/value store with the failure codes of IMFAttributes.
// Thread-safe (own mutex): attribute stores are free-threaded.
class AttributeStore {
public:
    using Value = std::variant<UINT32, UINT64, GUID, std::u16string>;

    HRESULT Get(REFGUID key, UINT32* out) const;
    HRESULT Get(REFGUID key, UINT64* out) const;
    HRESULT Get(REFGUID key, GUID* out) const;
    HRESULT Get(REFGUID key, std::u16string* out) const;
    void Set(REFGUID key, Value value);
    bool Has(REFGUID key) const;

private:
    template <class T> HRESULT GetTyped(REFGUID key, T* out) const;

    mutable std::mutex mutex_;
    std::vector<std::pair<GUID, Value>> items_;
};

template <class Iface> class AttributesImpl : public Iface, public SimObject {
public:
    explicit AttributesImpl(ObjectKind kind) : SimObject(kind) {}

    HRESULT GetUINT32(REFGUID key, UINT32* value) override { return Read(key, value); }
    HRESULT GetUINT64(REFGUID key, UINT64* value) override { return Read(key, value); }
    HRESULT GetGUID(REFGUID key, GUID* value) override { return Read(key, value); }
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
    HRESULT SetUINT32(REFGUID key, UINT32 value) override { return Write(key, value); }
    HRESULT SetUINT64(REFGUID key, UINT64 value) override { return Write(key, value); }
    HRESULT SetGUID(REFGUID key, REFGUID value) override { return Write(key, GUID(value)); }
    HRESULT SetString(REFGUID key, LPCWSTR value) override;

    AttributeStore& Store() { return store_; }
    const AttributeStore& Store() const { return store_; }

protected:
    void* CastAttributes(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IMFAttributes) {
            return static_cast<IUnknown*>(static_cast<Iface*>(this));
        }
        return nullptr;
    }

private:
    template <class T> HRESULT Read(REFGUID key, T* value) {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        if (value == nullptr) {
            return E_POINTER;
        }
        return store_.Get(key, value);
    }
    HRESULT Write(REFGUID key, AttributeStore::Value value) {
        if (!CheckAlive()) {
            return E_UNEXPECTED;
        }
        store_.Set(key, std::move(value));
        return S_OK;
    }

    AttributeStore store_;
};

// A zero-terminated CoTaskMem copy of the text.
WCHAR* CopyToTaskMem(const std::u16string& text);

template <class Iface>
HRESULT AttributesImpl<Iface>::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    if (value == nullptr) {
        return E_POINTER;
    }
    std::u16string text;
    const HRESULT hr = store_.Get(key, &text);
    if (FAILED(hr)) {
        return hr;
    }
    WCHAR* copy = CopyToTaskMem(text);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    *value = copy;
    if (length != nullptr) {
        *length = static_cast<UINT32>(text.size());
    }
    return S_OK;
}

template <class Iface> HRESULT AttributesImpl<Iface>::SetString(REFGUID key, LPCWSTR value) {
    if (!CheckAlive()) {
        return E_UNEXPECTED;
    }
    if (value == nullptr) {
        return E_POINTER;
    }
    return Write(key, std::u16string(value));
}

// Plain attribute store (MFCreateAttributes).
class AttributesObject : public AttributesImpl<IMFAttributes> {
public:
    AttributesObject() : AttributesImpl(ObjectKind::Attributes) {}
    void* Cast(REFIID iid) { return CastAttributes(iid); }
};

// Device entry of MFEnumDeviceSources.
class ActivateObject : public AttributesImpl<IMFActivate> {
public:
    ActivateObject() : AttributesImpl(ObjectKind::Activate) {}
    void* Cast(REFIID iid) {
        if (iid == IID_IMFActivate) {
            return static_cast<IMFActivate*>(this);
        }
        return CastAttributes(iid);
    }
};

class MediaTypeObject : public AttributesImpl<IMFMediaType> {
public:
    MediaTypeObject() : AttributesImpl(ObjectKind::MediaType) {}
    void* Cast(REFIID iid) {
        if (iid == IID_IMFMediaType) {
            return static_cast<IMFMediaType*>(this);
        }
        return CastAttributes(iid);
    }
};

// A media type describing `type` (major type, subtype, size, rate, aspect).
Com<MediaTypeObject>* NewNativeMediaType(const NativeType& type);

} // namespace mfsim::detail
