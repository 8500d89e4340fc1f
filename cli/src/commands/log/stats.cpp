#include "commands/log/stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/records/record_io.hpp"
#include "ardvex/records/text_utils.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "engine/sample_logs.hpp"

namespace ardvex::cli::log_cmd {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSinceInvalid = "--since 须为 90s/30m/24h/7d 形式: {}";
constexpr std::string_view kSinceSuffix = "·近 {}";
constexpr std::string_view kMixedNote =
    "  注：其中 {} 条来自旧版本，记的是含读入的端到端速度；其余是出字速度。\n"
    "      跨这两段时间比较请留意口径不同。\n";

constexpr std::string_view kGpuEmptyRange = "所选时段无 GPU 装载诊断（serve 每次装载模型记一条）。";
constexpr std::string_view kGpuNoFile = "暂无 GPU 诊断采样：{} 不存在。serve 运行且装载过模型后会自动记录。";
constexpr std::string_view kGpuTitle = "GPU 诊断统计（共 {} 次装载{}）：";
constexpr std::string_view kGpuSignals = "关键信号：";
constexpr std::string_view kGpuSilentFallback =
    "  ⚠ 静默退 CPU：{} 次（请求 GPU 却实际落 CPU——Windows「假 GPU」信号）";
constexpr std::string_view kGpuNoSilentFallback = "  ✓ 静默退 CPU：0 次（未见「请求 GPU 却落 CPU」）";
constexpr std::string_view kGpuCpuRequested = "  · 纯 CPU 请求：{} 次";
constexpr std::string_view kGpuPartial = "  · 部分 offload（模型偏大）：{} 次";

// What differs between the three grouped statistics.
struct StatTexts {
  std::string_view title;  // sample count, then the window suffix
  std::vector<std::string> headers;
  std::string_view no_rows;
  std::string_view no_file;  // the input path
  records::Row (*row)(const records::SampleStats&);
};

const StatTexts kIndexTexts{
    "建索引耗时统计（秒，共 {} 次构建{}）：",
    {"库id", "次数", "均值", "中位", "标准差", "最小", "最大"},
    "所选时段/知识库无建索引记录。",
    "暂无建索引记录：{} 不存在。建一次索引（`ardvex kb index <id>`）后即有数据。",
    &records::stat_row_one_decimal,
};
const StatTexts kSpeedTexts{
    "生成速度统计（tok/s，共 {} 次生成{}）：",
    {"模型", "次数", "均值", "中位", "标准差", "最小", "最大"},
    "所选时段/模型无生成速度采样（serve 每完成一次生成记一条）。",
    "暂无生成速度采样：{} 不存在。serve 运行且跑过生成后会自动记录。",
    &records::stat_row_one_decimal,
};
const StatTexts kMemoryTexts{
    "内存占用统计（RSS·MB，共 {} 条采样{}）：",
    {"模型", "样本", "均值", "中位", "标准差", "最小", "最大"},
    "所选时段/模型无采样数据（引擎运行且有已加载模型时每 30s 采样一次）。",
    "暂无内存采样：{} 不存在。引擎运行且载入模型后会自动采样。",
    &records::stat_row_memory,
};

CommandError since_error(const std::string& text) {
  return CommandError(fmt::format(fmt::runtime(kSinceInvalid), text));
}

std::string window_suffix(const std::optional<std::string>& since) {
  return since ? fmt::format(fmt::runtime(kSinceSuffix), *since) : std::string();
}

fs::path input_path(const StatsOptions& options, const fs::path& default_path) {
  return options.file ? *options.file : default_path;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Groups in byte order of their keys ("10" before "9").
using Groups = std::map<std::string, std::vector<double>>;

std::vector<records::SampleStats> summarize(Groups groups) {
  std::vector<records::SampleStats> rows;
  for (auto& [label, values] : groups) rows.push_back(summarize_group(label, std::move(values)));
  return rows;
}

void print_grouped(std::ostream& out, const StatTexts& texts, const StatsOptions& options,
                   const fs::path& input, const std::vector<records::SampleStats>& rows, std::size_t kept,
                   std::string_view note) {
  if (options.json) {
    out << records::write_record_compact(rows) << '\n';
    return;
  }
  if (rows.empty()) {
    if (file_exists(input)) {
      out << texts.no_rows << '\n';
    } else {
      out << fmt::format(fmt::runtime(texts.no_file), input.string()) << '\n';
    }
    return;
  }
  out << fmt::format(fmt::runtime(texts.title), kept, window_suffix(options.since)) << '\n';
  out << note;
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) cells.push_back(texts.row(row));
  print_stats_table(out, texts.headers, cells);
}

}  // namespace

