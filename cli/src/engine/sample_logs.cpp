#include "engine/sample_logs.hpp"

#include <cmath>
#include <mutex>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/common/system_memory.hpp"
#include "ardvex/records/command_helpers.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/unix_time.hpp"
#include "engine/resolution/resolved_model.hpp"

namespace ardvex::cli::sample_logs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexTarget = "ardvex::log::index";
constexpr std::string_view kSpeedTarget = "ardvex::log::speed";
constexpr std::string_view kMemoryTarget = "ardvex::log::memory";
constexpr std::string_view kGpuTarget = "ardvex::log::gpu";

template <class T>
void append(const fs::path& path, const T& sample, std::string_view target) {
  const auto done = records::append_jsonl_line(path, records::write_record_line(sample));
  if (!done) log::warn(target, std::string(records::SampleLog<T>::warning) + done.error().context);
}

template <class T, class Keep>
std::vector<T> read_filtered(const fs::path& path, const SampleFilter& filter, Keep&& keep) {
  std::vector<T> out = records::read_samples<T>(path);
  std::erase_if(out, [&](const T& sample) {
    return (filter.since_ms && sample.ts < *filter.since_ms) || !keep(sample);
  });
  return out;
}

bool model_matches(const SampleFilter& filter, const std::string& model) {
  return !filter.model_label || resolution::model_display_name(model) == *filter.model_label;
}

bool positive_finite(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

fs::path kb_index_log_path() {
  return log::resolve_logs_dir() / records::SampleLog<IndexSample>::file;
}
fs::path speed_log_path() {
  return log::resolve_logs_dir() / records::SampleLog<SpeedSample>::file;
}
fs::path memory_log_path() {
  return log::resolve_logs_dir() / records::SampleLog<MemSample>::file;
}
fs::path gpu_log_path() {
  return log::resolve_logs_dir() / records::SampleLog<GpuStatSample>::file;
}

void record_kb_index_sample(int64_t kb_id, int64_t chunks, uint64_t elapsed_ms, std::string_view outcome) {
  append(kb_index_log_path(),
         IndexSample{now_unix_millis(), kb_id, chunks, elapsed_ms, std::string(outcome)},
         kIndexTarget);
}

void record_speed_sample(const std::string& model, double tok_per_s, std::optional<double> decode_tok_per_s) {
  auto sample = records::make_speed_sample(now_unix_millis(), model, tok_per_s, decode_tok_per_s);
  if (sample) append(speed_log_path(), *sample, kSpeedTarget);
}

void SpeedSampleBatch::record(const std::string& model, double tok_per_s,
                              std::optional<double> decode_tok_per_s) {
  auto sample = records::make_speed_sample(now_unix_millis(), model, tok_per_s, decode_tok_per_s);
  if (!sample) return;
  const auto now = std::chrono::steady_clock::now();
  if (held_ == 0) oldest_ = now;
  lines_ += records::write_record_line(*sample);
  if (++held_ >= kSpeedBatchLines || now - oldest_ >= kSpeedBatchAge) flush();
}

void SpeedSampleBatch::flush() {
  if (held_ == 0) return;
  const auto done = records::append_jsonl_line(log_.empty() ? speed_log_path() : log_, lines_);
  if (!done)
    log::warn(kSpeedTarget, std::string(records::SampleLog<SpeedSample>::warning) + done.error().context);
  lines_.clear();
  held_ = 0;
}

void record_memory_sample(const MemSample& sample) {
  append(memory_log_path(), sample, kMemoryTarget);
}

void record_gpu_stat_sample(const std::string& model, const llamacpp::LoadInfo& load_info, bool on_cpu,
                            bool requested_on_cpu) {
  GpuStatSample sample;
  sample.ts = now_unix_millis();
  sample.model = model;
  sample.device = load_info.device;
  sample.offloaded_layers = load_info.offloaded_layers;
  sample.total_layers = load_info.total_layers;
  sample.free_vram_mib = load_info.free_mib;
  sample.on_cpu = on_cpu;
  sample.requested_on_cpu = requested_on_cpu;
  append(gpu_log_path(), sample, kGpuTarget);
}

std::optional<MemSample> sample_process_memory(unsigned pid, const std::string& model) {
  const auto rss = platform::process_resident_bytes(pid);
  if (!rss || *rss == 0) return std::nullopt;
  const auto memory = platform::read_system_memory();
  if (!memory) return std::nullopt;
  return MemSample{now_unix_millis(), model, *rss, memory->available_bytes};
}

std::vector<IndexSample> read_index_samples(const fs::path& path, const SampleFilter& filter) {
  return read_filtered<IndexSample>(
      path, filter, [&](const IndexSample& s) { return !filter.kb_id || s.kb_id == *filter.kb_id; });
}

std::vector<SpeedSample> read_speed_samples(const fs::path& path, const SampleFilter& filter) {
  return read_filtered<SpeedSample>(path, filter,
                                    [&](const SpeedSample& s) { return model_matches(filter, s.model); });
}

std::vector<MemSample> read_memory_samples(const fs::path& path, const SampleFilter& filter) {
  return read_filtered<MemSample>(path, filter,
                                  [&](const MemSample& s) { return model_matches(filter, s.model); });
}

std::vector<GpuStatSample> read_gpu_samples(const fs::path& path, const SampleFilter& filter) {
  return read_filtered<GpuStatSample>(path, filter, [](const GpuStatSample&) { return true; });
}

double output_rate(const SpeedSample& sample) {
  return sample.decode_tok_per_s.value_or(sample.tok_per_s);
}

std::map<std::string, double> mean_output_rate_by_label(const std::vector<SpeedSample>& samples) {
  std::map<std::string, std::pair<double, std::uint64_t>> sums;
  for (const SpeedSample& s : samples) {
    const double rate = output_rate(s);
    if (!positive_finite(rate)) continue;
    auto& [sum, count] = sums[resolution::model_display_name(s.model)];
    sum += rate;
    ++count;
  }
  return records::mean_speed_per_model(sums);
}

const std::map<std::string, double>& measured_speed_by_model() {
  static std::once_flag once;
  static std::map<std::string, double> table;
  std::call_once(once, [] { table = mean_output_rate_by_label(read_speed_samples(speed_log_path())); });
  return table;
}

std::optional<GpuStatSample> last_gpu_stat_sample() {
  return records::latest_gpu_sample(read_gpu_samples(gpu_log_path()));
}

}  // namespace ardvex::cli::sample_logs
