#include "template/render_budget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace ardvex::protocol::detail {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Tokens in one tag: the tree of an expression is at most this deep, so
// building, walking and freeing it stays within the stack.
constexpr std::size_t kMaxTagTokens = 4096;
// Lists and maps within lists and maps, as deep as templates build them.
constexpr std::size_t kMaxValueNesting = 500;

bool is_container(const jinja::value& v) {
  return jinja::is_val<jinja::value_array>(v) || jinja::is_val<jinja::value_object>(v);
}

}  // namespace

RenderLimits limits_for_input(std::size_t input_bytes) {
  // Every shipped template renders a conversation well inside these: its
  // prompt is a few times the conversation, its loops a few passes over the
  // messages and tools, its nesting a few dozen levels.
  RenderLimits limits;
  limits.max_text_bytes = 8 * kMiB + 4 * input_bytes;
  limits.max_list_items = 1'000'000 + input_bytes;
  limits.max_built_bytes = 128 * kMiB + 32 * input_bytes;
  // A message costs at least its role's bytes, and templates pass over the
  // messages a few times.
  limits.max_iterations = 100'000 + 2 * static_cast<std::uint64_t>(input_bytes);
  limits.max_depth = 1000;
  limits.max_nesting = 200;
  // About ten times what a loaded machine takes for 100 short messages a KiB.
  limits.deadline = std::chrono::seconds(10) + std::chrono::milliseconds(50) * (input_bytes / 1024);
  return limits;
}

std::vector<TextSpan> conversation_spans(const jinja::string& text) {
  std::vector<TextSpan> spans;
  std::size_t offset = 0;
  for (const auto& part : text.parts) {
    if (part.is_input && !part.val.empty()) {
      if (!spans.empty() && spans.back().offset + spans.back().length == offset) {
        spans.back().length += part.val.size();
      } else {
        spans.push_back(TextSpan{offset, part.val.size()});
      }
    }
    offset += part.val.size();
  }
  return spans;
}

RenderBudget::RenderBudget(const RenderLimits& limits, std::function<bool()> cancelled,
                           PromptPieceWatch prompt_piece)
    : limits_(limits),
      cancelled_(std::move(cancelled)),
      prompt_piece_(std::move(prompt_piece)),
      deadline_(std::chrono::steady_clock::now() + limits.deadline) {}

void RenderBudget::fail(std::string what) {
  if (!exceeded_) exceeded_ = std::string(kRenderLimitPrefix) + what;
  throw render_limit_error(*exceeded_);
}

// Every step looks at the clock and the client: a step of a template can
// be long (a sort of a long list), and both are cheap to read.
void RenderBudget::step() {
  if (cancelled_ && cancelled_()) {
    cancelled_seen_ = true;
    fail(std::string(kRenderCancelledText));
  }
  if (std::chrono::steady_clock::now() > deadline_)
    fail(fmt::format(fmt::runtime(kRenderDeadlineText), limits_.deadline.count()));
}

void RenderBudget::add_prompt_piece(const jinja::string& piece) {
  if (!prompt_piece_ || piece.parts.empty()) return;
  const std::string text = piece.str();
  if (text.empty()) return;
  if (prompt_piece_(text, conversation_spans(piece))) {
    ended_by_watch_ = true;
    fail("提示词已超出可用长度");
  }
}

void RenderBudget::enter() {
  ++depth_;
  usage_.depth = std::max(usage_.depth, depth_);
  if (depth_ > limits_.max_depth) {
    --depth_;
    fail(fmt::format("求值嵌套超过 {} 层（例如宏的无尽递归）", limits_.max_depth));
  }
}

void RenderBudget::add_iterations(std::size_t count) {
  usage_.iterations += count;
  if (usage_.iterations > limits_.max_iterations)
    fail(fmt::format("循环总次数超过 {}", limits_.max_iterations));
}

void RenderBudget::check_string_size(std::size_t bytes) {
  usage_.text_bytes = std::max(usage_.text_bytes, bytes);
  if (bytes > limits_.max_text_bytes)
    fail(fmt::format("字符串长度 {} 字节超过 {} 字节", bytes, limits_.max_text_bytes));
}

void RenderBudget::check_text(std::size_t bytes) {
  check_string_size(bytes);
  usage_.built_bytes += bytes;
  if (usage_.built_bytes > limits_.max_built_bytes)
    fail(fmt::format("生成的文本合计超过 {} 字节", limits_.max_built_bytes));
}

void RenderBudget::check_items(std::size_t count) {
  usage_.list_items = std::max(usage_.list_items, count);
  if (count > limits_.max_list_items)
    fail(fmt::format("列表长度 {} 项超过 {} 项", count, limits_.max_list_items));
}

void RenderBudget::add_range_items(std::size_t count) {
  check_items(count);
  range_items_ += count;
  const std::size_t limit = 2 * limits_.max_list_items;
  if (range_items_ > limit) fail(fmt::format("range 生成的列表合计超过 {} 项", limit));
}

std::size_t RenderBudget::product(std::size_t a, std::int64_t n) {
  if (n <= 0 || a == 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  if (a > std::numeric_limits<std::size_t>::max() / count)
    check_text(std::numeric_limits<std::size_t>::max());
  return a * count;
}

void RenderBudget::check_value(const jinja::value& value) {
  if (jinja::is_val<jinja::value_string>(value)) {
    check_string_size(value->val_str.length());
  } else if (jinja::is_val<jinja::value_array>(value)) {
    check_items(value->as_array().size());
  }
}

std::size_t RenderBudget::nesting_of(const jinja::value& value) const {
  if (!value || !is_container(value)) return 0;
  const auto it = container_nesting_.find(value.get());
  return it == container_nesting_.end() ? 1 : it->second;
}

void RenderBudget::note_nesting(const jinja::value& container, const jinja::value& item) {
  if (!is_container(item)) return;
  const auto depth = std::max(nesting_of(container), nesting_of(item) + 1);
  if (depth > kMaxValueNesting) fail(fmt::format("列表或映射嵌套超过 {} 层", kMaxValueNesting));
  container_nesting_[container.get()] = depth;
}

void RenderBudget::check_nesting(std::size_t depth, std::size_t longest_tag) {
  usage_.nesting = std::max(usage_.nesting, depth);
  if (depth > limits_.max_nesting) fail(fmt::format("模板源码嵌套超过 {} 层", limits_.max_nesting));
  if (longest_tag > kMaxTagTokens) fail(fmt::format("模板的一个标签超过 {} 个记号", kMaxTagTokens));
}

void RenderBudget::add_printed(std::size_t bytes) {
  if (bytes == 0) return;
  check_text(bytes);
}

}  // namespace ardvex::protocol::detail
