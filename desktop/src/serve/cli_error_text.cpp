#include "serve/cli_error_text.hpp"

#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

bool is_backtrace_hint(std::string_view trimmed) {
  return trimmed.starts_with("note: run with") || trimmed.starts_with("note: Some details are omitted") ||
         trimmed == "stack backtrace:";
}

bool is_panic_line(std::string_view line) {
  const std::string_view lead = trim_unicode_ws_start(line);
  return lead.starts_with("thread '") && lead.find("panicked at") != std::string_view::npos;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_log_record(std::string_view line) {
  const std::string_view rest = trim_unicode_ws_start(line);
  const auto first_end = rest.find_first_of(" \t");
  const std::string_view first = rest.substr(0, first_end);
  if (first.size() <= 10 || !is_digit(first[0]) || !is_digit(first[1]) || !is_digit(first[2]) ||
      !is_digit(first[3]) || first[4] != '-' || first.find('T') == std::string_view::npos) {
    return false;
  }
  if (first_end == std::string_view::npos) return false;
  const std::string_view after = trim_unicode_ws_start(rest.substr(first_end));
  const std::string_view second = after.substr(0, after.find_first_of(" \t"));
  return second == "INFO" || second == "WARN" || second == "TRACE" || second == "DEBUG" || second == "ERROR";
}

std::string drop_error_prefix(std::string_view text) {
  if (text.starts_with("Error:") || text.starts_with("error:")) text.remove_prefix(6);
  return std::string(trim_unicode_ws(text));
}

}  // namespace

std::string strip_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEsc) {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char kind = text[i + 1];
    i += 2;
    if (kind == ']') {
      // An operating-system command ends at BEL; an ESC inside it ends it
      // too, taking a following "\" with it.
      while (i < text.size() && text[i] != kBel && text[i] != kEsc) ++i;
      if (i < text.size() && text[i] == kBel) {
        ++i;
      } else if (i < text.size()) {
        ++i;
        if (i < text.size() && text[i] == '\\') ++i;
      }
    } else if (kind == '[') {
      while (i < text.size() && !(text[i] >= 64 && text[i] <= 126)) ++i;
      if (i < text.size()) ++i;
    }
  }
  return out;
}

std::optional<std::string> extract_panic_message(std::string_view text) {
  const auto lines = split_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && !is_panic_line(lines[i])) ++i;
  if (i == lines.size()) return std::nullopt;
  std::string message;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = trim_unicode_ws(lines[i]);
    if (line.empty()) continue;
    if (is_backtrace_hint(line) || is_panic_line(line)) break;
    if (!message.empty()) message.push_back(' ');
    message.append(line);
  }
  if (message.empty()) return std::nullopt;
  return message;
}

bool is_meaningful_error_line(std::string_view line) {
  const std::string_view trimmed = trim_unicode_ws(line);
  return !trimmed.empty() && !is_log_record(line) && !is_backtrace_hint(trimmed);
}

std::string cli_failure_message(std::string_view stderr_bytes) {
  return cli_error_message(stderr_bytes).value_or("命令失败");
}

std::optional<std::string> cli_error_message(std::string_view stderr_bytes) {
  const std::string text = strip_terminal_escapes(to_valid_utf8(stderr_bytes));
  if (auto panic = extract_panic_message(text)) return *panic;
  std::string kept;
  for (const std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim_unicode_ws(line);
    if (!is_meaningful_error_line(trimmed)) continue;
    if (!kept.empty()) kept.push_back('\n');
    kept.append(trimmed);
  }
  std::string message = drop_error_prefix(kept);
  if (message.empty()) return std::nullopt;
  return message;
}

std::optional<std::string> extract_cli_error_line(const std::filesystem::path& log_path) {
  const auto bytes = platform::read_whole_file(log_path);
  if (!bytes) return std::nullopt;
  return extract_cli_error_line_from_text(*bytes);
}

std::optional<std::string> extract_cli_error_line_from_text(std::string_view output) {
  const std::string text = to_valid_utf8(output);
  if (auto panic = extract_panic_message(text)) return panic;
  const auto lines = split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trim_unicode_ws(*it);
    if (line.empty() || is_backtrace_hint(line)) continue;
    std::string message = drop_error_prefix(line);
    if (message.empty()) return std::nullopt;
    return message;
  }
  return std::nullopt;
}

}  // namespace ardvex::desktop
