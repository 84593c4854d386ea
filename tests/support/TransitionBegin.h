// A program camera change in one call, as the tests of the transition state
// machine write it: Plan, then take the still when the change starts from one
// (`takeStill()` returns whether it could), then Start.
#pragma once

#include "plugin/Transition.h"

#include <cstdint>

namespace plugin {

template <typename TakeStill>
void BeginTransition(Transition& transition, const TransitionRequest& request, std::int64_t now,
                     TakeStill&& takeStill) {
    const TransitionStart start = transition.Plan(request);
    transition.Start(start, request, now, start == TransitionStart::FromStill && takeStill());
}

} // namespace plugin
