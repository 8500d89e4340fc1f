// Steps that every token loop of the engine shares: the checks that stop a
// GPU whose numbers went wrong, and handing a decoded piece of text to the
// caller with the opening of a pending thinking block.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "ardvex/llamacpp/backend.hpp"
#include "llama.h"
#include "sampling.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {

// Identical tokens in a row after which an offloaded model is taken to be broken.
inline constexpr uint32_t kGpuRunLimit = 128;
inline constexpr const char* kGpuLogitsBroken =
    "检测到本机 GPU 推理数值异常（logits 非有限，会得到空/乱码结果），已中止。可设环境变量 "
    "ARDVEX_FORCE_CPU=1 用 CPU "
    "重试";
inline constexpr const char* kCpuLogitsBroken =
    "检测到本机 CPU 推理数值异常（logits 非有限，会得到空/乱码结果），已中止。模型文件可能损坏或参数异常";

// On a model that runs on the CPU, retrying on the CPU is no advice.
inline const char* logits_broken_text(bool on_gpu) {
  return on_gpu ? kGpuLogitsBroken : kCpuLogitsBroken;
}

inline std::string gpu_run_text() {
  return fmt::format(
      "检测到异常重复输出（连续 {} 个相同 token）；本机 GPU 推理可能数值异常，已中止。可设环境变量 "
      "ARDVEX_FORCE_CPU=1 用 CPU 重试",
      kGpuRunLimit);
}

// The last position's logits hold a NaN or an infinity.
inline bool logits_broken(llama_context* ctx, int32_t n_vocab) {
  const float* logits = llama_get_logits_ith(ctx, -1);
  return logits != nullptr && any_non_finite(logits, n_vocab);
}

// Passes `text` to the sink, first opening the thinking block the prompt left
// pending unless the answer opens it itself. False: the sink asked to stop.
inline bool deliver_text(const std::string& text, bool think_pending, bool& think_done,
                         const TokenSink& sink) {
  if (think_pending && !think_done) {
    think_done = true;
    if (!text::trim(text).starts_with("<think>") && !sink("<think>\n")) return false;
  }
  return sink(text);
}

}  // namespace ardvex::llamacpp
