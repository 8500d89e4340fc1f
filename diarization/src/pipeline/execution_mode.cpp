#include <fmt/format.h>

#include "ardvex/diarization/error.hpp"

namespace ardvex::diarization {

std::string_view execution_mode_name(DiarizationExecutionMode mode) {
  switch (mode) {
    case DiarizationExecutionMode::Cpu:
      return "cpu";
    case DiarizationExecutionMode::CoreMl:
      return "coreml";
    case DiarizationExecutionMode::CoreMlFast:
      return "coreml-fast";
    case DiarizationExecutionMode::Cuda:
      return "cuda";
    case DiarizationExecutionMode::CudaFast:
      return "cuda-fast";
    case DiarizationExecutionMode::MiGraphX:
      return "migraphx";
  }
  return "unknown";
}

std::string_view execution_mode_support(DiarizationExecutionMode mode) {
  switch (mode) {
    case DiarizationExecutionMode::Cpu:
      return "";
    case DiarizationExecutionMode::CoreMl:
    case DiarizationExecutionMode::CoreMlFast:
      return "coreml";
    case DiarizationExecutionMode::Cuda:
    case DiarizationExecutionMode::CudaFast:
      return "cuda";
    case DiarizationExecutionMode::MiGraphX:
      return "migraphx";
  }
  return "unknown";
}

DiarizationOutcome<void> require_cpu_mode(DiarizationExecutionMode mode) {
  if (mode == DiarizationExecutionMode::Cpu) return {};
  return fail(
      DiarizationErrc::UnsupportedMode,
      fmt::format("diarization execution mode \"{}\" needs {} support, which this build does not have; "
                  "only \"cpu\" is available",
                  execution_mode_name(mode), execution_mode_support(mode)));
}

}  // namespace ardvex::diarization
