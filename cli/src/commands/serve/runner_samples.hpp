// The sample writers that the runner plugs into its inference worker and its
// memory sampler: a speed sample after each generation, a GPU landing sample
// after each llama.cpp back-end build (a rollback's included), a memory
// reading of the runner process while a model is loaded.
#pragma once

#include <cstdint>
#include <string>

#include "serve/worker.hpp"

namespace ardvex::cli::sample_logs {

// Sets the worker's speed sink and wraps its back-end builder (the given one,
// else the default build over `env.directory`, which must be set).
void install_worker_sample_writers(serve::WorkerEnv& env);

// One memory reading of process `pid` with `model` loaded, appended when taken.
void sample_runner_memory(const std::string& model, uint32_t pid);

}  // namespace ardvex::cli::sample_logs