CommandResult<std::optional<uint64_t>> parse_since_cutoff(const std::optional<std::string>& text,
                                                          uint64_t now_ms) {
  if (!text) return std::optional<uint64_t>();
  std::string_view rest = trim_unicode_ws(*text);
  if (rest.empty()) return std::unexpected(since_error(*text));
  uint64_t unit = 1;
  const char last = rest.back();
  switch (ascii_lower(last)) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      if (last < '0' || last > '9') return std::unexpected(since_error(*text));
  }
  if (last < '0' || last > '9') rest.remove_suffix(1);
  rest = trim_unicode_ws(rest);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::unexpected(since_error(*text));
  uint64_t number = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::unexpected(since_error(*text));
    const auto digit = static_cast<uint64_t>(c - '0');
    if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::unexpected(since_error(*text));
    number = number * 10 + digit;
  }
  if (number > std::numeric_limits<uint64_t>::max() / unit) return std::unexpected(since_error(*text));
  const uint64_t seconds = number * unit;
  const uint64_t millis = seconds > std::numeric_limits<uint64_t>::max() / 1000
                              ? std::numeric_limits<uint64_t>::max()
                              : seconds * 1000;
  return std::optional<uint64_t>(now_ms > millis ? now_ms - millis : 0);
}

records::SampleStats summarize_group(std::string label, std::vector<double> values) {
  std::sort(values.begin(), values.end(), records::rate_is_less);
  const std::size_t n = values.size();
  double sum = 0.0;
  for (const double v : values) sum += v;
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  records::SampleStats s;
  s.label = std::move(label);
  s.count = n;
  s.mean = mean;
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  s.stddev = std::sqrt(squares / static_cast<double>(n));
  s.min = values.front();
  s.max = values.back();
  return s;
}

std::string format_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ' ';
    line += records::pad_table_cell(cells[i], i, i < widths.size() ? widths[i] : 0);
  }
  return line;
}

void print_stats_table(std::ostream& out, const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows) {
  const auto shortened = records::shorten_first_column(rows, records::kFirstColumnWidth);
  std::vector<std::size_t> widths;
  for (const auto& h : headers) widths.push_back(records::display_width_narrow(h));
  for (const auto& row : shortened) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], records::display_width_narrow(row[i]));
    }
  }
  out << format_table_row(headers, widths) << '\n';
  for (const auto& row : shortened) out << format_table_row(row, widths) << '\n';
}

CommandResult<> run_stats_index(const StatsOptions& options, std::ostream& out, uint64_t now_ms) {
  auto cutoff = parse_since_cutoff(options.since, now_ms);
  if (!cutoff) return std::unexpected(cutoff.error());
  const fs::path input = input_path(options, sample_logs::kb_index_log_path());
  const auto samples = sample_logs::read_index_samples(input, {.since_ms = *cutoff, .kb_id = options.kb});
  Groups groups;
  for (const auto& s : samples)
    groups[std::to_string(s.kb_id)].push_back(static_cast<double>(s.elapsed_ms) / 1000.0);
  print_grouped(out, kIndexTexts, options, input, summarize(std::move(groups)), samples.size(), "");
  return {};
}

