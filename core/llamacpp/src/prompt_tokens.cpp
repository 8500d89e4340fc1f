#include "prompt_tokens.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace ardvex::llamacpp {
namespace {

// Special tokens that only special-token parsing produces; user-defined tokens
// are matched by llama.cpp with or without it.
constexpr int kControlAttrs = LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_UNKNOWN;

bool is_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t piece_bytes(const llama_vocab* vocab, llama_token token) {
  char buf[256];
  const int32_t n = llama_token_to_piece(vocab, token, buf, sizeof buf, 0, true);
  return n < 0 ? static_cast<std::size_t>(-n) : static_cast<std::size_t>(n);
}

}  // namespace

std::expected<std::vector<int32_t>, std::string> tokenize_text(const llama_vocab* vocab,
                                                               std::string_view text, bool add_special,
                                                               bool parse_special) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return std::unexpected(std::string("输入过长，无法分词"));
  }
  const auto len = static_cast<int32_t>(text.size());
  std::vector<int32_t> tokens(text.size() + 8);
  int32_t n = llama_tokenize(vocab, text.data(), len, tokens.data(), static_cast<int32_t>(tokens.size()),
                             add_special, parse_special);
  if (n == std::numeric_limits<int32_t>::min())
    return std::unexpected(std::string("分词结果超出 int32 上限"));
  if (n < 0) {
    tokens.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab, text.data(), len, tokens.data(), static_cast<int32_t>(tokens.size()),
                       add_special, parse_special);
    if (n < 0) return std::unexpected(std::string("llama_tokenize 失败"));
  }
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

PromptTokenizer::PromptTokenizer(const llama_vocab* vocab) : vocab_(vocab), nodes_(1) {
  const auto type = llama_vocab_type(vocab);
  bounded_ = type == LLAMA_VOCAB_TYPE_BPE || type == LLAMA_VOCAB_TYPE_SPM;
  const int32_t n = llama_vocab_n_tokens(vocab);
  for (llama_token token = 0; token < n; ++token) {
    const auto attr = llama_vocab_get_attr(vocab, token);
    const char* raw = llama_vocab_get_text(vocab, token);
    const std::string_view text = raw == nullptr ? std::string_view() : std::string_view(raw);
    longest_token_ = std::max({longest_token_, text.size(), piece_bytes(vocab, token)});
    if (attr & (LLAMA_TOKEN_ATTR_LSTRIP | LLAMA_TOKEN_ATTR_RSTRIP)) strips_whitespace_ = true;
    if ((attr & kControlAttrs) != 0 && !text.empty()) add_control_text(text, token);
  }
}

void PromptTokenizer::add_control_text(std::string_view text, int32_t token) {
  uint32_t node = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    auto& next = nodes_[node].next;
    auto it = std::find_if(next.begin(), next.end(), [byte](const auto& edge) { return edge.first == byte; });
    if (it != next.end()) {
      node = it->second;
      continue;
    }
    const auto child = static_cast<uint32_t>(nodes_.size());
    next.emplace_back(byte, child);
    nodes_.emplace_back();
    node = child;
  }
  // Two tokens with one text: llama.cpp matches the longer-listed first, and
  // either way the text is special; keep the first.
  if (nodes_[node].token == LLAMA_TOKEN_NULL) nodes_[node].token = token;
  longest_control_ = std::max(longest_control_, text.size());
}

std::optional<PromptTokenizer::Match> PromptTokenizer::longest_at(std::string_view text, std::size_t at,
                                                                  std::size_t end) const {
  std::optional<Match> found;
  uint32_t node = 0;
  for (std::size_t i = at; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto& next = nodes_[node].next;
    auto it = std::find_if(next.begin(), next.end(), [byte](const auto& edge) { return edge.first == byte; });
    if (it == next.end()) break;
    node = it->second;
    if (nodes_[node].token != LLAMA_TOKEN_NULL) found = Match{nodes_[node].token, i + 1 - at};
  }
  return found;
}

template <typename OnRun, typename OnControl>
std::expected<void, std::string> PromptTokenizer::walk(const RenderedPrompt& prompt, WalkPoint& point,
                                                       bool prompt_ends, OnRun&& on_run,
                                                       OnControl&& on_control) const {
  const std::string_view text = prompt.text;
  // A run between two control tokens, trimmed where the token beside it
  // swallows white space, as llama.cpp does.
  auto flush_run = [&](std::size_t end, bool strip_back) -> std::expected<void, std::string> {
    std::size_t from = point.run_start;
    if (point.strip_run_front) {
      while (from < end && is_space(text[from])) ++from;
    }
    if (strip_back) {
      while (end > from && is_space(text[end - 1])) --end;
    }
    if (from == end) return {};
    return on_run(text.substr(from, end - from));
  };

  const auto& spans = prompt.conversation_spans;
  while (point.at < text.size()) {
    while (point.span < spans.size() && spans[point.span].offset + spans[point.span].length <= point.at)
      ++point.span;
    const PromptSpan* span = point.span < spans.size() ? &spans[point.span] : nullptr;
    if (span && span->offset <= point.at) {
      point.at = span->offset + span->length;  // conversation text is never markup
      continue;
    }
    const std::size_t limit = span ? std::min(span->offset, text.size()) : text.size();
    // Text still to come may complete a control token that starts here.
    if (!prompt_ends && limit == text.size() && point.at + longest_control_ > text.size()) return {};
    const auto match = longest_at(text, point.at, limit);
    if (!match) {
      ++point.at;
      continue;
    }
    const auto attr = llama_vocab_get_attr(vocab_, match->token);
    if (auto flushed = flush_run(point.at, (attr & LLAMA_TOKEN_ATTR_LSTRIP) != 0); !flushed) return flushed;
    on_control(match->token);
    point.at += match->length;
    point.run_start = point.at;
    point.strip_run_front = (attr & LLAMA_TOKEN_ATTR_RSTRIP) != 0;
  }
  if (!prompt_ends) return {};
  return flush_run(text.size(), false);
}

