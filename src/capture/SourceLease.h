// A holder's share of a pooled source: what CaptureHub::AcquireSource hands
// out. It keeps the source alive, gives its use back to the hub once (with
// CaptureHub::ReleaseSource, reset() or its destructor) and carries the
// hub's parking record of the source, so that holders mark the source as used
// and ask whether it is parked without a lock and without touching the
// source's own state.
//
// Threads:
//  - A lease is moved and used by one thread at a time (a plugin instance's
//    render thread); it must be given back before its hub is destroyed (the
//    process-wide hub never is).
//  - SourceUse, one per pool entry and shared by every lease of that entry,
//    holds atomics only (sequentially consistent): `lastUsed` and
//    `resumeGraceUntil` are written by holders (Touch, and the hub inside
//    AcquireSource) and read by the hub thread's sweep and by holders;
//    `parked` is written by the hub thread (parking and resuming) and read by
//    holders.
#pragma once

#include "capture/CaptureModel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvane {

class CaptureHub;

// The hub's record of how one pooled source is used (see the header comment
// for who writes what).
struct SourceUse {
    std::atomic<std::int64_t> lastUsed{0};         // last use, steady ns
    std::atomic<bool> parked{false};               // stopped by the hub for lack of use
    std::atomic<std::int64_t> resumeGraceUntil{0}; // steady ns

    // Marks the source as used at `now`; when it is parked, starts the resume
    // grace. Returns whether it was parked (the hub should then be woken).
    bool Touch(std::int64_t now);
    // Parked, or used again less than the resume grace ago.
    bool IsParked(std::int64_t now) const;
};

class SourceLease {
public:
    // Holds nothing.
    SourceLease() = default;
    SourceLease(SourceLease&& other) noexcept;
    // Gives back what this lease held, then takes over `other`'s.
    SourceLease& operator=(SourceLease&& other) noexcept;
    SourceLease(const SourceLease&) = delete;
    SourceLease& operator=(const SourceLease&) = delete;
    ~SourceLease();

    // Gives the use back to the hub and empties the lease; an empty lease
    // stays empty. The source reference is dropped after the hub's lock is
    // released.
    void reset();

    explicit operator bool() const { return source_ != nullptr; }
    CaptureSource* get() const { return source_.get(); }
    CaptureSource* operator->() const { return source_.get(); }
    CaptureSource& operator*() const { return *source_; }
    // A reference of its own to the source, for those that keep it beyond
    // the lease (the renderer's pictures, restart requests).
    const std::shared_ptr<CaptureSource>& Shared() const { return source_; }

    // SourceUse::Touch and SourceUse::IsParked for the held source; false
    // when the lease is empty.
    bool Touch(std::int64_t now) const;
    bool IsParked(std::int64_t now) const;

    // Two leases are equal when they hold the same source (or none).
    friend bool operator==(const SourceLease& a, const SourceLease& b) {
        return a.source_ == b.source_;
    }
    friend bool operator==(const SourceLease& lease, std::nullptr_t) {
        return lease.source_ == nullptr;
    }

private:
    friend class CaptureHub;
    // Tests build leases without a hub and observe the record
    // (tests/support/SourceLeaseProbe.h).
    friend class SourceLeaseProbe;

    SourceLease(CaptureHub* hub, std::shared_ptr<CaptureSource> source,
                std::shared_ptr<SourceUse> use);

    CaptureHub* hub_ = nullptr; // null for a lease no hub handed out
    std::shared_ptr<CaptureSource> source_;
    std::shared_ptr<SourceUse> use_;
};

} // namespace zelvane
