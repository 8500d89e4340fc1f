#include "ocr/reading/parallel_batches.hpp"

#include <algorithm>
#include <condition_variable>
#include <queue>
#include <thread>
#include <vector>

#include "ardvex/onnx/session.hpp"

namespace ardvex::onnx::ocr {
namespace {

struct Queued {
  WorkPiece piece;
  size_t order = 0;  // when it was queued
};

// The heaviest piece on top; of equal ones, the one queued first.
struct Lighter {
  bool operator()(const Queued& a, const Queued& b) const {
    if (a.piece.weight != b.piece.weight) return a.piece.weight < b.piece.weight;
    return a.order > b.order;
  }
};

}  // namespace

bool SharedStop::operator()() {
  const std::lock_guard lock(mutex_);
  if (!stopped_ && stop_) stopped_ = stop_();
  return stopped_;
}

OnnxResult<std::optional<std::monostate>> run_pieces(
    std::vector<WorkPiece> pieces, size_t threads, const std::function<OnnxResult<MorePieces>(size_t)>& work,
    SharedStop& stop) {
  std::mutex mutex;
  std::condition_variable changed;
  std::priority_queue<Queued, std::vector<Queued>, Lighter> waiting;
  size_t queued = 0;
  size_t running = 0;
  bool stopped = false;
  std::optional<OnnxError> failure;
  const size_t first_pieces = pieces.size();
  for (const WorkPiece& piece : pieces) waiting.push({piece, queued++});

  const auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // A running piece may still give more.
      changed.wait(lock, [&] { return stopped || !waiting.empty() || running == 0; });
      if (stopped || waiting.empty()) return;
      const WorkPiece piece = waiting.top().piece;
      waiting.pop();
      ++running;
      lock.unlock();
      const bool stop_now = stop();
      std::optional<OnnxError> error;
      MorePieces more;
      if (!stop_now) {
        // A throw on a helper thread would end the process.
        auto done = contained(OnnxErrc::Run, [&] { return work(piece.id); });
        if (!done) {
          error = std::move(done.error());
        } else if (!*done) {
          error = std::move(done->error());
        } else {
          more = std::move(**done);
        }
      }
      lock.lock();
      --running;
      if (stop_now || error) stopped = true;
      if (error && !failure) failure = std::move(error);
      for (const WorkPiece& next : more) waiting.push({next, queued++});
      changed.notify_all();
    }
  };
  const size_t helpers = std::min(std::max<size_t>(threads, 1), first_pieces) - (first_pieces > 0 ? 1 : 0);
  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) pool.emplace_back(worker);
    worker();
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (stopped) return std::optional<std::monostate>();
  return std::optional<std::monostate>(std::monostate{});
}

OnnxResult<std::optional<std::monostate>> run_batches(size_t count, size_t threads,
                                                      const std::function<OnnxResult<void>(size_t)>& batch,
                                                      SharedStop& stop) {
  std::vector<WorkPiece> pieces(count);
  for (size_t i = 0; i < count; ++i) pieces[i].id = i;
  return run_pieces(
      std::move(pieces), threads,
      [&](size_t id) -> OnnxResult<MorePieces> {
        auto done = batch(id);
        if (!done) return std::unexpected(std::move(done.error()));
        return MorePieces();
      },
      stop);
}

}  // namespace ardvex::onnx::ocr
