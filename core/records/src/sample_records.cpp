#include "ardvex/records/sample_records.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "ardvex/records/record_io.hpp"

namespace ardvex::records {

namespace {

// Unicode white space as UTF-8 sequences, besides the ASCII ones.
bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  auto cp_at = [&](std::size_t n) -> std::uint32_t {
    if (i + n > s.size()) return 0;
    std::uint32_t cp = 0;
    if (n == 2) cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
    if (n == 3) cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
    return cp;
  };
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = cp_at(2);
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = cp_at(3);
  } else {
    return false;
  }
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && white_space_at(s, 0, len)) s.remove_prefix(len);
  // Scan back over the last character of each step.
  for (;;) {
    if (s.empty()) break;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4)
      --start;
    if (!white_space_at(s, start, len) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

void read_lines_of(const std::filesystem::path& file, std::vector<std::string>& out) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!is_valid_utf8(line)) return;
    out.emplace_back(trim_unicode(line));
  }
}

}  // namespace

RecordResult<PidInfo> parse_pid_info_json(std::string_view text) {
  return parse_record_text<PidInfo>(text);
}

std::filesystem::path older_part_of(const std::filesystem::path& log) {
  std::filesystem::path older = log;
  older.replace_extension(".1.jsonl");
  return older;
}

RecordResult<void> append_jsonl_line(const std::filesystem::path& log, std::string_view line,
                                     std::uint64_t rotate_at) {
  std::error_code ec;
  if (log.has_parent_path()) std::filesystem::create_directories(log.parent_path(), ec);
  if (ec)
    return ardvex::fail(RecordErrc::Io, fmt::format("{}: {}", log.parent_path().string(), ec.message()));
  const auto size = std::filesystem::file_size(log, ec);
  if (!ec && size >= rotate_at) {
    const auto older = older_part_of(log);
    std::filesystem::remove(older, ec);
    std::filesystem::rename(log, older, ec);
    if (ec) spdlog::warn("rotating {} failed: {}", log.string(), ec.message());
  }
  std::ofstream out(log, std::ios::binary | std::ios::app);
  if (!out) return ardvex::fail(RecordErrc::Io, fmt::format("cannot open {}", log.string()));
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  if (!out) return ardvex::fail(RecordErrc::Io, fmt::format("cannot write {}", log.string()));
  return {};
}

std::vector<std::string> read_sample_lines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  read_lines_of(older_part_of(log), lines);
  read_lines_of(log, lines);
  return lines;
}

std::optional<SpeedSample> make_speed_sample(std::uint64_t ts, std::string model, double tok_per_s,
                                             std::optional<double> decode_tok_per_s) {
  if (!(std::isfinite(tok_per_s) && tok_per_s > 0.0)) return std::nullopt;
  SpeedSample s{ts, std::move(model), tok_per_s, std::nullopt};
  if (decode_tok_per_s && std::isfinite(*decode_tok_per_s) && *decode_tok_per_s > 0.0) {
    s.decode_tok_per_s = decode_tok_per_s;
  }
  return s;
}

}  // namespace ardvex::records
