#include "app/chat_markdown.hpp"

#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";
constexpr std::string_view kFence = "```";

void append_reasoning(std::string& reasoning, std::string_view piece) {
  const std::string_view trimmed = trim_unicode_ws(piece);
  if (trimmed.empty()) return;
  if (!reasoning.empty()) reasoning += '\n';
  reasoning += trimmed;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return lines;
}

bool is_code_fence(std::string_view line) {
  const std::string_view t = trim_unicode_ws(line);
  return t.starts_with(kFence) || t.starts_with("~~~");
}

// "$$x$$" or "\[x\]" on one line: the trimmed formula, else nothing.
std::optional<std::string_view> one_line_math(std::string_view t) {
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"$$", "$$"}, {"\\[", "\\]"}}) {
    if (t.size() >= 4 && t.starts_with(open) && t.ends_with(close)) {
      const std::string_view inner = trim_unicode_ws(t.substr(2, t.size() - 4));
      if (!inner.empty()) return inner;
    }
  }
  return std::nullopt;
}

}  // namespace

ReasoningSplit split_reasoning(std::string_view content) {
  std::string answer;
  std::string reasoning;
  std::string_view rest = content;
  while (true) {
    const std::size_t open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      answer += rest;
      break;
    }
    answer += rest.substr(0, open);
    rest = rest.substr(open + kOpen.size());
    const std::size_t close = rest.find(kClose);
    if (close == std::string_view::npos) {
      append_reasoning(reasoning, rest);
      break;
    }
    append_reasoning(reasoning, rest.substr(0, close));
    rest = rest.substr(close + kClose.size());
  }
  ReasoningSplit split;
  const std::string_view trimmed_reasoning = trim_unicode_ws(reasoning);
  if (!trimmed_reasoning.empty()) split.reasoning = std::string(trimmed_reasoning);
  split.answer = std::string(trim_unicode_ws(answer));
  return split;
}

std::string fence_display_math(std::string_view answer) {
  if (answer.find('[') == std::string_view::npos && answer.find("$$") == std::string_view::npos)
    return std::string(answer);
  const std::vector<std::string_view> lines = split_lines(answer);
  std::vector<std::string> out;
  bool in_code = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_code_fence(line)) {
      in_code = !in_code;
      out.emplace_back(line);
      continue;
    }
    if (in_code) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = trim_unicode_ws(line);
    if (const auto inner = one_line_math(t)) {
      out.emplace_back(kFence);
      out.emplace_back(*inner);
      out.emplace_back(kFence);
      continue;
    }
    std::string_view closing;
    if (t == "[") closing = "]";
    if (t == "$$") closing = "$$";
    if (t == "\\[") closing = "\\]";
    std::size_t end = lines.size();
    if (!closing.empty()) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (is_code_fence(lines[j])) break;  // a math block never spans a code fence
        if (trim_unicode_ws(lines[j]) == closing) {
          end = j;
          break;
        }
      }
    }
    bool is_math = end < lines.size();
    if (is_math && t == "[") {
      is_math = false;
      for (std::size_t j = i + 1; j < end; ++j)
        if (lines[j].find('\\') != std::string_view::npos) is_math = true;
    }
    if (!is_math) {
      out.emplace_back(line);
      continue;
    }
    out.emplace_back(kFence);
    for (std::size_t j = i + 1; j < end; ++j) out.emplace_back(lines[j]);
    out.emplace_back(kFence);
    i = end;
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += out[i];
  }
  return joined;
}

std::vector<std::string_view> reasoning_lines(std::string_view reasoning) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from <= reasoning.size()) {
    const std::size_t nl = reasoning.find('\n', from);
    const std::string_view piece =
        reasoning.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (!trim_unicode_ws(piece).empty()) lines.push_back(piece);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return lines;
}

}  // namespace ardvex::desktop
