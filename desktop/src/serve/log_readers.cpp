#include "serve/log_readers.hpp"

#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/long_runs.hpp"

namespace ardvex::desktop {
namespace {

constexpr unsigned kMaxPercent = 100;

std::vector<std::string_view> log_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<std::string> read_log_text(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The ASCII digits that end the text before the first "%".
std::string_view percent_digits(std::string_view piece) {
  const std::string_view before = piece.substr(0, piece.find('%'));
  std::size_t start = before.size();
  while (start > 0 && before[start - 1] >= '0' && before[start - 1] <= '9') --start;
  return before.substr(start);
}

std::optional<unsigned> percent_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kMaxPercent) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<unsigned> read_log_last_percent(const std::filesystem::path& log_path) {
  const auto text = read_log_text(log_path);
  if (!text) return std::nullopt;
  const auto pieces = log_pieces(*text);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (it->find('%') != std::string_view::npos) return percent_value(percent_digits(*it));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> read_migration_progress_line(
    const std::filesystem::path& log_path) {
  const auto text = read_log_text(log_path);
  if (!text) return std::nullopt;
  return parse_migration_progress(*text);
}

std::optional<std::pair<std::string, std::string>> parse_migration_progress(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto pieces = log_pieces(text);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    const std::string_view piece = trim_unicode_ws(*it);
    if (piece.empty()) continue;
    if (piece.find('%') == std::string_view::npos || piece.find("模型") == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view digits = percent_digits(piece);
    if (!percent_value(digits)) return std::nullopt;
    std::string stage;
    if (const auto dot = piece.find("·"); dot != std::string_view::npos) {
      stage = std::string(trim_unicode_ws(piece.substr(dot + std::string_view("·").size())));
    }
    return std::pair{std::string(digits), stage};
  }
  return std::nullopt;
}

std::optional<std::string> read_download_landing_path(std::string_view log_text) {
  constexpr std::string_view kPrefix = "⬇ 落位：";
  constexpr std::string_view kPathParen = "（/";
  for (const std::string_view raw : log_pieces(log_text)) {
    const std::string_view piece = trim_unicode_ws_start(raw);
    if (!piece.starts_with(kPrefix)) continue;
    const std::string_view rest = piece.substr(kPrefix.size());
    std::string_view candidate;
    if (const auto last = rest.rfind(kPathParen); last != std::string_view::npos) {
      candidate = rest.substr(0, last);
    } else if (rest.find("（") == std::string_view::npos) {
      candidate = rest;
    } else {
      continue;
    }
    candidate = trim_unicode_ws(candidate);
    if (!candidate.empty()) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_kb_index_embedded(std::string_view log_text) {
  constexpr std::string_view kEmbedded = "已嵌入 ";
  const std::string_view piece = last_log_piece(log_text);
  if (!piece.starts_with("文件 ")) return std::nullopt;
  const std::size_t at = piece.find(kEmbedded);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t count = 0;
  bool digits = false;
  for (std::size_t i = at + kEmbedded.size(); i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    if (count > (UINT64_MAX - 9) / 10) return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(piece[i] - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return count;
}

DownloadReading read_download_reading(std::string_view log) {
  DownloadReading reading;
  reading.progress = parse_download_progress_line(log);
  reading.verifying = last_log_piece(log).find("校验中") != std::string_view::npos;
  reading.destination = read_download_landing_path(log);
  return reading;
}

}  // namespace ardvex::desktop
