#include "engine/sandbox/sandbox_limits.hpp"

#include "ardvex/common/env_duration.hpp"

namespace ardvex::cli::sandbox {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Every shipped template renders a short chat in a few MiB; the largest
// string and list the renderer allows (8 MiB of text, a million items) fit
// several times over.
constexpr std::uint64_t kBaseMemory = 512 * kMiB;
// The call is parsed, turned into template values and rendered into a
// prompt a few times its size.
constexpr std::uint64_t kMemoryPerCallByte = 16;
// A render the renderer's own clock does not stop in time (one long step)
// is killed this much later than that clock would have stopped it.
constexpr std::chrono::milliseconds kDeadlineGrace{500};

}  // namespace

protocol::RenderLimits render_limits_of(const protocol::ChatRenderInput& input) {
  auto limits = protocol::render_limits_for(input);
  limits.deadline =
      platform::env_milliseconds(kRenderDeadlineEnv, limits.deadline, std::chrono::milliseconds(1));
  return limits;
}

SandboxLimits sandbox_limits_for(const protocol::RenderLimits& limits, std::size_t call_bytes) {
  SandboxLimits out;
  out.memory_bytes = kBaseMemory + kMemoryPerCallByte * call_bytes;
  out.deadline = limits.deadline + kDeadlineGrace;
  out.processor_time =
      std::chrono::duration_cast<std::chrono::seconds>(out.deadline) + std::chrono::seconds(2);
  return out;
}

}  // namespace ardvex::cli::sandbox
