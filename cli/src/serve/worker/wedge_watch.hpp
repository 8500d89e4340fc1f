// The runner's wedge watch: it reads the worker's schedule at intervals and,
// when the single inference worker counts as wedged, ends the runner process
// at once with status 1 so that the front starts a fresh one.
#pragma once

#include <chrono>

#include "serve/stop_signal.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::serve {

// 15 s, or a quarter of the shortest limit when the limits are shorter, so
// that a short limit is noticed soon after it passes.
std::chrono::milliseconds wedge_watch_interval(const WedgeLimits& limits);

// Returns when `stop` is signalled; never returns once the worker is wedged.
void watch_worker_wedge(StopSignal& stop, const WedgeLimits& limits);

}  // namespace ardvex::serve
