// Parameter bookkeeping of one plugin object: declared parameters with their
// types, defaults, ranges, element lists and visibility, and the queue of
// parameter events the host polls with code 46.
//
// Threads: declarations happen in the plugin constructor; every other call
// comes from the host's calling thread, except that events and element lists
// may be changed while the host reads them from another thread, so the
// element lists, visibility and the event queue are guarded by `lock_`.
// Element names are kept once each in `names_`, counted by their holders:
// the entries of the current element lists and the last kHandedOutNames
// names handed to the host. A name goes when its last holder lets go, so the
// store is bounded by what the lists show now plus kHandedOutNames, however
// many distinct names (device names, format labels) were ever published. A
// pointer handed to the host stays valid while its name is listed, and for
// at least the next kHandedOutNames element-name calls after it was
// replaced, also while another thread replaces the list: far beyond the
// next call of that kind, until which a host may hold it.
#pragma once

#include "common/ThreadSafety.h"
#include "ffgl/FFGL.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager();

    // --- Queries answered to the host (through plugMain) ---
    FFUInt32 GetNumParams() const;
    const char* GetParamName(FFUInt32 index) const; // null when unknown
    FFUInt32 GetParamType(FFUInt32 index) const;    // FF_FAIL when unknown
    // Float default (bit pattern travels to the host); false when unknown.
    bool GetParamDefault(FFUInt32 index, float& value) const;
    // Default text of a FF_TYPE_TEXT / FF_TYPE_FILE parameter; null for any
    // other parameter. Valid until the object is destroyed.
    const char* GetParamTextDefault(FFUInt32 index) const;
    bool GetParamRange(FFUInt32 index, float& min, float& max) const; // {0,1} default
    // Element count: option the declared count; parameters declared with a
    // float default and text parameters 1 (one unnamed element holding the
    // default); those declared with an on/off default 0; FF_FAIL when unknown.
    FFUInt32 GetNumParamElements(FFUInt32 index) const;
    const char* GetParamElementName(FFUInt32 index, FFUInt32 element) const; // null
    bool GetParamElementValue(FFUInt32 index, FFUInt32 element, float& value) const;
    // 1 visible, 0 hidden, FF_FAIL when unknown.
    FFUInt32 GetParamVisibility(FFUInt32 index) const;
    FFUInt32 GetMinInputs() const { return minInputs_; }
    static constexpr std::size_t kHandedOutNames = 256;
    FFUInt32 GetMaxInputs() const { return maxInputs_; }

    // Events protocol (code 46): with events == null, writes the number of
    // pending records; otherwise writes up to numEvents records (one per
    // parameter, OR-ed flags), sets numEvents to the count written and removes
    // them from the queue.
    FFResult GetParamEvents(GetParamEventsStruct* request);

protected:
    CFFGLPluginManager();

    // --- Declarations, by role ---
    // Boolean or event parameter with an on/off default.
    void SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue);
    // Float parameter (standard and other float types). A FF_TYPE_STANDARD
    // default is clamped into 0..1.
    void SetParamInfof(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue);
    // Text parameter (FF_TYPE_TEXT or FF_TYPE_FILE); null means "".
    void SetTextParamInfo(FFUInt32 index, const char* name, FFUInt32 type, const char* defaultText);
    // Option parameter with `numElements` elements to be filled by
    // SetParamElementInfo; the default is an element value.
    void SetOptionParamInfo(FFUInt32 index, const char* name, FFUInt32 numElements,
                            float defaultValue);
    void SetParamElementInfo(FFUInt32 index, FFUInt32 element, const char* name, float value);
    void SetParamRange(FFUInt32 index, float min, float max);
    // Changes visibility; with notifyHost raises FF_EVENT_FLAG_VISIBILITY only
    // when the visibility really changes.
    void SetParamVisibility(FFUInt32 index, bool visible, bool notifyHost);
    // Replaces the whole element list of an option parameter; ignored unless
    // the parameter is an option parameter and both lists have equal length.
    // With notifyHost raises FF_EVENT_FLAG_ELEMENTS.
    void SetParamElements(FFUInt32 index, const std::vector<std::string>& names,
                          const std::vector<float>& values, bool notifyHost);
    // ORs `flags` into the pending event of the parameter.
    void RaiseParamEvent(FFUInt32 index, FFUInt64 flags);
    void SetMinInputs(FFUInt32 n) { minInputs_ = n; }
    void SetMaxInputs(FFUInt32 n) { maxInputs_ = n; }

private:
    // Element name -> number of holders (list entries and handed-out slots).
    using NameStore = std::map<std::string, std::size_t, std::less<>>;
    using NameRef = NameStore::iterator;

    struct ParamInfo {
        std::string name;
        FFUInt32 type = FF_TYPE_STANDARD;
        float defaultValue = 0.0f;
        float rangeMin = 0.0f;
        float rangeMax = 1.0f;
        std::string defaultText; // text and file parameters
        bool visible = true;
        bool declared = false;
        bool scalarElement = false; // reports one unnamed element (see GetNumParamElements)
        // Entries of names_, one holder each.
        std::vector<NameRef> elementNames;
        std::vector<float> elementValues;
    };

    // Both need lock_ held; null for an undeclared index.
    ParamInfo* Find(FFUInt32 index) ZELVANE_REQUIRES(lock_);
    const ParamInfo* Find(FFUInt32 index) const ZELVANE_REQUIRES(lock_);
    // The record of `index`, created (undeclared) when missing; lock_ held.
    ParamInfo& Declare(FFUInt32 index, const char* name, FFUInt32 type) ZELVANE_REQUIRES(lock_);
    // The stored copy of `name` with one more holder, added on first use;
    // lock_ held.
    NameRef HoldName(std::string_view name) const ZELVANE_REQUIRES(lock_);
    // One holder fewer; the name goes with its last holder. lock_ held.
    void DropName(NameRef name) const ZELVANE_REQUIRES(lock_);
    // Drops the holders of a list's names; lock_ held.
    void DropNames(std::vector<NameRef>& names) const ZELVANE_REQUIRES(lock_);

    mutable zelvane::Mutex lock_;
    // Element names with their holder counts; entries never move while held.
    // Mutable: handing a name out (a const query) makes it a holder.
    mutable NameStore names_ ZELVANE_GUARDED_BY(lock_);
    // The names handed out last, a ring; empty slots are names_.end().
    mutable std::array<NameRef, kHandedOutNames> handedOut_ ZELVANE_GUARDED_BY(lock_);
    mutable std::size_t nextHandedOut_ ZELVANE_GUARDED_BY(lock_) = 0;
    std::vector<ParamInfo> params_ ZELVANE_GUARDED_BY(lock_); // indexed by parameter number
    // Parameter -> OR-ed flags.
    std::map<FFUInt32, FFUInt64> pendingEvents_ ZELVANE_GUARDED_BY(lock_);
    FFUInt32 minInputs_ = 0;
    FFUInt32 maxInputs_ = 0;
};
