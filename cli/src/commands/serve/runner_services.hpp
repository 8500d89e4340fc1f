// What the runner child gets from the rest of the program: the inference
// worker on its own thread, its API handlers over one shared model directory
// (so both see the same registry caches), the per-model settings store and
// the sample writers.
#pragma once

#include "serve/runner.hpp"

namespace ardvex::cli {

serve::RunnerServices runner_services();

}  // namespace ardvex::cli
