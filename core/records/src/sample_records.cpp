#include "ardvex/records/sample_records.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "ardvex/common/utf8.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::records {

namespace {

void read_lines_of(const std::filesystem::path& file, std::vector<std::string>& out) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    // A line of raw bytes (written before paths were escaped) is skipped like
    // any line that does not parse: ending the file there would hide every
    // later sample until the log rotates.
    if (!is_valid_utf8(line)) continue;
    out.emplace_back(trim_unicode_ws(line));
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
    if (ec) spdlog::warn("日志轮转失败（{} 可能继续增长）: {}", log.string(), ec.message());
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
