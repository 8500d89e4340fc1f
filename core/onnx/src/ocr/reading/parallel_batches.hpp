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
#include <vector>

#include "ardvex/onnx/runtime.hpp"
#include "ocr/base/text_region.hpp"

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

// A piece of work for run_pieces: `id` is the caller's, `weight` how long
// it is expected to take.
struct WorkPiece {
  size_t id = 0;
  float weight = 0.0f;
};
using MorePieces = std::vector<WorkPiece>;

// Calls `work(id)` for every piece, on up to as many threads as `threads`
// and the first pieces allow, asking `stop` before each. The heaviest piece
// waiting is taken first (of equal ones, the one queued first), so the last
// to start are light ones and no thread is left with a heavy one while the
// others wait. A piece may give more pieces, which wait with the rest at
// once: work that follows from one piece's outcome starts without waiting
// for every other piece to end. Nothing when `stop` said stop; the first
// error a piece gave, once the pieces already begun have ended.
OnnxResult<std::optional<std::monostate>> run_pieces(
    std::vector<WorkPiece> pieces, size_t threads, const std::function<OnnxResult<MorePieces>(size_t)>& work,
    SharedStop& stop);

// Calls `batch(0)` … `batch(count - 1)`, in that order, on up to `threads`
// threads, as run_pieces does.
OnnxResult<std::optional<std::monostate>> run_batches(size_t count, size_t threads,
                                                      const std::function<OnnxResult<void>(size_t)>& batch,
                                                      SharedStop& stop);

}  // namespace ardvex::onnx::ocr
