#include "serve/worker/queue.hpp"

#include "ardvex/common/logging.hpp"

namespace ardvex::serve {

bool refuses_when_full(const WorkerJob& job) {
  return std::holds_alternative<OcrJob>(job) || std::holds_alternative<AsrJob>(job) ||
         std::holds_alternative<DiarizeJob>(job);
}

std::expected<void, QueueRefusal> enqueue_job(JobSender& sender, WorkerJob job) {
  if (refuses_when_full(job)) {
    const auto error = sender.try_send(std::move(job));
    if (!error) return {};
    if (*error == SendError::Full) return std::unexpected(QueueRefusal{503, kQueueBusy});
    return std::unexpected(QueueRefusal{500, kWorkerGone});
  }
  if (!sender.send(std::move(job))) return std::unexpected(QueueRefusal{500, kWorkerGone});
  return {};
}

bool idle_unload_due(uint64_t activity_ms, uint64_t now_ms, uint32_t minutes) {
  if (minutes == 0 || now_ms < activity_ms) return false;
  return now_ms - activity_ms >= static_cast<uint64_t>(minutes) * 60'000;
}

bool IdleUnloadTimer::tick(JobSender& sender, const ActivityTime& activity, const LoadedModelSlot& slot,
                           uint32_t minutes, uint64_t now_ms) {
  const uint64_t last = activity.load();
  if (unloaded_at_activity == last || !slot.get()) return false;
  if (!idle_unload_due(last, now_ms, minutes)) return false;
  auto [reply, receiver] = make_oneshot<std::monostate>();
  if (sender.try_send(UnloadJob{std::move(reply)})) return false;  // full or gone: try on a later tick
  unloaded_at_activity = last;
  log::info("ardvex::serve", kIdleUnloadMessage);
  return true;
}

}  // namespace ardvex::serve
