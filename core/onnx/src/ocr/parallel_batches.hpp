// Runs the batches of a page's lines side by side, each on one thread of
// its own. The recogniser's network is a chain of many small operations:
// spread over threads inside one run, most of their time goes to handing
// work over and waiting, and on a busy machine far more; whole batches on
// threads of their own keep every thread at work.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "ardvex/onnx/runtime.hpp"
#include "ocr/text_region.hpp"

namespace ardvex::onnx::ocr {

// A stop check that several threads may ask: one asks at a time, and once
// it said yes it is not asked again.
class SharedStop {
 public:
  explicit SharedStop(const StopCheck& stop) : stop_(stop) {}
  bool operator()();

 private:
  const StopCheck& stop_;
  std::mutex mutex_;
  bool stopped_ = false;
};

// Calls `batch(0)` … `batch(count - 1)` on up to `threads` threads, asking
// `stop` before each. Nothing when it said stop; the first error a batch
// gave, once the batches already begun have ended.
OnnxResult<std::optional<std::monostate>> run_batches(size_t count, size_t threads,
                                                      const std::function<OnnxResult<void>(size_t)>& batch,
                                                      SharedStop& stop);

}  // namespace ardvex::onnx::ocr
