// Sample logs (JSON lines in the data root's logs folder) and the pid file
// serve.pid. A log grows by appended compact lines; at 64 MiB it is moved to
// its older part ("<name>.1.jsonl", replacing any earlier one) before the next
// line, so a reader takes the older part first and then the current file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ardvex/records/codec.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::records {

struct GpuStatSample {
  std::uint64_t ts = 0;
  std::string model;
  std::optional<std::string> device;
  std::optional<std::uint32_t> offloaded_layers;
  std::optional<std::uint32_t> total_layers;
  std::optional<std::uint64_t> free_vram_mib;
  bool on_cpu = false;
  bool requested_on_cpu = false;
  bool operator==(const GpuStatSample&) const = default;
};

struct IndexSample {
  std::uint64_t ts = 0;
  std::int64_t kb_id = 0;
  std::int64_t chunks = 0;
  std::uint64_t elapsed_ms = 0;
  std::string outcome;  // "ok" or "degraded"
  bool operator==(const IndexSample&) const = default;
};

struct SpeedSample {
  std::uint64_t ts = 0;
  std::string model;
  double tok_per_s = 0.0;
  std::optional<double> decode_tok_per_s;
  bool operator==(const SpeedSample&) const = default;
};

struct MemSample {
  std::uint64_t ts = 0;
  std::string model;
  std::uint64_t rss = 0;
  std::uint64_t avail = 0;
  bool operator==(const MemSample&) const = default;
};

struct PidInfo {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string token;             // 32 lower-case hex digits
  std::uint64_t started_at = 0;  // whole seconds
  bool operator==(const PidInfo&) const = default;
};

RecordResult<PidInfo> parse_pid_info_json(std::string_view text);

// Where each sample goes and what a failed append warns.
template <class T>
struct SampleLog;
template <>
struct SampleLog<GpuStatSample> {
  static constexpr std::string_view file = "gpustat.jsonl";
  static constexpr std::string_view warning = "写 GPU 诊断失败（已忽略）: ";
};
template <>
struct SampleLog<IndexSample> {
  static constexpr std::string_view file = "kb-index.jsonl";
  static constexpr std::string_view warning = "写索引耗时采样失败（已忽略）: ";
};
template <>
struct SampleLog<SpeedSample> {
  static constexpr std::string_view file = "speedstat.jsonl";
  static constexpr std::string_view warning = "写生成速度采样失败（已忽略）: ";
};
template <>
struct SampleLog<MemSample> {
  static constexpr std::string_view file = "memstat.jsonl";
  static constexpr std::string_view warning = "写内存采样失败（已忽略）: ";
};

inline constexpr std::uint64_t kSampleLogRotateBytes = 64ull << 20;

// "speedstat.jsonl" -> "speedstat.1.jsonl", in the same folder.
std::filesystem::path older_part_of(const std::filesystem::path& log);

// Appends one line, rotating the log first when it has reached `rotate_at`
// bytes; creates the file and its folder when missing. A failed rotation is
// logged and the line appended anyway.
RecordResult<void> append_jsonl_line(const std::filesystem::path& log, std::string_view line,
                                     std::uint64_t rotate_at = kSampleLogRotateBytes);

// The lines of the older part and then of the log, each trimmed of Unicode
// white space; a file that cannot be opened counts as empty, and a line that
// is not UTF-8 is skipped.
std::vector<std::string> read_sample_lines(const std::filesystem::path& log);

// A speed sample is written only for a positive, finite speed; a decode speed
// that is not positive and finite is dropped.
std::optional<SpeedSample> make_speed_sample(std::uint64_t ts, std::string model, double tok_per_s,
                                             std::optional<double> decode_tok_per_s);

template <>
struct RecordTraits<GpuStatSample> {
  using R = GpuStatSample;
  static constexpr std::string_view expecting = "struct GpuStatSample";
  static constexpr auto members = std::tuple{
      member("ts", &R::ts),
      member("model", &R::model),
      member("device", &R::device),
      member("offloaded_layers", &R::offloaded_layers),
      member("total_layers", &R::total_layers),
      member("free_vram_mib", &R::free_vram_mib),
      member("on_cpu", &R::on_cpu),
      member("requested_on_cpu", &R::requested_on_cpu),
  };
};

template <>
struct RecordTraits<IndexSample> {
  using R = IndexSample;
  static constexpr std::string_view expecting = "struct IndexSample";
  static constexpr auto members = std::tuple{
      member("ts", &R::ts),           member("kb_id", &R::kb_id),
      member("chunks", &R::chunks),   member("elapsed_ms", &R::elapsed_ms),
      member("outcome", &R::outcome),
  };
};

template <>
struct RecordTraits<SpeedSample> {
  using R = SpeedSample;
  static constexpr std::string_view expecting = "struct SpeedSample";
  static constexpr auto members = std::tuple{
      member("ts", &R::ts),
      member("model", &R::model),
      member("tok_per_s", &R::tok_per_s),
      member("decode_tok_per_s", &R::decode_tok_per_s, kDefaulted | kOmitIfAbsent),
  };
};

template <>
struct RecordTraits<MemSample> {
  using R = MemSample;
  static constexpr std::string_view expecting = "struct MemSample";
  static constexpr auto members = std::tuple{
      member("ts", &R::ts),
      member("model", &R::model),
      member("rss", &R::rss),
      member("avail", &R::avail),
  };
};

template <>
struct RecordTraits<PidInfo> {
  using R = PidInfo;
  static constexpr std::string_view expecting = "struct PidInfo";
  static constexpr auto members = std::tuple{
      member("pid", &R::pid),
      member("port", &R::port),
      member("token", &R::token),
      member("started_at", &R::started_at),
  };
};

}  // namespace ardvex::records

#include <spdlog/spdlog.h>

#include "ardvex/records/record_io.hpp"

namespace ardvex::records {

// Appends one sample to its log in `logs_dir`. A failure never fails the
// work that produced the sample: it is logged as a warning.
template <class T>
void append_sample(const std::filesystem::path& logs_dir, const T& sample) {
  const auto done = append_jsonl_line(logs_dir / SampleLog<T>::file, write_record_line(sample));
  if (!done) spdlog::warn("{}{}", SampleLog<T>::warning, done.error().context);
}

// All samples of a log file and its older part, oldest first; empty and
// unparsable lines are skipped.
template <class T>
std::vector<T> read_samples(const std::filesystem::path& log) {
  std::vector<T> out;
  for (const std::string& line : read_sample_lines(log)) {
    if (line.empty()) continue;
    if (auto rec = parse_record_text<T>(line)) out.push_back(std::move(*rec));
  }
  return out;
}

}  // namespace ardvex::records
