#include "ocr/parallel_batches.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ardvex/onnx/session.hpp"

namespace ardvex::onnx::ocr {

bool SharedStop::operator()() {
  const std::lock_guard lock(mutex_);
  if (!stopped_ && stop_) stopped_ = stop_();
  return stopped_;
}

OnnxResult<std::optional<std::monostate>> run_batches(size_t count, size_t threads,
                                                      const std::function<OnnxResult<void>(size_t)>& batch,
                                                      SharedStop& stop) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::optional<OnnxError> failure;
  const auto work = [&] {
    for (size_t at = next++; at < count; at = next++) {
      if (stopped || stop()) {
        stopped = true;
        return;
      }
      // A throw on a helper thread would end the process.
      auto done = contained(OnnxErrc::Run, [&] { return batch(at); });
      if (done && !*done) done = std::unexpected(std::move(done->error()));
      if (!done) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::move(done.error());
        stopped = true;
        return;
      }
    }
  };
  const size_t helpers = std::min(std::max<size_t>(threads, 1), count) - (count > 0 ? 1 : 0);
  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (stopped) return std::optional<std::monostate>();
  return std::optional<std::monostate>(std::monostate{});
}

}  // namespace ardvex::onnx::ocr
