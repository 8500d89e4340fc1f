#include "serve/bench_records.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

#include "serve/cli_reply.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTaskLabels = {{
    {"ocr", "bench.task.ocr"},
    {"asr", "bench.task.asr"},
    {"chat", "bench.task.chat"},
    {"embed", "bench.task.embed"},
    {"translate", "bench.task.translate"},
}};

std::string task_label(const std::string& task) {
  for (const auto& [name, key] : kTaskLabels)
    if (name == task) return std::string(translate_ui_key(key));
  return task;
}

}  // namespace

std::optional<BenchResultView> read_bench_result(const nlohmann::json& document) {
  const nlohmann::json* record = &document;
  if (document.is_array()) {
    if (document.empty()) return std::nullopt;
    record = &document.front();
  }
  const nlohmann::json* summary = find_field(*record, "summary");
  if (summary == nullptr || !summary->is_object()) return std::nullopt;
  BenchResultView view;
  if (const auto load_ms = read_real(*record, "loadMs")) view.load_s = *load_ms / 1000.0;
  view.ttft_ms = read_real(*summary, "ttftMs");
  view.decode_tok_per_s = read_real(*summary, "decodeTokPerS");
  view.ms_per_page = read_real(*summary, "msPerPage");
  view.output_tok_per_s = read_real(*summary, "outputTokPerS");
  view.ms_per_item = read_real(*summary, "msPerItem");
  view.items_per_s = read_real(*summary, "itemsPerS");
  view.realtime_factor = read_real(*summary, "realtimeFactor");
  view.ms_per_audio_min = read_real(*summary, "msPerAudioMin");
  if (const auto peak = read_real(*record, "peakRssBytes")) view.peak_memory_gib = *peak / (1024.0 * 1024.0 * 1024.0);
  if (const nlohmann::json* model = find_field(*record, "model")) view.model_id = read_text(*model, "id").value_or("");
  view.task = read_text(*record, "task").value_or("chat");
  view.task_label = task_label(view.task);
  view.record_id = read_text(*record, "recordId");
  view.remote = find_field(*record, "endpoint") != nullptr;
  return view;
}

std::optional<BenchResultView> read_bench_result_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const auto document = parse_cli_reply(text.str());
  if (!document) return std::nullopt;
  return read_bench_result(*document);
}

}  // namespace ardvex::desktop
