// The world a stress run plays in, chosen with --world: "chaos" (ChaosWorld:
// devices invented, removed and broken at random) or "fixed" (FixedWorld:
// eight devices that only unplug, replug and change modes).
//
// Threads: as the world it wraps (Step on the chaos thread only).
#pragma once

#include "ChaosWorld.h"
#include "FixedWorld.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zelvane::stress {

class StressWorld {
public:
    virtual ~StressWorld() = default;
    virtual void Populate(std::size_t count) = 0;
    virtual void Step() = 0;
    virtual void Calm() = 0;
    virtual void RemoveAll() = 0;
    virtual const std::map<std::string, std::uint64_t>& Counts() const = 0;
};

template <typename World> class WorldOf final : public StressWorld {
public:
    template <typename... Args> explicit WorldOf(Args&&... args) : world_(args...) {}
    void Populate(std::size_t count) override { world_.Populate(count); }
    void Step() override { world_.Step(); }
    void Calm() override { world_.Calm(); }
    void RemoveAll() override { world_.RemoveAll(); }
    const std::map<std::string, std::uint64_t>& Counts() const override { return world_.Counts(); }

private:
    World world_;
};

// The world of that name, null for an unknown name.
inline std::unique_ptr<StressWorld> MakeWorld(const std::string& name, std::uint64_t seed,
                                              const ChaosOptions& chaos) {
    if (name == "chaos") {
        return std::make_unique<WorldOf<ChaosWorld>>(seed, chaos);
    }
    if (name == "fixed") {
        return std::make_unique<WorldOf<FixedWorld>>(seed);
    }
    return nullptr;
}

} // namespace zelvane::stress
