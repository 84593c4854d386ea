#include "Objects.h"

#include <cstring>
#include <utility>

namespace mfsim::detail {

namespace {

// Enough for every object a few frames' worth of capture makes; older ones
// are freed (a use after that is left to AddressSanitizer).
constexpr std::size_t kGraveCapacity = 4096;

void Bury(SimObject* object) {
    World& world = TheWorld();
    std::unique_ptr<SimObject> evicted;
    {
        std::lock_guard lock(world.graveMutex);
        world.grave.emplace_back(object);
        if (world.grave.size() > kGraveCapacity) {
            evicted = std::move(world.grave.front());
            world.grave.pop_front();
        }
    }
}

} // namespace

SimObject::SimObject(ObjectKind kind) : kind_(kind) {
    TheWorld().live[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

SimObject::~SimObject() = default;

ULONG SimObject::AddRefImpl() {
    std::uint32_t current = refs_.load(std::memory_order_relaxed);
    do {
        if (current == 0) {
            TheWorld().callsOnReleased.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    } while (!refs_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
    return current + 1;
}

ULONG SimObject::ReleaseImpl() {
    std::uint32_t current = refs_.load(std::memory_order_acquire);
    do {
        if (current == 0) {
            TheWorld().overReleases.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    } while (!refs_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    if (current > 1) {
        return current - 1;
    }
    OnFinalRelease();
    TheWorld().live[static_cast<std::size_t>(kind_)].fetch_sub(1, std::memory_order_relaxed);
    Bury(this);
    return 0;
}

bool SimObject::CheckAlive() const {
    if (refs_.load(std::memory_order_acquire) == 0) {
        TheWorld().callsOnReleased.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// ---- AttributeStore ----------------------------------------------------------

template <class T> HRESULT AttributeStore::GetTyped(REFGUID key, T* out) const {
    std::lock_guard lock(mutex_);
    for (const auto& [itemKey, value] : items_) {
        if (itemKey == key) {
            const T* typed = std::get_if<T>(&value);
            if (typed == nullptr) {
                return MF_E_INVALIDTYPE;
            }
            *out = *typed;
            return S_OK;
        }
    }
    return MF_E_ATTRIBUTENOTFOUND;
}

HRESULT AttributeStore::Get(REFGUID key, UINT32* out) const {
    return GetTyped(key, out);
}
HRESULT AttributeStore::Get(REFGUID key, UINT64* out) const {
    return GetTyped(key, out);
}
HRESULT AttributeStore::Get(REFGUID key, GUID* out) const {
    return GetTyped(key, out);
}
HRESULT AttributeStore::Get(REFGUID key, std::u16string* out) const {
    return GetTyped(key, out);
}

void AttributeStore::Set(REFGUID key, Value value) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(key, std::move(value));
}

bool AttributeStore::Has(REFGUID key) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        if (item.first == key) {
            return true;
        }
    }
    return false;
}

WCHAR* CopyToTaskMem(const std::u16string& text) {
    auto* copy = static_cast<WCHAR*>(AllocTaskMem((text.size() + 1) * sizeof(WCHAR)));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
        copy[text.size()] = 0;
    }
    return copy;
}

Com<MediaTypeObject>* NewNativeMediaType(const NativeType& type) {
    auto* mediaType = new Com<MediaTypeObject>();
    AttributeStore& store = mediaType->Store();
    store.Set(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (type.subtype) {
        store.Set(MF_MT_SUBTYPE, SubtypeGuid(*type.subtype));
    }
    if (!type.omitFrameSize) {
        store.Set(MF_MT_FRAME_SIZE, (UINT64{type.width} << 32) | type.height);
    }
    if (type.frameRate) {
        store.Set(MF_MT_FRAME_RATE,
                  (UINT64{type.frameRate->numerator} << 32) | type.frameRate->denominator);
    }
    if (type.pixelAspect) {
        store.Set(MF_MT_PIXEL_ASPECT_RATIO,
                  (UINT64{type.pixelAspect->numerator} << 32) | type.pixelAspect->denominator);
    }
    if (type.yuvMatrix) {
        store.Set(MF_MT_YUV_MATRIX, UINT32{*type.yuvMatrix});
    }
    if (type.nominalRange) {
        store.Set(MF_MT_VIDEO_NOMINAL_RANGE, UINT32{*type.nominalRange});
    }
    return mediaType;
}

} // namespace mfsim::detail
