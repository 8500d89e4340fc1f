// The desktop's reading of one benchmark result file: the summary metrics
// the benchmark dialog shows, each absent when the file did not give it.
#pragma once

#include <optional>
#include <string>

namespace ardvex::desktop {

struct BenchResultView {
  std::optional<double> load_s;
  std::optional<double> ttft_ms;
  std::optional<double> decode_tok_per_s;
  std::optional<double> ms_per_page;
  std::optional<double> output_tok_per_s;
  std::optional<double> ms_per_item;
  std::optional<double> items_per_s;
  std::optional<double> realtime_factor;
  std::optional<double> ms_per_audio_min;
  std::optional<double> peak_memory_gib;
  std::string model_id;
  std::string task = "chat";
  std::string task_label;
  std::optional<std::string> record_id;
  bool remote = false;
};

}  // namespace ardvex::desktop
