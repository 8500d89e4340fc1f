#include "serve/worker/wedge_watch.hpp"

#include <algorithm>
#include <cstdlib>

#include "ardvex/common/logging.hpp"

namespace ardvex::serve {

namespace {

constexpr std::string_view kWedgeWatchTarget = "ardvex::infer";
constexpr std::chrono::milliseconds kWatchInterval = std::chrono::seconds(15);

}  // namespace

std::chrono::milliseconds wedge_watch_interval(const WedgeLimits& limits) {
  const uint64_t shortest_secs = limits.chat_deadline_secs + limits.grace_secs;
  const auto quarter = std::chrono::milliseconds(shortest_secs * 1000 / 4);
  return std::clamp(quarter, std::chrono::milliseconds(100), kWatchInterval);
}

void watch_worker_wedge(StopSignal& stop, const WedgeLimits& limits) {
  const auto interval = wedge_watch_interval(limits);
  while (stop.sleep_for(interval)) {
    const SchedState s = snapshot_worker_schedule();
    if (auto reason = worker_wedge_reason(s, now_unix_millis(), limits)) {
      log::error(kWedgeWatchTarget,
                 "worker 单线程楔死（在飞作业远超其能力上限、必已失去客户端）→ 强制退出 runner 由 serve "
                 "respawn 自愈（#744）",
                 {{"ability", s.job ? s.job->kind : std::string("load")}, {"reason", *reason}});
      std::_Exit(1);
    }
  }
}

}  // namespace ardvex::serve