std::expected<std::vector<int32_t>, std::string> PromptTokenizer::tokenize(
    const RenderedPrompt& prompt) const {
  std::vector<int32_t> out;
  WalkPoint start;
  auto walked = walk(
      prompt, start, true,
      [&](std::string_view run) -> std::expected<void, std::string> {
        auto tokens = tokenize_text(vocab_, run, false, false);
        if (!tokens) return std::unexpected(std::move(tokens.error()));
        out.insert(out.end(), tokens->begin(), tokens->end());
        return {};
      },
      [&](int32_t token) { out.push_back(token); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

uint64_t PromptTokenizer::fewest_tokens(const RenderedPrompt& prompt) const {
  uint64_t fewest = 0;
  // Every control token of the markup is one token; a run of plain text
  // gives at least one token per longest token's bytes of it.
  WalkPoint start;
  (void)walk(
      prompt, start, true,
      [&](std::string_view run) -> std::expected<void, std::string> {
        fewest += fewest_run_tokens(run);
        return {};
      },
      [&](int32_t) { ++fewest; });
  return fewest;
}

uint64_t PromptTokenizer::countable_bytes(std::string_view run) const {
  if (!strips_whitespace_) return run.size();
  return static_cast<uint64_t>(std::ranges::count_if(run, [](char c) { return !is_space(c); }));
}

uint64_t PromptTokenizer::fewest_for_bytes(uint64_t bytes) const {
  if (!bounded_ || longest_token_ == 0) return 0;
  return (bytes + longest_token_ - 1) / longest_token_;
}

namespace {

// Runs up to this long are tokenized to count them; a longer one is rare in
// markup, and its bytes alone already count for much.
constexpr std::size_t kExactRunBytes = 64 * 1024;
// The short runs worth remembering, and how many of them.
constexpr std::size_t kKnownRunBytes = 64;
constexpr std::size_t kKnownRuns = 4096;

}  // namespace

bool PromptFloor::add(const RenderedPrompt& piece) {
  const std::size_t base = pending_.text.size();
  pending_.text += piece.text;
  open_bytes_ += prompts_.countable_bytes(piece.text);
  auto& spans = pending_.conversation_spans;
  for (const auto& span : piece.conversation_spans) {
    const std::size_t offset = base + span.offset;
    if (!spans.empty() && spans.back().offset + spans.back().length == offset) {
      spans.back().length += span.length;
    } else {
      spans.push_back({.offset = offset, .length = span.length});
    }
  }
  (void)prompts_.walk(
      pending_, point_, false,
      [&](std::string_view run) -> std::expected<void, std::string> {
        counted_ += run_tokens(run);
        return {};
      },
      [&](int32_t) { ++counted_; });
  // Once a run closed, the open one is what follows the last control token:
  // at most this piece and the end of the last, so counting it stays linear.
  if (point_.run_start > 0) {
    drop_counted_text();
    open_bytes_ = prompts_.countable_bytes(pending_.text);
  }
  // The open run may lose its white space to a stripping token yet to come,
  // which the bound already allows for, and its end may be the start of a
  // control token, which costs at most the one token that control token is.
  open_run_ = prompts_.fewest_for_bytes(open_bytes_);
  return tokens() >= limit_;
}

uint64_t PromptFloor::run_tokens(std::string_view run) {
  if (run.size() > kExactRunBytes) return prompts_.fewest_run_tokens(run);
  const bool memorable = run.size() <= kKnownRunBytes;
  if (memorable) {
    if (const auto known = known_runs_.find(std::string(run)); known != known_runs_.end()) return known->second;
  }
  const auto tokens = tokenize_text(prompts_.vocab_, run, false, false);
  if (!tokens) return prompts_.fewest_run_tokens(run);
  if (memorable && known_runs_.size() < kKnownRuns) known_runs_.emplace(run, tokens->size());
  return tokens->size();
}

// What lies before the open run is counted and no walk looks at it again.
void PromptFloor::drop_counted_text() {
  const std::size_t cut = point_.run_start;
  pending_.text.erase(0, cut);
  auto& spans = pending_.conversation_spans;
  std::size_t kept = 0;
  for (auto& span : spans) {
    if (span.offset + span.length <= cut) continue;
    const std::size_t from = std::max(span.offset, cut);
    spans[kept++] = {.offset = from - cut, .length = span.offset + span.length - from};
  }
  spans.resize(kept);
  point_.at -= cut;
  point_.run_start = 0;
  point_.span = 0;
}

}  // namespace ardvex::llamacpp
