#include "canary.hpp"

#include <cstdio>

#include "nlohmann/json.hpp"

namespace ardvex::cli {

CanaryVerdict canary_verdict_from(const std::expected<llamacpp::CanaryLogits, std::string>& run) {
  if (!run)
    return {
        .gpu_finite = false, .reason = "金丝雀无法测量（非 GPU 崩溃）: " + run.error(), .verdict = "unknown"};
  const auto judged = llamacpp::canary_verdict(*run);
  return {.gpu_finite = run->all_finite,
          .reason = std::string(judged.reason),
          .verdict = judged.broken ? "broken" : "ok"};
}

CanaryVerdict canary_panic_verdict() {
  return {.gpu_finite = false,
          .reason = "金丝雀探针 panic（可能坏/不支持模型，非 GPU 崩溃）",
          .verdict = "unknown"};
}

std::string canary_verdict_line(const CanaryVerdict& v) {
  // An object's members dump in ascending name order, which is the line's order.
  const nlohmann::json object = {{"gpu_finite", v.gpu_finite}, {"reason", v.reason}, {"verdict", v.verdict}};
  // The reason may carry a path that is not UTF-8; it must not cost the line.
  return "ARDVEX_CANARY_VERDICT " + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

void run_canary_probe(const std::filesystem::path& gguf) {
  CanaryVerdict verdict;
  try {
    verdict = canary_verdict_from(llamacpp::run_gpu_canary(gguf));
  } catch (...) {
    verdict = canary_panic_verdict();
  }
  const std::string line = canary_verdict_line(verdict);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ardvex::cli
