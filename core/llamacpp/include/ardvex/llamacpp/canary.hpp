// The numeric GPU check: load a model fully offloaded to the GPU, decode one
// short fixed prompt teacher-forced and check that every logit read is a
// finite number. Some drivers and backends compute NaN or infinity for some
// models, which otherwise shows up much later as empty or scrambled answers.
// A run creates and frees its own backend, model, context and batch; a crash
// of the GPU stack ends the process, so callers run it in a child process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ardvex::llamacpp {

struct CanaryLogits {
  bool all_finite = false;
};

// The error is the failing step's message, with llama.cpp's detail where
// there is one.
std::expected<CanaryLogits, std::string> run_gpu_canary(const std::filesystem::path& gguf);

struct CanaryJudgement {
  bool broken = false;
  std::string_view reason;
};
CanaryJudgement canary_verdict(const CanaryLogits& logits);

// Folds the finiteness of the rows of positions 0 to n-2: the last decoded
// position predicts past the prompt and is not looked at. An empty row counts
// as not finite.
bool canary_rows_finite(int32_t decoded_tokens, const std::function<std::span<const float>(int32_t)>& row);

}  // namespace ardvex::llamacpp
