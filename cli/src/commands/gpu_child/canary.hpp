// The `__canary` child: the numeric GPU check on one GGUF file, reported as
// one marker line on standard output. Every failure the process survives is
// the verdict "unknown"; a GPU stack that crashes ends the process without
// the line, which is what tells its starter that the GPU path crashed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "ardvex/llamacpp/canary.hpp"

namespace ardvex::cli {

struct CanaryVerdict {
  bool gpu_finite = false;
  std::string reason;
  std::string verdict;  // "ok", "broken" or "unknown"
};

CanaryVerdict canary_verdict_from(const std::expected<llamacpp::CanaryLogits, std::string>& run);
CanaryVerdict canary_panic_verdict();
// "ARDVEX_CANARY_VERDICT {...}\n", the members in the order gpu_finite, reason, verdict.
std::string canary_verdict_line(const CanaryVerdict& verdict);

// Runs the check on `gguf` and prints the verdict line.
void run_canary_probe(const std::filesystem::path& gguf);

}  // namespace ardvex::cli
