// How producers put jobs on the worker's queue: the recognition jobs (OCR,
// transcription, diarization) give up at once when all slots are taken, all
// other jobs wait for a slot; the idle-unload timer's tick.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "serve/worker/job.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kQueueBusy = "推理队列繁忙，请稍后重试";
inline constexpr std::string_view kWorkerGone = "推理后端不可用";
inline constexpr std::string_view kIdleUnloadMessage = "空闲超时，卸载模型释放内存（下次请求自动重载）";

struct QueueRefusal {
  int status = 500;  // 503 when the queue is full, 500 when the worker is gone
  std::string_view message;
};

// True for the job kinds that are refused at once when the queue is full.
bool refuses_when_full(const WorkerJob& job);
std::expected<void, QueueRefusal> enqueue_job(JobSender& sender, WorkerJob job);

// Whether `minutes` (0: never) have passed since the last activity.
bool idle_unload_due(uint64_t activity_ms, uint64_t now_ms, uint32_t minutes);

// One tick of the idle-unload timer: puts an Unload job on the queue when a
// model is resident and no job used it for `minutes`; each stretch of
// inactivity unloads once. True when it queued the job.
struct IdleUnloadTimer {
  std::optional<uint64_t> unloaded_at_activity;
  bool tick(JobSender& sender, const ActivityTime& activity, const LoadedModelSlot& slot, uint32_t minutes,
            uint64_t now_ms);
};

}  // namespace ardvex::serve
