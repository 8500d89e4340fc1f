// Tokenization of rendered chat prompts: only the template's own markup may
// become control tokens, never text that came from the conversation, and a
// prompt too long for any context can be told from its length alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ardvex/llamacpp/model_cell.hpp"
#include "llama.h"

namespace ardvex::llamacpp {

// Tokens of `text`; special-token text becomes special tokens only with
// `parse_special`. The error is the library's message.
std::expected<std::vector<int32_t>, std::string> tokenize_text(const llama_vocab* vocab,
                                                               std::string_view text, bool add_special,
                                                               bool parse_special);

class PromptTokenizer {
 public:
  // Reads what it needs from the vocabulary once; the vocabulary must outlive it.
  explicit PromptTokenizer(const llama_vocab* vocab);

  // The prompt's tokens, without added BOS/EOS (the template writes them).
  // The text is cut at the control tokens of the template's own text and the
  // runs between them are tokenized without special-token parsing: llama.cpp
  // cuts at special tokens itself, so the runs tokenize as they would in one
  // call, the conversation's control text stays plain text, and the work
  // stays linear in the prompt (llama.cpp's own search for special tokens
  // over one whole prompt grows with their number times the text).
  std::expected<std::vector<int32_t>, std::string> tokenize(const RenderedPrompt& prompt) const;

  // The fewest tokens the prompt can become, found without tokenizing: one
  // per control token of the markup, and for every run of plain text its
  // bytes over the vocabulary's longest token's (when the vocabulary gives
  // such a bound).
  uint64_t fewest_tokens(const RenderedPrompt& prompt) const;
  // The same bound for one run of plain text, or for the start of one.
  uint64_t fewest_run_tokens(std::string_view run) const { return fewest_for_bytes(countable_bytes(run)); }
  // The bytes of a run that the bound counts (white space may vanish beside a
  // stripping special token), and the bound for that many.
  uint64_t countable_bytes(std::string_view run) const;
  uint64_t fewest_for_bytes(uint64_t bytes) const;

 private:
  friend class PromptFloor;

  // Where a walk over a prompt that is still growing stands: what lies
  // before `at` is decided, and the run since `run_start` waits for the
  // control token that ends it.
  struct WalkPoint {
    std::size_t at = 0;
    std::size_t run_start = 0;
    std::size_t span = 0;  // the first conversation span that may lie at or after `at`
    bool strip_run_front = false;
  };

  // Walks the prompt as tokenize cuts it: each run of plain text (trimmed as
  // llama.cpp trims beside a stripping token) to `on_run`, each control token
  // of the markup to `on_control`, in order; stops at the first failed run.
  // Unless `prompt_ends`, the walk stops where text yet to come could change
  // what it finds (a control token reaching past the end, or the run the
  // end cuts), so that resuming with more text gives what one walk over the
  // whole would.
  template <typename OnRun, typename OnControl>
  std::expected<void, std::string> walk(const RenderedPrompt& prompt, WalkPoint& point, bool prompt_ends,
                                        OnRun&& on_run, OnControl&& on_control) const;

  struct Match {
    int32_t token;
    std::size_t length;
  };
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> next;
    int32_t token = LLAMA_TOKEN_NULL;
  };

  // The longest control text starting at `at` and ending by `end`.
  std::optional<Match> longest_at(std::string_view text, std::size_t at, std::size_t end) const;
  void add_control_text(std::string_view text, int32_t token);

  const llama_vocab* vocab_;
  std::vector<Node> nodes_;  // a trie of control-token texts; nodes_[0] is the root
  std::size_t longest_control_ = 0;
  std::size_t longest_token_ = 0;
  bool strips_whitespace_ = false;  // some special token swallows white space beside it
  bool bounded_ = false;            // tokens cover at most their own text's bytes
};

// The fewest tokens of a prompt that the template is still printing, piece
// by piece, so that a prompt too long for any use is refused before the rest
// of it renders. The pieces are walked as tokenize walks the whole prompt;
// every run that a control token has closed is counted as tokenize counts it
// (exactly, up to a length), and only the run still open counts by its bytes,
// so however the pieces cut text, characters or control tokens, the floor
// never passes the prompt's real count.
class PromptFloor {
 public:
  // Both must outlive the floor.
  PromptFloor(const PromptTokenizer& prompts, uint64_t limit) : prompts_(prompts), limit_(limit) {}

  // True once the prompt printed so far has at least `limit` tokens.
  bool add(const RenderedPrompt& piece);
  // The fewest tokens of the prompt printed so far.
  uint64_t tokens() const { return counted_ + open_run_; }

 private:
  uint64_t run_tokens(std::string_view run);
  void drop_counted_text();

  const PromptTokenizer& prompts_;
  uint64_t limit_;
  uint64_t counted_ = 0;     // the closed runs and the control tokens
  uint64_t open_run_ = 0;    // the bound of the run still open
  uint64_t open_bytes_ = 0;  // the countable bytes of the open run, kept as pieces come
  RenderedPrompt pending_;  // the text from the open run on
  PromptTokenizer::WalkPoint point_;
  // Long conversations repeat the same short runs of markup ("user\n", "\n").
  std::unordered_map<std::string, uint64_t> known_runs_;
};

}  // namespace ardvex::llamacpp
