#include "ardvex/history/records.hpp"

#include "ardvex/common/utf8.hpp"

namespace ardvex::history {
namespace {

constexpr std::size_t kTitleChars = 60;

// The first `count` characters; a byte that starts no valid sequence counts
// as one character, so a valid sequence is never cut.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end += decode_utf8_lossy(text, end).length;
  return std::string(text.substr(0, end));
}

std::optional<std::string> title_from_text(std::string_view text) {
  while (true) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::string_view trimmed = trim_unicode_ws(line); !trimmed.empty()) {
      return first_chars(trimmed, kTitleChars);
    }
    if (cut == std::string_view::npos) return std::nullopt;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

std::string_view history_role_name(HistoryRole role) {
  switch (role) {
    case HistoryRole::User:
      return "user";
    case HistoryRole::Assistant:
      return "assistant";
    case HistoryRole::System:
      return "system";
  }
  return "user";
}

std::string_view history_status_name(HistoryStatus status) {
  return status == HistoryStatus::Error ? "error" : "ok";
}

std::string_view artifact_direction_name(ArtifactDirection direction) {
  return direction == ArtifactDirection::Output ? "output" : "input";
}

std::optional<HistoryRole> parse_history_role(std::string_view text) {
  if (text == "user") return HistoryRole::User;
  if (text == "assistant") return HistoryRole::Assistant;
  if (text == "system") return HistoryRole::System;
  return std::nullopt;
}

std::optional<HistoryStatus> parse_history_status(std::string_view text) {
  if (text == "ok") return HistoryStatus::Ok;
  if (text == "error") return HistoryStatus::Error;
  return std::nullopt;
}

std::optional<ArtifactDirection> parse_artifact_direction(std::string_view text) {
  if (text == "input") return ArtifactDirection::Input;
  if (text == "output") return ArtifactDirection::Output;
  return std::nullopt;
}

std::optional<std::string> derive_history_title(const std::vector<HistoryArtifactInput>& inputs) {
  for (const HistoryArtifactInput& input : inputs) {
    // Only the first text input counts, even when it is blank.
    if (const auto* text = std::get_if<TextSource>(&input.source)) return title_from_text(text->text);
  }
  return std::nullopt;
}

}  // namespace ardvex::history
