// The streaming side of tool-call parsing: reasoning split, hold-back of
// anything that may still become a tool-call marker, and the final parse.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "ardvex/protocol/dsml.hpp"
#include "ardvex/protocol/tool_calls.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

constexpr std::array<std::string_view, 1> kToolCallMarkers = {kToolCallOpen};
constexpr std::array<std::string_view, 3> kDsmlMarkers = {
    kDsmlDialects[0].calls_open, kDsmlDialects[1].calls_open, kDsmlDialects[2].calls_open};

std::span<const std::string_view> start_markers(ToolCallFormat format) {
  if (format == ToolCallFormat::Dsml) return kDsmlMarkers;
  return kToolCallMarkers;
}

std::size_t tool_section_start(std::string_view visible, ToolCallFormat format) {
  std::size_t start = std::string_view::npos;
  for (auto marker : start_markers(format)) start = std::min(start, visible.find(marker));
  return start;
}

// Length of the longest end of `visible` that may be the beginning of a marker.
std::size_t hold_back_length(std::string_view visible, ToolCallFormat format) {
  std::size_t longest = 0;
  for (auto marker : start_markers(format)) {
    for (std::size_t len = std::min(visible.size(), marker.size() - 1); len > longest; --len) {
      std::size_t from = visible.size() - len;
      if (text::is_char_boundary(visible, from) && visible.substr(from) == marker.substr(0, len)) {
        longest = len;
        break;
      }
    }
  }
  return longest;
}

}  // namespace

std::optional<std::string_view> text_after_think_block(std::string_view text) {
  if (text::starts_with(text, kThinkOpen)) {
    auto close = text.find(kThinkClose, kThinkOpen.size());
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(close + kThinkClose.size());
  }
  if (text::starts_with(kThinkOpen, text)) return std::nullopt;
  return text;
}

std::string ToolCallStream::push(std::string_view piece) {
  received_.append(piece);
  auto visible = text_after_think_block(received_);
  if (!visible) return {};
  std::size_t end = tool_section_start(*visible, format_);
  if (end == std::string_view::npos) {
    end = visible->size() - hold_back_length(*visible, format_);
  }
  // A token may end inside a UTF-8 character; its rest comes with the next piece.
  end = text::complete_prefix_length(visible->substr(0, end));
  return cursor_.take(*visible, end);
}

ToolCallFinish ToolCallStream::finish(std::size_t first_id, OutputEnd end) {
  std::string_view visible;
  if (auto after = text_after_think_block(received_)) {
    visible = *after;
  } else if (!text::starts_with(received_, kThinkOpen)) {
    visible = received_;
  }
  ToolCallFinish result;
  result.calls = parse_tool_calls(visible, format_, first_id);
  std::size_t content_end = tool_section_start(visible, format_);
  if (content_end == std::string_view::npos) {
    content_end = visible.size();
    if (end == OutputEnd::cut) content_end -= hold_back_length(visible, format_);
  }
  result.content = cursor_.take(visible, content_end);
  return result;
}

bool ToolCallStream::dsml_block_complete() const {
  if (format_ != ToolCallFormat::Dsml) return false;
  auto visible = text_after_think_block(received_);
  if (!visible) return false;
  auto start = find_dsml_dialect(*visible);
  if (!start) return false;
  return visible->find(start->calls_close, start->position) != std::string_view::npos;
}

}  // namespace ardvex::protocol
