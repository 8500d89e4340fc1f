// Errors of building and running a diarization pipeline. The context text is
// the display text; callers put their own context in front.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ardvex/common/result.hpp"

namespace ardvex::diarization {

enum class DiarizationErrc {
  Model,            // a session could not be created
  Inference,        // a run failed, or a check of a run's inputs or outputs
  UnsupportedMode,  // an execution mode other than "cpu"
  Plda,             // the PLDA parameter files
  Message,          // later stages: the message alone
  Context,          // later stages: "{context}: {message}"
};

template <class T>
using DiarizationOutcome = Result<T, DiarizationErrc>;
using DiarizationError = Error<DiarizationErrc>;

// The hardware path requested for the diarization sessions. Only Cpu builds
// here; the other names stay the vocabulary of the field and its error.
enum class DiarizationExecutionMode : std::uint8_t {
  Cpu = 0,
  CoreMl = 1,
  CoreMlFast = 2,
  Cuda = 3,
  CudaFast = 4,
  MiGraphX = 5,
};

std::string_view execution_mode_name(DiarizationExecutionMode mode);
// The accelerator support a mode needs; empty for "cpu".
std::string_view execution_mode_support(DiarizationExecutionMode mode);
// The UnsupportedMode error for any mode but "cpu"; nothing for "cpu".
DiarizationOutcome<void> require_cpu_mode(DiarizationExecutionMode mode);

}  // namespace ardvex::diarization
