#include "app/kb_texts.hpp"

#include <cmath>
#include <fmt/format.h>

#include "common/text_helpers.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {

std::string path_display_name(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "/" || !is_valid_utf8(last)) return std::string(path);
  return std::string(last);
}

std::string kb_duration_text(std::int64_t seconds, bool english) {
  const double t = seconds > 0 ? static_cast<double>(seconds) : 0.0;
  if (seconds < 5'400) {
    const auto minutes = std::max<std::int64_t>(1, static_cast<std::int64_t>(t) / 60);
    return fmt::format("{} {}", minutes, english ? "min" : "分钟");
  }
  if (seconds < 172'800) return fmt::format("{:.1f} {}", t / 3'600.0, english ? "h" : "小时");
  return fmt::format("{:.1f} {}", t / 86'400.0, english ? "d" : "天");
}

std::string kb_snippet_line(std::string_view snippet) {
  std::string folded;
  bool in_space = false;
  for (std::size_t at = 0; at < snippet.size();) {
    const std::size_t space = unicode_whitespace_at(snippet, at);
    if (space > 0) {
      in_space = true;
      at += space;
      continue;
    }
    if (in_space && !folded.empty()) folded += ' ';
    in_space = false;
    const Utf8Char c = decode_utf8_lossy(snippet, at);
    folded.append(snippet.substr(at, c.length));
    at += c.length;
  }
  if (char_count(folded) <= 140) return folded;
  std::size_t at = 0;
  for (int i = 0; i < 140; ++i) at += decode_utf8_lossy(folded, at).length;
  return folded.substr(0, at) + "…";
}

std::optional<int> kb_vector_percent(const KbSearchHit& hit) {
  if (!hit.matched_vector) return std::nullopt;
  const double score = 100.0 * static_cast<double>(hit.vector_score.value_or(hit.score));
  if (!(score > 0)) return 0;
  return static_cast<int>(std::nearbyint(score));
}

std::string kb_search_summary(const std::vector<KbSearchHit>& hits) {
  std::string summary = fmt::format("命中 {} 个片段：", hits.size());
  for (std::size_t i = 0; i < hits.size() && i < 3; ++i) {
    if (i > 0) summary += "、";
    summary += path_display_name(hits[i].file);
  }
  return summary;
}

}  // namespace ardvex::desktop
