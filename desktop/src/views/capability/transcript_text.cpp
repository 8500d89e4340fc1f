#include "views/capability/transcript_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ardvex/common/utf8.hpp"
#include "serve/subtitle.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::size_t kSentenceBreakAt = 120;
constexpr std::size_t kHardBreakAt = 360;

bool is_sentence_end(char32_t c) {
  switch (c) {
    case U'!':
    case U';':
    case U'?':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1B':
    case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

std::uint64_t whole_seconds(float start) {
  if (std::isnan(start) || start <= 0) return 0;
  const double seconds = std::trunc(static_cast<double>(start));
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string format_segment_time(float start) {
  const std::uint64_t s = whole_seconds(start);
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::vector<std::string> speaker_transcript_lines(std::span<const TranscriptSegment> segments) {
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const TranscriptSegment& segment : segments) {
    lines.push_back(fmt::format("{} [{}] {}", speaker_display_label(segment.speaker),
                                format_segment_time(segment.start), segment.text));
  }
  return lines;
}

std::vector<std::string> plain_transcript_lines(std::span<const TranscriptLine> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const TranscriptLine& line : lines)
    out.push_back(fmt::format("[{}] {}", format_segment_time(line.start), line.shown_text()));
  return out;
}

std::string join_transcript_lines(std::span<const std::string> lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::vector<std::string> split_transcript_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::string current;
  std::size_t held = 0;  // characters in `current`
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_lossy(text, pos);
    current.append(text.substr(pos, c.length));
    pos += c.length;
    const std::size_t before = held++;
    const bool closes = c.code_point == U'\n' ||
                        (is_sentence_end(c.code_point) && before + 1 >= kSentenceBreakAt) ||
                        before + 1 >= kHardBreakAt;
    if (closes) {
      paragraphs.push_back(std::move(current));
      current.clear();
      held = 0;
    }
  }
  if (!current.empty()) paragraphs.push_back(std::move(current));
  if (paragraphs.empty()) paragraphs.emplace_back();
  return paragraphs;
}

}  // namespace ardvex::desktop
