#include "engine/sandbox/template_sandbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ardvex/common/logging.hpp"
#include "ardvex/records/record_io.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/sandbox/render_call.hpp"
#include "engine/sandbox/render_frames.hpp"
#include "engine/sandbox/sandbox_limits.hpp"

namespace ardvex::cli::sandbox {
namespace {

constexpr std::string_view kLogTarget = "ardvex::template";
// How often a waiting render looks at its client.
constexpr std::chrono::milliseconds kClientLook{50};

using Clock = std::chrono::steady_clock;
using RenderOutcome = std::expected<llamacpp::RenderedPrompt, llamacpp::RenderFailure>;

llamacpp::RenderFailure limit_failure(const std::string& what) {
  return engine_failure(
      protocol::RenderError{protocol::RenderErrc::LimitExceeded, std::string(protocol::kRenderLimitPrefix) + what});
}

llamacpp::RenderFailure unavailable(const std::string& why) {
  return llamacpp::RenderFailure(std::string(protocol::kTemplateErrorPrefix) +
                                 fmt::format(fmt::runtime(kSandboxUnavailableText), why));
}

// The limit or the end that stopped the child mid-render, as the person reads it.
std::string ended_text(int status, const SandboxLimits& limits) {
  if (status == kOutOfMemoryExit) return fmt::format(fmt::runtime(kMemoryLimitText), limits.memory_bytes >> 20);
  if (status == kProcessorTimeExit)
    return fmt::format(fmt::runtime(kProcessorTimeText), limits.processor_time.count());
  if (status == -1) return fmt::format(fmt::runtime(kSandboxEndedText), "被信号终止");
  return fmt::format(fmt::runtime(kSandboxEndedText), fmt::format("退出码 {}", status));
}

}  // namespace

struct TemplateSandbox::Waited {
  enum class How { Reply, Unreadable, TooLong, Ended, Deadline, Cancelled };
  How how = How::Ended;
  records::RenderReply reply;
  std::string why;  // Unreadable: what was wrong with the reply
};

TemplateSandbox::TemplateSandbox(std::filesystem::path program) : program_(std::move(program)) {}

// Dropping the child closes its input, and the ChildProcess ends it.
TemplateSandbox::~TemplateSandbox() = default;

std::filesystem::path TemplateSandbox::default_program() {
  auto exe = platform::current_executable();
  if (!exe) return "ardvex";
  std::error_code ec;
  const auto beside = exe->parent_path() / "ardvex";
  return std::filesystem::is_regular_file(beside, ec) ? beside : *exe;
}

std::optional<pid_t> TemplateSandbox::child_pid() {
  std::lock_guard lock(mutex_);
  if (!child_) return std::nullopt;
  return child_->process.pid();
}

std::expected<void, std::string> TemplateSandbox::ensure_started() {
  if (child_) {
    auto ended = child_->process.try_wait();
    if (ended && !*ended) return {};
    child_.reset();
  }
  platform::SpawnOptions options;
  options.program = program_;
  options.args = {"__template-sandbox", "--parent", std::to_string(platform::current_pid())};
  options.stdin_mode = platform::StdStream::Pipe;
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::Inherit;
  auto process = platform::ChildProcess::spawn(options);
  if (!process) return std::unexpected(process.error().message());
  Child child{std::move(*process), {}, {}};
  child.to_child = child.process.take_stdin();
  child.from_child = child.process.take_stdout();
  child_ = std::move(child);
  return {};
}

void TemplateSandbox::replace_child() {
  if (child_) {
    child_->process.kill();
    child_->process.wait();
    child_.reset();
  }
  // The next render finds its child started; should the start fail now,
  // that render tries again and names why.
  (void)ensure_started();
}

TemplateSandbox::Waited TemplateSandbox::await_reply(const llamacpp::RenderRequest& request,
                                                     std::chrono::milliseconds deadline) {
  FrameReader reader;
  const auto until = Clock::now() + deadline;
  for (;;) {
    if (request.cancelled && request.cancelled()) return {Waited::How::Cancelled, {}, {}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return {Waited::How::Deadline, {}, {}};
    const auto ready = platform::wait_readable(child_->from_child, std::min(left, kClientLook));
    if (!ready) return {Waited::How::Unreadable, {}, ready.error().message()};
    if (!*ready) continue;
    switch (reader.read_once(child_->from_child)) {
      case FrameReader::Progress::More:
        break;
      case FrameReader::Progress::Done: {
        auto reply = records::parse_record_text<records::RenderReply>(reader.take());
        if (!reply) return {Waited::How::Unreadable, {}, reply.error().context};
        if (!reply->piece) return {Waited::How::Reply, std::move(*reply), {}};
        // The engine's watch may end a prompt that is already too long.
        if (request.prompt_piece && request.prompt_piece(prompt_piece_of(*reply))) return {Waited::How::TooLong, {}, {}};
        break;
      }
      case FrameReader::Progress::Ended:
        return {Waited::How::Ended, {}, {}};
      case FrameReader::Progress::Failed:
        // The child may still be alive with its output open: it is ended, not
        // waited for.
        return {Waited::How::Unreadable, {}, std::string(kBrokenReplyText)};
    }
  }
}

RenderOutcome TemplateSandbox::render(const llamacpp::RenderRequest& request) {
  // One conversion of the conversation serves the call and its limits.
  const auto messages = from_engine_messages(request.messages);
  const auto call = render_call_of(request, messages);
  const std::string payload = records::write_record_compact(call);
  const auto own_limits = render_limits_of(render_input_of(call, messages));
  const auto limits = sandbox_limits_for(own_limits, payload.size());

  // A client that left before its render began costs the child nothing.
  if (request.cancelled && request.cancelled())
    return std::unexpected(limit_failure(std::string(protocol::kRenderCancelledText)));

  std::lock_guard lock(mutex_);
  bool sent = false;
  std::string why;
  // A child that ended between renders is started again once.
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (auto started = ensure_started(); !started) {
      why = started.error();
      continue;
    }
    if (auto ec = write_frame(child_->to_child, payload)) {
      why = ec.message();
      replace_child();
      continue;
    }
    sent = true;
  }
  if (!sent) return std::unexpected(unavailable(why));

  auto waited = await_reply(request, limits.deadline);
  switch (waited.how) {
    case Waited::How::Reply:
      if (request.template_takes_none && waited.reply.takesNone)
        *request.template_takes_none = waited.reply.takesNone;
      return prompt_of(waited.reply);
    case Waited::How::Unreadable:
      replace_child();
      return std::unexpected(unavailable(waited.why));
    case Waited::How::TooLong:
      replace_child();
      return std::unexpected(engine_failure(protocol::RenderError{protocol::RenderErrc::PromptTooLong, std::string(kPromptTooLongText)}));
    case Waited::How::Cancelled:
      log::info(kLogTarget, "模板渲染进程已结束：客户端已离开");
      replace_child();
      return std::unexpected(limit_failure(std::string(protocol::kRenderCancelledText)));
    case Waited::How::Deadline:
      log::warn(kLogTarget, "模板渲染超时，渲染进程已结束并重启");
      replace_child();
      return std::unexpected(
          limit_failure(fmt::format(fmt::runtime(protocol::kRenderDeadlineText), own_limits.deadline.count())));
    case Waited::How::Ended:
      break;
  }
  const int status = child_->process.wait();
  child_.reset();
  (void)ensure_started();
  const std::string what = ended_text(status, limits);
  log::warn(kLogTarget, fmt::format("模板渲染进程中途结束：{}", what));
  return std::unexpected(limit_failure(what));
}

}  // namespace ardvex::cli::sandbox
