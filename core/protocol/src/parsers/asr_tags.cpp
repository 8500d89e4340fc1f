#include "ardvex/protocol/asr_tags.hpp"

#include "text/utf8_text.hpp"

namespace ardvex::protocol {

std::optional<std::string> parse_asr_language(std::string_view text) {
  constexpr std::string_view kLanguage = "language";
  auto open = text.find(kAsrTextOpen);
  if (open == std::string_view::npos) return std::nullopt;
  auto header = text::trim(text.substr(0, open));
  if (!text::starts_with(header, kLanguage)) return std::nullopt;
  auto rest = text::trim(header.substr(kLanguage.size()));
  std::size_t end = 0;
  while (end < rest.size() && text::whitespace_at(rest, end) == 0) ++end;
  if (end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

std::string strip_asr_tags(std::string_view text) {
  auto open = text.rfind(kAsrTextOpen);
  auto transcript = open == std::string_view::npos ? text : text.substr(open + kAsrTextOpen.size());
  if (auto close = transcript.find(kAsrTextClose); close != std::string_view::npos) {
    transcript = transcript.substr(0, close);
  }
  return std::string(text::trim(transcript));
}

}  // namespace ardvex::protocol
