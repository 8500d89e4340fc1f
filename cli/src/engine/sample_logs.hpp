// The four sample logs of the logs folder and their writers and readers:
// kb-index.jsonl (knowledge-base indexing runs), speedstat.jsonl (generation
// rates), memstat.jsonl (the runner's memory while a model is loaded) and
// gpustat.jsonl (where each llama.cpp load landed). Records, rotation at
// 64 MiB and line parsing are the record layer's; this module stamps the
// time, applies the writers' guards and the readers' filters.
//
// Invariants: a writer never fails its caller (a lost sample costs one
// warning); readers take the rotated sibling before the file, skip lines
// that do not parse and treat a missing file as empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/load_info.hpp"
#include "ardvex/records/sample_records.hpp"

namespace ardvex::cli::sample_logs {

using records::GpuStatSample;
using records::IndexSample;
using records::MemSample;
using records::SpeedSample;

std::filesystem::path kb_index_log_path();
std::filesystem::path speed_log_path();
std::filesystem::path memory_log_path();
std::filesystem::path gpu_log_path();

void record_kb_index_sample(int64_t kb_id, int64_t chunks, uint64_t elapsed_ms, std::string_view outcome);
// Nothing is written unless `tok_per_s` is positive and finite; a decode
// rate that is not is left out of the line.
void record_speed_sample(const std::string& model, double tok_per_s, std::optional<double> decode_tok_per_s);
// Speed samples held back and appended together: a server answering many
// short requests (single embeddings) would otherwise open, write and close
// the log for each one. Each line keeps the time it was recorded at. Written
// once kSpeedBatchLines are held or the oldest is kSpeedBatchAge old (at the
// next sample), on flush() and when destroyed.
inline constexpr size_t kSpeedBatchLines = 256;
inline constexpr std::chrono::seconds kSpeedBatchAge{1};
class SpeedSampleBatch {
 public:
  // `log` empty: speed_log_path() at each write.
  explicit SpeedSampleBatch(std::filesystem::path log = {}) : log_(std::move(log)) {}
  ~SpeedSampleBatch() { flush(); }
  SpeedSampleBatch(const SpeedSampleBatch&) = delete;
  SpeedSampleBatch& operator=(const SpeedSampleBatch&) = delete;
  // The same guards as record_speed_sample.
  void record(const std::string& model, double tok_per_s, std::optional<double> decode_tok_per_s);
  void flush();
  size_t held() const { return held_; }

 private:
  std::filesystem::path log_;
  std::string lines_;
  size_t held_ = 0;
  std::chrono::steady_clock::time_point oldest_;
};
void record_memory_sample(const MemSample& sample);
void record_gpu_stat_sample(const std::string& model, const llamacpp::LoadInfo& load_info, bool on_cpu,
                            bool requested_on_cpu);

// The resident memory of process `pid` with the machine's available memory;
// nothing when the process is gone or either figure is unknown or zero.
std::optional<MemSample> sample_process_memory(unsigned pid, const std::string& model);

// Which samples a reader keeps: `ts` at or after `since_ms`, and where set
// the knowledge base id or the model label (model_display_name of `model`).
struct SampleFilter {
  std::optional<uint64_t> since_ms;
  std::optional<int64_t> kb_id;
  std::optional<std::string> model_label;
};

std::vector<IndexSample> read_index_samples(const std::filesystem::path& path,
                                            const SampleFilter& filter = {});
std::vector<SpeedSample> read_speed_samples(const std::filesystem::path& path,
                                            const SampleFilter& filter = {});
std::vector<MemSample> read_memory_samples(const std::filesystem::path& path,
                                           const SampleFilter& filter = {});
std::vector<GpuStatSample> read_gpu_samples(const std::filesystem::path& path,
                                            const SampleFilter& filter = {});

// The output rate of a sample: the decode rate when recorded, else the
// overall rate of the older form.
double output_rate(const SpeedSample& sample);

// Model label → mean output rate over speedstat.jsonl; read once per process.
const std::map<std::string, double>& measured_speed_by_model();
// The same computed from the samples given.
std::map<std::string, double> mean_output_rate_by_label(const std::vector<SpeedSample>& samples);

// The newest sample of gpustat.jsonl (the later line among equal stamps).
std::optional<GpuStatSample> last_gpu_stat_sample();

}  // namespace ardvex::cli::sample_logs
