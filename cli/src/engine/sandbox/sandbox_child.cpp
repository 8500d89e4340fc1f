#include "engine/sandbox/sandbox_child.hpp"

#include <unistd.h>

#include <csignal>
#include <new>
#include <span>
#include <string_view>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/resource_limits.hpp"
#include "ardvex/records/record_io.hpp"
#include "engine/sandbox/render_call.hpp"
#include "engine/sandbox/render_frames.hpp"
#include "engine/sandbox/sandbox_limits.hpp"

namespace ardvex::cli::sandbox {
namespace {

// A render that cannot get memory cannot be unwound safely (the template
// engine catches and rewraps what it throws): the process ends and names it.
[[noreturn]] void out_of_memory() {
  ::_exit(kOutOfMemoryExit);
}

extern "C" void on_processor_limit(int) {
  ::_exit(kProcessorTimeExit);
}

// A render of large lists leaves the allocator holding their pages after
// they are freed; an idle child should hold about what a fresh one does.
// Past this much resident after giving the free pages back, the child ends
// between renders and the next render is served by a fresh one.
constexpr std::uint64_t kIdleResidentBound = 96ull << 20;
// Growth below this is not worth a walk of the allocator's free lists.
constexpr std::uint64_t kTrimAfterGrowth = 16ull << 20;

// Pieces of the prompt go out in batches of about this much text: the
// caller's watch needs no finer steps, and a frame for every printed piece
// would cost more than the render.
constexpr std::size_t kPieceBatchBytes = 64 * 1024;

class PieceSender {
 public:
  explicit PieceSender(const platform::UniqueFd& out) : out_(out) {}

  void add(std::string_view text, std::span<const protocol::TextSpan> conversation) {
    auto& spans = batch_.conversationSpans;
    for (const auto& span : conversation) {
      const std::uint64_t offset = batch_.text.size() + span.offset;
      if (!spans.empty() && spans.back().offset + spans.back().length == offset) {
        spans.back().length += span.length;
      } else {
        spans.push_back({offset, span.length});
      }
    }
    batch_.text.append(text);
    if (batch_.text.size() >= kPieceBatchBytes) flush();
  }

  // A failed write shows again, and ends the child, with the reply.
  void flush() {
    if (batch_.text.empty()) return;
    batch_.piece = true;
    (void)write_frame(out_, records::write_record_compact(batch_));
    batch_ = {};
  }

 private:
  const platform::UniqueFd& out_;
  records::RenderReply batch_;
};

records::RenderReply render_one(const std::string& frame, std::uint64_t baseline, const platform::UniqueFd& out) {
  auto call = records::parse_record_text<records::RenderCall>(frame);
  if (!call) {
    records::RenderReply reply;
    reply.failure = records::RenderFailureRecord{records::RenderFailureKind::TemplateError, call.error().context};
    return reply;
  }
  const auto messages = chat_messages_of(*call);
  auto input = render_input_of(*call, messages);
  input.limits = render_limits_of(input);
  const auto limits = sandbox_limits_for(*input.limits, frame.size());
  (void)platform::limit_address_space(baseline + limits.memory_bytes);
  (void)platform::limit_processor_time_from_now(limits.processor_time);
  PieceSender pieces(out);
  if (call->watchPieces) {
    input.prompt_piece = [&pieces](std::string_view text, std::span<const protocol::TextSpan> conversation) {
      pieces.add(text, conversation);
      return false;  // the caller ends the render, by ending this process
    };
  }
  std::optional<bool> takes_none = call->takesNone;
  const auto rendered = protocol::render_chat_learning_none(input, takes_none);
  pieces.flush();
  return reply_of(rendered, takes_none);
}

// False when the child still holds more than an idle one should.
bool idle_memory_given_back(std::uint64_t resident_at_start) {
  const auto resident = platform::resident_memory();
  if (!resident || *resident < resident_at_start + kTrimAfterGrowth) return true;
  platform::return_freed_memory();
  return platform::resident_memory().value_or(0) <= kIdleResidentBound;
}

}  // namespace

int run_template_sandbox_child(std::optional<pid_t> parent) {
  if (parent && !platform::end_with_parent(*parent)) return 0;
  (void)platform::forbid_core_files();
  std::set_new_handler(out_of_memory);
  std::signal(SIGXCPU, on_processor_limit);
  const std::uint64_t baseline = platform::address_space_in_use().value_or(0);
  const std::uint64_t resident_at_start = platform::resident_memory().value_or(0);

  platform::UniqueFd in(STDIN_FILENO);
  platform::UniqueFd out(STDOUT_FILENO);
  FrameReader reader;
  int status = 0;
  for (;;) {
    auto frame = reader.read_blocking(in);
    if (!frame) break;
    const auto reply = records::write_record_compact(render_one(*frame, baseline, out));
    if (write_frame(out, reply)) {
      status = 1;
      break;
    }
    if (!idle_memory_given_back(resident_at_start)) break;
  }
  // The standard streams are the process's own; they stay open.
  in.release();
  out.release();
  return status;
}

}  // namespace ardvex::cli::sandbox
