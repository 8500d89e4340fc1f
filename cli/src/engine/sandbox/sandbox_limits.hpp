// What a render in the template sandbox may use besides the bounds the
// renderer keeps itself: the memory the child may map beyond what it mapped
// when it started, the processor time it may spend, and the wall-clock time
// the parent waits before it kills the child. Both sides derive them from
// the same figures, so the child's own limits and the parent's wait agree.
// Also the exit codes by which the child says which limit ended it, and the
// texts that name them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ardvex/protocol/chat_template.hpp"

namespace ardvex::cli::sandbox {

struct SandboxLimits {
  std::uint64_t memory_bytes = 0;
  std::chrono::seconds processor_time{0};
  std::chrono::milliseconds deadline{0};
};

// ARDVEX_RENDER_DEADLINE_MS (a whole number of milliseconds, at least 1),
// read at every render on both sides of the pipe, replaces the deadline the
// conversation's size sets: a test of another limit sets it far off, so
// that limit decides however slow the machine, and a test of the deadline
// sets it short. The child inherits it from the process that starts it.
inline constexpr const char* kRenderDeadlineEnv = "ARDVEX_RENDER_DEADLINE_MS";

// The renderer's own limits for this conversation, the deadline as
// ARDVEX_RENDER_DEADLINE_MS sets it.
protocol::RenderLimits render_limits_of(const protocol::ChatRenderInput& input);

// `limits`: the renderer's own for this conversation; `call_bytes`: the
// size of the call as it crossed the pipe.
SandboxLimits sandbox_limits_for(const protocol::RenderLimits& limits, std::size_t call_bytes);

// The child ends with these when a limit stops it mid-render.
inline constexpr int kOutOfMemoryExit = 86;
inline constexpr int kProcessorTimeExit = 87;

inline constexpr std::string_view kMemoryLimitText = "渲染内存超过 {} MiB";
inline constexpr std::string_view kProcessorTimeText = "渲染占用处理器超过 {} 秒";
inline constexpr std::string_view kSandboxEndedText = "渲染进程意外结束（{}）";
inline constexpr std::string_view kSandboxUnavailableText = "无法启动模板渲染进程：{}";
inline constexpr std::string_view kBrokenReplyText = "渲染进程的回复无法读取";
inline constexpr std::string_view kPromptTooLongText = "提示词已超出可用长度";

}  // namespace ardvex::cli::sandbox
