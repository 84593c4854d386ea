#include "capture/SourceLease.h"

#include "capture/CaptureHub.h"

#include <utility>

namespace zelvane {

bool SourceUse::Touch(std::int64_t now) {
    lastUsed.store(now);
    if (!parked.load()) {
        return false;
    }
    resumeGraceUntil.store(now + kResumeGraceNs);
    return true;
}

bool SourceUse::IsParked(std::int64_t now) const {
    return parked.load() || now < resumeGraceUntil.load();
}

SourceLease::SourceLease(CaptureHub* hub, std::shared_ptr<CaptureSource> source,
                         std::shared_ptr<SourceUse> use)
    : hub_(hub), source_(std::move(source)), use_(std::move(use)) {}

SourceLease::SourceLease(SourceLease&& other) noexcept
    : hub_(std::exchange(other.hub_, nullptr)), source_(std::move(other.source_)),
      use_(std::move(other.use_)) {}

SourceLease& SourceLease::operator=(SourceLease&& other) noexcept {
    if (this != &other) {
        reset();
        hub_ = std::exchange(other.hub_, nullptr);
        source_ = std::move(other.source_);
        use_ = std::move(other.use_);
    }
    return *this;
}

SourceLease::~SourceLease() {
    reset();
}

void SourceLease::reset() {
    // Moved out first, so that the references die after GiveBack has let go
    // of the hub's lock (a last source reference stops the source).
    CaptureHub* hub = std::exchange(hub_, nullptr);
    const std::shared_ptr<CaptureSource> source = std::move(source_);
    const std::shared_ptr<SourceUse> use = std::move(use_);
    if (hub != nullptr && use != nullptr) {
        hub->GiveBack(*use);
    }
}

bool SourceLease::Touch(std::int64_t now) const {
    return use_ != nullptr && use_->Touch(now);
}

bool SourceLease::IsParked(std::int64_t now) const {
    return use_ != nullptr && use_->IsParked(now);
}

} // namespace zelvane
