#include "views/bench/bench_rows.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

using Figure = std::optional<double>;

// Fixed decimals round the exact binary value, ties to the even digit.
std::string fixed(double value, int decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

std::string figure_or(const Figure& value, const std::string& missing, auto format) {
  return value ? format(*value) : missing;
}

}  // namespace

std::string shortest_decimal(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) return fixed(value, 0);
  std::string text = fmt::format("{}", value);
  if (text.find_first_of("eE") == std::string::npos) return text;
  text = fmt::format("{:f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string bench_missing_value_text(bool remote) {
  return std::string(translate_ui_key(remote ? "bench.not_applicable" : "bench.unmeasured"));
}

std::vector<BenchRow> bench_display_rows(const BenchResultView& r) {
  const std::string missing = bench_missing_value_text(r.remote);
  const std::string unmeasured(translate_ui_key("bench.unmeasured"));
  const auto row = [](std::string_view key, std::string value) {
    return BenchRow{std::string(translate_ui_key(key)), std::move(value)};
  };
  std::vector<BenchRow> rows;
  rows.push_back(row("bench.m.load", figure_or(r.load_s, missing, [](double v) { return fixed(v, 1) + " s"; })));
  const auto whole_ms = [](double v) { return fixed(v, 0) + " ms"; };
  const auto tok_per_s = [](double v) { return shortest_decimal(v) + " tok/s"; };
  if (r.task == "chat" || r.task == "translate") {
    rows.push_back(row("bench.m.ttft", figure_or(r.ttft_ms, unmeasured, whole_ms)));
    rows.push_back(row("bench.m.decode", figure_or(r.decode_tok_per_s, unmeasured, tok_per_s)));
  } else if (r.task == "ocr") {
    rows.push_back(row("bench.m.page", figure_or(r.ms_per_page, unmeasured, whole_ms)));
    rows.push_back(row("bench.m.output", figure_or(r.output_tok_per_s, unmeasured, tok_per_s)));
  } else if (r.task == "embed") {
    rows.push_back(row("bench.m.item", figure_or(r.ms_per_item, unmeasured, [](double v) { return fixed(v, 1) + " ms"; })));
    rows.push_back(
        row("bench.m.items", figure_or(r.items_per_s, unmeasured, [](double v) { return fixed(v, 1) + " 条/s"; })));
  } else if (r.task == "asr") {
    rows.push_back(row("bench.m.realtime",
                       figure_or(r.realtime_factor, unmeasured, [](double v) { return fixed(v, 1) + "× 实时"; })));
    rows.push_back(row("bench.m.audio_min", figure_or(r.ms_per_audio_min, unmeasured,
                                                      [](double v) { return fixed(v / 1000.0, 1) + " s"; })));
  }
  rows.push_back(
      row("bench.m.peak", figure_or(r.peak_memory_gib, missing, [](double v) { return fixed(v, 1) + " GB"; })));
  return rows;
}

std::string format_capability_label_with_model(CapabilityKind capability, const std::string& model, bool ready) {
  static constexpr std::string_view kNames[] = {"cap.name.translate", "cap.name.asr",    "cap.name.ocr",
                                                "cap.name.chat",      "cap.name.search", "cap.name.code"};
  const auto index = static_cast<std::size_t>(capability);
  std::string label(translate_ui_key(index < 6 ? kNames[index] : kNames[0]));
  if (!model.empty()) label += " · " + model;
  if (!ready) label += " · " + std::string(translate_ui_key("tray.pending"));
  return label;
}

}  // namespace ardvex::desktop
