// The bounds one render runs within. A template is outside input (every
// model file brings its own), so what it may build, how long it may loop,
// how deep it may nest and how long it may take are all limited; passing a
// limit ends the render with the limit's name, never with the machine's
// memory or the worker's time used up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "ardvex/protocol/chat_template.hpp"
#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

// Thrown where a limit is passed. The engine rewraps exceptions on their way
// out, so the budget also keeps the first message.
struct render_limit_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The limits for a conversation of `input_bytes` (contents, calls and tool
// definitions): the sizes grow with it, so a long conversation is never
// refused for being long.
RenderLimits limits_for_input(std::size_t input_bytes);

// The runs of `text` that came from the conversation, merged where they touch.
std::vector<TextSpan> conversation_spans(const jinja::string& text);

class RenderBudget {
 public:
  RenderBudget(const RenderLimits& limits, std::function<bool()> cancelled,
               PromptPieceWatch prompt_piece = {});

  // Called on every guarded step: the deadline and the client's departure.
  void step();
  // Enters and leaves one level of nested evaluation.
  void enter();
  void leave() noexcept { --depth_; }
  void add_iterations(std::size_t count);
  // A string or list that is about to be built, or was.
  void check_text(std::size_t bytes);
  // A string about to grow to `bytes`, counted once it is built.
  void check_length(std::size_t bytes) { check_string_size(bytes); }
  void check_items(std::size_t count);
  // Items of a list a range is about to build: all ranges together are
  // limited, since a list of ranges holds every item of each.
  void add_range_items(std::size_t count);
  // a * n, for a size about to be built; past any limit when it overflows.
  std::size_t product(std::size_t a, std::int64_t n);
  // Checks the size of a value an expression produced.
  void check_value(const jinja::value& value);
  // Text a statement printed; counted against the rendered-text limit.
  void add_printed(std::size_t bytes);
  // Text printed straight into the prompt, in order; told to the watch,
  // which may end the render.
  void add_prompt_piece(const jinja::string& piece);
  // `item` was put into the list or map `container`: how deeply lists and
  // maps nest is limited, so printing and freeing them stays within the stack.
  void note_nesting(const jinja::value& container, const jinja::value& item);
  // The source's nesting (blocks, brackets, operators) and its longest tag
  // in tokens, before the parse.
  void check_nesting(std::size_t depth, std::size_t longest_tag);

  const RenderLimits& limits() const { return limits_; }
  const RenderUsage& usage() const { return usage_; }
  // The first limit passed, as the person reads it.
  const std::optional<std::string>& exceeded() const { return exceeded_; }
  bool was_cancelled() const { return cancelled_seen_; }
  bool ended_by_watch() const { return ended_by_watch_; }

  [[noreturn]] void fail(std::string what);

 private:
  void check_string_size(std::size_t bytes);
  std::size_t nesting_of(const jinja::value& value) const;

  RenderLimits limits_;
  std::function<bool()> cancelled_;
  PromptPieceWatch prompt_piece_;
  std::chrono::steady_clock::time_point deadline_;
  RenderUsage usage_;
  std::size_t depth_ = 0;
  std::size_t range_items_ = 0;
  bool cancelled_seen_ = false;
  bool ended_by_watch_ = false;
  std::optional<std::string> exceeded_;
  // Nesting of the lists and maps the render built, by value.
  std::unordered_map<const jinja::value_t*, std::size_t> container_nesting_;
};

// Enters a level on construction and leaves it on destruction.
class BudgetLevel {
 public:
  explicit BudgetLevel(RenderBudget& budget) : budget_(budget) { budget_.enter(); }
  ~BudgetLevel() { budget_.leave(); }
  BudgetLevel(const BudgetLevel&) = delete;
  BudgetLevel& operator=(const BudgetLevel&) = delete;

 private:
  RenderBudget& budget_;
};

}  // namespace ardvex::protocol::detail