CommandResult<> run_stats_speed(const StatsOptions& options, std::ostream& out, uint64_t now_ms) {
  auto cutoff = parse_since_cutoff(options.since, now_ms);
  if (!cutoff) return std::unexpected(cutoff.error());
  const fs::path input = input_path(options, sample_logs::speed_log_path());
  std::optional<std::string> label;
  if (options.model) label = resolution::model_display_name(*options.model);
  const auto samples = sample_logs::read_speed_samples(input, {.since_ms = *cutoff, .model_label = label});
  Groups groups;
  std::size_t older_form = 0;
  for (const auto& s : samples) {
    groups[resolution::model_display_name(s.model)].push_back(sample_logs::output_rate(s));
    if (!s.decode_tok_per_s) ++older_form;
  }
  std::string note;
  if (older_form > 0 && older_form < samples.size()) note = fmt::format(fmt::runtime(kMixedNote), older_form);
  print_grouped(out, kSpeedTexts, options, input, summarize(std::move(groups)), samples.size(), note);
  return {};
}

CommandResult<> run_stats_memory(const StatsOptions& options, std::ostream& out, uint64_t now_ms) {
  auto cutoff = parse_since_cutoff(options.since, now_ms);
  if (!cutoff) return std::unexpected(cutoff.error());
  const fs::path input = input_path(options, sample_logs::memory_log_path());
  std::optional<std::string> label;
  if (options.model) label = resolution::model_display_name(*options.model);
  const auto samples = sample_logs::read_memory_samples(input, {.since_ms = *cutoff, .model_label = label});
  Groups groups;
  for (const auto& s : samples) {
    groups[resolution::model_display_name(s.model)].push_back(static_cast<double>(s.rss) / 1048576.0);
  }
  print_grouped(out, kMemoryTexts, options, input, summarize(std::move(groups)), samples.size(), "");
  return {};
}

GpuSummary summarize_gpu_samples(const std::vector<records::GpuStatSample>& samples,
                                 std::optional<std::string> since) {
  GpuSummary summary;
  summary.since = std::move(since);
  summary.total = samples.size();
  for (const auto& s : samples) {
    if (s.requested_on_cpu) ++summary.cpu_requested;
    if (!s.requested_on_cpu && s.on_cpu) ++summary.silent_cpu_fallback;
  }
  auto groups = records::group_gpu_samples(samples);
  std::sort(groups.begin(), groups.end(),
            [](const records::DeviceGroup& a, const records::DeviceGroup& b) { return a.device < b.device; });
  summary.devices = records::device_stats_from_groups(groups);
  for (const auto& d : summary.devices) summary.partial_offload += d.partial_offload;
  return summary;
}

CommandResult<> run_stats_gpu(const StatsOptions& options, std::ostream& out, uint64_t now_ms) {
  auto cutoff = parse_since_cutoff(options.since, now_ms);
  if (!cutoff) return std::unexpected(cutoff.error());
  const fs::path input = input_path(options, sample_logs::gpu_log_path());
  const GpuSummary summary =
      summarize_gpu_samples(sample_logs::read_gpu_samples(input, {.since_ms = *cutoff}), options.since);
  if (options.json) {
    out << records::write_record_compact(summary) << '\n';
    return {};
  }
  if (summary.total == 0) {
    if (file_exists(input)) {
      out << kGpuEmptyRange << '\n';
    } else {
      out << fmt::format(fmt::runtime(kGpuNoFile), input.string()) << '\n';
    }
    return {};
  }
  out << fmt::format(fmt::runtime(kGpuTitle), summary.total, window_suffix(options.since)) << '\n';
  std::vector<std::vector<std::string>> rows;
  for (const auto& d : summary.devices) rows.push_back(records::gpu_device_row(d));
  print_stats_table(out, {"设备", "装载", "落CPU", "部分offload", "中位offload层", "中位空闲VRAM"}, rows);
  out << kGpuSignals << '\n';
  if (summary.silent_cpu_fallback > 0) {
    out << fmt::format(fmt::runtime(kGpuSilentFallback), summary.silent_cpu_fallback) << '\n';
  } else {
    out << kGpuNoSilentFallback << '\n';
  }
  out << fmt::format(fmt::runtime(kGpuCpuRequested), summary.cpu_requested) << '\n';
  out << fmt::format(fmt::runtime(kGpuPartial), summary.partial_offload) << '\n';
  return {};
}

}  // namespace ardvex::cli::log_cmd
