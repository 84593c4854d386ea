// What tests do with a SourceLease beyond its interface: build one over a
// source of their own without a hub (a slot showing a scripted source), and
// read or set the hub's parking record it carries. The record is atomics
// only; callable from any thread.
#pragma once

#include "capture/SourceLease.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace zelvane {

class SourceLeaseProbe {
public:
    // A lease over `source` that no hub handed out: reset() only drops it.
    static SourceLease Detached(std::shared_ptr<CaptureSource> source) {
        return SourceLease(nullptr, std::move(source), std::make_shared<SourceUse>());
    }
    static bool Parked(const SourceLease& lease) { return lease.use_->parked.load(); }
    static void SetParked(const SourceLease& lease, bool parked) {
        lease.use_->parked.store(parked);
    }
    static std::int64_t LastUsed(const SourceLease& lease) { return lease.use_->lastUsed.load(); }
    static std::int64_t ResumeGraceUntil(const SourceLease& lease) {
        return lease.use_->resumeGraceUntil.load();
    }
    static void SetResumeGraceUntil(const SourceLease& lease, std::int64_t until) {
        lease.use_->resumeGraceUntil.store(until);
    }
};

} // namespace zelvane
